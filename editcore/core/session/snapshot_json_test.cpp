/*
 * Checks that snapshot text appended directly equals the printed value tree, first for a fresh
 * session and then for one that can both undo and redo.
 */
#include "editcore/core/session/snapshot_json.hpp"

#include <gtest/gtest.h>

#include "editcore/core/edit/test_edits.hpp"
#include "editcore/core/session/session.hpp"

namespace tessary::edit {
namespace {

// Wraps a single command of any kind, not just a rename. The calls below pass revisions 0, 1 and
// 2, one higher after each applied request.
Request rename_request(std::string id, std::uint64_t revision, Command command) {
    Request request;
    request.project_id = "project-1";
    request.expected_revision = revision;
    request.operation_id = std::move(id);
    request.commands = {std::move(command)};
    return request;
}

TEST(SnapshotJson, UndoStateKeysAndTheDirectTextMatchTheValueTree) {
    Session session = Session::create(testing::base_project()).value();
    const Snapshot fresh = session.snapshot().value();
    std::string fresh_text;
    append_snapshot_json(fresh_text, fresh);
    EXPECT_TRUE(fresh_text.starts_with(R"({"canRedo":false,"canUndo":false,"project":{)")) << fresh_text.substr(0, 60);
    EXPECT_EQ(fresh_text.find("undoAction"), std::string::npos);
    EXPECT_EQ(fresh_text.find("redoAction"), std::string::npos);
    EXPECT_EQ(fresh_text, json::print(snapshot_to_value(fresh)));

    (void)session.apply(rename_request("1", 0, Command{Command::Rename{"Quote \" and \\ é"}})).value();
    (void)session.apply(rename_request("2", 1, Command{Command::Rename{"B"}})).value();
    // Undoing one of two renames leaves a step on each side, so both action keys must appear.
    const Snapshot both = session.apply(rename_request("3", 2, Command{Command::Undo{}})).value();
    ASSERT_TRUE(both.can_undo && both.can_redo);
    std::string text;
    append_snapshot_json(text, both);
    EXPECT_EQ(text, json::print(snapshot_to_value(both)));
    // Sorted keys put redoAction right before renderPlan and undoAction at the very end.
    EXPECT_NE(text.find(R"("redoAction":"Rename","renderPlan":{)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"(,"undoAction":"Rename"})"));
    // The undo brought back the first title. In the raw string the backslashes are literal: quote
    // and backslash are escaped, é is not.
    EXPECT_NE(text.find(R"("title":"Quote \" and \\ é")"), std::string::npos);
}

}  // namespace
}  // namespace tessary::edit
