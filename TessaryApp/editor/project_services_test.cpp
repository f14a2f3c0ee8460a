// The source library of an open project as its session serves it: the rows of the catalogue's members reach the
// observers on the main queue with their transcripts, the window's reconcile on every snapshot brings newly imported
// sources in, and closing stops the library before the project's lock goes. Real store, importer and readers; ffmpeg
// media.
#include "TessaryApp/editor/project_services.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"
#include "TessaryProject/project_owner.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;

// Reconciles the library on every snapshot, as the window does, and keeps the rows it is told of.
struct LibraryWatcher final : SessionObserver {
    explicit LibraryWatcher(ProjectSession& session) : session(session) {}
    void snapshotChanged(const SnapshotPtr&) override {
        if (session.services()) session.services()->reconcileLibrary();
    }
    void libraryChanged(const std::vector<project::LibraryItem>& items) override { rows.push_back(items); }

    // Whether the newest rows hold exactly the named sources, each in `state`.
    bool shows(const std::vector<std::string>& names, const std::string& state) const {
        if (rows.empty() || rows.back().size() != names.size()) return false;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (rows.back()[i].asset.name != names[i] || rows.back()[i].state != state) return false;
        return true;
    }

    ProjectSession& session;
    std::vector<std::vector<project::LibraryItem>> rows;
};

TEST(ProjectServicesLibrary, ServesTheRowsOfItsMembersAndStopsBeforeTheLockGoes) {
    TestFolder folder;
    const fs::path intro = folder / "intro.mp4";
    const fs::path talk = folder / "talk.mp4";
    const fs::path stills = folder / "stills.mp4";
    for (const fs::path& clip : {intro, talk, stills})
        ASSERT_TRUE(media::testing::make_movie(clip, "64x48", 1.0, {},
                                               {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"}));
    const fs::path projectFolder = folder / "Library.tessary";

    EventLoop loop;
    ProjectSession session(loop, loop,
                           ProjectSession::Options{.coreLibrary = std::nullopt, .speech = [] {
                                                       return std::make_unique<project::test_speech::OneWordSpeech>();
                                                   }});
    LibraryWatcher watcher(session);
    session.subscribe(watcher);
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(projectFolder, true, "Library", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value()) << (*opened)->code;

    // One clip on the reel, two in the library: only the library's own reach its rows.
    const auto import = [&](const fs::path& file, project::ImportDestination destination) {
        std::optional<project::Result<project::ImportSelectionResult>> imported;
        session.importFiles({file}, std::move(destination), "import-" + file.stem().string(), {},
                            [&](auto result) { imported = std::move(result); });
        loop.run_until([&] { return imported.has_value(); });
        ASSERT_TRUE(imported->has_value()) << imported->error().code;
    };
    import(intro, project::ImportDestination::main());
    import(talk, project::ImportDestination::library());
    import(stills, project::ImportDestination::library());
    // Their captions reach the rows too, through the snapshot that brings them.
    loop.run_until([&] {
        return watcher.shows({"talk.mp4", "stills.mp4"}, "ready") &&
               std::ranges::all_of(watcher.rows.back(), [](const auto& row) { return row.transcriptText.has_value(); });
    });

    // Rows are told in the order they were read: a source once told is in every later list (none was removed),
    // however the library's threads finished.
    std::set<std::string> told;
    for (const std::vector<project::LibraryItem>& list : watcher.rows) {
        std::set<std::string> now;
        for (const project::LibraryItem& row : list) now.insert(row.asset.name);
        EXPECT_TRUE(std::ranges::includes(now, told)) << "a source left the rows";
        told.insert(now.begin(), now.end());
    }

    // Asked directly, off the main queue: the same rows, their file details read.
    std::optional<std::vector<project::LibraryItem>> items;
    session.services()->libraryItems([&](std::vector<project::LibraryItem> rows) { items = std::move(rows); });
    loop.run_until([&] { return items.has_value(); });
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(*items, watcher.rows.back());
    for (const project::LibraryItem& item : *items) {
        SCOPED_TRACE(item.asset.name);
        ASSERT_TRUE(item.analysis.has_value());
        EXPECT_EQ(item.transcriptText, "Hello");
        const auto cache = session.services()->library().directory(item.asset);
        ASSERT_TRUE(cache.has_value());
        EXPECT_TRUE(fs::is_regular_file(*cache / "analysis.json"));
    }

    // A retried source is analysed again and comes back ready.
    const std::size_t heard = watcher.rows.size();
    session.services()->retryLibrary(items->front().id());
    loop.run_until([&] { return watcher.rows.size() > heard && watcher.shows({"talk.mp4", "stills.mp4"}, "ready"); });

    // Closed: the library has stopped and nothing of it is told any more; the lock is free.
    bool closed = false;
    session.close({}, [&] { closed = true; });
    loop.run_until([&] { return closed; });
    const std::size_t atClose = watcher.rows.size();
    EXPECT_TRUE(project::ProjectOwner::acquire(projectFolder, false).has_value());
    bool drained = false;  // every answer posted before this one has run
    loop.post([&] { drained = true; });
    loop.run_until([&] { return drained; });
    EXPECT_EQ(watcher.rows.size(), atClose);
    session.unsubscribe(watcher);
}

}  // namespace
}  // namespace tessary::editor
