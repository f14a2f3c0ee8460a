#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TessaryMedia/export/blocking_call.hpp"

namespace tessary::media {
namespace {

using namespace std::chrono_literals;

TEST(BlockingCallTest, WatchdogIntervals) {
    EXPECT_EQ(watchdog_interval(30s), 1000ms);
    EXPECT_EQ(watchdog_interval(2s), 500ms);
    EXPECT_EQ(watchdog_interval(2ms), 1ms);
    EXPECT_EQ(stalled_error("Source decoding", 30s).message, "Source decoding did not make progress for 30 seconds.");
    EXPECT_EQ(stalled_error("Source decoding", 30s).code, "export_stalled");
}

TEST(BlockingCallTest, OutcomesOfWorkStallAndStop) {
    // The work's value and the work's own error arrive unchanged, without abandoning.
    std::atomic<int> abandons = 0;
    auto abandon = [&] { ++abandons; };
    auto stalled = [] { return stalled_error("The media writer", 200ms); };
    auto value = start_watched<int>(200ms, stalled, abandon, [](BlockingCall&) -> MediaResult<int> { return 7; });
    EXPECT_EQ(value, 7);
    auto failed = start_watched<int>(200ms, stalled, abandon, [](BlockingCall&) -> MediaResult<int> {
        return std::unexpected(MediaRenderError{"export_writer", "The media writer stopped."});
    });
    EXPECT_EQ(failed.error().code, "export_writer");
    EXPECT_EQ(abandons, 0);

    // Work that notes progress runs past many limits; silent work is stalled at about the limit. The steps are
    // short against the limit, so a loaded machine that oversleeps one still notes progress in time.
    auto steady = start_watched<int>(300ms, stalled, abandon, [](BlockingCall& call) -> MediaResult<int> {
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(25ms);
            call.noteProgress();
        }
        return 1;
    });
    EXPECT_EQ(steady, 1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto began = std::chrono::steady_clock::now();
    auto stuck = start_watched<int>(
        100ms, stalled, [&, release] { ++abandons, *release = true; },
        [release](BlockingCall&) -> MediaResult<int> {
            while (!*release) std::this_thread::sleep_for(1ms);
            return 2;  // after the stall: dropped
        });
    EXPECT_EQ(stuck.error().code, "export_stalled");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(abandons, 1);

    // A stop while the work runs answers at once and abandons once; a stop before it began never runs it.
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(30ms);
        stop.request_stop();
    });
    auto release2 = std::make_shared<std::atomic<bool>>(false);
    auto cancelled = start_watched<int>(
        10s, stalled, [&, release2] { ++abandons, *release2 = true; },
        [release2](BlockingCall&) -> MediaResult<int> {
            while (!*release2) std::this_thread::sleep_for(1ms);
            return 3;
        },
        stop.get_token());
    EXPECT_EQ(cancelled.error(), cancelled_error());
    EXPECT_EQ(abandons, 2);
    std::atomic<bool> ran = false;
    auto early = start_watched<int>(
        10s, stalled, abandon,
        [&](BlockingCall&) -> MediaResult<int> {
            ran = true;
            return 4;
        },
        stop.get_token());
    EXPECT_EQ(early.error(), cancelled_error());
    EXPECT_FALSE(ran);
    EXPECT_EQ(abandons, 3);
}

}  // namespace
}  // namespace tessary::media
