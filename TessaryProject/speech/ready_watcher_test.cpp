/*
 * Drives ReadyWatcher with hand-made helper output and checks which stages come out, then checks
 * which failure codes count as the engine's. Callbacks arrive on the watcher's thread, so the
 * tests wait on promises the callbacks fulfil instead of sleeping. A delay of 10s keeps
 * `preparingModel` out of a test, and 20ms brings it on quickly. Calling `finish()` before reading
 * the results settles them, since no callback runs after it.
 */
#include "TessaryProject/speech/ready_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include "TessaryProject/speech/speech_engine_failure.hpp"

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;

// Collects the stages; `preparing` and `recognizing` are fulfilled by the first and the second one.
struct Stages {
    std::mutex mutex;
    std::vector<SpeechStage::Kind> seen;
    std::promise<void> preparing;
    std::promise<void> recognizing;

    // The callback holds `this`, so a Stages must outlive its watcher: declare it first. It also
    // allows two stages at most, as a third would set `recognizing` again and throw.
    ReadyWatcher::StageCallback callback() {
        return [this](const SpeechStage& stage) {
            const std::scoped_lock lock(mutex);
            seen.push_back(stage.kind);
            (seen.size() == 1 ? preparing : recognizing).set_value();
        };
    }
};

TEST(ReadyWatcher, ReadyAtOnceReportsNothing) {
    Stages stages;
    ReadyWatcher watcher(stages.callback(), 10s);
    watcher.observe(R"({"engine":"e","type":"ready"})");
    watcher.finish();
    EXPECT_TRUE(watcher.ready());
    EXPECT_TRUE(stages.seen.empty());
}

TEST(ReadyWatcher, SlowModelIsPreparingThenRecognizing) {
    Stages stages;
    ReadyWatcher watcher(stages.callback(), 20ms);
    // The marker must not be sent before this wait ends: a helper ready within the 20ms reports
    // nothing, and the wait for `recognizing` would then hang.
    stages.preparing.get_future().wait();
    // The marker split across two blocks is still found.
    watcher.observe(R"({"engine":"e","type":)");
    watcher.observe(R"("ready"})");
    stages.recognizing.get_future().wait();
    watcher.finish();
    EXPECT_EQ(stages.seen, (std::vector{SpeechStage::Kind::preparingModel, SpeechStage::Kind::recognizing}));
}

TEST(ReadyWatcher, FinishBeforeTheCheckStopsEveryCallback) {
    Stages stages;
    ReadyWatcher watcher(stages.callback(), 10s);
    watcher.finish();
    watcher.observe(R"("type":"ready")");
    EXPECT_TRUE(stages.seen.empty());
}

TEST(ReadyWatcher, LongOutputWithoutTheMarkerKeepsOnlyItsTail) {
    ReadyWatcher watcher({});
    // These 70,010 bytes pass 64 KiB, so the buffer is cut to its last 64: 54 of the filler and
    // the 10 of the half marker, which the next block completes.
    watcher.observe(std::string(70'000, 'x') + R"("type":"re)");
    EXPECT_FALSE(watcher.ready());
    watcher.observe(R"(ady")");
    EXPECT_TRUE(watcher.ready());
}

TEST(ReadyWatcher, ReportsTheShareRecognisedOnlyAsItGrows) {
    std::mutex mutex;
    std::vector<double> shares;
    std::promise<void> whole;
    ReadyWatcher watcher(
        [&](const SpeechStage& stage) {
            if (stage.kind != SpeechStage::Kind::progressed || !stage.fraction) return;
            const std::scoped_lock lock(mutex);
            shares.push_back(*stage.fraction);
            // Runs once only because a share is reported when larger than the last; a repeated 1.0
            // would throw here.
            if (*stage.fraction == 1.0) whole.set_value();
        },
        10s);
    watcher.observe(R"({"engine":"e","type":"ready"})");
    for (const char* line : {R"({"fraction":0.1,"id":"j","stage":"recognizing","type":"progress"})",
                             R"({"fraction":0.05,"id":"j","stage":"recognizing","type":"progress"})",
                             R"({"fraction":2,"id":"j","stage":"recognizing","type":"progress"})",
                             R"({"fraction":"half","id":"j","stage":"recognizing","type":"progress"})",
                             R"({"fraction":0.5,"id":"j","stage":"recognizing","type":"progress"})",
                             R"({"fraction":1,"id":"j","stage":"recognizing","type":"progress"})"})
        watcher.observe(line);
    // Finishing without this wait could drop the last share before it is delivered.
    whole.get_future().wait();
    watcher.finish();
    const std::scoped_lock lock(mutex);
    // A share may be passed over when a larger one came first; none is out of order or out of range.
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // No equal neighbours in a sorted list means that each share is strictly larger than the one
    // before.
    EXPECT_EQ(std::adjacent_find(shares.begin(), shares.end()), shares.end());
    EXPECT_EQ(shares.back(), 1.0);
    EXPECT_TRUE(std::all_of(shares.begin(), shares.end(),
                            [](double share) { return share == 0.1 || share == 0.5 || share == 1.0; }));
}

TEST(SpeechEngineFailure, Codes) {
    for (const char* code : {"recognitionFailed", "helperFailure", "speech_failed", "speech_timeout",
                             "speech_load_timeout", "speech_result_too_large", "modelIntegrity", "modelChanged"}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(is_engine_failure_code(code));
    }
    // The `speech_` prefix does not decide: `speech_failed` counts above, `speech_unavailable`
    // does not.
    for (const char* code : {"audioExtractionFailed", "invalidInput", "speech_unavailable", "unsafe_word_timing"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(is_engine_failure_code(code));
    }
}

}  // namespace
}  // namespace tessary::speech
