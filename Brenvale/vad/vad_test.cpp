/*
 * Tests scoring, state passing, streaming events and segmentation against a small scripted model
 * whose output can be worked out by hand. The helpers write that model to a temporary folder and
 * load it into a real VadManager, so a constant sample level becomes the chunk's probability and
 * expected positions follow from chunk arithmetic. Segmentation is mostly tested on hand-made
 * probabilities, which skip the model, while a last test runs the whole path from samples to
 * audio. Loading through the hub uses a shared test hub whose contents are reset first.
 */
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/vad/vad_manager.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace vad_test {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// The scripted voice model: its probability is the mean absolute sample of the chunk (the 4096 values after
// the context), its hidden state counts chunks, and its cell state echoes the 64 context values it was given.
// `outputs` replaces the returned values, to script a broken model.
struct ScriptedVad {
    const char* probabilityName = "vad_output";
    const char* cellName = "new_cell_state";
    // Python source for the returned tuple, pasted after `return` in the script; it may use `p`,
    // `cell` and the function's arguments, and its order must match the outputs in the manifest.
    const char* outputs = "p, hidden_state + 1.0, cell";
    std::int64_t hiddenWidth = 128;  // as the manifest describes the new hidden state (-1: any)
};

void write_scripted_vad(const fs::path& pack, const ScriptedVad& layout = {}) {
    // The slice from 64 on skips the context, so carried samples do not affect the probability.
    // `keepdim` gives the [1, 1] shape the manifest describes, and the zeros pad the echoed
    // context to the 128 values of a cell state.
    const std::string source = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor):
    p = audio_input[:, 64:].abs().mean(dim=1, keepdim=True)
    cell = torch.cat([audio_input[:, 0:64], torch.zeros(1, 64)], dim=1)
    return )" + std::string(layout.outputs) +
                               "\n";
    // The input is 4160 wide: 64 context samples followed by the 4096 of the chunk. The output
    // names and the hidden width come from the layout, so a test can make the description differ
    // from what the script returns.
    const model_runtime::TorchScriptPackSource vad{source,
                                                   {},
                                                   {model_runtime::kPackVersion,
                                                    "torchscript",
                                                    {{"main",
                                                      "forward",
                                                      {{"audio_input", DataType::float32, {1, 4160}},
                                                       {"hidden_state", DataType::float32, {1, 128}},
                                                       {"cell_state", DataType::float32, {1, 128}}},
                                                      {{layout.probabilityName, DataType::float32, {1, 1}},
                                                       {"new_hidden_state", DataType::float32, {1, layout.hiddenWidth}},
                                                       {layout.cellName, DataType::float32, {1, 128}}}}}},
                                                   "scripted voice activity model"};
    // ASSERT macros return without a value, so this helper has to be void. A failure leaves only
    // this function; the caller runs on.
    ASSERT_TRUE(model_runtime::write_torchscript_pack(pack, vad));
}

// Writes the scripted model into `folder` and loads it from there. The file name matters: the
// error messages expected below contain vad.mlmodelc. It returns null on failure, as ASSERT cannot
// be used in a function with a return value, so callers check the pointer first.
std::unique_ptr<VadManager> scripted_manager(const fs::path& folder, const ScriptedVad& layout = {},
                                             VadConfig config = {}) {
    write_scripted_vad(folder / "vad.mlmodelc", layout);
    auto model = model_runtime::Model::load(folder / "vad.mlmodelc");
    if (!model) {
        ADD_FAILURE() << model.error().message;
        return nullptr;
    }
    return std::make_unique<VadManager>(config, std::move(*model));
}

// Chunks of constant level: the scripted probability is the level.
std::vector<float> levels(std::initializer_list<float> chunkLevels, std::int64_t chunk = VadManager::chunkSize) {
    std::vector<float> samples;
    // Equal samples make the mean absolute value the level itself, whatever the chunk length.
    // Extending a short chunk with its last sample does not change that either.
    for (const float level : chunkLevels) samples.insert(samples.end(), static_cast<std::size_t>(chunk), level);
    return samples;
}

TEST(VadManager, ScoresChunksAndCarriesState) {
    test_support::TemporaryFolder folder;
    const auto manager = scripted_manager(folder.path(), {}, VadConfig{0.5f, false, model_runtime::ComputeUnits::all});
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->isAvailable());
    const auto none = manager->process(std::vector<float>{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // 4097 samples: a ramp of level 0.5 on average, then one sample extended to a whole chunk.
    std::vector<float> samples(4097);
    // The absolute values alternate between 0.25 and 0.75 and average 0.5, and the mixed signs
    // show that the script takes absolute values.
    for (std::size_t i = 0; i < 4096; ++i) samples[i] = (i % 2 == 0) ? 0.25f : -0.75f;
    // Lowers the sum by 0.125, which puts the mean just under the 0.5 threshold. Index 4090 also
    // lies in the last 64 samples, so the context check below has a value that stands out.
    samples[4090] = 0.125f;
    samples[4096] = -0.5f;
    const auto results = manager->process(samples);
    ASSERT_TRUE(results) << results.error().errorDescription();
    ASSERT_EQ(results->size(), 2u);
    // These values are sums of powers of two that a float holds exactly, so exact comparison
    // works.
    EXPECT_EQ((*results)[0].probability, 0.5f - 0.125f / 4096);
    EXPECT_FALSE((*results)[0].isVoiceActive);
    // The lone sample of -0.5 is repeated to 4096 samples, whose mean absolute value is exactly
    // 0.5.
    EXPECT_EQ((*results)[1].probability, 0.5f);
    EXPECT_TRUE((*results)[1].isVoiceActive) << "a probability equal to the threshold is voice";
    // The model saw zeros as the first context, then the first chunk's last 64 samples.
    const std::vector<float> firstContext((*results)[0].outputState.cellState.begin(),
                                          (*results)[0].outputState.cellState.begin() + 64);
    EXPECT_EQ(firstContext, std::vector<float>(64, 0.0f));
    EXPECT_EQ((*results)[0].outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    const std::vector<float> secondContext((*results)[1].outputState.cellState.begin(),
                                           (*results)[1].outputState.cellState.begin() + 64);
    EXPECT_EQ(secondContext, (*results)[0].outputState.context);
    // The context is taken from the fitted chunk, so it holds copies of the repeated sample, not
    // the 64 samples that came before it.
    EXPECT_EQ((*results)[1].outputState.context, std::vector<float>(64, -0.5f));
    // The script adds 1 to the hidden state at each step, so 2 shows that the second chunk started
    // from the first one's output.
    EXPECT_EQ((*results)[1].outputState.hiddenState, std::vector<float>(128, 2.0f)) << "two chunks counted";

    // A long chunk is scored on its first 4096 samples; its context is samples 4032 to 4095.
    std::vector<float> longChunk = levels({0.25f});
    std::iota(longChunk.begin() + 4032, longChunk.end(), 0.0f);
    for (std::size_t i = 4032; i < 4096; ++i) longChunk[i] = 0.25f;
    longChunk[4095] = -0.25f;
    // The 904 samples after the first 4096 are at level 1; if they were scored, the probability
    // would rise above 0.25.
    longChunk.resize(5000, 1.0f);
    const auto scored = manager->processChunk(longChunk);
    ASSERT_TRUE(scored);
    EXPECT_EQ(scored->probability, 0.25f);
    // The negative sign marks sample 4095, so this tells the end of the scored part from the end
    // of the chunk passed in.
    EXPECT_EQ(scored->outputState.context.back(), -0.25f);
    const auto empty = manager->processChunk({});
    ASSERT_TRUE(empty);
    // An empty chunk is scored as zeros and still counts as a model step, as the hidden state
    // below shows.
    EXPECT_EQ(empty->probability, 0.0f);
    EXPECT_EQ(empty->outputState.hiddenState, std::vector<float>(128, 1.0f)) << "the initial state when none given";

    // A buffer goes through the converter first.
    PcmBuffer buffer{16000, 1, 8192, {levels({0.5f, 0.25f})}};
    const auto converted = manager->process(buffer);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->size(), 2u);
    // A tolerance is used because the samples passed through the converter.
    EXPECT_NEAR((*converted)[0].probability, 0.5f, 1e-3);
}

TEST(VadManager, FindsOutputsByContainedNameAndRefusesMissingOnes) {
    test_support::TemporaryFolder folder;
    // The output name differs from vad_output in letter case and has text on both sides, yet it is
    // still found.
    const auto contained = scripted_manager(folder.path() / "contained", {"Final_VAD_Output_Prob", "new_cell_state"});
    ASSERT_TRUE(contained);
    const auto scored = contained->processChunk(levels({0.75f}));
    ASSERT_TRUE(scored) << scored.error().errorDescription();
    EXPECT_EQ(scored->probability, 0.75f);

    // The name cell_out does not match the new cell state, so the model loads but its prediction
    // is refused.
    const auto missing = scripted_manager(folder.path() / "missing", {"vad_output", "cell_out"});
    ASSERT_TRUE(missing);
    const VadState state = VadState::initial();
    const auto failed = missing->processChunk(levels({0.75f}), state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().errorDescription(), "Model processing failed: No new cell state output");
    // The manager stays usable: the next chunk fails the same way rather than crashing or hanging.
    EXPECT_FALSE(missing->processChunk(levels({0.75f}), state));
}

// Breaks one output at a time and expects the same message from a single chunk and from
// segmentation. That shows the error passes through the layers unchanged instead of turning into a
// result with no speech.
TEST(VadManager, ABrokenModelIsAnErrorNamingItNeverSilence) {
    test_support::TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* outputs;
        // With 128 the manifest contradicts the script's 64 values, and the error speaks of the
        // shape. With -1 the manifest accepts the width, so the count of values needed for the
        // next chunk is what refuses it.
        std::int64_t hiddenWidth;
        std::string message;
    };
    const std::string model = "Model processing failed: The model vad.mlmodelc gave ";
    const Case cases[] = {
        {"a NaN probability", "p * float('nan'), hidden_state + 1.0, cell", 128,
         model + "a value that is not a finite number (NaN) in its output vad_output."},
        {"an infinite probability", "p + float('inf'), hidden_state + 1.0, cell", 128,
         model + "a value that is not a finite number (infinite) in its output vad_output."},
        {"a NaN state", "p, hidden_state * float('nan'), cell", 128,
         model + "a value that is not a finite number (NaN) in its output new_hidden_state."},
        {"a state other than described", "p, hidden_state[:, 0:64] + 1.0, cell", 128,
         model + "its output new_hidden_state in shape [1, 64] where [1, 128] was expected."},
        {"a state too short for the next chunk", "p, hidden_state[:, 0:64] + 1.0, cell", -1,
         model + "its output new_hidden_state with 64 values where 128 were expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, since the scripted model is written under the same file name.
        const test_support::TemporaryFolder one;
        const auto manager = scripted_manager(one.path(), {"vad_output", "new_cell_state", c.outputs, c.hiddenWidth});
        ASSERT_TRUE(manager);
        const auto chunk = manager->processChunk(levels({0.75f}));
        ASSERT_FALSE(chunk);
        EXPECT_EQ(chunk.error().kind, VadError::Kind::modelProcessingFailed);
        EXPECT_EQ(chunk.error().errorDescription(), c.message);
        const auto segments = manager->segmentSpeech(levels({0.75f, 0.75f}), {});
        ASSERT_FALSE(segments);
        EXPECT_EQ(segments.error().errorDescription(), c.message);
        // Streaming scores through the same chunk step, so it has to fail as well and not report
        // an event.
        EXPECT_FALSE(manager->processStreamingChunk(levels({0.75f}), VadManager::makeStreamState(), {}, false, 3));
    }
}

TEST(VadManager, SamplesThatAreNoNumbersAndSettingsOutOfRangeAreRefused) {
    test_support::TemporaryFolder folder;
    const auto manager = scripted_manager(folder.path());
    ASSERT_TRUE(manager);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        std::vector<float> samples = levels({0.5f, 0.5f});
        // Sample 5000 lies in the second chunk, at 5000 - 4096 = 904 within it, which is the index
        // the message gives.
        samples[5000] = bad;
        const auto whole = manager->process(samples);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().kind, VadError::Kind::invalidAudio);
        // Counted within the chunk it arrived in, for a chunk on its own.
        EXPECT_EQ(whole.error().errorDescription(), "Audio sample 904 is not a finite number (" +
                                                        std::string(std::isnan(bad) ? "NaN" : "infinite") + ").");
        // The first chunk alone holds no bad sample and is scored, so the refusal of the whole
        // recording comes from its second chunk.
        const auto chunk = manager->processChunk(std::span(samples).first(4096));
        EXPECT_TRUE(chunk);
        const auto second = manager->processChunk(std::span(samples).subspan(4096));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, VadError::Kind::invalidAudio);
        EXPECT_FALSE(manager->segmentSpeech(samples, {}));
        EXPECT_FALSE(manager->processStreamingChunk(std::span(samples).subspan(4096), VadManager::makeStreamState(), {},
                                                    false, 3));
    }

    // A manager whose threshold is out of range refuses every chunk with the reason.
    const test_support::TemporaryFolder other;
    // Building a manager does not check the threshold; the refusal comes with the first chunk.
    const auto unreasonable =
        scripted_manager(other.path(), {}, VadConfig{1.5f, false, model_runtime::ComputeUnits::all});
    ASSERT_TRUE(unreasonable);
    const auto refused = unreasonable->processChunk(levels({0.5f}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VadError::Kind::invalidConfiguration);
    EXPECT_EQ(refused.error().errorDescription(),
              "Invalid VAD configuration: defaultThreshold must be from 0 to 1 (it is 1.5)");

    // Streaming and segmentation refuse settings out of range in every build, before any model runs.
    VadSegmentationConfig broken;
    // One setting out of range is enough: streaming and segmentation both check the whole
    // configuration before they score.
    broken.minSilenceDuration = -0.25;
    const auto streamed =
        manager->processStreamingChunk(levels({0.5f}), VadManager::makeStreamState(), broken, false, 3);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().errorDescription(),
              "Invalid VAD configuration: minSilenceDuration must be a number of seconds from 0 to 1e9 (it is -0.25)");
    const auto segmented = manager->segmentSpeech(levels({0.5f}), broken);
    ASSERT_FALSE(segmented);
    EXPECT_EQ(segmented.error().kind, VadError::Kind::invalidConfiguration);
    // There are no results and no samples here, which would otherwise give an empty list; the
    // range check comes first, so the call still fails.
    EXPECT_FALSE(manager->segmentSpeech(std::vector<VadResult>{}, 0, broken));
}

TEST(VadManager, LoadsItsModelThroughTheHub) {
    auto& hub = testing::shared_hub();
    // The hub is shared with other tests, so its settings and contents are reset before this one
    // fills it.
    hub.configure("{}");
    hub.clear();
    test_support::TemporaryFolder served;
    // Places the scripted model where the hub serves it, so the load below has to fetch it into
    // the empty `base` folder.
    write_scripted_vad(hub.repository("Vandrel/silero-vad-coreml", "main") / ModelNames::VAD::sileroVadFile);
    test_support::TemporaryFolder base;
    const auto manager = VadManager::load(VadConfig{}, base.path());
    ASSERT_TRUE(manager) << manager.error().errorDescription();
    EXPECT_TRUE(fs::exists(base.path() / "Models/silero-vad" / ModelNames::VAD::sileroVadFile));
    // A level of 0.9 is above the default threshold, so the loaded model and the default
    // configuration are tested together.
    const auto scored = (*manager)->processChunk(levels({0.9f}));
    ASSERT_TRUE(scored);
    EXPECT_TRUE(scored->isVoiceActive);

    hub.clear();
    // A new folder holds no copy from the load above; with the hub emptied as well, there is
    // nowhere to get the model from.
    test_support::TemporaryFolder empty;
    const auto refused = VadManager::load(VadConfig{}, empty.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VadError::Kind::hubFailed);
    EXPECT_FALSE(refused.error().errorDescription().empty());
}

TEST(VadSegmentationConfig, ThresholdsAndRanges) {
    const VadSegmentationConfig defaults;
    EXPECT_TRUE(defaults.isValid());
    EXPECT_FLOAT_EQ(defaults.speechThreshold(0.85f), 0.85f);
    // Without an explicit lower threshold it is the speech threshold less the offset: 0.85 - 0.15
    // = 0.70.
    EXPECT_FLOAT_EQ(defaults.effectiveNegativeThreshold(0.85f), 0.70f);
    VadSegmentationConfig explicitLower;
    explicitLower.negativeThreshold = 0.5f;
    // An explicit lower threshold sets the speech threshold too, at 0.5 + 0.15 = 0.65, and the
    // default passed in is not used.
    EXPECT_FLOAT_EQ(explicitLower.speechThreshold(0.85f), 0.65f);
    EXPECT_FLOAT_EQ(explicitLower.effectiveNegativeThreshold(0.65f), 0.5f);
    explicitLower.negativeThreshold = 0.95f;
    // 0.95 + 0.15 would be 1.10, so the result is capped at 1.
    EXPECT_FLOAT_EQ(explicitLower.speechThreshold(0.85f), 1.0f);
    // 0.1 - 0.15 would be below zero, so the lower threshold stops at 0.01.
    EXPECT_FLOAT_EQ(defaults.effectiveNegativeThreshold(0.1f), 0.01f);

    // Each value out of its range is named with its range; a NaN fails every test.
    struct Case {
        const char* name;
        std::function<void(VadSegmentationConfig&)> set;
        std::optional<std::string> reason;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // An infinite maximum speech duration is accepted as no limit, while an infinite padding is
    // refused, because a padding has to become a count of samples. Rows without a reason are
    // settings at the edge of their range that must still pass.
    const Case cases[] = {
        {"no limit on speech", [&](auto& c) { c.maxSpeechDuration = infinity; }, std::nullopt},
        {"the longest durations", [](auto& c) { c.minSpeechDuration = c.maxSpeechDuration = 1e9; }, std::nullopt},
        {"thresholds at their ends", [](auto& c) { c.silenceThresholdForSplit = 0, c.negativeThreshold = 1; },
         std::nullopt},
        {"no speech allowed", [](auto& c) { c.maxSpeechDuration = 0; },
         "maxSpeechDuration must be a number of seconds above 0 and at most 1e9, or infinite (no limit) (it is 0)"},
        {"a NaN silence", [](auto& c) { c.minSilenceDuration = std::nan(""); },
         "minSilenceDuration must be a number of seconds from 0 to 1e9 (it is nan)"},
        {"an endless padding", [&](auto& c) { c.speechPadding = infinity; },
         "speechPadding must be a number of seconds from 0 to 1e9 (it is inf)"},
        {"a speech minimum past counting", [](auto& c) { c.minSpeechDuration = 1e300; },
         "minSpeechDuration must be a number of seconds from 0 to 1e9 (it is 1e+300)"},
        {"a split silence below zero", [](auto& c) { c.minSilenceAtMaxSpeech = -1; },
         "minSilenceAtMaxSpeech must be a number of seconds from 0 to 1e9 (it is -1)"},
        {"a split threshold above one", [](auto& c) { c.silenceThresholdForSplit = 1.5F; },
         "silenceThresholdForSplit must be from 0 to 1 (it is 1.5)"},
        {"a negative offset", [](auto& c) { c.negativeThresholdOffset = -0.5F; },
         "negativeThresholdOffset must be from 0 to 1 (it is -0.5)"},
        {"a lower threshold above one", [](auto& c) { c.negativeThreshold = 1.5F; },
         "negativeThreshold must be from 0 to 1 when set (it is 1.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VadSegmentationConfig config;
        c.set(config);
        // An empty reason stands for a valid configuration, so this compares both whether there is
        // an error and its exact text.
        EXPECT_EQ(config.rangeError(), c.reason);
        EXPECT_EQ(config.isValid(), !c.reason);
    }
    EXPECT_EQ(VadConfig{}.rangeError(), std::nullopt);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((VadConfig{std::nanf(""), false, model_runtime::ComputeUnits::all}.rangeError()),
              "defaultThreshold must be from 0 to 1 (it is nan)");
}

TEST(VadStreaming, StartAndEndEvents) {
    test_support::TemporaryFolder folder;
    const auto manager = scripted_manager(folder.path());
    ASSERT_TRUE(manager);
    struct Case {
        const char* name;
        std::vector<float> chunkLevels;
        VadSegmentationConfig config;
        std::vector<std::int64_t> chunkLengths;  // 4096 each when empty
        // (chunk index, kind, sample) of every event
        std::vector<std::tuple<std::size_t, VadStreamEvent::Kind, std::int64_t>> events;
    };
    using Kind = VadStreamEvent::Kind;
    VadSegmentationConfig noSilence;
    // With a minimum of 0, the first quiet chunk already ends the speech.
    noSilence.minSilenceDuration = 0;
    VadSegmentationConfig lowered;
    // Sets the lower threshold to 0.5 and with it the speech threshold to 0.65, so in the case
    // using it 0.7 starts speech, 0.55 lies between and 0.45 is quiet.
    lowered.negativeThreshold = 0.5f;
    // In the padded case speech begins with chunk 2, at 8192 - 1600 = 6592. The first quiet chunk,
    // 10, ends at 45056; chunk 12 brings 8192 samples more, too few, and chunk 13 brings 12288, so
    // the end is reported there at 45056 - 4096 + 1600 = 42560. In the last case the quiet chunks
    // end at 5096, 13096, 15096 and 19096; the last is 14000 past the first, and the end is 5096 -
    // 1000 + 1600 = 5696.
    const Case cases[] = {
        {"speech from the first chunk", {0.9f, 0.9f}, {}, {}, {{0, Kind::speechStart, 0}}},
        {"padded start and end",
         {0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {},
         {},
         {{2, Kind::speechStart, 6592}, {13, Kind::speechEnd, 42560}}},
        {"between the thresholds neither ends nor cancels a silence",
         {0.9f, 0.1f, 0.8f, 0.8f, 0.1f},
         {},
         {},
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 5696}}},
        {"speech cancels a pending silence",
         {0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {},
         {},
         {{0, Kind::speechStart, 0}, {6, Kind::speechEnd, 13888}}},
        {"no minimum silence ends at once",
         {0.9f, 0.1f},
         noSilence,
         {},
         {{0, Kind::speechStart, 0}, {1, Kind::speechEnd, 5696}}},
        {"a lower threshold sets both",
         {0.7f, 0.55f, 0.45f},
         [&] {
             auto c = lowered;
             c.minSilenceDuration = 0;
             return c;
         }(),
         {},
         {{0, Kind::speechStart, 0}, {2, Kind::speechEnd, 9792}}},
        {"the end is at the start of the silence's first chunk whatever follows",
         {0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {},
         {4096, 1000, 8000, 2000, 4000},
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 5696}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VadStreamState state = VadManager::makeStreamState();
        std::vector<std::tuple<std::size_t, VadStreamEvent::Kind, std::int64_t>> events;
        for (std::size_t i = 0; i < c.chunkLevels.size(); ++i) {
            const std::int64_t length = c.chunkLengths.empty() ? VadManager::chunkSize : c.chunkLengths[i];
            const auto result =
                manager->processStreamingChunk(levels({c.chunkLevels[i]}, length), state, c.config, false, 2);
            ASSERT_TRUE(result);
            // The position advances by the length passed in, even where that is shorter or longer
            // than the 4096 samples scored.
            EXPECT_EQ(result->state.processedSamples, state.processedSamples + length);
            if (result->event) {
                // No time is given unless seconds were asked for.
                EXPECT_FALSE(result->event->time);
                events.emplace_back(i, result->event->kind, result->event->sampleIndex);
            }
            // Passing the returned state on is what links the chunks; without it each chunk would
            // count as the first of a stream.
            state = result->state;
        }
        EXPECT_EQ(events, c.events);
    }
    // Seconds rounded to the places asked for.
    VadStreamState state = VadManager::makeStreamState();
    // Stands for a stream that has already received 8192 samples, so the padded start is not held
    // at 0.
    state.processedSamples = 8192;
    const auto start = manager->processStreamingChunk(levels({0.9f}), state, {}, true, 2);
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->event);
    EXPECT_EQ(start->event->sampleIndex, 6592);
    // 6592 / 16000 = 0.412, which rounds to 0.41 at two places.
    EXPECT_EQ(start->event->time, 0.41);
}

std::vector<VadResult> results_of(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    // Segmentation reads the probability alone, so the other fields are mere fillers and the 0.85
    // here does not decide a segment.
    for (const float p : probabilities) results.push_back({p, p >= 0.85f, 0, VadState::initial()});
    return results;
}

// Probabilities of `count` chunks: `fill` everywhere, then the given chunks changed.
std::vector<float> chunks(std::size_t count, float fill,
                          std::initializer_list<std::pair<std::size_t, float>> set = {}) {
    std::vector<float> p(count, fill);
    // Indexes must be below `count`, as the access is not checked.
    for (const auto& [index, value] : set) p[index] = value;
    return p;
}

TEST(VadSegmentation, SegmentsOfProbabilities) {
    test_support::TemporaryFolder folder;
    const auto manager = scripted_manager(folder.path());
    ASSERT_TRUE(manager);
    VadSegmentationConfig widePadding;
    widePadding.speechPadding = 0.3;
    // Each quiet chunk now closes the run at once, so a single quiet chunk separates two ranges.
    // Its 4096 samples are fewer than two paddings of 4800, so the ranges meet halfway, at 4096 +
    // 2048 = 6144.
    widePadding.minSilenceDuration = 0;
    VadSegmentationConfig recent;
    recent.useMaxPossibleSilenceAtMaxSpeech = false;
    recent.maxSpeechDuration = 3.0;  // 48000 - 4096 - 3200 = 40704 samples
    // Copied from `recent` so that the two differ in the choice of silence alone and their cases
    // can share the same probabilities.
    VadSegmentationConfig longest = recent;
    longest.useMaxPossibleSilenceAtMaxSpeech = true;
    struct Case {
        const char* name;
        std::vector<float> p;
        std::int64_t totalSamples;
        VadSegmentationConfig config;
        std::vector<VadSegment> want;
    };
    // In the split cases the limit of 40704 is first passed at chunk 10 (40960). By then there are
    // two silences, 12288 samples from 8192 and 4096 samples from 28672. The most recent gives a
    // cut at 28672 and a restart at 32768, the longest a cut at 8192 and a restart at 20480. When
    // chunk 7 drops to 0.2 it alone is quiet enough, so the shorter silence wins although the
    // longest is asked for. Both gaps are wide enough for 1600 samples of padding on each side.
    const Case cases[] = {
        {"no results", {}, 40960, {}, {}},
        {"no samples", chunks(3, 0.9f), 0, {}, {}},
        {"all below the threshold", chunks(10, 0.8f), 40960, {}, {}},
        {"all speech", chunks(10, 0.9f), 40960, {}, {{0.0, 2.56}}},
        {"a run closed by silence",
         chunks(12, 0.1f, {{2, 0.9f}, {3, 0.9f}, {4, 0.9f}, {5, 0.9f}}),
         49152,
         {},
         {{6592.0 / 16000, 26176.0 / 16000}}},
        {"a single chunk is long enough",
         chunks(12, 0.1f, {{5, 0.9f}}),
         49152,
         {},
         {{18880.0 / 16000, 26176.0 / 16000}}},
        {"a short silence stays inside", chunks(8, 0.9f, {{3, 0.1f}, {4, 0.1f}}), 32768, {}, {{0.0, 2.048}}},
        {"between the thresholds counts toward the silence",
         chunks(12, 0.9f, {{3, 0.1f}, {4, 0.8f}, {5, 0.8f}, {6, 0.1f}, {7, 0.1f}, {8, 0.1f}}),
         49152,
         {},
         {{0.0, (12288.0 + 1600) / 16000}, {(36864.0 - 1600) / 16000, 3.072}}},
        {"speech too short at the end", chunks(10, 0.1f, {{9, 0.9f}}), 36864 + 2000, {}, {}},
        {"wide padding shares the gap",
         chunks(12, 0.1f, {{0, 0.9f}, {2, 0.9f}}),
         49152,
         widePadding,
         {{0.0, 6144.0 / 16000}, {6144.0 / 16000, (12288.0 + 4800) / 16000}}},
        {"an over-long run without silence continues from the split point",
         chunks(80, 0.9f),
         327680,
         {},
         {{0.0, 13.568}, {13.568, 20.48}}},
        {"split at the most recent silence",
         chunks(14, 0.9f, {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {7, 0.5f}}),
         57344,
         recent,
         {{0.0, (28672.0 + 1600) / 16000}, {(32768.0 - 1600) / 16000, 3.584}}},
        {"split at the longest silence",
         chunks(14, 0.9f, {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {7, 0.5f}}),
         57344,
         longest,
         {{0.0, (8192.0 + 1600) / 16000}, {(20480.0 - 1600) / 16000, 3.584}}},
        {"a quiet silence is preferred over a longer one",
         chunks(14, 0.9f, {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {7, 0.2f}}),
         57344,
         longest,
         {{0.0, (28672.0 + 1600) / 16000}, {(32768.0 - 1600) / 16000, 3.584}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison of seconds works because the expected values are the same sample counts
        // divided by 16000, or literals that round to the same double.
        EXPECT_EQ(manager->segmentSpeech(results_of(c.p), c.totalSamples, c.config), c.want);
    }
}

TEST(VadSegmentation, SegmentsAndAudioOfSamples) {
    test_support::TemporaryFolder folder;
    const auto manager = scripted_manager(folder.path());
    ASSERT_TRUE(manager);
    // Speech covers chunks 2 to 5, samples 8192 up to 24576; with 1600 samples of padding on each
    // side that gives 6592 to 26176.
    const std::vector<float> samples = levels({0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
    const auto segments = manager->segmentSpeech(samples, {});
    ASSERT_TRUE(segments);
    ASSERT_EQ(*segments, (std::vector<VadSegment>{{6592.0 / 16000, 26176.0 / 16000}}));
    EXPECT_EQ((*segments)[0].sampleCount(16000), 26176 - 6592);
    const auto audio = manager->segmentSpeechAudio(samples, {});
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->size(), 1u);
    // The audio must be the very samples of the segment, padding included, so turning positions
    // into seconds and back may not shift them by even one.
    EXPECT_EQ((*audio)[0], std::vector<float>(samples.begin() + 6592, samples.begin() + 26176));
}

}  // namespace
}  // namespace vad_test
}  // namespace tessary::brenvale
