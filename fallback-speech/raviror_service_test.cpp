// The fallback helper under the application's speech service: the real helper and generated image in the real
// sandbox, the real transcript normaliser, a stand-in for the default engine.
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/speech/speech_service.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace tessary::speech {
namespace {

using namespace std::chrono_literals;
using Kind = SpeechStage::Kind;

// What one job left behind: its result, and the stages in the order the callback received them.
struct JobRun {
    SpeechResult<Recognition> result;
    std::vector<SpeechStage> stages;
};

// The recording and its hash are made once for the suite and kept in statics, while gtest builds a
// new fixture for each test, so the scripted engines and the helper pool start fresh every time.
class RavirorServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("raviror-service");
        s_speech = s_folder->path() / "speech.wav";
        const std::string said = (s_folder->path() / "said.wav").string();
        ASSERT_TRUE(media::testing::run_tool({"espeak-ng", "-s", "150", "-w", said, "Hello there, this is a test."}));
        // Brings the voice to 16 kHz mono with 0.3 s of silence at each end; at that rate the
        // generated image's hop of 160 samples is a 10 ms frame.
        ASSERT_TRUE(
            media::testing::run_tool({"sox", said, "-r", "16000", "-c", "1", s_speech.string(), "pad", "0.3", "0.3"}));
        // The hash covers the finished file's bytes, so it is taken only after sox has written it.
        std::ifstream in(s_speech, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        s_hash = platform::sha256_hex(bytes.str());
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override {
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }

    SpeechConfiguration configuration(const std::string& primaryScript) {
        SpeechConfiguration configuration;
        configuration.primary = m_engines.primary(primaryScript);
        configuration.fallback =
            SpeechConfiguration::raviror(TESSARY_RAVIROR_TEST_HELPER_PROGRAM, TESSARY_RAVIROR_TEST_IMAGE);
        configuration.normalizer = TESSARY_NORMALIZER_PROGRAM;
        configuration.loadTimeout = 60.0;
        return configuration;
    }

    // Runs one job to its end on a service of its own; the pool belongs to the fixture and
    // outlives that service.
    JobRun recognize(const SpeechConfiguration& configuration) {
        SpeechService service(configuration, m_pool);
        model::Asset asset;
        asset.id = "asset-1";
        asset.contentHash = s_hash;
        JobRun run;
        std::mutex mutex;
        // The callback holds references to locals and locks in case stages arrive on another
        // thread. The stages are read without the lock afterwards, so none may be reported once
        // this call has returned.
        run.result = service.recognizeWithStages(asset, s_speech, "0", 3, false,
                                                 [&](const SpeechStage& stage) {
                                                     const std::scoped_lock lock(mutex);
                                                     run.stages.push_back(stage);
                                                 },
                                                 {});
        return run;
    }

    // Cancellation is tested first, because what remains is dereferenced as a store error.
    static std::string code_of(const SpeechError& error) {
        return is_cancelled(error) ? "cancelled" : store_error(error)->code;
    }

    testing::ScriptedEngines m_engines{"raviror-service-engines"};
    std::shared_ptr<SpeechHelperPool> m_pool =
        std::make_shared<SpeechHelperPool>(SpeechPoolLimits{60s, 64, 60s}, SandboxOptions{}, testing::kQuickStops);
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::filesystem::path s_speech;
    static std::string s_hash;
};
std::unique_ptr<test_support::TemporaryFolder> RavirorServiceTest::s_folder;
std::filesystem::path RavirorServiceTest::s_speech;
std::string RavirorServiceTest::s_hash;

TEST_F(RavirorServiceTest, RunsWhileTheDefaultModelDownloads) {
    SpeechConfiguration awaiting = configuration("");
    // This flag sends the job to the fallback without a failure of the default engine, and the
    // result has to report it in awaitedDefaultModel.
    awaiting.awaitingDefaultModel = true;
    const JobRun run = recognize(awaiting);
    // gtest evaluates the streamed message only when the assertion fails, so error() is not called
    // on a successful result.
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    EXPECT_TRUE(run.result->awaitedDefaultModel);
    // The engine identity proves who answered; the words are not compared, since the generated
    // image holds a random model.
    EXPECT_EQ(run.result->transcript.engine, SpeechConfiguration::fallbackEngineIdentity);
    EXPECT_EQ(run.result->transcript.contentHash, s_hash);
    // A helper slow to start (a loaded machine) adds its preparing and recognizing stages after the first.
    ASSERT_FALSE(run.stages.empty());
    EXPECT_EQ(run.stages.front(), (SpeechStage{Kind::awaitingDefaultModel, {}}));
    // Skipping the first element is valid only because the list was asserted not to be empty.
    const std::vector<SpeechStage> rest(run.stages.begin() + 1, run.stages.end());
    if (!rest.empty()) {
        // Both later stages must appear, in this order; one alone fails.
        EXPECT_EQ(rest, (std::vector<SpeechStage>{{Kind::preparingModel, {}}, {Kind::recognizing, {}}}));
    }
}

TEST_F(RavirorServiceTest, TakesOverFromAFailingDefaultEngine) {
    // The text after the bar comes back as the detail of the usingFallback stage below.
    const JobRun run = recognize(configuration("answer_error recognitionFailed|Recognition failed.\n"));
    ASSERT_TRUE(run.result) << code_of(run.result.error());
    EXPECT_EQ(run.result->transcript.engine, SpeechConfiguration::fallbackEngineIdentity);
    EXPECT_EQ(run.stages, (std::vector<SpeechStage>{{Kind::usingFallback, "Recognition failed."}}));
}

}  // namespace
}  // namespace tessary::speech
