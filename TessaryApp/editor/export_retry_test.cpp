// The export run's own retry decision: a failure that may pass is tried again after a short wait, at most twice;
// a full disk, a refused permission or a taken destination ends the export at once. Through the session, with
// timers driven by hand.
#include "TessaryApp/editor/export_retry.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "TessaryApp/editor/manual_main_queue.hpp"
#include "TessaryApp/editor/manual_timers.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/editor/session_testing.hpp"

namespace tessary::editor {
namespace {

using std::chrono::milliseconds;

TEST(ExportRetry, ATransientFailureIsTriedAgainAndAPermanentOneIsNot) {
    ManualMainQueue main;
    ManualTimers timers;
    ProjectSession session(main, timers, testing::quiet_speech());
    const OperationError stalled{"export_stalled", "The export stalled.", {}};
    const struct Case {
        const char* name;
        OperationError error;
        int retries;
        std::optional<milliseconds> wait;  // none: the export ends with the failure
    } cases[] = {
        {"stalled, first failure", stalled, 0, milliseconds(500)},
        {"stalled, second failure", stalled, 1, milliseconds(1000)},
        {"stalled, third failure: two retries had", stalled, 2, std::nullopt},
        {"a publication that lost a race", {"export_publication", "Moved away.", {}}, 0, milliseconds(500)},
        {"a full disk under the writer's code",
         {"export_writer", "No space.", {{kPosixErrorDomain, ENOSPC}}},
         0,
         std::nullopt},
        {"a refused permission", diagnosed_operation_error("file_error", "create x: denied (errno 13)"), 0,
         std::nullopt},
        {"a taken destination", {"export_exists", "Taken.", {}}, 0, std::nullopt},
        {"a missing source", {"missing_source", "Gone.", {}}, 0, std::nullopt},
        {"no code", {std::nullopt, "Something.", {}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_retry_delay(c.error, c.retries), c.wait);
        int again = 0;
        const std::unique_ptr<Timers::Token> wait = session.retryExport(c.error, c.retries, [&] { ++again; });
        ASSERT_EQ(wait != nullptr, c.wait.has_value());
        if (!c.wait) {
            EXPECT_EQ(timers.pending(), 0u);
            continue;
        }
        timers.advance(*c.wait - milliseconds(1));
        EXPECT_EQ(again, 0);
        timers.advance(milliseconds(1));
        EXPECT_EQ(again, 1);
    }
    // A wait dropped (the export was cancelled) never tries again.
    int again = 0;
    (void)session.retryExport(stalled, 0, [&] { ++again; });
    timers.advance(milliseconds(2000));
    EXPECT_EQ(again, 0);
    main.drain();
}

}  // namespace
}  // namespace tessary::editor
