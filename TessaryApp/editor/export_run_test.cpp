// An export of the open project with its attempts and retries, driven without a window: an attempt that fails in
// a way that may pass is tried again and the file written; a cancel during the wait ends it at once; an edit that
// failed since the export was asked for cancels it before anything is written.
#include "TessaryApp/editor/export_run.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using media::testing::TestFolder;

// Gives each test an open project holding one real one-second movie with sound. The loop serves
// the session as both main queue and timers, so callbacks arrive while run_until turns it and
// retry waits take real time.
class ExportRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media::testing::make_movie(folder / "talk.mp4", "64x48", 1.0, {},
                                               {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"}));
        // The outer optional tells that the callback has run, the inner one holds an error if
        // there was one; success is therefore a set outer and an empty inner value.
        std::optional<std::optional<project::StoreError>> opened;
        session.openAndInstall(folder / "Talk.tessary", true, "Talk", [&](auto error) { opened = std::move(error); });
        loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value()) << (*opened)->code;
        std::optional<project::Result<project::ImportSelectionResult>> imported;
        session.importFiles({folder / "talk.mp4"}, project::ImportDestination::main(), "import-1", {},
                            [&](auto result) { imported = std::move(result); });
        loop.run_until([&] { return imported.has_value(); });
        ASSERT_TRUE(imported->has_value()) << imported->error().code;
        // An attempt ends with "no_project" while the snapshot's plan has no duration, so the
        // tests wait for the clip to be in the snapshot.
        loop.run_until([&] { return session.snapshot()->project.main.size() == 1; });
    }
    // Closing finishes through a callback, so the loop must turn until then, while the members the
    // session uses still exist.
    void TearDown() override {
        bool closed = false;
        session.close({}, [&] { closed = true; });
        loop.run_until([&] { return closed; });
    }

    // A writer whose first `failures` attempts stall, the later ones the media exporter's.
    ExportWriter stallingWriter(int failures) {
        return [this, failures](
                   const media::MediaComposition& composition, const fs::path& destination,
                   const media::MediaExportOptions& options,
                   std::stop_token stop) -> std::expected<media::MediaExportReceipt, media::MediaRenderError> {
            // The count is atomic because the writer runs on the export worker while the test
            // reads it on the main thread. fetch_add returns the count before this call: with
            // failures 1, the first call sees 0 and stalls, the second sees 1 and writes the file.
            if (attempts.fetch_add(1) < failures)
                return std::unexpected(media::MediaRenderError{"export_stalled", "The export stalled."});
            return media::MediaExporter().exportComposition(composition, destination, options, stop);
        };
    }

    TestFolder folder;
    EventLoop loop;
    ProjectSession session{loop, loop, testing::quiet_speech()};
    std::atomic<int> attempts = 0;
};

TEST_F(ExportRunTest, AFailureThatMayPassIsTriedAgainAndTheFileWritten) {
    const fs::path movie = folder / "Talk.mp4";
    std::vector<int> retried;
    int preparing = 0;
    std::optional<std::expected<media::MediaExportReceipt, OperationError>> ended;
    auto run = session.startExport({.destination = movie, .writer = stallingWriter(1)},
                                   {.preparing = [&] { ++preparing; },
                                    .retrying =
                                        [&](const OperationError& error, int retries) {
                                            EXPECT_EQ(error.code, "export_stalled");
                                            retried.push_back(retries);
                                        }},
                                   [&](auto written) { ended = std::move(written); });
    ASSERT_NE(run, nullptr);
    loop.run_until([&] { return ended.has_value(); });
    ASSERT_TRUE(ended->has_value()) << ended->error().code.value_or("") << ": " << ended->error().message;
    EXPECT_GT((*ended)->writtenVideoFrames, 0);
    EXPECT_TRUE(fs::is_regular_file(movie));
    EXPECT_EQ(attempts, 2);
    // The run raises its retry count before it reports the retry, so the first report carries 1,
    // not 0.
    EXPECT_EQ(retried, std::vector<int>{1});
    EXPECT_EQ(run->retries(), 1);
    // Still 1 after two attempts: the run reports it at the start of an attempt only while no
    // retry has been made, and this project follows no subject whose search would report it again.
    EXPECT_EQ(preparing, 1);
}

TEST_F(ExportRunTest, ACancelDuringTheWaitEndsItAndAFailedEditCancelsItFirst) {
    std::optional<std::expected<media::MediaExportReceipt, OperationError>> ended;
    // Nine stalls are more than the three attempts a run can make, so this writer never gets to
    // write a file.
    auto run = session.startExport({.destination = folder / "Stalled.mp4", .writer = stallingWriter(9)},
                                   {.retrying = [&](const OperationError&, int) {}},
                                   [&](auto written) { ended = std::move(written); });
    // The count reaches 1 only once the timer of the next attempt is held, so the run is now
    // inside its 500 ms wait.
    loop.run_until([&] { return run->retries() == 1; });
    EXPECT_FALSE(ended.has_value());
    // Cancelling a wait calls done before cancel returns, which is why the result is checked
    // without turning the loop again.
    run->cancel();
    ASSERT_TRUE(ended.has_value());
    ASSERT_FALSE(ended->has_value());
    EXPECT_EQ(ended->error().code, "cancelled");
    EXPECT_EQ(attempts, 1);

    // Asked for before an edit that then failed: the file would lack it, so nothing is written.
    const int failuresBefore = session.edits().editFailures();
    std::optional<bool> applied;
    // No clip has this id, so the edit fails and raises the session's failure count above
    // failuresBefore.
    session.submit({model::to_command(model::commands::Reorder{"no-such-clip", 0})}, {}, {},
                   [&](bool done) { applied = done; });
    loop.run_until([&] { return applied.has_value(); });
    ASSERT_FALSE(*applied);
    ended.reset();
    // The earlier count has to be passed in: left at -1, the run would take the count at its
    // start, with this failure already in it, and would not notice the lost edit.
    run = session.startExport({.destination = folder / "Late.mp4", .editFailures = failuresBefore}, {},
                              [&](auto written) { ended = std::move(written); });
    loop.run_until([&] { return ended.has_value(); });
    ASSERT_FALSE(ended->has_value());
    EXPECT_EQ(ended->error().code, "cancelled");
    EXPECT_FALSE(fs::exists(folder / "Late.mp4"));
}

}  // namespace
}  // namespace tessary::editor
