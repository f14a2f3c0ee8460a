// The speech service and its job through the real sandbox, the stand-in helper program and the real transcript
// normaliser (shell stand-ins where the normaliser must misbehave).

#include "TessaryProject/speech/speech_service.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "TessaryProject/speech/testing/speech_test_support.hpp"

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kQuickStops;
using Kind = SpeechStage::Kind;

const std::string kHash(64, 'a');
const std::string kIncomplete = "The local speech helper returned an incomplete result.";

std::string code_of(const SpeechError& error) { return is_cancelled(error) ? "cancelled" : store_error(error)->code; }

model::Asset asset(std::optional<std::string> hash = kHash) {
    model::Asset asset;
    asset.id = "asset-1";
    asset.contentHash = std::move(hash);
    return asset;
}

struct JobRun {
    SpeechResult<Recognition> result;
    std::vector<SpeechStage> stages;
};

class SpeechServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }

    SpeechConfiguration configuration(const std::string& primary, std::optional<std::string> fallback = "",
                                      std::filesystem::path normalizer = TESSARY_NORMALIZER_PROGRAM) {
        SpeechConfiguration configuration;
        configuration.primary = m_engines.primary(primary);
        if (fallback) configuration.fallback = m_engines.fallback(*fallback);
        configuration.normalizer = std::move(normalizer);
        configuration.loadTimeout = 20.0;
        return configuration;
    }

    // A normaliser that runs the shell script's body with the real normaliser as $REAL; its runs are counted in
    // "runs" and their arguments appended to "arguments" in the test's folder.
    std::filesystem::path shell_normalizer(const std::string& body) {
        const std::filesystem::path script = m_engines.folder() / ("normalizer-" + std::to_string(++m_scripts));
        std::ofstream(script) << "#!/bin/sh\nREAL='" << TESSARY_NORMALIZER_PROGRAM << "'\ncd '"
                              << m_engines.folder().string() << "'\necho \"$*\" >> arguments\n"
                              << "n=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $n > runs\n"
                              << body << "\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }

    std::string folder_file(const char* name) const {
        std::ifstream in(m_engines.folder() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<SpeechService> service(const SpeechConfiguration& configuration) {
        return std::make_unique<SpeechService>(configuration, m_pool);
    }

    JobRun recognize(SpeechService& service, const model::Asset& target = asset(), bool defaultModelOnly = false,
                     std::stop_token stop = {}) {
        JobRun run;
        std::mutex mutex;
        run.result = service.recognizeWithStages(
            target, "/source.mov", "1", 7, defaultModelOnly,
            [&](const SpeechStage& stage) {
                const std::scoped_lock lock(mutex);
                run.stages.push_back(stage);
            },
            std::move(stop));
        return run;
    }

    testing::ScriptedEngines m_engines{"tessary-speech-service"};
    std::shared_ptr<SpeechHelperPool> m_pool =
        std::make_shared<SpeechHelperPool>(SpeechPoolLimits{20s, 64, 20s}, SandboxOptions{}, kQuickStops);
    int m_scripts = 0;
};

TEST_F(SpeechServiceTest, TranscribesThroughTheSandboxAndTheNormalizer) {
    const auto speech = service(configuration(""));
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    const model::Transcript& transcript = run.result->transcript;
    EXPECT_EQ(transcript.assetId, "asset-1");
    EXPECT_EQ(transcript.generation, 7u);
    EXPECT_EQ(transcript.contentHash, kHash);
    EXPECT_EQ(transcript.engine, SpeechConfiguration::engineIdentity);
    ASSERT_FALSE(transcript.atoms.empty());
    EXPECT_EQ(transcript.atoms.front().text, "hello");
    EXPECT_EQ(run.result->omittedWords, 0);
    EXPECT_FALSE(run.result->awaitedDefaultModel);
    EXPECT_TRUE(run.stages.empty());
    // The helper stays warm for the next job.
    ASSERT_TRUE(speech->transcribe(asset(), "/source.mov", "1", 8));
    EXPECT_EQ(m_pool->launches(), 1);
    EXPECT_TRUE(speech->defaultModelReady());
}

TEST_F(SpeechServiceTest, ChecksTheHelpersAnswer) {
    struct Case {
        const char* name;
        std::string primary;
        std::string code;                   // "ok", or the job's error
        std::optional<std::string> reason;  // usingFallback's reason when the fallback engine ran
        bool disablesDefault = false;
    };
    const Case cases[] = {
        {"two result lines", "two_results\n", "ok", kIncomplete},
        {"another engine's result", "result_engine Someone/else@1\n", "ok", kIncomplete},
        {"error line without code or message", "answer_error |\n", "ok", "Transcription failed."},
        {"model integrity failure", "answer_fatal modelIntegrity\n", "ok", "The speech model failed its check.", true},
        {"error about the source", "answer_error audioExtractionFailed|Could not read the audio.\n",
         "audioExtractionFailed", std::nullopt},
        {"result for other source bytes", "result_sha " + std::string(64, 'b') + "\n", "invalid_speech_result",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto speech = service(configuration(c.primary));
        const JobRun run = recognize(*speech);
        EXPECT_EQ(run.result ? "ok" : code_of(run.result.error()), c.code);
        std::vector<SpeechStage> expected;
        if (c.reason) expected.push_back({Kind::usingFallback, *c.reason});
        EXPECT_EQ(run.stages, expected);
        if (run.result) {
            EXPECT_EQ(run.result->transcript.engine, SpeechConfiguration::fallbackEngineIdentity);
        }
        EXPECT_EQ(speech->primaryUnavailableReason().has_value(), c.disablesDefault);
    }
}

TEST_F(SpeechServiceTest, AnUpperCaseHashReachesTheHelperUnchangedAndEndsTheJob) {
    const auto speech = service(configuration(""));
    const JobRun run = recognize(*speech, asset(std::string(64, 'A')));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(code_of(run.result.error()), "invalidInput");
    EXPECT_TRUE(run.stages.empty());
}

TEST_F(SpeechServiceTest, ThreeEngineFailuresInARowDisableTheDefaultEngine) {
    const auto speech = service(configuration("answer_error recognitionFailed|Recognition failed.\n"));
    for (int job = 1; job <= 3; ++job) {
        SCOPED_TRACE(job);
        EXPECT_FALSE(speech->primaryUnavailableReason());
        ASSERT_TRUE(recognize(*speech).result);
    }
    EXPECT_EQ(speech->primaryUnavailableReason(), "Recognition failed.");
    EXPECT_FALSE(speech->defaultModelReady());
    // From now on only the fallback engine runs, with the stored reason; its helper is warm.
    const int launches = m_pool->launches();
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.stages, (std::vector<SpeechStage>{{Kind::usingFallback, "Recognition failed."}}));
    EXPECT_EQ(m_pool->launches(), launches);
    // With only the default engine, it is still tried.
    const auto alone = service(configuration("answer_error recognitionFailed|Recognition failed.\n", std::nullopt));
    for (int job = 1; job <= 4; ++job) EXPECT_EQ(code_of(recognize(*alone).result.error()), "recognitionFailed");
}

TEST_F(SpeechServiceTest, NormalizerVerdicts) {
    struct Case {
        const char* name;
        std::string body;
        std::string code;
        std::int64_t omitted = 0;
    };
    const Case cases[] = {
        {"ok false", "cat > /dev/null; echo '{\"ok\":false}'", "unsafe_word_timing"},
        {"coded failure", "cat > /dev/null; echo '{\"error\":{\"code\":\"wordsOutOfOrder\"}}'; exit 1",
         "wordsOutOfOrder"},
        {"transcript of another asset", "\"$REAL\" \"$@\" | sed 's/\"asset-1\"/\"asset-2\"/g'",
         "invalid_speech_result"},
        {"omitted words counted", "\"$REAL\" \"$@\" | sed -E 's/(\"omittedUntimedWords\" *: *)[0-9]+/\\17/'", "ok", 7},
        {"negative omitted words", "\"$REAL\" \"$@\" | sed -E 's/(\"omittedUntimedWords\" *: *)[0-9]+/\\1-3/'", "ok",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto speech = service(configuration("", std::nullopt, shell_normalizer(c.body)));
        const JobRun run = recognize(*speech);
        ASSERT_EQ(run.result ? "ok" : code_of(run.result.error()), c.code);
        if (run.result) {
            EXPECT_EQ(run.result->omittedWords, c.omitted);
        } else if (c.code != "invalid_speech_result") {
            EXPECT_EQ(store_error(run.result.error())->message, unalignedWordsMessage);
        }
    }
}

TEST_F(SpeechServiceTest, InvalidTimingIsRetriedTwiceTheLastTimeOmittingUntimedWords) {
    const auto normalizer = shell_normalizer(
        "if [ \"$n\" -lt 3 ]; then cat > /dev/null; echo '{\"error\":{\"code\":\"invalidTiming\"}}'; exit 1; fi\n"
        "exec \"$REAL\" \"$@\"");
    // A cold helper reports its stages on the first attempt only.
    const auto speech = service(configuration("load_ms 1300\n", std::nullopt, normalizer));
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    EXPECT_EQ(folder_file("arguments"), "\n\n--omit-floating-untimed\n");
    EXPECT_EQ(run.stages, (std::vector<SpeechStage>{{Kind::preparingModel, {}}, {Kind::recognizing, {}}}));
}

// Words recognised at one instant are all kept, from one recognition and one normaliser run.
TEST_F(SpeechServiceTest, WordsAtOneInstantAreKeptFromOneRun) {
    const auto speech =
        service(configuration("one_instant\n", std::nullopt, shell_normalizer("exec \"$REAL\" \"$@\"")));
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    std::vector<std::string> words;
    for (const auto& atom : run.result->transcript.atoms)
        if (!atom.text.empty()) words.push_back(atom.text);
    EXPECT_EQ(words, (std::vector<std::string>{"so", "we"}));
    EXPECT_EQ(run.result->omittedWords, 0);
    EXPECT_EQ(folder_file("runs"), "1\n");
}

// A normaliser asked again reads the same recognition: the helper is not asked to recognise again.
TEST_F(SpeechServiceTest, InvalidTimingDoesNotRecogniseAgain) {
    const auto normalizer = shell_normalizer(
        "cat > input-$n\n"
        "if [ \"$n\" -lt 3 ]; then echo '{\"error\":{\"code\":\"invalidTiming\"}}'; exit 1; fi\n"
        "exec \"$REAL\" \"$@\" < input-$n");
    const auto speech = service(configuration("", std::nullopt, normalizer));
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    EXPECT_FALSE(folder_file("input-1").empty());
    EXPECT_EQ(folder_file("input-1"), folder_file("input-3"));
}

TEST_F(SpeechServiceTest, DefaultModelStillDownloading) {
    SpeechConfiguration awaiting = configuration("");
    awaiting.awaitingDefaultModel = true;
    const auto speech = service(awaiting);
    const JobRun run = recognize(*speech);
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    EXPECT_TRUE(run.result->awaitedDefaultModel);
    EXPECT_EQ(run.result->transcript.engine, SpeechConfiguration::fallbackEngineIdentity);
    EXPECT_EQ(run.stages, (std::vector<SpeechStage>{{Kind::awaitingDefaultModel, {}}}));
    EXPECT_FALSE(speech->defaultModelReady());
    EXPECT_EQ(code_of(recognize(*speech, asset(), true).result.error()), "speech_model_unavailable");
    EXPECT_FALSE(
        SpeechService::prewarmDefaultModel(*m_pool, [&] { return project::Result<SpeechConfiguration>(awaiting); }));

    SpeechConfiguration alone = configuration("", std::nullopt);
    alone.awaitingDefaultModel = true;
    EXPECT_EQ(code_of(recognize(*service(alone)).result.error()), "speech_model_downloading");
    EXPECT_EQ(code_of(recognize(*service(alone), asset(std::nullopt)).result.error()), "unidentified_source");
}

TEST_F(SpeechServiceTest, OneJobAtATimeInOrderOfArrival) {
    // Hold the pool's slot, so the services' jobs queue behind it.
    SpeechProcess holder;
    ASSERT_TRUE(m_pool->slot().acquire(holder));
    const auto first = service(configuration(""));
    const auto second = service(configuration(""));
    std::vector<int> finished;
    std::mutex mutex;
    SpeechResult<Recognition> cancelled = std::unexpected(Cancelled{});
    {
        std::jthread a([&] {
            if (recognize(*first).result) {
                const std::scoped_lock lock(mutex);
                finished.push_back(1);
            }
        });
        ASSERT_TRUE(eventually([&] { return m_pool->slot().waiting() == 1; }));
        std::jthread b([&] {
            if (recognize(*second).result) {
                const std::scoped_lock lock(mutex);
                finished.push_back(2);
            }
        });
        ASSERT_TRUE(eventually([&] { return m_pool->slot().waiting() == 2; }));
        // A service takes one job at a time, even while its job only waits.
        EXPECT_EQ(code_of(recognize(*first).result.error()), "speech_busy");
        // A third job that is cancelled while it waits leaves the queue at once.
        const auto third = service(configuration(""));
        std::stop_source stop;
        std::jthread c([&] { cancelled = recognize(*third, asset(), false, stop.get_token()).result; });
        ASSERT_TRUE(eventually([&] { return m_pool->slot().waiting() == 3; }));
        stop.request_stop();
        ASSERT_TRUE(eventually([&] { return m_pool->slot().waiting() == 2; }));
        m_pool->slot().release();
    }
    EXPECT_EQ(finished, (std::vector<int>{1, 2}));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(is_cancelled(cancelled.error()));
}

TEST_F(SpeechServiceTest, CancellingARunningJob) {
    const auto speech = service(configuration("hang\nignore_term\n"));
    SpeechResult<Recognition> result = std::unexpected(Cancelled{});
    {
        std::jthread job([&] { result = recognize(*speech).result; });
        ASSERT_TRUE(eventually([&] { return m_pool->launches() == 1; }));
        speech->cancel();
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_cancelled(result.error()));
}

TEST(SpeechServiceForCoordinator, ReportsCancellationAsACode) {
    SpeechConfiguration configuration;
    configuration.primary = SpeechConfiguration::parakeet("/nonexistent/helper", "/nonexistent/model");
    configuration.normalizer = "/nonexistent/normalizer";
    SpeechService speech(configuration);
    project::SpeechService& coordinatorView = speech;
    std::stop_source stop;
    stop.request_stop();
    const auto result = coordinatorView.recognize(asset(), "/source.mov", "1", 1, false, nullptr, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::speech
