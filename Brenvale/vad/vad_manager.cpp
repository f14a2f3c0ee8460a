/*
 * Turns audio into one speech probability per fixed-size chunk by running a recurrent model. Files
 * and buffers are first converted to samples, then cut into chunks; each chunk is checked, fitted
 * to size and passed to the model together with the state its predecessor left. That state travels
 * in the results and not in the manager, so the chunks of one stream must be scored in order, each
 * with the output state of the one before. The model's input arrays are pooled and reused, and a
 * lock around each model run keeps concurrent callers from mixing their data.
 */
#include "Brenvale/vad/vad_manager.hpp"

#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "model-runtime/output_checks.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace tessary::brenvale {

namespace {

constexpr std::int64_t kStateSize = 128;
// The model takes context and chunk as one array: the context fills the first contextLength
// elements, the new audio the rest.
constexpr std::int64_t kAudioInputSize = static_cast<std::int64_t>(VadState::contextLength) + VadManager::chunkSize;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The output of exactly that name, else the first (in name order) whose lower-case name contains it.
const model_runtime::MultiArray* findOutput(const model_runtime::FeatureProvider& outputs, std::string_view name) {
    if (const auto* exact = outputs.find(name)) return exact;
    const std::string wanted = lowercase(std::string(name));
    // The fallback accepts decorated names: "vad_output" would match an output called
    // "VAD_Output_1".
    for (const std::string& candidate : outputs.names())
        if (lowercase(candidate).find(wanted) != std::string::npos) return outputs.find(candidate);
    return nullptr;
}

// Gives fewer than `count` values when the array is shorter, so a caller that needs an exact
// length must check it first, as runModel does for the states.
std::vector<float> firstValues(const model_runtime::MultiArray& array, std::int64_t count) {
    const std::int64_t available = std::min(count, array.count());
    // Only contiguous single-precision data can be copied straight from memory; other types or
    // padded strides go element by element through value(), which the loop converts to float.
    if (array.data_type() == model_runtime::DataType::float32 && array.is_contiguous()) {
        const auto* values = static_cast<const float*>(array.data());
        return std::vector<float>(values, values + available);
    }
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(available));
    for (std::int64_t i = 0; i < available; ++i) values.push_back(static_cast<float>(array.value(i)));
    return values;
}

// Copies at most the input's element count of values into a pooled single-precision input from element
// `offset` on (its strides may be padded).
void fillInput(const model_runtime::MultiArray& input, std::span<const float> values, std::int64_t offset = 0) {
    // Without padding, the elements outside the copied range keep their content. The audio input
    // depends on this, since it is filled in two parts.
    ANEMemoryOptimizer::optimizedCopy(values, input, offset, ANEMemoryOptimizer::Pad::no);
}

}  // namespace

VadManager::VadManager(VadConfig config, model_runtime::Model vadModel)
    : m_config(config), m_vadModel(std::move(vadModel)) {
    m_logger.info("VAD initialized with provided model");
}

VadResultOr<std::unique_ptr<VadManager>> VadManager::load(VadConfig config,
                                                          std::optional<std::filesystem::path> modelDirectory,
                                                          const ProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    AppLogger logger("VadManager");
    const auto started = std::chrono::steady_clock::now();
    auto perUser = MLModelConfigurationUtils::defaultModelsDirectory();
    // A failed lookup of the per-user folder matters only when the caller gave no directory. This
    // check also makes the dereference of `perUser` below valid.
    if (!modelDirectory && !perUser) return std::unexpected(VadError::hubFailed(std::move(perUser).error()));
    const std::filesystem::path modelsRoot = modelDirectory ? *modelDirectory / "Models" : *perUser;
    const NameSet& required = ModelNames::VAD::requiredModels();
    auto models =
        ModelHub::loadModels(Repo::vad, std::vector<std::string>(required.begin(), required.end()), modelsRoot,
                             config.computeUnits, {}, DownloadConfig::defaultConfig(), progressHandler, stop);
    if (!models) return std::unexpected(VadError::hubFailed(std::move(models).error()));
    const auto found = models->find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models->end()) {
        logger.error("Failed to load VAD model from downloaded models");
        return std::unexpected(VadError::modelLoadingFailed());
    }
    logger.info("VAD model loaded successfully");
    std::unique_ptr<VadManager> manager(new VadManager(config, std::move(found->second)));
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(started));
    logger.info("VAD system initialized in " + std::string(elapsed) + "s");
    return manager;
}

// Every call starts from the initial state, so a recording split over two calls is scored as two
// separate streams; processChunk carries state across calls. The first chunk that fails discards
// the results before it. Empty input gives an empty list without touching the model.
VadResultOr<std::vector<VadResult>> VadManager::process(const std::vector<float>& samples) {
    std::vector<VadResult> results;
    // Rounds up, since a partial last chunk gets a result too: chunkSize + 1 samples make 2.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - start);
        VadResultOr<VadResult> result = scoreChunk(std::span(samples).subspan(start, length),
                                                   results.empty() ? initialState() : results.back().outputState);
        if (!result) return std::unexpected(std::move(result).error());
        results.push_back(std::move(*result));
    }
    return results;
}

VadResultOr<std::vector<VadResult>> VadManager::process(const std::filesystem::path& audioFile) {
    auto samples = m_audioConverter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(VadError::audioConversionFailed(std::move(samples).error()));
    return process(*samples);
}

VadResultOr<std::vector<VadResult>> VadManager::process(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(VadError::audioConversionFailed(std::move(samples).error()));
    return process(*samples);
}

// To continue a stream, pass the outputState of the previous result; without a state the chunk is
// scored as the start of a new one.
VadResultOr<VadResult> VadManager::processChunk(std::span<const float> chunk,
                                                const std::optional<VadState>& inputState) {
    return scoreChunk(chunk, inputState ? *inputState : initialState());
}

const VadState& VadManager::initialState() {
    static const VadState initial = VadState::initial();
    return initial;
}

VadResultOr<VadResult> VadManager::scoreChunk(std::span<const float> chunk, const VadState& state) {
    if (!m_vadModel) return std::unexpected(VadError::notInitialized());
    if (auto invalid = m_config.rangeError())
        return std::unexpected(VadError::invalidConfiguration(std::move(*invalid)));
    // Covers the whole chunk as given, including samples beyond chunkSize that are cut off below.
    if (auto invalid = nonFiniteSampleError(chunk)) return std::unexpected(VadError::invalidAudio(std::move(*invalid)));
    const auto started = std::chrono::steady_clock::now();
    // Fitted to one chunk: cut, or extended with its last sample (zeros when empty).
    std::vector<float> extended;
    std::span<const float> fitted = chunk.first(std::min<std::size_t>(chunk.size(), chunkSize));
    if (fitted.size() < chunkSize) {
        extended.assign(fitted.begin(), fitted.end());
        // A chunk ending in 0.25 is filled up with 0.25. `extended` is declared outside this block
        // because `fitted` goes on to view its memory.
        extended.resize(chunkSize, extended.empty() ? 0.0f : extended.back());
        fitted = extended;
    }
    // The tail of this chunk becomes the lead-in of the next one. It is taken after fitting, so
    // for a short chunk it can hold fill samples; contextLength must not exceed chunkSize.
    std::vector<float> context(fitted.end() - VadState::contextLength, fitted.end());
    auto outputs = runModel(fitted, state);
    if (!outputs) return std::unexpected(std::move(outputs).error());
    VadResult result;
    result.probability = outputs->probability;
    // A probability equal to the threshold counts as voice: 0.5 against 0.5 is active.
    result.isVoiceActive = outputs->probability >= m_config.defaultThreshold;
    // Includes any time spent waiting for another caller's model run, as the clock starts before
    // the lock is taken.
    result.processingTime = secondsSince(started);
    result.outputState = {std::move(outputs->hiddenState), std::move(outputs->cellState), std::move(context)};
    return result;
}

// Expects a loaded model, which scoreChunk has checked.
VadResultOr<VadManager::ModelOutputs> VadManager::runModel(std::span<const float> audio, const VadState& state) {
    // Held until the outputs are copied, so no other call can refill the pooled inputs between
    // filling and prediction.
    const std::scoped_lock lock(m_callLock);
    const auto failed = [&](std::string description) {
        m_logger.error("Model processing failed: " + description);
        return std::unexpected(VadError::modelProcessingFailed(std::move(description)));
    };
    const auto pooled = [&](const char* key, std::int64_t size) {
        return m_memoryOptimizer.getPooledBuffer(key, {1, size}, model_runtime::DataType::float32);
    };
    auto audioInput = pooled("vad_audio_input", kAudioInputSize);
    auto hiddenInput = pooled("vad_hidden_state", kStateSize);
    auto cellInput = pooled("vad_cell_state", kStateSize);
    for (const auto* input : {&audioInput, &hiddenInput, &cellInput})
        if (!*input) return failed(input->error().errorDescription());
    // The same arrays serve every chunk: cleared, then filled.
    for (const auto* input : {&audioInput, &hiddenInput, &cellInput})
        ANEMemoryOptimizer::optimizedCopy({}, **input, 0, ANEMemoryOptimizer::Pad::yes);
    // A state with a shorter context leaves zeros behind it, and the audio still begins at
    // contextLength; a longer context is cut so that it cannot run into the audio's place.
    fillInput(*audioInput, std::span(state.context).first(std::min(state.context.size(), VadState::contextLength)));
    fillInput(*audioInput, audio.first(std::min<std::size_t>(audio.size(), chunkSize)),
              static_cast<std::int64_t>(VadState::contextLength));
    fillInput(*hiddenInput, state.hiddenState);
    fillInput(*cellInput, state.cellState);

    model_runtime::FeatureProvider inputs;
    inputs.set("audio_input", *audioInput);
    inputs.set("hidden_state", *hiddenInput);
    inputs.set("cell_state", *cellInput);
    auto prediction = m_vadModel->predict(inputs);
    if (!prediction) return failed(prediction.error().message);

    struct Wanted {
        const char* name;
        const char* missingLog;
        const char* missingError;
    };
    // The order matters: index 0 is read as the probability, 1 and 2 as the hidden and cell state,
    // both in the checks and in the returned value.
    const Wanted wanted[] = {{"vad_output", "No vad output found", "No VAD output"},
                             {"new_hidden_state", "No new hidden state output found", "No new hidden state output"},
                             {"new_cell_state", "No new cell state output found", "No new cell state output"}};
    // These point to arrays of `prediction`, which must stay alive until the return statement has
    // copied the values.
    const model_runtime::MultiArray* found[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        found[i] = findOutput(*prediction, wanted[i].name);
        if (found[i] == nullptr || found[i]->count() == 0) {
            m_logger.error(wanted[i].missingLog);
            return failed(wanted[i].missingError);
        }
    }
    // A broken model is no silence: NaN or infinite values, or a state shorter than the next chunk takes, fail
    // the chunk naming the model.
    const std::string& model = m_vadModel->description().name;
    for (std::size_t i = 0; i < 3; ++i) {
        // The probability is exempt, as it needs a single value and the loop above has refused
        // empty outputs. A state of 64 values fails here, where 128 are needed.
        if (i > 0 && found[i]->count() < kStateSize)
            return failed("The model " + model + " gave its output " + wanted[i].name + " with " +
                          std::to_string(found[i]->count()) + " values where " + std::to_string(kStateSize) +
                          " were expected.");
        if (auto finite = model_runtime::require_finite(*found[i], model, wanted[i].name); !finite)
            return failed(finite.error().message);
    }
    // Only the first value of the voice output counts, and a state output longer than kStateSize
    // is cut to its first 128 values.
    return ModelOutputs{static_cast<float>(found[0]->value(0)), firstValues(*found[1], kStateSize),
                        firstValues(*found[2], kStateSize)};
}

}  // namespace tessary::brenvale
