#include "TessaryApp/chat/chat_frame_scheduler.hpp"

#include <algorithm>
#include <functional>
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
    EXPECT_EQ(pacing.wait(start + 16ms, 17ms), 18ms);
    pacing.ran(start + 34ms);
    EXPECT_EQ(pacing.wait(start + 300ms, 17ms), 0ms) << "quiet for many refreshes";
}

// The redraws of a stream asking for one every millisecond for `span` ms: the timer of each wait fires at
// `fires(ms, now, wait)`.
std::vector<Clock::time_point> drawn_while_chunks_arrive(
    Clock::duration interval, int span,
    const std::function<Clock::time_point(int, Clock::time_point, Clock::duration)>& fires) {
    ChatFramePacing pacing;
    const Clock::time_point start = Clock::time_point(123'456ms);
    std::vector<Clock::time_point> drawn;
    std::optional<Clock::time_point> due;
    for (int ms = 0; ms < span; ++ms) {
        const Clock::time_point now = start + std::chrono::milliseconds(ms);
        if (due && now >= *due) {
            pacing.ran(now);
            drawn.push_back(now);
            due.reset();
        }
        if (!due) due = fires(ms, now, pacing.wait(now, interval));
    }
    return drawn;
}

// The most redraws within any one second.
std::size_t most_in_a_second(const std::vector<Clock::time_point>& drawn) {
    std::size_t most = 0;
    for (const Clock::time_point first : drawn)
        most = std::max(most, static_cast<std::size_t>(std::ranges::count_if(
                                  drawn, [&](Clock::time_point t) { return t >= first && t < first + 1s; })));
    return most;
}

TEST(ChatFramePacing, ChunksEveryMillisecondDrawAtMostOncePerRefresh) {
    // A stream asking for a redraw every millisecond, with timers firing up to 5 ms late: no second holds more
    // redraws than 17 ms refreshes give.
    const std::vector<Clock::time_point> drawn =
        drawn_while_chunks_arrive(17ms, 3000, [](int ms, Clock::time_point now, Clock::duration wait) {
            return now + wait + std::chrono::milliseconds(ms * 7 % 6);
        });
    ASSERT_GT(drawn.size(), 150u);
    EXPECT_LE(most_in_a_second(drawn), 59u);
}

// At 60 Hz, with the timer's whole milliseconds rounded up and firing late or early: a second of a stream holds
// as many redraws as the screen refreshes, never one more.
TEST(ChatFramePacing, ChunksEveryMillisecondDrawAtTheScreensRate) {
    struct Case {
        const char* name;
        int late;  // at most, in milliseconds: the timer fires 0 to `late` ms after its time, or 1 ms early
        std::size_t fewest;
    };
    const Case cases[] = {{"on time", 0, 60}, {"a millisecond late", 1, 60}, {"up to 4 ms late", 4, 59}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Clock::time_point> drawn = drawn_while_chunks_arrive(
            1'000'000'000ns / 60, 4000, [&](int ms, Clock::time_point now, Clock::duration wait) {
                return now + std::chrono::ceil<std::chrono::milliseconds>(wait) +
                       std::chrono::milliseconds(ms * 7 % (c.late + 2) - 1);
            });
        const std::size_t most = most_in_a_second(drawn);
        EXPECT_LE(most, 60u);
        EXPECT_GE(most, c.fewest);
        EXPECT_GE(drawn.size(), 3 * c.fewest) << "the rate holds over the whole stream";
        // Each paint comes 0-6 ms after its redraw, as on a busy event loop: still never one more in a second.
        std::vector<Clock::time_point> painted;
        for (std::size_t n = 0; n < drawn.size(); ++n)
            painted.push_back(drawn[n] + std::chrono::milliseconds(n * 5 % 7));
        EXPECT_LE(most_in_a_second(painted), 60u);
        EXPECT_GE(most_in_a_second(painted), c.fewest);
    }
}

TEST(ChatFrameScheduler, OnScreenOnlyTheLatestRequestRunsAtTheNextRefresh) {
    QWidget view;
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ChatFrameScheduler scheduler(&view);
    EXPECT_EQ(scheduler.frameInterval(), 16'666'667ns) << "the offscreen screen reports 60 Hz";

    std::string drawn;
    for (const char* text : {"a", "ab", "abc"}) scheduler.request([&drawn, text] { drawn += text; });
    EXPECT_EQ(scheduler.frames(), 0) << "a request never redraws at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.frames() == 1; }, 10'000));
    EXPECT_EQ(drawn, "abc") << "replaced requests never ran";

    // The frame's timer stops after its tick: nothing pending means nothing more runs.
    QTest::qWait(50);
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
