/*
 * These tests drive `runNormalizer` with short shell scripts that stand in for the normalizer,
 * plus one run of the real program. `run_shell` starts a script under a given `SpeechProcess` and
 * set of limits, and `runner_code_of` turns the result into one word the tests can compare.
 * Between them the scripts exit early, flood the output, ignore SIGTERM, leave children behind or
 * get cancelled. Each run gets its own `SpeechProcess`, because a cancel is made on that object
 * and may come before or during the run.
 */
#include "TessaryProject/speech/normalizer_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;

// Short bounds, so the time limit and the kill after an ignored SIGTERM are seen quickly.
const NormalizerLimits kShort{300ms, 200ms, 67'108'864};

SpeechResult<NormalizerOutput> run_shell(const std::string& script, std::string_view input, SpeechProcess& job,
                                         const NormalizerLimits& limits = kShort) {
    return runNormalizer("/bin/sh", {"-c", script}, input, job, limits);
}

// Cancellation is asked about first, so `store_error` is dereferenced only for the other errors.
std::string runner_code_of(const SpeechResult<NormalizerOutput>& result) {
    if (result) return "ok";
    if (is_cancelled(result.error())) return "cancelled";
    return store_error(result.error())->code;
}

// One helper result of two seconds with one timed word, as the service sends it.
std::string normalizer_input() {
    const std::string time_zero = R"({"value":0,"timescale":1})";
    const std::string two_seconds = R"({"value":2,"timescale":1})";
    // The parts agree with each other: 32000 samples at 16000 per second make the two seconds of
    // `sourceDuration`, the single span covers them all, and the word at 0.5 to 1.0 lies inside
    // it. The job id, engine, model, track and source hash also repeat the same values in
    // `identity` and `result`, so a change to one needs the same change in the other.
    return std::string(R"({"identity":{"jobId":"4B1C2C9E-7D7B-4E0F-9B6A-0C4E2D1F3A5B","assetId":"asset-1",)") +
           R"("generation":1,"contentHash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)" +
           R"("audioTrackId":"1","engine":"Vandrel/Brenvale@e396cf780c4abf8e395087467c0585d3b0d17f68",)" +
           R"("model":"Vandrel/parakeet-ultra-coreml@95eaa59a39d4394f047a4dc5cce480388a60d1b6",)" +
           R"("configuration":"pcm16k-mono-english-tdt-words-v1",)" +
           R"("boundaryPolicy":"midpoint-250ms-edge40ms-groups-v1-unqualified"},)" +
           R"("result":{"type":"result","id":"4B1C2C9E-7D7B-4E0F-9B6A-0C4E2D1F3A5B",)" +
           R"("engine":"Vandrel/Brenvale@e396cf780c4abf8e395087467c0585d3b0d17f68",)" +
           R"("model":"Vandrel/parakeet-ultra-coreml@95eaa59a39d4394f047a4dc5cce480388a60d1b6",)" +
           R"("sourceSha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)" +
           R"("pcmSha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","hasAudio":true,)" +
           R"("audioTrackId":"1","audioMap":{"sampleRate":16000,"sampleCount":32000,"sourceDuration":)" + two_seconds +
           R"(,"spans":[{"kind":"audio","sampleStart":0,"sampleEnd":32000,"source":{"start":)" + time_zero +
           R"(,"end":)" + two_seconds + R"(}}]},"recognition":{"language":"en","text":"hello",)" +
           R"("words":[{"word":"hello","start":0.5,"end":1.0,"probability":0.9}]},"footprintBytes":0,)" +
           R"("peakResidentBytes":0}})";
}

TEST(NormalizerRunner, RunsTheRealNormalizer) {
    SpeechProcess job;
    const auto result = runNormalizer(TESSARY_NORMALIZER_PROGRAM, {}, normalizer_input(), job);
    ASSERT_TRUE(result) << runner_code_of(result);
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_NE(result->output.find(R"("ok":true)"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("hello"), std::string::npos) << result->output;
}

TEST(NormalizerRunner, Outcomes) {
    // `output` and `exit_status` are compared only for rows whose code is "ok"; the failing rows
    // leave them at their defaults.
    struct Case {
        const char* name;
        std::string script;
        std::string input;
        std::string code;
        std::string output = {};
        int exit_status = 0;
    };
    // 1 << 20 is 1,048,576 bytes, more than a pipe normally holds. With `cat`, a runner that wrote
    // all its input before reading would block against a child blocked on its own full output.
    // With the script that exits at once, the unread input must not turn the run into a failure,
    // and exit status 3 still counts as "ok".
    const std::string large(1 << 20, 'a');
    const Case cases[] = {
        {"exits without reading its input", "echo out; exit 3", large, "ok", "out\n", 3},
        {"writes nothing", "cat >/dev/null", "{}", "speech_failed"},
        {"echoes a large input while it is written", "cat", large, "ok", large, 0},
        {"ignores SIGTERM past its time limit", "trap '' TERM; echo partial; while :; do sleep 0.05; done", "{}",
         "speech_timeout"},
        {"leaves a grandchild on its output", "sleep 600 & echo done", "{}", "ok", "done\n", 0},
        {"grandchild ignoring SIGTERM holds the output past the limit",
         "(trap '' TERM; while :; do sleep 0.05; done) & trap '' TERM; while :; do sleep 0.05; done", "{}",
         "speech_timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechProcess job;
        // Only the runs meant to time out get the short limit, so a slow machine cannot fail the others.
        const NormalizerLimits generous{60s, 200ms, kShort.output_limit};
        // The grandchild in the "sleep 600" row keeps the output open far beyond the generous 60
        // s, so that row gives "ok" only if the runner returns without waiting for the end of the
        // output.
        const auto result = run_shell(c.script, c.input, job, c.code == "speech_timeout" ? kShort : generous);
        // A wrong code ends the whole test here, so the later rows do not run.
        ASSERT_EQ(runner_code_of(result), c.code);
        if (!result) continue;
        EXPECT_EQ(result->output, c.output);
        EXPECT_EQ(result->exit_status, c.exit_status);
    }
}

TEST(NormalizerRunner, OutputBound) {
    const NormalizerLimits limits{10s, 200ms, 100'000};
    SpeechProcess exact;
    const auto fits = run_shell("head -c 100000 /dev/zero", "", exact, limits);
    ASSERT_EQ(runner_code_of(fits), "ok");
    EXPECT_EQ(fits->output.size(), 100'000u);
    // One byte more fails, and the program (still running here) is stopped.
    SpeechProcess over;
    // The script would sleep for 600 s against a 10 s limit, so this code shows that the size
    // bound ended the run and not the time limit.
    EXPECT_EQ(runner_code_of(run_shell("head -c 100001 /dev/zero; sleep 600", "", over, limits)),
              "speech_result_too_large");
}

TEST(NormalizerRunner, CancelledBeforeStartStartsNothing) {
    const test_support::TemporaryFolder folder("tessary-normalizer-runner");
    SpeechProcess job;
    job.cancel();
    const auto marker = folder.path() / "started";
    const auto result = run_shell("touch " + marker.string(), "{}", job);
    EXPECT_EQ(runner_code_of(result), "cancelled");
    // The result alone would look the same if the script had been started and then killed; the
    // absent marker rules that out.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(NormalizerRunner, CancelKillsANormalizerThatIgnoresSigterm) {
    const test_support::TemporaryFolder folder("tessary-normalizer-runner");
    const auto marker = folder.path() / "started";
    SpeechProcess job;
    // The script creates the marker only after its `trap`, so SIGTERM is already ignored when the
    // cancel arrives. The thread is declared after `job` and `marker` and is therefore joined
    // before either is destroyed.
    std::jthread canceller([&] {
        while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(5ms);
        job.cancel();
    });
    const NormalizerLimits limits{60s, 200ms, 1000};
    const auto result = run_shell(
        "trap '' TERM; touch " + marker.string() + "; echo partial; while :; do sleep 0.05; done", "{}", job, limits);
    EXPECT_EQ(runner_code_of(result), "cancelled");
}

}  // namespace
}  // namespace tessary::speech
