/*
 * Drives QuitFlow with hooks that write to one event list and with timers that move only when a
 * test advances them. Each test sets the fixture's switches, requests a quit, then finishes
 * completions or advances time and checks the order of events. No real time passes, so limits can
 * be tested to the millisecond.
 */
#include "TessaryApp/kit/models/quit_flow.hpp"
#include "TessaryApp/editor/manual_timers.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
using Reply = QuitFlow::Reply;

// The flags stand for the application's state. The hooks read them at call time, so a test may
// change them after make() and between two quit requests.
struct QuitFixture : ::testing::Test {
    editor::ManualTimers timers;
    bool system = false;
    bool text_commits = true;
    bool writing_export = false;
    bool stop_export = false;
    int questions = 0;
    std::shared_ptr<editor::Completion> edit_task;
    // Holds the editor's closing step open until a test finishes it; leaving it unfinished
    // imitates a close that hangs.
    std::shared_ptr<editor::Completion> close_step = std::make_shared<editor::Completion>();
    std::vector<std::string> events;

    // The hooks capture the fixture and the flow keeps a reference to its timers, so the flow must
    // not outlive the fixture.
    std::unique_ptr<QuitFlow> make() {
        QuitHooks hooks;
        hooks.currentQuitIsSystem = [this] { return system; };
        hooks.finishTextEditing = [this](bool force) { return text_commits || force; };
        hooks.isWritingExport = [this] { return writing_export; };
        hooks.projectTitle = [] { return std::string("Interview"); };
        hooks.confirmStopExport = [this](const std::string& title) {
            ++questions;
            events.push_back("ask " + title);
            return stop_export;
        };
        hooks.stopServices = [this] { events.push_back("stop services"); };
        hooks.editTask = [this] { return edit_task; };
        // Passing done to whenDone lets the flow continue at once if the close has already
        // finished, or later when it does.
        hooks.appExitSteps = {[this](QuitHooks::Done done) {
            events.push_back("close editor");
            close_step->whenDone(std::move(done));
        }};
        hooks.appExitServices = {[this](QuitHooks::Done done) {
            events.push_back("speech pool");
            done();
        }};
        hooks.showProgress = [this](const std::string& message) { events.push_back("status " + message); };
        hooks.logError = [this](const std::string& message) { events.push_back("log " + message); };
        hooks.replyToTermination = [this](bool yes) { events.push_back(yes ? "reply yes" : "reply no"); };
        return std::make_unique<QuitFlow>(std::move(hooks), timers);
    }

    // Only a positive reply counts, so a "reply no" event would not pass for an ended shutdown.
    bool replied() const { return std::ranges::find(events, "reply yes") != events.end(); }
};

TEST_F(QuitFixture, QuickQuitEndsWithoutNotice) {
    auto flow = make();
    // Finishing the close beforehand lets the whole shutdown run inside the request itself.
    close_step->finish();
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);
    EXPECT_EQ(events, (std::vector<std::string>{"stop services", "close editor", "speech pool", "reply yes"}));
    // Well past the one-second progress delay, so a timer left running would add a fifth event.
    timers.advance(5s);
    EXPECT_EQ(events.size(), 4u);  // the progress notice was cancelled
}

TEST_F(QuitFixture, WaitsForEditTasksIncludingOnesQueuedMeanwhile) {
    auto flow = make();
    auto first = std::make_shared<editor::Completion>();
    auto second = std::make_shared<editor::Completion>();
    edit_task = first;
    close_step->finish();
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);
    timers.advance(1500ms);
    EXPECT_EQ(events.back(), std::string("status ") + QuitFlow::kProgressMessage);
    // The new task must be in place before the first one finishes, because the flow asks for the
    // current task at that moment. In the reverse order it would get the first task again and
    // treat the edits as drained.
    edit_task = second;
    first->finish();
    EXPECT_FALSE(replied());
    second->finish();
    EXPECT_TRUE(replied());
}

TEST_F(QuitFixture, SystemQuitEndsTenSecondsAfterDrainWhenCloseNeverFinishes) {
    auto flow = make();
    system = true;
    writing_export = true;  // a system quit never asks
    text_commits = false;   // and forces text editing to end
    edit_task = std::make_shared<editor::Completion>();
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);
    EXPECT_EQ(questions, 0);

    // Six times the ten-second limit, yet nothing ends, because that timer starts only once the
    // edits have drained.
    timers.advance(60s);  // waiting for queued edits is not limited
    EXPECT_FALSE(replied());
    edit_task->finish();
    // 9999 ms and then 1 ms add up to exactly the 10 s limit, which pins both sides of the
    // boundary.
    timers.advance(9999ms);
    EXPECT_FALSE(replied());
    timers.advance(1ms);
    ASSERT_TRUE(replied());
    // The speech pool and the reply follow the log entry, which puts it third from the end.
    EXPECT_EQ(events[events.size() - 3], std::string("log ") + QuitFlow::kLimitMessage);

    close_step->finish();  // a late close changes nothing
    EXPECT_EQ(std::ranges::count(events, "reply yes"), 1);
}

TEST_F(QuitFixture, UserQuitWaitsForAHangingCloseWithoutLimit) {
    auto flow = make();
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);
    // A user quit starts no limit timer, so even an hour brings only the progress notice.
    timers.advance(std::chrono::hours(1));
    EXPECT_FALSE(replied());
    // The repeated request returns early, before any hook is called, so the closing step is not
    // started twice.
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);  // a second request changes nothing
    close_step->finish();
    EXPECT_TRUE(replied());
}

TEST_F(QuitFixture, UserQuitCancellations) {
    auto flow = make();
    text_commits = false;
    // Text that cannot be committed stops a user quit before the export question is reached.
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::cancel);

    text_commits = true;
    writing_export = true;
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::cancel);  // "Keep Exporting"
    // The single event shows that the first attempt asked nothing and that neither attempt stopped
    // the services.
    EXPECT_EQ(events, (std::vector<std::string>{"ask Interview"}));
    EXPECT_FALSE(flow->isTerminating());

    stop_export = true;
    close_step->finish();
    // The same flow accepts a new request after two cancellations. The export is still being
    // written, so the question is asked again and this time answered with stop.
    EXPECT_EQ(flow->applicationShouldTerminate(), Reply::terminateLater);
    EXPECT_TRUE(replied());
}

}  // namespace
}  // namespace tessary::app
