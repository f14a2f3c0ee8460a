/*
 * Checks the state overlay and the reconcile decision with tables of cases. The rows come from one
 * small builder, and each case runs under its own name, so a failure tells which one broke.
 */
#include "TessaryApp/view-models/library_items.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// With `hashed` false the content hash stays unset, which is how library_needs_reconcile sees a
// source that is not identified yet.
project::LibraryItem row(const std::string& id, std::string state, bool hashed = true) {
    project::LibraryItem item;
    item.asset.id = id;
    item.asset.name = id + ".mp4";
    if (hashed) item.asset.contentHash = std::string(64, 'a');
    item.state = std::move(state);
    return item;
}

TEST(LibraryItems, TheEditorsFindingsGoOverTheLibrarysStates) {
    MissingSources sources;
    model::Asset gone;
    gone.id = "gone";
    model::Asset changed;
    changed.id = "changed";
    sources.append(gone);
    // "changed" is appended here, put among the changed IDs and listed in the failed captions, so
    // it meets the condition of every branch and proves their order.
    sources.append(changed);
    sources.changedSourceIDs.insert("changed");
    // "lost" is not recorded in `sources`, so its row reaches the failed branch, where the
    // library's own "missing" must survive.
    const std::set<std::string> failedCaptions{"talk", "changed", "lost"};

    struct Case {
        const char* name;
        project::LibraryItem row;
        std::string want;
    };
    const Case cases[] = {
        {"the library's own state stays", row("plain", "metadata"), "metadata"},
        {"recorded missing", row("gone", "ready"), "missing"},
        {"recorded changed, captions failed too", row("changed", "ready"), "sourceChanged"},
        {"captions failed", row("talk", "ready"), "failed"},
        {"the library found it missing first", row("lost", "missing"), "missing"},
    };
    std::vector<project::LibraryItem> rows;
    for (const Case& c : cases) rows.push_back(c.row);
    const std::vector<project::LibraryItem> shown = library_items(rows, sources, failedCaptions);
    // Stops the test on a wrong count, since the loop uses one index for both lists.
    ASSERT_EQ(shown.size(), std::size(cases));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(shown[i].id(), cases[i].row.id());  // the library's order
        EXPECT_EQ(shown[i].state, cases[i].want);
    }
}

TEST(LibraryItems, ReconcileIsDueForIdentifiedSourcesStillQueuedOrNotFound) {
    struct Case {
        const char* name;
        project::LibraryItem row;
        bool due;
    };
    const Case cases[] = {
        {"queued", row("a", "queued"), true},
        {"missing", row("a", "missing"), true},
        {"changed", row("a", "sourceChanged"), true},
        {"queued before it is identified", row("a", "queued", false), false},
        {"ready", row("a", "ready"), false},
        {"failed waits for Retry", row("a", "failed"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ready row in front is never due itself, so a true answer has to come from looking
        // past it.
        EXPECT_EQ(library_needs_reconcile({row("other", "ready"), c.row}), c.due);
    }
}

}  // namespace
}  // namespace tessary::app
