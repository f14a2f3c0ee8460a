// The session's registries over the scripted model set (levels as words). Engines are a recording stand-in
// for a loadable engine, so the registry rules show without fetching engine models.
#include "Brenvale/streaming/sliding_window_asr_session.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace tessary::brenvale {
namespace {

// A streaming engine that loads, or fails to, and counts resets.
class RecordingEngine : public StreamingAsrManager {
public:
    // With loads false, loadModels fails with a fixed message that a test compares exactly.
    RecordingEngine(StreamingModelVariant variant, bool loads) : variant(variant), m_loads(loads) {}
    std::string displayName() const override { return StreamingModelVariants::displayName(variant); }
    AsrResult<void> loadModels() override {
        if (!m_loads) return std::unexpected(ASRError::processingFailed("scripted load failure"));
        return {};
    }
    // No test here feeds audio to an engine, so the audio calls succeed without keeping anything.
    AsrResult<void> appendAudio(std::span<const float>) override { return {}; }
    AsrResult<void> processBufferedAudio() override { return {}; }
    AsrResult<std::string> finish() override { return std::string(); }
    AsrResult<void> reset() override {
        // Counted before the refusal, so a test can tell that cleanup reached the engine even
        // though the call failed.
        ++resets;
        return std::unexpected(ASRError::processingFailed("reset refused"));
    }
    void cleanup() override {}
    void setPartialTranscriptCallback(std::function<void(const std::string&)>) override {}
    std::string getPartialTranscript() const override { return {}; }

    const StreamingModelVariant variant;
    int resets = 0;

private:
    bool m_loads;
};

// GoogleTest builds a new fixture object for each test, so the counters start at zero, while the
// static model folder is written once and shared by the suite.
class SlidingWindowSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("sliding-window-session");
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path(), testing::kExactMelLength), "");
        std::string vocabulary = "[";
        for (int id = 0; id < 8192; ++id) vocabulary += (id ? ",\"\\u2581w" : "\"\\u2581w") + std::to_string(id) + "\"";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a loader opens it.
        std::ofstream(s_folder->path() / "parakeet_vocab.json") << vocabulary << "]";
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // Captures the fixture, so the session must not outlive it. The counter shows how often the
    // session really asked for models.
    SlidingWindowAsrSession::ModelLoader loader() {
        return [this]() -> std::expected<AsrModels, AsrModelsError> {
            ++m_loads;
            return AsrModels::loadLocal(s_folder->path(), AsrModelVersion::ultra);
        };
    }
    // Counts engines built, whether or not they load and get registered.
    SlidingWindowAsrSession::EngineFactory factory(bool loads = true) {
        return [this, loads](StreamingModelVariant variant) {
            ++m_engines;
            return std::make_unique<RecordingEngine>(variant, loads);
        };
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    std::atomic<int> m_loads{0};
    std::atomic<int> m_engines{0};
};
std::unique_ptr<test_support::TemporaryFolder> SlidingWindowSession::s_folder;

TEST_F(SlidingWindowSession, StreamsShareModelsAndSourcesHoldOneEach) {
    SlidingWindowAsrSession session(loader(), factory());
    testing::LogCapture log;
    const auto first = session.createStream(AudioSource::microphone);
    ASSERT_TRUE(first) << describeFailure(first.error());
    SlidingWindowAsrConfig other;
    other.chunkSeconds = 5;
    const auto again = session.createStream(AudioSource::microphone, other);
    ASSERT_TRUE(again);
    // Pointers are compared, so an equal but separate manager would not pass.
    EXPECT_EQ(*again, *first) << "the registered stream, its configuration unchanged";
    EXPECT_EQ(log.matching("Stream already exists for source: microphone. Returning existing stream.").size(), 1u);
    ASSERT_TRUE(session.createStream(AudioSource::system));
    EXPECT_EQ(m_loads.load(), 1) << "one model set for both streams";
    ASSERT_TRUE(session.loadModels());
    // Exactly one, because the create for the system source found the cached set and did not call
    // loadModels; only the explicit call above logs the skip.
    EXPECT_EQ(log.matching("Models already loaded, skipping initialization").size(), 1u);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // A window beyond 240,000 samples does not start: nothing is registered.
    session.removeStream(AudioSource::system);
    // The second removal erases nothing and so logs nothing, which keeps the count below at one.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(log.matching("Removed stream for source: system").size(), 1u);
    SlidingWindowAsrConfig tooLong;
    // At 16,000 samples a second, 20 seconds make 320,000 samples, so the chunk alone is over the
    // limit.
    tooLong.chunkSeconds = 20;
    const auto refused = session.createStream(AudioSource::system, tooLong);
    ASSERT_FALSE(refused);
    // The failure is a variant; std::get throws if it holds a model error instead, which also
    // fails the test.
    EXPECT_EQ(std::get<SlidingWindowAsrError>(refused.error()).kind, SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_FALSE(session.getStream(AudioSource::system));

    // A source holds a stream and an engine at once; a second engine request gets the first, any variant.
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    ASSERT_TRUE(engine);
    const auto sameEngine = session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone);
    ASSERT_TRUE(sameEngine);
    EXPECT_EQ(*sameEngine, *engine);
    // The second request returned at the claim, before the factory was called, so its different
    // variant had no effect.
    EXPECT_EQ(m_engines.load(), 1);
    session.removeEngine(AudioSource::microphone);
    EXPECT_TRUE(session.getStream(AudioSource::microphone)) << "removing the engine leaves the stream";
    ASSERT_TRUE(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone));

    // Clean-up cancels streams, resets engines (a refusal ignored) and forgets the models.
    const auto held = session.getEngine(AudioSource::microphone);
    session.cleanup();
    EXPECT_EQ(dynamic_cast<RecordingEngine&>(*held).resets, 1);
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getEngine(AudioSource::microphone));
    ASSERT_TRUE(session.createStream(AudioSource::microphone));
    EXPECT_EQ(m_loads.load(), 2) << "models load again after clean-up";
}

TEST_F(SlidingWindowSession, FailedEngineLoadRegistersNothing) {
    // Engines load their own models, so the session's model loader is not called in this test.
    SlidingWindowAsrSession session(loader(), factory(false));
    const auto failed = session.createEngine(StreamingModelVariant::parakeetUnified320ms, AudioSource::system);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ASRError::processingFailed("scripted load failure"));
    EXPECT_FALSE(session.getEngine(AudioSource::system));
}

TEST_F(SlidingWindowSession, ConcurrentCreatesForOneSourceShareOneManager) {
    // Holds the model loader until set_value, so the create that owns the claim cannot finish
    // before then.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> made{0};
    // The future is captured by value: a shared_future can be copied, as std::function requires,
    // and waited on from a const call.
    SlidingWindowAsrSession session(
        [&, released]() -> std::expected<AsrModels, AsrModelsError> {
            released.wait();
            return AsrModels::loadLocal(s_folder->path(), AsrModelVersion::ultra);
        },
        [&](StreamingModelVariant variant) {
            ++made;
            return std::make_unique<RecordingEngine>(variant, true);
        });
    // The threads may start before or after the release. Either way one create claims the source,
    // and the other waits for it or finds the registered stream.
    auto first = std::async(std::launch::async, [&] { return session.createStream(AudioSource::microphone); });
    auto second = std::async(std::launch::async, [&] { return session.createStream(AudioSource::microphone); });
    release.set_value();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(session.activeStreams().size(), 1u);

    // No gate here: the two calls may overlap or run one after the other, and both orders must
    // give one engine.
    auto engineA = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
    });
    auto engineB = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
    });
    const auto x = engineA.get();
    const auto y = engineB.get();
    ASSERT_TRUE(x);
    ASSERT_TRUE(y);
    EXPECT_EQ(*x, *y);
    // Equal pointers alone would not reveal a second engine that was built and then discarded; the
    // factory count does.
    EXPECT_EQ(made.load(), 1);
}

}  // namespace
}  // namespace tessary::brenvale
