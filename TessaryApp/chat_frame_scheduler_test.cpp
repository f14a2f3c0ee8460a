/*
 * Checks the pacing of redraws at two levels. The pacing tests pass made-up time points to wait
 * and ran, so their results don't depend on the machine's speed. The scheduler tests use real
 * widgets and the event loop, with actions that leave a mark in a local variable when they run.
 */
#include "TessaryApp/chat_frame_scheduler.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
using Clock = ChatFramePacing::Clock;

TEST(ChatFramePacing, AQuietStreamDrawsAtOnceAndTheNextWaitsOneRefresh) {
    ChatFramePacing pacing;
    const Clock::time_point start = Clock::time_point(123'456ms);
    EXPECT_EQ(pacing.wait(start, 17ms), 0ms) << "the first words of a stream";
    pacing.ran(start);
    EXPECT_EQ(pacing.wait(start + 5ms, 17ms), 12ms) << "the rest of the refresh";
    // The timer fires 1 ms early: the next refresh still counts from where the wait ended.
    pacing.ran(start + 16ms);
    // The wait asked for at 5 ms ended at 17, so the next redraw is due at 17 + 17 = 34, and 34 -
    // 16 leaves 18.
    EXPECT_EQ(pacing.wait(start + 16ms, 17ms), 18ms);
    pacing.ran(start + 34ms);
    EXPECT_EQ(pacing.wait(start + 300ms, 17ms), 0ms) << "quiet for many refreshes";
}

TEST(ChatFramePacing, ChunksEveryMillisecondDrawAtMostOncePerRefresh) {
    // A stream asking for a redraw every millisecond, with timers firing up to 5 ms late: no second holds more
    // redraws than 17 ms refreshes give.
    ChatFramePacing pacing;
    const Clock::time_point start = Clock::time_point(123'456ms);
    std::vector<Clock::time_point> drawn;
    std::optional<Clock::time_point> due;
    for (int ms = 0; ms < 3000; ++ms) {
        const Clock::time_point now = start + std::chrono::milliseconds(ms);
        if (due && now >= *due) {
            pacing.ran(now);
            drawn.push_back(now);
            due.reset();
        }
        // One redraw is pending at a time, as in a real timer. The added lateness cycles through 0
        // to 5 ms, since 7 leaves 1 when divided by 6.
        if (!due) due = now + pacing.wait(now, 17ms) + std::chrono::milliseconds(ms * 7 % 6);
    }
    // Keeps the loop below from passing on a handful of redraws.
    ASSERT_GT(drawn.size(), 150u);
    for (std::size_t first = 0; first < drawn.size(); ++first) {
        const auto within = std::ranges::count_if(
            drawn, [&](Clock::time_point t) { return t >= drawn[first] && t < drawn[first] + 1s; });
        // 59 redraws 17 ms apart span 58 * 17 = 986 ms; a 60th would fall at 1003, outside the
        // second.
        ASSERT_LE(within, 59) << "in the second from " << first;
    }
}

TEST(ChatFrameScheduler, OnScreenOnlyTheLatestRequestRunsAtTheNextRefresh) {
    QWidget view;
    view.resize(200, 100);
    view.show();
    // Without exposure the scheduler would treat the view as hidden and skip the wait for a
    // refresh.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ChatFrameScheduler scheduler(&view);
    // 1000 / 60 is 16.7 ms, rounded up.
    EXPECT_EQ(scheduler.frameInterval(), 17) << "the offscreen screen reports 60 Hz";

    std::string drawn;
    // Appending shows every action that ran: had all three run, the string would be "aababc".
    for (const char* text : {"a", "ab", "abc"}) scheduler.request([&drawn, text] { drawn += text; });
    EXPECT_EQ(scheduler.frames(), 0) << "a request never redraws at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.frames() == 1; }, 10'000));
    EXPECT_EQ(drawn, "abc") << "replaced requests never ran";

    // The frame's timer stops after its tick: nothing pending means nothing more runs.
    QTest::qWait(50);
    // 50 ms covers nearly three refreshes, enough for a timer left running to fire again.
    EXPECT_EQ(scheduler.frames(), 1);
    scheduler.request([&drawn] { drawn += "!"; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.frames() == 2; }, 10'000));
    EXPECT_EQ(drawn, "abc!");
}

TEST(ChatFrameScheduler, HiddenViewFlushesAtTheNextEventLoopPass) {
    QWidget view;
    ChatFrameScheduler scheduler(&view);
    std::string drawn;
    scheduler.request([&drawn] { drawn += "1"; });
    scheduler.request([&drawn] { drawn += "2"; });
    EXPECT_EQ(drawn, "");
    // The view was never shown, so a single pass is enough and no refresh is waited for.
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, "2");
    EXPECT_EQ(scheduler.frames(), 1);

    // A view that is gone is treated as hidden.
    auto gone = std::make_unique<QWidget>();
    ChatFrameScheduler orphan(gone.get());
    gone.reset();
    orphan.request([&drawn] { drawn += "3"; });
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, "23");
}

TEST(ChatFrameScheduler, APendingRedrawDiesWithTheScheduler) {
    QWidget view;
    // Declared outside the scheduler's scope, so an action that outlived the scheduler would still
    // have a valid flag to set.
    bool ran = false;
    {
        ChatFrameScheduler scheduler(&view);
        scheduler.request([&ran] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessary::app
