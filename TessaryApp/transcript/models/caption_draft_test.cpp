/*
 * Tests a caption draft at each stage: the span it may cover, the single word it shows as, and
 * what a new snapshot leaves of it. Elements come from shown_element, which gives each one second
 * on the timeline and puts them all in transcript t1, so outcomes turn on ids, kinds, atoms and
 * clips. The reconcile and span tests walk tables in which an empty optional means the draft goes
 * or is refused, and they assert that presence matches before reading either side.
 */
#include "TessaryApp/transcript/models/caption_draft.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;

// A new snapshot settles a sent draft; an open one keeps its words while they are all there, follows them when an
// edit renamed them (its clip's and transcript's words sharing its atoms), and goes when none is left.
TEST(CaptionDraft, ANewSnapshotKeepsRetargetsOrDropsTheDraft) {
    // The atoms matter as much as the ids: once an id is missing, a1 and a2 are what the new
    // snapshot's words are matched by.
    CaptionDraft open;
    open.ids = {"w1", "w2"};
    open.group = shown_element("w1", "word", "one two", {"a1", "a2"}, 0);
    open.text = open.original = u"one two";
    CaptionDraft sent = open;
    sent.committed = true;
    struct Case {
        const char* name;
        CaptionDraft draft;
        std::vector<model::TranscriptElement> elements;
        std::optional<std::vector<std::string>> ids;  // the draft's words after, or none when it went
    };
    // In the renamed case w2 is gone, so the atoms decide: w1 holds a1 and n2 holds a2, while n3
    // holds only a3 and stays out. In the cases after it nothing qualifies, x1 because it sits in
    // clip c2 and w1 because its kind is deleted.
    const Case cases[] = {
        {"sent",
         sent,
         {shown_element("w1", "word", "one", {"a1"}, 0), shown_element("w2", "word", "two", {"a2"}, 1)},
         std::nullopt},
        {"its words still there",
         open,
         {shown_element("w1", "word", "one", {"a1"}, 0), shown_element("w2", "word", "two", {"a2"}, 1)},
         std::vector<std::string>{"w1", "w2"}},
        {"its words renamed",
         open,
         {shown_element("w1", "word", "one", {"a1"}, 0), shown_element("n2", "word", "two", {"a2"}, 1),
          shown_element("n3", "word", "three", {"a3"}, 2)},
         std::vector<std::string>{"w1", "n2"}},
        {"a word sharing its atoms in another clip",
         open,
         {shown_element("x1", "word", "one", {"a1"}, 0, "c2")},
         std::nullopt},
        {"its words cut", open, {shown_element("w1", "deleted", "one", {"a1"}, 0)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Snapshot snapshot;
        snapshot.editPlan().elements = c.elements;
        // A copy, because reconcile_draft changes or empties the optional it is given and the
        // cases are const.
        std::optional<CaptionDraft> draft = c.draft;
        reconcile_draft(draft, snapshot);
        // ASSERT leaves the test at a mismatch, so the dereference of c.ids below never meets an
        // empty optional.
        ASSERT_EQ(draft.has_value(), c.ids.has_value());
        if (draft) {
            EXPECT_EQ(draft->ids, *c.ids);
        }
    }
}

// The draft shows as one word in place of its words, where the first of them was, spanning their times.
TEST(CaptionDraft, ShowsAsOneWordInPlaceOfItsWords) {
    const std::vector<model::TranscriptElement> elements = {
        shown_element("w0", "word", "zero", {"a0"}, 0), shown_element("w1", "word", "one", {"a1"}, 1),
        shown_element("w2", "word", "two", {"a2"}, 2), shown_element("w3", "word", "three", {"a3"}, 3)};
    CaptionDraft draft;
    draft.ids = {"w1", "w2"};
    draft.group = shown_element("w1", "word", "one two", {"a1", "a2"}, 1);
    draft.text = u"won too";
    std::vector<const model::TranscriptElement*> shown;
    for (const model::TranscriptElement& e : elements) shown.push_back(&e);
    // merged owns the element that shown now points at, so it has to stay alive while the ids are
    // read below.
    const auto merged = show_draft_in(shown, draft);
    ASSERT_NE(merged, nullptr);
    std::vector<std::string> ids;
    for (const model::TranscriptElement* e : shown) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"w0", "w1", "w3"}));
    EXPECT_EQ(shown[1], merged.get());
    EXPECT_EQ(merged->text, "won too");
    // w1 runs from 1 to 2 seconds and w2 from 2 to 3, so the merged word runs from 1 to 3.
    EXPECT_EQ(merged->timeline.start, elements[1].timeline.start);
    EXPECT_EQ(merged->timeline.end, elements[2].timeline.end);

    draft.ids = {"gone"};
    std::vector<const model::TranscriptElement*> untouched = {&elements[0]};
    EXPECT_EQ(show_draft_in(untouched, draft), nullptr);
    EXPECT_EQ(untouched.size(), 1u);
}

// A draft covers whole caption groups; a pause, a cut word or another clip inside refuses it at that item.
TEST(CaptionDraft, ASpanWidensToWholeGroupsAndStopsAtWhatSplitsThem) {
    // The cases use indexes into this list: w1 and w2 are 0 and 1 and share both atoms, the pause
    // is 3 and the deleted word 5.
    const transcript_testing::ShownTranscript shown(
        {shown_element("w1", "word", "big", {"a1", "a2"}, 0), shown_element("w2", "word", "big", {"a1", "a2"}, 1),
         shown_element("w3", "word", "dog", {"a3"}, 2), shown_element("p1", "pause", "", {"a4"}, 3),
         shown_element("w4", "word", "runs", {"a5"}, 4), shown_element("d1", "deleted", "far", {"a6"}, 5),
         shown_element("w5", "word", "away", {"a7"}, 6)});
    struct Case {
        const char* name;
        std::vector<int> chosen;
        std::optional<std::pair<int, int>> span;
        std::string refusal;
        int at = 0;
    };
    // Choosing item 1 alone widens back to 0. Choosing 2 and 4 does not name the pause, yet item 3
    // between them refuses the span.
    const Case cases[] = {
        {"one word of a group", {1}, std::pair{0, 1}, "", 0},
        {"a group and the next word", {0, 2}, std::pair{0, 2}, "", 0},
        {"across a pause", {2, 4}, std::nullopt, std::string(kCaptionPause), 3},
        {"across a cut word", {4, 6}, std::nullopt, std::string(kCaptionWordsCut), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto span = draft_span(shown.items, c.chosen);
        ASSERT_EQ(span.has_value(), c.span.has_value());
        if (span) {
            EXPECT_EQ(std::pair(span->first, span->last), *c.span);
            EXPECT_EQ(span->group.kind, "word");
        } else {
            EXPECT_EQ(span.error().message, c.refusal);
            EXPECT_EQ(span.error().item, c.at);
        }
    }
}

}  // namespace
}  // namespace tessary::app
