/*
 * Checks how a record of missing media sources is kept and what follows from a media failure. The
 * first test takes one record through a chain of states, so its steps depend on their order: later
 * expectations count on what earlier calls added or handed out. The second runs a table of
 * failures through one function and compares the notice, the reconnect flag and the retry flag.
 * The last asks whether a failure still concerns a render plan, given the assets known to be
 * missing.
 */
#include "TessaryApp/window/models/source_record.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// Assets made here differ by id and name, as "a" gives "a.mov", and share the hash "h" unless a
// test passes another. Passing std::nullopt makes a source with no content hash.
model::Asset record_asset(std::string id, std::optional<std::string> hash = "h") {
    model::Asset made;
    made.id = id;
    made.name = id + ".mov";
    made.contentHash = std::move(hash);
    return made;
}

// Reduces assets to their ids in order, so the comparisons below check the sequence as well as the
// membership.
std::vector<std::string> ids(const std::vector<model::Asset>& assets) {
    std::vector<std::string> result;
    for (const model::Asset& each : assets) result.push_back(each.id);
    return result;
}

TEST(MissingSources, RecordKeepsOneEntryPerSourceAndSearchesEachOnce) {
    MissingSources record;
    EXPECT_TRUE(record.append(record_asset("a")));
    // A second append of the same id returns false and adds nothing, which the four-entry list
    // below confirms.
    EXPECT_FALSE(record.append(record_asset("a")));
    // A changed source enters missingAssets like the others, but its id also goes into
    // changedSourceIDs, and that is what keeps it out of listed().
    record.noteFailedAsset(record_asset("b"), "changed_source");
    record.noteFailedAsset(record_asset("c", std::nullopt), "file_unavailable");
    record.noteFailedAsset(record_asset("d"), "file_unavailable");
    EXPECT_EQ(ids(record.missingAssets), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(record.changedSourceIDs, std::set<std::string>{"b"});
    EXPECT_EQ(ids(record.listed()), (std::vector<std::string>{"a", "c", "d"}));

    // A changed source and one without a content hash are never searched; the others once.
    EXPECT_EQ(ids(record.takeReconnectCandidates()), (std::vector<std::string>{"a", "d"}));
    EXPECT_TRUE(record.takeReconnectCandidates().empty());

    // A source first seen as changed and then as gone is listed (and searchable) again.
    record.noteFailedAsset(record_asset("b"), "file_unavailable");
    EXPECT_TRUE(record.changedSourceIDs.empty());
    // Only "b" comes back: "a" and "d" were handed out by the first call, and "c" has no hash to
    // search by.
    EXPECT_EQ(ids(record.takeReconnectCandidates()), std::vector<std::string>{"b"});

    // Of a, b, c and d, the reconnected "a" and the changed "d" drop out. "c" stays although it
    // was never searchable.
    record.reconnectedIDs = {"a"};
    record.changedSourceIDs = {"d"};
    EXPECT_EQ(ids(record.remainingAfterReconnect()), (std::vector<std::string>{"b", "c"}));
    // With "c" as the one missing asset left, the changed id "d" no longer has an entry, so
    // pruning removes it.
    record.missingAssets = {record_asset("c")};
    record.pruneChanged();
    EXPECT_TRUE(record.changedSourceIDs.empty());
}

TEST(MissingSources, FailureOutcome) {
    using R = FailureNotice::Recovery;
    // The message is the fixed "text", which no expected notice contains, so the wording has to
    // come from the code, the error chain, the entries and the record.
    const auto failure = [](std::optional<std::string> code, std::optional<std::string> assetID,
                            std::vector<editor::PlatformError> chain = {}) {
        return MediaFailure{editor::OperationError{std::move(code), "text", std::move(chain)}, std::move(assetID)};
    };
    MissingSources one;
    one.missingAssets = {record_asset("a")};
    MissingSources afterReconnect = one;
    afterReconnect.reconnectedNames = std::vector<std::optional<std::string>>{"x.mov"};
    afterReconnect.reconnectedIDs = {"x"};
    MissingSources retried = one;
    retried.previewRetries = 2;
    // The flag marks a file that is there but can't be opened: the row that sets it to true
    // expects the permissions wording and revealSource instead of locate.
    const std::vector<MissingEntry> named{{"a.mov", false}};
    // The record is held by reference, so the three records above must outlive the table. Entries
    // are given apart from the record, which lets a row list nothing while its record still holds
    // "a".
    struct Case {
        const char* name;
        MediaFailure failure;
        const MissingSources& record;
        std::vector<MissingEntry> entries;
        bool hasSnapshot;
        FailureNotice want;
        bool reconnect;
        bool retry;
    };
    // A reconnect is expected only for file_unavailable with both an asset id and a listed entry;
    // dropping either one turns it off. A retry is expected in a single row: an unknown code, a
    // snapshot on show and a record without two retries behind it.
    const Case cases[] = {
        {"missing file lists the sources",
         failure("file_unavailable", "a"),
         one,
         named,
         true,
         {"“a.mov” is missing. Locate it to bring the picture back.", R::locate, false},
         true,
         false},
        {"after a reconnect names what was found",
         failure("file_unavailable", "a"),
         afterReconnect,
         named,
         true,
         {"Found “x.mov” and reconnected it. “a.mov” is still missing.", R::locate, false},
         true,
         false},
        {"every file unreadable",
         failure("file_unavailable", "a"),
         one,
         {{"a.mov", true}},
         true,
         {"“a.mov” can’t be opened. Check its permissions in your file manager.", R::revealSource, false},
         true,
         false},
        {"missing file without an asset",
         failure("file_unavailable", std::nullopt),
         one,
         named,
         true,
         {"A clip’s file is missing. Locate it to see the picture.", R::locate, false},
         false,
         false},
        {"nothing listed",
         failure("file_unavailable", "a"),
         one,
         {},
         true,
         {"A clip’s file is missing. Locate it to see the picture.", R::locate, false},
         false,
         false},
        {"changed",
         failure("changed_source", "a"),
         one,
         {},
         true,
         {"A clip’s file changed. Locate the original.", R::locate, false},
         false,
         false},
        {"full disk",
         failure("file_error", std::nullopt, {{editor::kPosixErrorDomain, ENOSPC}}),
         one,
         {},
         true,
         {"This disk is full. Free some space, then try again.", R::dismiss, false},
         false,
         false},
        {"permission",
         failure("file_error", "a", {{editor::kPosixErrorDomain, EACCES}}),
         one,
         {},
         true,
         {"Tessary isn’t allowed to open this file. Check it in your file manager.", R::locate, false},
         false,
         false},
        {"unknown is retried",
         failure("composition_track", std::nullopt),
         one,
         {},
         true,
         {"The preview couldn’t load", R::retryPreview, true},
         false,
         true},
        {"no retry after two",
         failure(std::nullopt, std::nullopt),
         retried,
         {},
         true,
         {"The preview couldn’t load", R::retryPreview, true},
         false,
         false},
        {"no retry without a snapshot",
         failure("x", std::nullopt),
         one,
         {},
         false,
         {"The preview couldn’t load", R::retryPreview, true},
         false,
         false},
    };
    for (const Case& c : cases) {
        // All rows share the same expectations, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        const MediaFailureOutcome outcome = media_failure_outcome(c.failure, c.record, c.entries, c.hasSnapshot);
        EXPECT_EQ(outcome.notice, c.want);
        EXPECT_EQ(outcome.startReconnect, c.reconnect);
        EXPECT_EQ(outcome.retry, c.retry);
    }
}

TEST(MissingSources, FailureStillAppliesWhileAMissingSourceIsShown) {
    model::RenderPlan plan;
    EXPECT_FALSE(mediaFailureStillApplies(plan, {}));  // nothing to show
    model::RenderSpan span;
    span.assetId = "a";
    plan.spans = {span};
    model::RenderOverlay overlay;
    overlay.assetId = "o";
    plan.overlays = {overlay};
    // With something in the plan, an empty list of missing assets still counts as applying.
    EXPECT_TRUE(mediaFailureStillApplies(plan, {}));
    // One match is enough, wherever it stands in the list, and the next line shows that overlays
    // count as well as spans.
    EXPECT_TRUE(mediaFailureStillApplies(plan, {record_asset("z"), record_asset("a")}));
    EXPECT_TRUE(mediaFailureStillApplies(plan, {record_asset("o")}));
    EXPECT_FALSE(mediaFailureStillApplies(plan, {record_asset("z")}));  // the missing source was cut away
}

}  // namespace
}  // namespace tessary::app
