/*
 * Checks the row bookkeeping on hand-built snapshots, without an editor or a store. The helpers
 * build snapshots and rows whose project, store and revision agree by default, so each case varies
 * just what it is about. The undo and redo test feeds each result into the next call, as
 * successive snapshots would, while the throttle test passes in its own times and never sleeps.
 */
#include "TessaryApp/chat/models/chat_conversation.hpp"

#include <gtest/gtest.h>

namespace tessary::app::chat {
namespace {

using namespace std::chrono_literals;

// A snapshot of project "P" whose title stands for its content.
std::shared_ptr<model::Snapshot> state(std::string title, std::uint64_t revision, bool undo = false, bool redo = false,
                                       std::string project = "P") {
    auto snapshot = std::make_shared<model::Snapshot>();
    snapshot->project.id = std::move(project);
    snapshot->project.title = std::move(title);
    snapshot->project.revision = revision;
    snapshot->canUndo = undo;
    snapshot->canRedo = redo;
    // The action names are set only along with their flags, so a state without undo or redo
    // carries no chat edit on that side.
    if (undo) snapshot->undoAction = std::string(kChatEditAction);
    if (redo) snapshot->redoAction = std::string(kChatEditAction);
    return snapshot;
}

Entry request(std::string text) {
    Entry entry;
    entry.id = "u";
    entry.kind = EntryKind::user;
    entry.text = std::move(text);
    return entry;
}

// The defaults agree with the project "P" of state() and the store "S" the tests pass, which makes
// the row a candidate for reconciling.
Entry applied(std::string id, std::uint64_t revision, bool undone = false, std::optional<std::string> store = "S") {
    return {.id = std::move(id),
            .kind = EntryKind::applied,
            .text = "Removed 1 word.",
            .key = {.store = std::move(store), .projectID = "P", .revision = revision},
            .undone = undone};
}

// Flags of the applied rows alone, in order: the first flag belongs to e1 although that row sits
// at index 1 of the entries.
std::vector<bool> undone(const std::vector<Entry>& entries) {
    std::vector<bool> flags;
    for (const Entry& entry : entries)
        if (entry.kind == EntryKind::applied) flags.push_back(entry.undone);
    return flags;
}

TEST(ChatConversation, AppliedRowsFollowTheEditorsUndoAndRedo) {
    // Two chat edits: A -> B (entry e1, revision 2), B -> C (entry e2, revision 3).
    const std::map<std::string, AppliedContent> content{{"e1", {state("A", 1), state("B", 2)}},
                                                        {"e2", {state("B", 2), state("C", 3)}}};
    // The user row has no entry in `content`, so reconciling must pass over it and still change
    // the right indexes.
    const std::vector<Entry> entries{request("cut"), applied("e1", 2), applied("e2", 3)};

    // The editor's Undo of the second edit: content B with a chat edit to undo and one to redo.
    std::vector<Entry> after = reconcileApplied(entries, content, "S", *state("B", 4, true, true));
    // B is what e1 left behind, so e1 is live and the later e2 is undone. B is also the content
    // before e2, but the undo side is tried first and settles both rows.
    EXPECT_EQ(undone(after), (std::vector<bool>{false, true}));
    EXPECT_EQ(after[1].key.revision, 4U) << "the live edit is undoable at the new revision";
    EXPECT_TRUE(after[1].key.matches("S", state("B", 4, true, true).get()));

    // Undo again: content A, only redo left; both rows undone.
    after = reconcileApplied(after, content, "S", *state("A", 5, false, true));
    // With nothing to undo, the redo side decides: A is the content before e1, so e1 and
    // everything after it are undone.
    EXPECT_EQ(undone(after), (std::vector<bool>{true, true}));

    // Redo: the first makes e1 live again, the second e2, each at its new revision.
    after = reconcileApplied(after, content, "S", *state("B", 6, true, true));
    EXPECT_EQ(undone(after), (std::vector<bool>{false, true}));
    after = reconcileApplied(after, content, "S", *state("C", 7, true, false));
    // e2 matches first and only its row is written; e1 stays live because the previous step left
    // it so.
    EXPECT_EQ(undone(after), (std::vector<bool>{false, false}));
    EXPECT_EQ(after[2].key.revision, 7U);

    // Another store, another project, or a step not named "Chat Edit" changes nothing.
    struct Case {
        const char* name;
        std::optional<std::string> store;
        editor::SnapshotPtr snapshot;
    };
    // Content A is what preceded e1, so the action name alone keeps the redo side from marking
    // both rows undone.
    auto userStep = state("A", 8, true, true);
    userStep->undoAction = "Cut";
    userStep->redoAction = "Cut";
    const Case untouched[] = {{"another store", "T", state("B", 8, true, true)},
                              {"no store", std::nullopt, state("B", 8, true, true)},
                              {"another project", "S", state("B", 8, true, true, "Q")},
                              {"a user's step", "S", userStep}};
    for (const Case& c : untouched) {
        SCOPED_TRACE(c.name);
        // Whole entries are compared, so a key moved to revision 8 would fail here as well as a
        // changed flag.
        EXPECT_EQ(reconcileApplied(entries, content, c.store, *c.snapshot), entries);
    }
}

TEST(ChatConversation, KeysMatchOnlyTheLatestChatEdit) {
    const EditKey key{.store = std::nullopt, .projectID = "P", .revision = 3};
    // The title "X" is arbitrary: a key is matched by store, project, revision and undo step, not
    // by content.
    EXPECT_TRUE(key.matches(std::nullopt, state("X", 3, true).get())) << "two absent stores are equal";
    EXPECT_FALSE(key.matches("S", state("X", 3, true).get()));
    EXPECT_FALSE(key.matches(std::nullopt, state("X", 4, true).get()));
    EXPECT_FALSE(key.matches(std::nullopt, state("X", 3, false).get()));
    EXPECT_FALSE(key.matches(std::nullopt, nullptr));
    EXPECT_TRUE(sameContent(state("X", 3)->project, state("X", 9)->project));
    EXPECT_FALSE(sameContent(state("X", 3)->project, state("Y", 3)->project));
}

TEST(ChatConversation, DownloadProgressShowsAtMostFourTimesASecond) {
    ProgressThrottle throttle;
    const auto start = ProgressThrottle::Clock::time_point{};
    // Reports every 0.1 s show at 0, 0.3, 0.6 s; the final report always shows.
    std::vector<int> shown;
    bool downloading = false;
    for (int tenth = 0; tenth <= 7; ++tenth) {
        // The report at 0 is shown, those at 100 and 200 ms fall inside the 250 ms interval, and
        // 300 ms passes and restarts it. The next to pass is 600 ms, and 700 ms is refused again.
        if (throttle.admit(downloading, tenth, 100, start + tenth * 100ms)) shown.push_back(tenth);
        downloading = true;
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 3, 6}));
    // Only 110 ms after the last shown report, this passes because completed equals total. It also
    // restarts the interval, so the next line measures from 710 ms.
    EXPECT_TRUE(throttle.admit(true, 100, 100, start + 710ms)) << "the final report";
    EXPECT_TRUE(throttle.admit(true, 50, 100, start + 960ms)) << "exactly a quarter second later";
    EXPECT_TRUE(throttle.admit(false, 51, 100, start + 961ms)) << "the first report after another state";
    throttle.reset();
    // Just 1 ms after a shown report and with `wasDownloading` true, it is the cleared time that
    // lets this one through.
    EXPECT_TRUE(throttle.admit(true, 52, 100, start + 962ms)) << "the first report of a new download";
}

}  // namespace
}  // namespace tessary::app::chat
