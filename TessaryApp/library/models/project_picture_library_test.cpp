// Picture search over an open project's source library: a video of coloured shots imported into the library
// through the real session, its shots found and their pictures embedded with test towers (TorchScript source,
// scores known), then searched and indexed through the view the search hooks hold.
#include "TessaryApp/library/models/project_picture_library.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;

// Reconciles the library on every snapshot, as the window does, and keeps the rows the session tells of.
struct RowsWatcher final : editor::SessionObserver {
    explicit RowsWatcher(editor::ProjectSession& session) : session(session) {}
    void snapshotChanged(const editor::SnapshotPtr&) override {
        if (session.services()) session.services()->reconcileLibrary();
    }
    void libraryChanged(const std::vector<project::LibraryItem>& items) override { rows = items; }
    editor::ProjectSession& session;
    std::vector<project::LibraryItem> rows;
};

TEST(ProjectPictureLibrary, SearchesAndIndexesTheOpenProjectsPictures) {
    TestFolder folder;
    const fs::path movie = folder / "colours.mp4";
    ASSERT_TRUE(media::testing::makeColourShots(movie, {"red", "lime", "blue"}, 2));
    const media::PictureEncoder::Files files = media::testing::writeTestTowers(folder / "towers");
    ASSERT_FALSE(files.tokenizer.empty());
    const media::PictureSearchModel model = media::PictureSearchModel::fixed(files, "test-towers", 0, std::nullopt);

    editor::EventLoop loop;
    editor::ProjectSession session(loop, loop,
                                   editor::ProjectSession::Options{
                                       .coreLibrary = std::nullopt,
                                       .speech = [] { return std::make_unique<project::test_speech::OneWordSpeech>(); },
                                       .pictureModel = [&] { return std::optional(model); }});
    RowsWatcher watcher(session);
    session.subscribe(watcher);
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(folder / "Pictures.tessary", true, "Pictures",
                           [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value()) << (*opened)->code;
    ProjectPictureLibrary library(session.services());
    // The revision is answered on the services' worker: it is taken to the loop, where the test reads it.
    const auto revisionNow = [&] {
        std::optional<std::int64_t> answered;
        const std::thread::id caller = std::this_thread::get_id();
        library.picturesRevision([&, caller](std::int64_t revision) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            loop.post([&, revision] { answered = revision; });
        });
        loop.run_until([&] { return answered.has_value(); });
        return answered.value_or(-1);
    };

    std::optional<project::Result<project::ImportSelectionResult>> imported;
    session.importFiles({movie}, project::ImportDestination::library(), "import-colours", {},
                        [&](auto result) { imported = std::move(result); });
    loop.run_until([&] { return imported.has_value(); });
    ASSERT_TRUE(imported->has_value()) << imported->error().code;
    // The pictures are embedded after the shots; the rows are told again after that.
    std::int64_t revision = 0;
    loop.run_until([&] {
        revision = revisionNow();
        return revision > 0 && watcher.rows.size() == 1 && watcher.rows[0].shotCount == 3;
    });
    EXPECT_EQ(revision, 1);

    // "green" finds the green shot's two parts, from two seconds on.
    const auto encoder = model.encoder();
    ASSERT_TRUE(encoder && *encoder);
    const std::vector<float> green = (*encoder)->embedText("green").value();
    const PictureHits found = library.searchPictures(green, 10, 0.5);
    EXPECT_EQ(found.indexedSources, 1);
    ASSERT_EQ(found.hits.size(), 2u);
    EXPECT_EQ(found.hits[0].assetId, watcher.rows[0].id());
    EXPECT_NEAR(found.hits[0].range.start.seconds(), 2.0, 0.15);
    EXPECT_GT(found.hits[0].score, 0.99f);

    // Indexing an analysed library embeds nothing again.
    bool indexed = false;
    library.indexPictures([&] { loop.post([&] { indexed = true; }); });
    loop.run_until([&] { return indexed; });
    session.services()->library().wait();
    EXPECT_EQ(revisionNow(), 1);

    // Once the project is closed its services are gone: nothing found, indexing done at once.
    bool closed = false;
    session.close({}, [&] { closed = true; });
    loop.run_until([&] { return closed; });
    session.unsubscribe(watcher);
    EXPECT_EQ(library.searchPictures(green, 10, 0.5), PictureHits{});
    indexed = false;
    library.indexPictures([&] { indexed = true; });
    EXPECT_TRUE(indexed);
}

}  // namespace
}  // namespace tessary::app
