/*
 * Builds small snapshots by hand and checks which clips, overlays and transcript words are named
 * as changed between two of them, and how those names add up as marks over a run of edits. The
 * helpers project(), mark_element() and words() fill in just the fields the tests vary, and rising
 * revision numbers make the snapshots successive states of one project. In the mark tests the
 * order of the steps matters: a record, forget or prune works on the marks left by the step before
 * it.
 */
#include "TessaryApp/kit/models/agent_change_marks.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Ids = std::set<std::string>;

// A project of clips by id (each clip's volume stands for its content) and overlays by id and parent.
model::Snapshot project(std::vector<std::pair<std::string, double>> clips,
                        std::vector<std::pair<std::string, std::string>> overlays = {}, std::uint64_t revision = 1,
                        std::string id = "P") {
    model::Snapshot snapshot;
    // Snapshots share the id "P" unless a test passes another one, so by default they count as
    // states of the same project.
    snapshot.project.id = std::move(id);
    snapshot.project.revision = revision;
    for (auto& [clip, volume] : clips) {
        model::MainSegment segment;
        segment.id = clip;
        segment.volume = volume;
        snapshot.project.main.push_back(segment);
    }
    for (auto& [overlay, parent] : overlays) {
        model::Overlay o;
        o.id = overlay;
        o.parentId = parent;
        snapshot.project.overlays.push_back(o);
    }
    return snapshot;
}

// Position is judged relative to the other clips: when C goes to the front, A and B still follow
// one another, so C alone is expected although all three indices changed. In a swap either clip
// could be called the moved one; the expected A pins down that choice.
TEST(AgentChangeSet, NamesNewChangedAndMovedItems) {
    struct Case {
        const char* name;
        model::Snapshot before;
        model::Snapshot after;
        Ids clips;
        Ids overlays;
    };
    // The overlay row expects an empty clip set: giving o1 another parent and adding o3 marks the
    // overlays themselves, not the clips A and B they hang on. o2 keeps its parent and stays out.
    const Case cases[] = {
        {"swapping two clips marks the one that moved",
         project({{"A", 1}, {"B", 1}}),
         project({{"B", 1}, {"A", 1}}),
         {"A"},
         {}},
        {"the last clip to the front marks it alone",
         project({{"A", 1}, {"B", 1}, {"C", 1}}),
         project({{"C", 1}, {"A", 1}, {"B", 1}}),
         {"C"},
         {}},
        {"a new clip is marked, a removed one never",
         project({{"A", 1}, {"B", 1}}),
         project({{"A", 1}, {"N", 1}}),
         {"N"},
         {}},
        {"a changed clip is marked in place",
         project({{"A", 1}, {"B", 1}}),
         project({{"A", 0.5}, {"B", 1}}),
         {"A"},
         {}},
        {"overlays: new or moved to another parent",
         project({{"A", 1}, {"B", 1}}, {{"o1", "A"}, {"o2", "A"}}),
         project({{"A", 1}, {"B", 1}}, {{"o1", "B"}, {"o2", "A"}, {"o3", "A"}}),
         {},
         {"o1", "o3"}},
        {"nothing changed", project({{"A", 1}}, {{"o1", "A"}}), project({{"A", 1}}, {{"o1", "A"}}), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentChangeSet changes(c.before, c.after);
        EXPECT_EQ(changes.clips, c.clips);
        EXPECT_EQ(changes.overlays, c.overlays);
    }
}

// Follows one set of marks through an agent edit, a user edit and an agent undo. Each snapshot is
// the starting point of the next comparison, so the steps cannot be reordered.
TEST(AgentChangeMarks, AddUpShrinkWithUserEditsAndUndoTakesThemBack) {
    AgentChangeMarks marks;
    int changes = 0;
    // Counts notifications, not marks: the record below adds two marks and is expected to notify
    // once.
    marks.onChange = [&] { ++changes; };
    const model::Snapshot start = project({{"A", 1}, {"B", 1}}, {{"o1", "A"}}, 1);
    const model::Snapshot agent = project({{"A", 0.5}, {"B", 1}}, {{"o1", "B"}}, 2);
    // Between revisions 1 and 2 the volume of A goes from 1 to 0.5 and o1 moves from parent A to
    // B, which gives the two marks.
    marks.record(start, agent, R"({"commands":[{"type":"set_volume"}]})", nullptr);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A", "o1"}));
    EXPECT_EQ(changes, 1);
    marks.setMarks(marks.marks());
    EXPECT_EQ(changes, 1) << "the same marks again are no change";

    // A user edit of A takes its mark away; the overlay stays marked.
    const model::Snapshot user = project({{"A", 0.7}, {"B", 1}}, {{"o1", "B"}}, 3);
    // The comparison runs from the agent's result to the user's: A differs (0.5 against 0.7) and
    // loses its mark, while o1 has parent B in both and keeps it.
    marks.forget(agent, user);
    EXPECT_EQ(marks.markedIDs(), (Ids{"o1"}));

    // An undo sent by the agent removes what it changed instead of adding it; an undo mixed with another command
    // counts as an ordinary edit.
    marks.record(user, project({{"A", 0.7}, {"B", 1}}, {{"o1", "A"}}, 4), R"({"commands":[{"type":"undo"}]})", nullptr);
    // o1 returning from parent B to A is the sole difference in that record. As the request holds
    // nothing but an undo, the difference is subtracted from the marks, and o1 was the last one.
    EXPECT_TRUE(marks.marks().empty());
    // Undo and redo may be mixed freely; what disqualifies a request is a command of another type.
    EXPECT_TRUE(AgentChangeMarks::isUndoOrRedo(R"({"commands":[{"type":"redo"},{"type":"undo"}]})"));
    // The other rows are an empty command list, a command that is no object, a type that is no
    // string, text that is not JSON and an object without commands. They must yield false, not an
    // exception, since request text is handed over unparsed.
    for (const char* request : {R"({"commands":[{"type":"undo"},{"type":"trim"}]})", R"({"commands":[]})",
                                R"({"commands":[7]})", R"({"commands":[{"type":1}]})", "not json", "{}"}) {
        SCOPED_TRACE(request);
        EXPECT_FALSE(AgentChangeMarks::isUndoOrRedo(request));
    }
}

TEST(AgentChangeMarks, LaterUserEditsAreNotCreditedAndGoneItemsArePruned) {
    AgentChangeMarks marks;
    const model::Snapshot before = project({{"A", 1}, {"B", 1}}, {}, 1);
    const model::Snapshot after = project({{"A", 0.5}, {"B", 0.5}, {"C", 1}}, {}, 2);
    // The user changed B again and removed C before the agent's marks were recorded.
    const model::Snapshot current = project({{"A", 0.5}, {"B", 0.2}}, {}, 3);
    // B is 0.5 in the agent's result but 0.2 now, and C is gone, so neither is credited to the
    // agent; A is 0.5 in both and is. Without a request text the record counts as an ordinary
    // edit.
    marks.record(before, after, std::nullopt, &current);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A"}));
    // Another project's snapshot, or an older one, is not taken as what the user did since.
    marks.setMarks({});
    // Revision 9 is later than the agent's 2, so the id "Q" is what rules this snapshot out. Had
    // it been used, B and C, which it lacks, would have lost their marks.
    const model::Snapshot other = project({{"A", 0.5}}, {}, 9, "Q");
    marks.record(before, after, std::nullopt, &other);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A", "B", "C"}));

    // Pruning goes by presence, not content: B has volume 1 here against 0.5 in the agent's result
    // and still keeps its mark.
    marks.prune(project({{"B", 1}}, {}, 4));
    EXPECT_EQ(marks.markedIDs(), (Ids{"B"}));
}

// A render plan element showing atoms of one segment; a pause's length is given in microseconds.
model::TranscriptElement mark_element(std::string segment, std::vector<std::string> atoms, std::string kind,
                                      std::string text = {}, std::int64_t micros = 0) {
    model::TranscriptElement e;
    e.segmentId = std::move(segment);
    e.transcriptId = "T";
    e.atomIds = std::move(atoms);
    e.kind = std::move(kind);
    e.text = std::move(text);
    // The length is a count of millionths of a second, so 400'400 stands for 400.4 ms. Fractions
    // of a millisecond are needed to test the rounding of pauses.
    e.timeline = {model::MediaTime::zero, model::MediaTime::create(micros, 1'000'000).value()};
    return e;
}

model::Snapshot words(std::vector<model::TranscriptElement> elements, std::uint64_t revision = 1) {
    // With no clips or overlays in the project, the elements are all that can differ, so a mark
    // found in these tests comes from a word or pause.
    model::Snapshot snapshot = project({});
    snapshot.project.revision = revision;
    snapshot.editPlan().elements = std::move(elements);
    return snapshot;
}

// A key is the segment id, a slash and the atom id, one for each atom of an element. An element
// without atoms has no key and so cannot be marked.
TEST(AgentChangeSet, MarksWordsAndPausesByTheSegmentThatShowsThem) {
    EXPECT_EQ(AgentChangeSet::wordKeys(mark_element("S1", {"a1", "a2"}, "word", "hi")),
              (std::vector<std::string>{"S1/a1", "S1/a2"}));
    EXPECT_TRUE(AgentChangeSet::wordKeys(mark_element("S1", {}, "word", "hi")).empty());
    struct Case {
        const char* name;
        std::vector<model::TranscriptElement> before;
        std::vector<model::TranscriptElement> after;
        Ids words;
    };
    // Pauses are compared by their length in whole milliseconds: 400.1 and 400.4 both give 400 and
    // count as equal, while 400.499 gives 400 and 400.5 gives 401. In the last row "S/a" appears
    // twice in the later snapshot; its final text "ok" equals the earlier one, so nothing is
    // marked.
    const Case cases[] = {
        {"a corrected word",
         {mark_element("S", {"a"}, "word", "teh")},
         {mark_element("S", {"a"}, "word", "the")},
         {"S/a"}},
        {"a cut word: every key of its element",
         {mark_element("S", {"a", "b"}, "word", "ok")},
         {mark_element("S", {"a", "b"}, "deleted")},
         {"S/a", "S/b"}},
        {"a restored word", {mark_element("S", {"a"}, "deleted")}, {mark_element("S", {"a"}, "word", "ok")}, {"S/a"}},
        {"a pause from 400.4 to 400.6 ms (400 against 401)",
         {mark_element("S", {"p"}, "pause", {}, 400'400)},
         {mark_element("S", {"p"}, "pause", {}, 400'600)},
         {"S/p"}},
        {"a pause from 400.1 to 400.4 ms stays",
         {mark_element("S", {"p"}, "pause", {}, 400'100)},
         {mark_element("S", {"p"}, "pause", {}, 400'400)},
         {}},
        {"half a millisecond rounds away from zero",
         {mark_element("S", {"p"}, "pause", {}, 400'499)},
         {mark_element("S", {"p"}, "pause", {}, 400'500)},
         {"S/p"}},
        {"the same atom shown by a second segment is a key of its own",
         {mark_element("S", {"a"}, "word", "ok")},
         {mark_element("S", {"a"}, "word", "ok"), mark_element("S2", {"a"}, "word", "ok")},
         {"S2/a"}},
        {"a key only the earlier snapshot has is never named", {mark_element("S", {"a"}, "word", "ok")}, {}, {}},
        {"a later element of the same key wins",
         {mark_element("S", {"a"}, "word", "ok")},
         {mark_element("S", {"a"}, "word", "no"), mark_element("S", {"a"}, "word", "ok")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both snapshots keep the default revision 1, so the difference has to be found in the
        // content alone.
        EXPECT_EQ(AgentChangeSet(words(c.before), words(c.after)).words, c.words);
    }
}

TEST(AgentChangeMarks, WordMarksFollowRecordForgetUndoAndPrune) {
    AgentChangeMarks marks;
    const model::Snapshot start =
        words({mark_element("S", {"a"}, "word", "one"), mark_element("S", {"b"}, "word", "two")}, 1);
    const model::Snapshot agent = words({mark_element("S", {"a"}, "deleted"), mark_element("S", {"b"}, "deleted")}, 2);
    marks.record(start, agent, R"({"commands":[{"type":"delete"}]})", nullptr);
    EXPECT_EQ(marks.marks().words, (Ids{"S/a", "S/b"}));

    // The user restores one of them by hand: that word is no longer the agent's.
    const model::Snapshot user =
        words({mark_element("S", {"a"}, "word", "one"), mark_element("S", {"b"}, "deleted")}, 3);
    // Word "a" went from deleted back to shown between these two snapshots and drops out; "b" is
    // deleted in both and stays marked.
    marks.forget(agent, user);
    EXPECT_EQ(marks.marks().words, (Ids{"S/b"}));

    // The agent's undo takes its mark away again.
    marks.record(user, words({mark_element("S", {"a"}, "word", "one"), mark_element("S", {"b"}, "word", "two")}, 4),
                 R"({"commands":[{"type":"undo"}]})", nullptr);
    EXPECT_TRUE(marks.marks().empty());

    // Keys whose segment is gone are pruned; clearing with the same empty sets reports no change.
    marks.record(start, agent, std::nullopt, nullptr);
    // The new plan still shows an atom "a", but under S3. The mark "S/a" must go all the same,
    // because the whole key counts and not the atom id.
    marks.prune(words({mark_element("S3", {"a"}, "word", "one")}, 5));
    EXPECT_TRUE(marks.marks().empty());
    int changes = 0;
    // Attached only now, when the marks are already empty, so that the counter covers nothing but
    // the setMarks call below.
    marks.onChange = [&] { ++changes; };
    marks.setMarks({});
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tessary::app
