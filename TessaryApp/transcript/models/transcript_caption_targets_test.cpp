#include "TessaryApp/transcript/models/transcript_caption_targets.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;
using transcript_testing::ShownTranscript;

// A break goes before a word with an earlier word in its clip: at the caret's word when the caret is at its start,
// else at the next word of the caret's clip, past pauses.
TEST(TranscriptCaptionTargets, CaptionBreakGoesBeforeAWordOfTheSameClip) {
    const ShownTranscript shown(
        {shown_element("w1", "word", "one", {"a1"}, 0), shown_element("w2", "word", "two", {"a2"}, 1),
         shown_element("p1", "pause", "", {"a3"}, 2), shown_element("w3", "word", "three", {"a4"}, 3),
         shown_element("w4", "word", "four", {"a5"}, 4, "c2"), shown_element("w5", "word", "five", {}, 5, "c2")});
    struct Case {
        const char* name;
        int caret;
        std::optional<int> want;
    };
    const Case cases[] = {
        {"start of a word", shown.start(1), 1},
        {"start of the first word: nothing before it", shown.start(0), std::nullopt},
        {"inside a word: the next word, past a pause", shown.start(1) + 1, 3},
        {"on a pause: the next word", shown.start(2), 3},
        {"first word of another clip", shown.start(4), std::nullopt},
        {"a word without atoms", shown.start(5), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caption_break_item(shown.document, shown.items, c.caret), c.want);
    }
}

// Hiding hides each shown caption group once; when every target is hidden already, their hiding corrections are
// reverted instead, one target per transcript with each atom once.
TEST(TranscriptCaptionTargets, HideInCaptionsHidesShownGroupsOrRevertsHiddenOnes) {
    model::Project project;
    project.corrections = {{"k1", "t1", {"a1", "a2"}, ""}, {"k2", "t1", {"a2", "a3"}, ""}};
    const auto shownWord = [](std::string id, std::vector<std::string> atoms) {
        return shown_element(std::move(id), "word", "big", std::move(atoms), 0);
    };
    const auto hiddenWord = [](std::string id, std::vector<std::string> atoms) {
        return shown_element(std::move(id), "word", "", std::move(atoms), 0);
    };
    struct Case {
        const char* name;
        std::vector<model::TranscriptElement> targets;
        std::vector<editor::RevertTarget> reverts;
        std::vector<std::string> hidden;  // the ids of the words hidden, in order
    };
    const Case cases[] = {
        {"one group shown by two words", {shownWord("w1", {"a1", "a2"}), shownWord("w2", {"a1", "a2"})}, {}, {"w1"}},
        {"shown words beside a hidden one", {hiddenWord("w1", {"a1"}), shownWord("w2", {"a5"})}, {}, {"w2"}},
        {"every word hidden", {hiddenWord("w1", {"a1"}), hiddenWord("w3", {"a3"})}, {{"t1", {"a1", "a2", "a3"}}}, {}},
        {"hidden without a correction", {hiddenWord("w9", {"a9"})}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HideInCaptionsEdit edit = hide_in_captions_edit(&project, c.targets);
        EXPECT_EQ(edit.reverts, c.reverts);
        std::vector<std::string> hidden;
        for (const CaptionCorrection& correction : edit.hides) {
            EXPECT_EQ(correction.second, "");
            hidden.push_back(correction.first.id);
        }
        EXPECT_EQ(hidden, c.hidden);
    }
}

// Cut words are restored one per cut of a clip, and "Restore" counts the runs of neighbouring selected cut words
// of one clip.
TEST(TranscriptCaptionTargets, SelectedCutWordsCountByCutAndRun) {
    auto cut = [](std::string id, std::optional<std::string> cutId, double start, std::string segment = "c1") {
        model::TranscriptElement e = shown_element(std::move(id), "deleted", "gone", {"a-" + id}, start, segment);
        e.cutId = std::move(cutId);
        return e;
    };
    const ShownTranscript shown({cut("d1", "k1", 0), cut("d2", "k1", 1), shown_element("w1", "word", "one", {"a"}, 2),
                                 cut("d3", std::nullopt, 3), cut("d4", "k1", 4, "c2")});
    struct Case {
        const char* name;
        std::set<std::string> selected;
        std::vector<std::string> restored;
        int runs;
    };
    const Case cases[] = {
        {"nothing", {}, {}, 0},
        {"one cut of two words", {"d1", "d2"}, {"d1"}, 1},
        {"a word between two cuts", {"d1", "d3"}, {"d1", "d3"}, 2},
        {"neighbours in two clips", {"d3", "d4"}, {"d3", "d4"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> restored;
        for (const model::TranscriptElement& e : selected_deleted_elements(shown.items, c.selected))
            restored.push_back(e.id);
        EXPECT_EQ(restored, c.restored);
        EXPECT_EQ(selected_deleted_run_count(shown.items, c.selected), c.runs);
    }
}

}  // namespace
}  // namespace tessary::app
