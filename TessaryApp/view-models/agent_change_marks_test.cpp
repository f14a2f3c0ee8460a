#include "TessaryApp/view-models/agent_change_marks.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Ids = std::set<std::string>;

// A project of clips by id (each clip's volume stands for its content) and overlays by id and parent.
model::Snapshot project(std::vector<std::pair<std::string, double>> clips,
                        std::vector<std::pair<std::string, std::string>> overlays = {}, std::uint64_t revision = 1,
                        std::string id = "P") {
    model::Snapshot snapshot;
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

TEST(AgentChangeSet, NamesNewChangedAndMovedItems) {
    struct Case {
        const char* name;
        model::Snapshot before;
        model::Snapshot after;
        Ids clips;
        Ids overlays;
    };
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

TEST(AgentChangeMarks, AddUpShrinkWithUserEditsAndUndoTakesThemBack) {
    AgentChangeMarks marks;
    int changes = 0;
    marks.onChange = [&] { ++changes; };
    const model::Snapshot start = project({{"A", 1}, {"B", 1}}, {{"o1", "A"}}, 1);
    const model::Snapshot agent = project({{"A", 0.5}, {"B", 1}}, {{"o1", "B"}}, 2);
    marks.record(start, agent, R"({"commands":[{"type":"set_volume"}]})", nullptr);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A", "o1"}));
    EXPECT_EQ(changes, 1);
    marks.setMarks(marks.marks());
    EXPECT_EQ(changes, 1) << "the same marks again are no change";

    // A user edit of A takes its mark away; the overlay stays marked.
    const model::Snapshot user = project({{"A", 0.7}, {"B", 1}}, {{"o1", "B"}}, 3);
    marks.forget(agent, user);
    EXPECT_EQ(marks.markedIDs(), (Ids{"o1"}));

    // An undo sent by the agent removes what it changed instead of adding it; an undo mixed with another command
    // counts as an ordinary edit.
    marks.record(user, project({{"A", 0.7}, {"B", 1}}, {{"o1", "A"}}, 4), R"({"commands":[{"type":"undo"}]})", nullptr);
    EXPECT_TRUE(marks.marks().empty());
    EXPECT_TRUE(AgentChangeMarks::isUndoOrRedo(R"({"commands":[{"type":"redo"},{"type":"undo"}]})"));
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
    marks.record(before, after, std::nullopt, &current);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A"}));
    // Another project's snapshot, or an older one, is not taken as what the user did since.
    marks.setMarks({});
    const model::Snapshot other = project({{"A", 0.5}}, {}, 9, "Q");
    marks.record(before, after, std::nullopt, &other);
    EXPECT_EQ(marks.markedIDs(), (Ids{"A", "B", "C"}));

    marks.prune(project({{"B", 1}}, {}, 4));
    EXPECT_EQ(marks.markedIDs(), (Ids{"B"}));
}

}  // namespace
}  // namespace tessary::app
