#include "TessaryApp/preview/models/preview_loudness.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TessaryApp/editor/manual_timers.hpp"

namespace tessary::app {
namespace {

using namespace std::chrono_literals;

// Measurements that wait for the test to answer them, as a real one answers later from another thread.
struct Measurements {
    struct Started {
        std::string key;
        std::stop_token stop;
        PlaybackLoudness::Reply reply;
    };
    std::vector<Started> started;

    PlaybackLoudness::Measurement of(std::string key) {
        return [this, key](std::stop_token stop, PlaybackLoudness::Reply reply) {
            started.push_back({key, stop, std::move(reply)});
        };
    }
};

struct LoudnessFixture : ::testing::Test {
    editor::ManualTimers timers;
    PlaybackLoudness loudness{timers};
    Measurements measurements;
    std::vector<std::pair<std::string, double>> reported;

    LoudnessFixture() {
        loudness.onGain = [this](const std::string& key, double gain) { reported.emplace_back(key, gain); };
    }
    double ask(const std::string& key) { return loudness.gain(key, measurements.of(key)); }
};

TEST_F(LoudnessFixture, AKeyIsMeasuredAfterTheSettleDelayThenServedFromTheCache) {
    EXPECT_EQ(ask("a"), 0);
    timers.advance(599ms);
    EXPECT_TRUE(measurements.started.empty());
    timers.advance(1ms);
    ASSERT_EQ(measurements.started.size(), 1U);
    EXPECT_EQ(loudness.measuring(), "a");
    // Asking again while it measures neither restarts nor cancels it.
    EXPECT_EQ(ask("a"), 0);
    EXPECT_FALSE(measurements.started[0].stop.stop_requested());
    measurements.started[0].reply(5.5);
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, double>>{{"a", 5.5}}));
    EXPECT_EQ(loudness.measuring(), std::nullopt);

    // The next key starts from the gain of the previous one; a cached key answers at once, silently.
    EXPECT_EQ(ask("b"), 5.5);
    EXPECT_EQ(ask("a"), 5.5);
    timers.advance(1s);
    EXPECT_EQ(measurements.started.size(), 1U);
    EXPECT_EQ(reported.size(), 1U);
}

TEST_F(LoudnessFixture, OnlyTheLastOfQuickRequestsIsMeasured) {
    (void)ask("a");
    timers.advance(300ms);
    (void)ask("b");
    timers.advance(300ms);
    EXPECT_TRUE(measurements.started.empty());
    timers.advance(300ms);
    ASSERT_EQ(measurements.started.size(), 1U);
    EXPECT_EQ(measurements.started[0].key, "b");

    // A request for another key stops the running measurement; its late reply changes nothing.
    (void)ask("c");
    EXPECT_TRUE(measurements.started[0].stop.stop_requested());
    measurements.started[0].reply(3);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(loudness.isCached("b"));
}

TEST_F(LoudnessFixture, NoKeyFailuresAndReset) {
    (void)ask("a");
    timers.advance(600ms);
    measurements.started[0].reply(2);
    // No key: 0, the measurement of the key asked for before is cancelled, the current gain untouched.
    (void)ask("b");
    EXPECT_EQ(loudness.gain(std::nullopt, {}), 0);
    EXPECT_EQ(loudness.measuring(), std::nullopt);
    EXPECT_EQ(loudness.currentGain(), 2);
    timers.advance(1s);
    EXPECT_EQ(measurements.started.size(), 1U);

    // A failed measurement is silent and leaves the key to be measured again.
    (void)ask("b");
    timers.advance(600ms);
    measurements.started.back().reply(std::nullopt);
    EXPECT_FALSE(loudness.isCached("b"));
    (void)ask("b");
    timers.advance(600ms);
    EXPECT_EQ(measurements.started.size(), 3U);
    EXPECT_EQ(reported.size(), 1U);

    loudness.reset();
    EXPECT_TRUE(measurements.started.back().stop.stop_requested());
    EXPECT_FALSE(loudness.isCached("a"));
    EXPECT_EQ(loudness.currentGain(), 0);
}

TEST_F(LoudnessFixture, TheOldestOfSixtyFiveStoredKeysIsMeasuredAgain) {
    for (int i = 0; i <= 64; ++i) {
        const std::string key = "k" + std::to_string(i);
        (void)ask(key);
        timers.advance(600ms);
        measurements.started.back().reply(i);
    }
    EXPECT_FALSE(loudness.isCached("k0"));
    EXPECT_TRUE(loudness.isCached("k1"));
    EXPECT_TRUE(loudness.isCached("k64"));
    // Reading a cached gain does not make it younger.
    EXPECT_EQ(ask("k1"), 1);
    (void)ask("k0");
    timers.advance(600ms);
    EXPECT_EQ(measurements.started.back().key, "k0");
    measurements.started.back().reply(0);
    EXPECT_FALSE(loudness.isCached("k1"));
}

}  // namespace
}  // namespace tessary::app
