// Projected words, transcript elements and sentences of compiled plans.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/test_plan.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::compile {
namespace {

using namespace std::string_literals;
using namespace timeline;
using namespace timeline::testing;
using tessary::compile::testing::compiled;
using tessary::compile::testing::FlatPlan;

// Hello world. <pause> How are you? Fine <pause> thanks all, one atom a second from 0 s.
Project spoken_project(time::TimeRange clip_source = span(0, 10)) {
    Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 60)};
    project.transcripts = {
        transcript("t1", "a", 1,
                   {word("w0", span(0, 1), "Hello"), word("w1", span(1, 2), "world."), pause("p0", span(2, 3)),
                    word("w2", span(3, 4), "How"), word("w3", span(4, 5), "are"), word("w4", span(5, 6), "you?"),
                    word("w5", span(6, 7), "Fine"), pause("p1", span(7, 8)), word("w6", span(8, 9), "thanks"),
                    word("w7", span(9, 10), "all")})};
    // The clip's source varies with the argument, but original_source is set to the full 0 to 10 s
    // on the next line, so a narrower clip still reads as a trimmed part of the same ten atoms.
    MainSegment segment = clip("c1", "a", clip_source);
    segment.original_source = span(0, 10);
    project.main = {segment};
    return project;
}

// The id hashes the occurrence id, not the segment id "c1". For a word made of several atoms, pass
// their ids joined by NUL bytes, the form joined_atom_ids builds.
std::string word_id(std::string_view atoms) { return edit::derive_id("word", {"c1-occurrence", "t1", atoms}); }

// Matches on the first atom alone, so an atom inside a merged correction is not found by its own
// id. A miss records a non-fatal failure and returns an empty static word, which lets callers
// dereference without a check. A hit points into plan.words and dies when the plan is reassigned.
const ProjectedWord* find_word(const FlatPlan& plan, std::string_view first_atom) {
    for (const ProjectedWord& word : plan.words) {
        if (word.atom_ids.front() == first_atom) return &word;
    }
    ADD_FAILURE() << "no word for " << first_atom;
    static const ProjectedWord none;
    return &none;
}

TEST(ProjectedWords, WholeAndCutThroughWords) {
    FlatPlan plan = compiled(spoken_project({at(1, 2), at(10)}));
    // Eight words and two pauses. The half-cut "Hello" still counts, and the assertion stops the
    // test before the indexing below could run past the end.
    ASSERT_EQ(plan.words.size(), 10u);
    const ProjectedWord& cut = plan.words[0];
    EXPECT_EQ(cut.source, (time::TimeRange{at(1, 2), at(1)}));
    EXPECT_EQ(cut.timeline, (time::TimeRange{at(0), at(1, 2)}));
    EXPECT_TRUE(cut.partial);
    // A partial id wraps the whole word's id together with the source bounds that remain. Times
    // are spelled as value/timescale, so one second is "1/1" and not "1".
    EXPECT_EQ(cut.id, edit::derive_id("partial", {word_id("w0"), "1/2", "1/1"}));
    const ProjectedWord& whole = plan.words[1];
    EXPECT_FALSE(whole.partial);
    EXPECT_EQ(whole.id, word_id("w1"));
    // The clip starts at 1/2 s, so w1 moves from 1 s in the source to 1 - 1/2 = 1/2 s on the
    // timeline.
    EXPECT_EQ(whole.timeline, (time::TimeRange{at(1, 2), at(3, 2)}));
    EXPECT_EQ(whole.occurrence_id, "c1-occurrence");
    EXPECT_EQ(whole.segment_id, "c1");

    // Starting at 1/4 s puts "1/4" in the hash in place of "1/2", so the first id changes. w1 is
    // still whole, and its id contains no times, so it stays the same.
    FlatPlan moved = compiled(spoken_project({at(1, 4), at(10)}));
    EXPECT_NE(moved.words[0].id, cut.id) << "the partial id follows the cut";
    EXPECT_EQ(moved.words[1].id, whole.id);
}

TEST(ProjectedWords, TrimmedPauseKeepsItsPauseId) {
    Project project = spoken_project();
    // The range in a PauseEdit is the part that is kept: p0 spans 2 to 3 s and plays its first
    // half.
    project.main[0].pauses = {PauseEdit{"t1", "p0", {at(2), at(5, 2)}}};
    FlatPlan plan = compiled(project);
    const ProjectedWord& pause_word = *find_word(plan, "p0");
    EXPECT_EQ(pause_word.kind, AtomKind::pause);
    EXPECT_TRUE(pause_word.partial);
    EXPECT_EQ(pause_word.source, (time::TimeRange{at(2), at(5, 2)}));
    // Pause ids use the segment id "c1" and leave out the bounds, so trimming a pause does not
    // change its id, unlike a cut word.
    EXPECT_EQ(pause_word.id, edit::derive_id("pause", {"c1", "t1", "p0"}));
    // Half a second of p0 is gone, so w2 plays at 3 - 1/2 = 5/2 s.
    EXPECT_EQ(find_word(plan, "w2")->timeline, (time::TimeRange{at(5, 2), at(7, 2)}));
    for (const TranscriptElement& element : plan.elements) {
        if (element.id == pause_word.id) {
            // The element keeps the untrimmed range of the pause beside the trimmed source.
            EXPECT_EQ(element.pause_bounds, span(2, 3));
        }
    }
}

TEST(ProjectedWords, Corrections) {
    Project project = spoken_project();
    project.corrections = {Correction{"k1", "t1", {"w2", "w3", "w4"}, "How r u?"}, Correction{"k2", "t1", {"w6"}, ""}};
    FlatPlan plan = compiled(project);
    const ProjectedWord& corrected = *find_word(plan, "w2");
    EXPECT_EQ(corrected.atom_ids, (std::vector<std::string>{"w2", "w3", "w4"}));
    EXPECT_EQ(corrected.text, "How r u?");
    EXPECT_EQ(corrected.source, span(3, 6));
    EXPECT_FALSE(corrected.partial);
    // The s suffix is needed: it builds a std::string with its full length, while a plain literal
    // would end at the first NUL and hash just "w2".
    EXPECT_EQ(corrected.id, word_id("w2\0w3\0w4"s));
    EXPECT_EQ(find_word(plan, "w6")->text, "") << "a hidden word still plays";
    // Ten atoms, less two because w2, w3 and w4 merge into one word. The emptied w6 is still
    // counted.
    EXPECT_EQ(plan.words.size(), 8u);

    // A cut through the correction: its remaining atoms play alone with their own texts.
    project.main[0].omissions = {Omission{"o1", span(4, 5), "t1", {"w3"}}};
    // Reassigning the plan invalidates the earlier corrected reference, so the words are looked up
    // again.
    plan = compiled(project);
    const ProjectedWord& before = *find_word(plan, "w2");
    const ProjectedWord& after = *find_word(plan, "w4");
    EXPECT_EQ(before.text, "How");
    EXPECT_EQ(after.text, "you?");
    // Both atoms play in full, yet count as partial because the corrected word they belong to does
    // not play whole. The id below therefore carries w2's complete range, 3/1 to 4/1.
    EXPECT_TRUE(before.partial && after.partial);
    EXPECT_EQ(before.id, edit::derive_id("partial", {word_id("w2"), "3/1", "4/1"}));
}

TEST(ProjectedWords, TakesTheCurrentTranscriptOnly) {
    Project project = spoken_project({at(2), at(5)});
    // Both transcripts belong to asset "a". In the clip's 2 to 5 s, t1 would give p0, w2 and w3,
    // while t2 gives n0 alone, since n1 starts at 9 s.
    project.transcripts.push_back(transcript("t2", "a", 2, {word("n0", span(2, 4), "Newer"), word("n1", span(9, 10))}));
    FlatPlan plan = compiled(project);
    ASSERT_EQ(plan.words.size(), 1u);
    EXPECT_EQ(plan.words[0].transcript_id, "t2");
    EXPECT_EQ(plan.words[0].text, "Newer");
}

TEST(TranscriptElements, DeletedPassagesAndSilentPauses) {
    Project project = spoken_project({at(0), at(15, 2)});
    project.main[0].omissions = {Omission{"o1", span(3, 5), "t1", {"w2", "w3"}}};
    // p1 plays 7 s to 7.5 s of the clip, but only 7.5 s to 8 s is kept: nothing of it plays.
    project.main[0].pauses = {PauseEdit{"t1", "p1", {at(15, 2), at(8)}}};
    FlatPlan plan = compiled(project);

    std::vector<std::string> kinds;
    for (const TranscriptElement& element : plan.elements)
        kinds.push_back(element.atom_ids.front() + ":" + std::string(wire_name(element.kind)));
    // One deleted element stands for both w2 and w3. The clip ends at 7.5 s, so w6 and w7 give no
    // element at all.
    EXPECT_EQ(kinds, (std::vector<std::string>{"w0:word", "w1:word", "p0:pause", "w2:deleted", "w4:word", "w5:word",
                                               "p1:pause"}));
    const TranscriptElement& deleted = plan.elements[3];
    EXPECT_EQ(deleted.text, "How are");
    EXPECT_EQ(deleted.source, span(3, 5));
    // A deleted passage takes no time: it sits as an empty range at 3 s, the point where w4 starts
    // to play.
    EXPECT_EQ(deleted.timeline, span(3, 3));
    EXPECT_EQ(deleted.cut_id, "o1");
    EXPECT_FALSE(deleted.partial);
    EXPECT_EQ(deleted.id, edit::derive_id("deleted", {"c1", "o1"}));
    EXPECT_FALSE(deleted.pause_bounds.has_value());

    const TranscriptElement& silent = plan.elements[6];
    EXPECT_EQ(silent.source, (time::TimeRange{at(15, 2), at(15, 2)}));
    // The clip keeps 0 to 3 s and 5 to 7 s, which adds up to 5 s.
    EXPECT_EQ(silent.timeline, span(5, 5)) << "the end of what the clip keeps";
    EXPECT_EQ(silent.pause_bounds, span(7, 8));
    EXPECT_TRUE(silent.partial);
    EXPECT_FALSE(silent.cut_id.has_value());
    EXPECT_EQ(silent.id, edit::derive_id("pause", {"c1", "t1", "p1"}));

    const TranscriptElement& played = plan.elements[0];
    EXPECT_EQ(played.id, plan.words[0].id) << "a played element shares its word's id";
}

TEST(TranscriptElements, EmptySourceSortsFirst) {
    // The omission ends where the pause starts; the pause, removed whole, sits at 3 s like the deleted word
    // after it and sorts first.
    Project project = spoken_project();
    project.main[0].omissions = {Omission{"o1", span(3, 4), "t1", {"w2"}}};
    project.main[0].pauses = {PauseEdit{"t1", "p0", {at(3), at(3)}}};
    FlatPlan plan = compiled(project);
    ASSERT_GE(plan.elements.size(), 4u);
    EXPECT_EQ(plan.elements[2].atom_ids.front(), "p0");
    // The empty source lies at the edit's own 3 s, not at the pause's original start of 2 s.
    EXPECT_EQ(plan.elements[2].source, span(3, 3));
    EXPECT_EQ(plan.elements[3].kind, ElementKind::deleted);
}

TEST(Sentences, EndsSentence) {
    struct Case {
        std::string text;
        bool want;
    };
    const Case cases[] = {{"end.", true},     {"end.\"", true},     {"why?)", true},
                          {"so\u2026", true}, {"wow!\u201D", true}, {"it\u2019s.\u2019", true},
                          {"word", false},    {"3.5", false},       {"e.g", false},
                          {"", false},        {"\"')", false},      {"end. ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ends_sentence(c.text), c.want);
    }
}

TEST(Sentences, IndexesIdsAndLabels) {
    Project project = spoken_project();
    project.corrections = {Correction{"k1", "t1", {"w1"}, "world"}};  // corrections keep the boundaries
    FlatPlan plan = compiled(project);
    std::vector<std::uint32_t> indexes;
    for (const TranscriptElement& element : plan.elements) {
        for (const RenderSentence& sentence : plan.sentences) {
            // Adds one index per matching sentence, so an element without a sentence would shorten
            // the list and a repeated sentence id would lengthen it.
            if (sentence.id == element.sentence_id) indexes.push_back(sentence.index);
        }
    }
    // A pause joins the sentence before it, so p0 has index 0. p1 lies inside the third sentence
    // and does not split it. That sentence has no end mark and runs to the last atom.
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
    ASSERT_EQ(plan.sentences.size(), 3u);
    // The id hashes the zero-based index "1", while the label counts from one, giving "s2".
    EXPECT_EQ(plan.sentences[1].id, edit::derive_id("sentence", {"c1-occurrence", "t1", "1"}));
    EXPECT_EQ(plan.sentences[1].label, "s2");
    EXPECT_EQ(plan.sentences[1].timeline, span(3, 6));
    EXPECT_EQ(plan.sentences[2].timeline, span(6, 10));
}

TEST(Sentences, DividedSentenceAndReorderedClips) {
    Project project = spoken_project(span(0, 4));
    project.main[0].original_source = span(0, 4);
    MainSegment rest = clip("c2", "a", span(4, 10));
    // Sentence ids hash the occurrence id, so both clips must share it for the two halves of "How
    // are you?" to get the same id.
    rest.occurrence_id = "c1-occurrence";
    project.main.push_back(rest);
    FlatPlan plan = compiled(project);
    std::vector<std::string> labels;
    for (const RenderSentence& sentence : plan.sentences) labels.push_back(sentence.label + "@" + sentence.segment_id);
    EXPECT_EQ(labels, (std::vector<std::string>{"s1@c1", "s2a@c1", "s2b@c2", "s3@c2"}));
    EXPECT_EQ(plan.sentences[1].id, plan.sentences[2].id);

    // With c2 first, its half becomes "s2a" and c1's becomes "s2b": letters follow playing order,
    // numbers follow the transcript.
    std::swap(project.main[0], project.main[1]);
    plan = compiled(project);
    labels.clear();
    for (const RenderSentence& sentence : plan.sentences) labels.push_back(sentence.label + "@" + sentence.segment_id);
    EXPECT_EQ(labels, (std::vector<std::string>{"s2a@c2", "s3@c2", "s1@c1", "s2b@c1"}))
        << "moving a clip reorders the records but keeps every number";
}

TEST(Sentences, AssetOrderDecidesNumbers) {
    Project project = spoken_project();
    // Asset b goes to the front of the list while its clip is appended last, so its single
    // sentence takes number 1 and those of a take 2 to 4.
    project.assets.insert(project.assets.begin(), video_asset("b", 60));
    project.transcripts.push_back(transcript("tb", "b", 1, {word("b0", span(0, 1), "Later.")}));
    project.main.push_back(clip("c2", "b", span(0, 1)));
    FlatPlan plan = compiled(project);
    ASSERT_EQ(plan.sentences.size(), 4u);
    EXPECT_EQ(plan.sentences.back().label, "s1") << "the first asset's sentences come first, wherever they play";
    EXPECT_EQ(plan.sentences.front().label, "s2");
}

}  // namespace
}  // namespace tessary::compile
