// Import runs of an open project without a window: files and pasted pictures received, adopted into the project
// folder and committed, and what a failed or abandoned run leaves behind.
#include "TessaryApp/editor/project_session.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;

struct Failures final : SessionObserver {
    std::vector<std::pair<OperationKind, OperationError>> seen;
    void operationFailed(OperationKind kind, const OperationError& error) override { seen.emplace_back(kind, error); }
};

// The files of a folder, none when it does not exist.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

// A session with a new project open and pasted pictures arriving in a private runtime folder of the test's own.
class ProjectSessionImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldRuntime = old;
        ::chmod(runtime.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        ASSERT_TRUE(media::testing::make_movie(folder / "talk.mp4", "64x48", 1.0));
        ASSERT_TRUE(media::testing::make_still(folder / "still.png", "40x30"));
        session.subscribe(failures);
        std::optional<std::optional<project::StoreError>> opened;
        session.openAndInstall(projectFolder, true, "Talk", [&](auto error) { opened = std::move(error); });
        loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value()) << (*opened)->code;
    }
    void TearDown() override {
        bool closed = false;
        session.close({}, [&] { closed = true; });
        loop.run_until([&] { return closed; });
        session.unsubscribe(failures);
        if (m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Imports `incoming` to `destination` and runs the loop until the run is answered or reported failed.
    std::optional<ProjectSession::Imported> import(const IncomingMedia& incoming,
                                                   project::ImportDestination destination) {
        std::optional<ProjectSession::Imported> imported;
        const std::size_t failed = failures.seen.size();
        session.importMedia(incoming, std::move(destination),
                            [&](const ProjectSession::Imported& result) { imported = result; });
        loop.run_until([&] { return imported || failures.seen.size() > failed; });
        // The run's store task has ended too: nothing of it is still at work.
        loop.run_until([&] { return session.storeTasks().running().empty(); });
        return imported;
    }
    fs::path incoming() const { return runtime.path() / "tessary" / "incoming"; }

    test_support::TemporaryFolder runtime{"tessary-runtime"};
    TestFolder folder;
    const fs::path projectFolder = folder / "Talk.tessary";
    EventLoop loop;
    ProjectSession session{loop, loop, testing::quiet_speech()};
    Failures failures;

private:
    std::optional<std::string> m_oldRuntime;
};

// A file and a pasted picture are imported where they were sent: the file stays where it is, the picture is
// adopted into the project's assets folder and nothing stays in the incoming folder.
TEST_F(ProjectSessionImportTest, FilesAndPastedPicturesAreImportedAndAdopted) {
    const auto clip = import(classify_incoming({(folder / "talk.mp4").string()}), project::ImportDestination::main());
    ASSERT_TRUE(clip) << failures.seen.back().second.message;
    ASSERT_EQ(clip->importedAssetIDs.size(), 1u);
    ASSERT_EQ(clip->snapshot->project.main.size(), 1u);
    EXPECT_EQ(clip->snapshot->project.main[0].assetId, clip->importedAssetIDs[0]);
    EXPECT_TRUE(fs::exists(folder / "talk.mp4"));

    // A pasted picture is named by the time on the session's clock.
    const auto pastedAt = std::chrono::system_clock::from_time_t(1741356309);
    session.setClock([&] { return pastedAt; });
    IncomingMedia pasted;
    pasted.images = {test_support::read_file(folder / "still.png")};
    const auto picture = import(pasted, project::ImportDestination::library());
    ASSERT_TRUE(picture) << failures.seen.back().second.message;
    ASSERT_EQ(picture->importedAssetIDs.size(), 1u);
    const std::vector<fs::path> adopted = files_in(projectFolder / "assets");
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].filename(), pasted_image_name(pastedAt, "png"));
    EXPECT_TRUE(files_in(incoming()).empty());
    // The session's own snapshot is the imported project: a driver without a window sees it.
    loop.run_until([&] { return session.snapshot()->project.assets.size() == 2; });
    EXPECT_EQ(session.snapshot()->project.main.size(), 1u);
    EXPECT_TRUE(failures.seen.empty());
}

// A run that fails or is given up leaves no received file behind: a pasted "picture" the importer refuses is
// reported as an edit failure and its adopted copy removed again; a file that cannot be received is reported as
// an import failure; received media whose run is abandoned (a cancelled New Project panel) goes with its holder.
TEST_F(ProjectSessionImportTest, FailedAndAbandonedRunsLeaveNothingBehind) {
    IncomingMedia broken;
    broken.images = {PastedImage("not a picture at all")};
    EXPECT_FALSE(import(broken, project::ImportDestination::library()));
    ASSERT_EQ(failures.seen.size(), 1u);
    EXPECT_EQ(failures.seen[0].first, OperationKind::edit);
    EXPECT_TRUE(files_in(projectFolder / "assets").empty());
    EXPECT_TRUE(files_in(incoming()).empty());
    EXPECT_TRUE(session.snapshot()->project.assets.empty());

    IncomingMedia tooMany;
    tooMany.items.assign(project::ImportCoordinator::maxFiles + 1, (folder / "talk.mp4").string());
    EXPECT_FALSE(import(tooMany, project::ImportDestination::main()));
    ASSERT_EQ(failures.seen.size(), 2u);
    EXPECT_EQ(failures.seen[1].first, OperationKind::edit);
    EXPECT_EQ(failures.seen[1].second.code, "invalid_import");

    IncomingMedia pasted;
    pasted.images = {test_support::read_file(folder / "still.png")};
    {
        auto received = session.receiveMedia(pasted);
        ASSERT_TRUE(received) << received.error().message;
        ASSERT_EQ(files_in(incoming()).size(), 1u);
    }
    EXPECT_TRUE(files_in(incoming()).empty());
    EXPECT_TRUE(session.snapshot()->project.assets.empty());
}

}  // namespace
}  // namespace tessary::editor
