// The multilingual engine's construction, language and prompt, forced prefix, reset and clean-up, and the two
// helpers its loading paths share (compute-unit overrides and prediction options).
#include "Brenvale/asr/encoder_frame_view.hpp"
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::ModelConfiguration;
using model_runtime::MultiArray;

namespace {

// Holds the same values as the default in preloadConfiguration, so an engine built without a
// configuration and a preload given none run alike. Change both together to keep it that way.
ModelConfiguration multilingualDefaultConfiguration() {
    ModelConfiguration configuration;
    configuration.compute_units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    configuration.allow_low_precision_accumulation_on_gpu = true;
    return configuration;
}

// The states a chunk decoder carries itself; never given a backing.
bool carriedState(std::string_view name) {
    return name == "h_out" || name == "c_out" || name == "cache_channel_out" || name == "cache_time_out" ||
           name == "cache_len_out" || name == "mel_cache_out";
}

}  // namespace

// Returns the blank-rescue bookkeeping to the start of a stream. The two counts that statistics()
// reads from the stream are cleared here as well, whereas the window counters in m_statistics are
// not touched.
void StreamingNemotronMultilingualAsrManager::StreamState::resetBlankRescueState() {
    rescueFrameCursor = rescueSpanStartFrame = rescueSpanLastSpeechFrame = rescueSpanSpeechWindows = 0;
    rescueSpanPreRollFrames = rescueSilentWindowRun = detectedBlankSpanCount = blankRescueCount = 0;
    rescueSpanOpen = rescueSpanOverflowed = inBlankRescue = false;
    rescueSpanAudio.clear();
    rescuePreRollTail.clear();
}

// Must run after the models are in place, since each option set is built from its model's
// description. A model the set lacks gets no options. The step buffers are allocated once and
// overwritten on later steps, so a slice held in one is good only until the next is taken.
void StreamingNemotronMultilingualAsrManager::Models::prepareBuffers(
    const NemotronMultilingualStreamingConfig& config) {
    const auto options = [](const std::optional<model_runtime::Model>& model) {
        return makePredictionOptions(model ? &*model : nullptr);
    };
    encoderOptions = options(encoder);
    decoderOptions = options(decoder);
    jointOptions = options(joint);
    decoderJointOptions = options(decoderJoint);
    decoderJointArgmaxOptions = options(decoderJointArgmax);
    decoderJointNoEncProjOptions = options(decoderJointNoEncProj);
    jointNoEncProjBatchedOptions = options(jointNoEncProjBatched);
    // Room for one encoder frame; a negative dimension from the config is raised to zero before it
    // reaches the allocation.
    encoderStepBuf = MultiArray::make({1, std::max<std::int64_t>(config.encoderDim, 0), 1}, DataType::float32);
    encoderProjStepBuf = MultiArray::make({1, 1, multilingual::kProjectionWidth}, DataType::float32);
    tokenInputBuf = MultiArray::make({1, 1}, DataType::int32);
    // Decoder steps feed one token at a time, so this length is filled once with 1.
    tokenLenBuf = multilingual::int32Array({1}, 1);
}

// Both objects are created empty, so setters and getters can dereference them before any model is
// loaded. The blank stands for "no token yet".
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<ModelConfiguration> configuration)
    : m_mlConfiguration(configuration.value_or(multilingualDefaultConfiguration())),
      m_models(std::make_unique<Models>()),
      m_stream(std::make_unique<StreamState>()) {
    m_stream->lastToken = static_cast<std::int32_t>(m_config.blankIdx);
    m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
}

// Defined in this file because unique_ptr needs the complete Models and StreamState types to
// destroy them.
StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// Returns a copy taken under the lock, so the caller's value does not change when another set is
// adopted.
NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    const std::scoped_lock lock(m_callLock);
    return m_config;
}

ModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    const std::scoped_lock lock(m_callLock);
    return m_mlConfiguration;
}

// Joins two sources: the engine's own counters and the blank-rescue counts kept in the stream
// state. The latter start again at zero after a reset.
StreamingNemotronMultilingualAsrManager::Statistics StreamingNemotronMultilingualAsrManager::statistics() const {
    const std::scoped_lock lock(m_callLock);
    Statistics statistics = m_statistics;
    statistics.detectedBlankSpanCount = m_stream->detectedBlankSpanCount;
    statistics.blankRescueCount = m_stream->blankRescueCount;
    return statistics;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    const std::scoped_lock lock(m_callLock);
    return m_appendTerminalPunctuation;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    const std::scoped_lock lock(m_callLock);
    m_appendTerminalPunctuation = append;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(TextCallback callback) {
    const std::scoped_lock lock(m_callLock);
    m_partialCallback = std::move(callback);
}

// Sets the prompt id and remembers the code for forced-prefix seeding; no code selects the
// config's prompt for an unspecified language.
void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
    const std::scoped_lock lock(m_callLock);
    const std::int64_t prompt = m_config.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt);
    // Checked before anything is stored, so a refused id leaves the prompt and the language code
    // as they were, still matching each other.
    if (prompt < std::numeric_limits<std::int32_t>::min() || prompt > std::numeric_limits<std::int32_t>::max()) {
        m_logger.warning("Prompt id " + std::to_string(prompt) + " does not fit 32 bits; language unchanged");
        return;
    }
    m_currentPromptId = static_cast<std::int32_t>(prompt);
    m_currentLanguageCode = std::move(code);
    m_logger.info("Prompt id set to " + std::to_string(prompt) + " for language " +
                  m_currentLanguageCode.value_or("auto"));
    // Comes after the code is stored, because seeding looks up the tag of the current language.
    if (m_useForcedPrefix) seedForcedPrefixLogged();
}

// Enabling seeds the decoder at once. Disabling only stops later seeding: a tag already fed to the
// decoder stays in its state until the next reset.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    const std::scoped_lock lock(m_callLock);
    m_useForcedPrefix = enabled;
    m_logger.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) seedForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    const std::scoped_lock lock(m_callLock);
    return m_useForcedPrefix;
}

// Changes the number alone and not the language code, so forced-prefix seeding still follows the
// last setLanguage. The largest accepted id is 2147483647; 2147483648 is ignored with a warning.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    const std::scoped_lock lock(m_callLock);
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        m_logger.warning("Prompt id " + std::to_string(id) + " does not fit 32 bits; ignoring");
        return;
    }
    m_currentPromptId = static_cast<std::int32_t>(id);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    const std::scoped_lock lock(m_callLock);
    return m_currentPromptId;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    const std::scoped_lock lock(m_callLock);
    return m_stream->firstDetectedLanguage;
}

// Its callers return void, so a seeding failure is logged and the setter or reset that asked for
// it still completes.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
    if (auto seeded = seedForcedPrefix(); !seeded)
        m_logger.error("Forced prefix seeding failed: " + seeded.error().errorDescription());
}

// Feeds the language tag through the bare decoder from the current states and stores the result,
// as if the tag had just been decoded. It does nothing, and reports success, without a language, a
// tokenizer, decoder states or the bare decoder; a set with only a fused model is therefore not
// seeded.
AsrResult<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
    StreamState& stream = *m_stream;
    if (!m_useForcedPrefix || !m_currentLanguageCode || !m_models->tokenizer || !m_models->decoder || !stream.hState ||
        !stream.cState)
        return {};
    const std::string& code = *m_currentLanguageCode;
    const std::optional<std::int64_t> tag = m_models->tokenizer->langTagTokenId(code);
    if (!tag || *tag < 0 || *tag > std::numeric_limits<std::int32_t>::max()) {
        m_logger.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return {};
    }
    FeatureProvider inputs;
    inputs.set("token", multilingual::int32Array({1, 1}, *tag));
    inputs.set("token_length", multilingual::int32Array({1}, 1));
    inputs.set("h_in", *stream.hState);
    inputs.set("c_in", *stream.cState);
    const FeatureProvider outputs = TRY(from_model(m_models->decoder->predict_finite(inputs)));
    const MultiArray* h = outputs.find("h_out");
    const MultiArray* c = outputs.find("c_out");
    // Both outputs are checked before the stream is touched, so the two states and the last token
    // change together or not at all.
    if (h == nullptr || c == nullptr) {
        m_logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return {};
    }
    stream.hState = *h;
    stream.cState = *c;
    stream.lastToken = static_cast<std::int32_t>(*tag);
    // With nothing detected so far, detectedLanguage() reports the forced code from here on,
    // before any audio is decoded. A language found earlier is kept.
    if (!stream.firstDetectedLanguage) stream.firstDetectedLanguage = code;
    m_logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
    return {};
}

// Fills the state it is given, not necessarily the engine's own. Only what feeds the models is
// renewed: caches, prefetched results, decoder states and last token. Collected tokens, timings
// and chunk counts are left for resetLocked.
void StreamingNemotronMultilingualAsrManager::freshStreamState(StreamState& state) const {
    const auto caches =
        EncoderCacheManager::createInitialCaches({m_config.cacheChannelShape, m_config.cacheTimeShape, {1}});
    state.cacheChannel = caches.channel;
    state.cacheTime = caches.time;
    state.cacheLen = caches.len;
    // A stateless encoder leaves encoderState as it was, which is why loadFromShared clears it
    // first.
    if (m_models->encoder && !m_models->encoder->description().function.states.empty())
        state.encoderState = std::make_shared<model_runtime::ModelState>(m_models->encoder->make_state());
    state.cacheLen->set_value(0, 1);
    state.melCache.reset();
    // Prefetched results were computed from the caches just replaced, so they must not be used
    // with the new ones.
    state.prefetchedEncoded.reset();
    state.prefetchedEncoderProj.reset();
    const std::vector<std::int64_t> decoderShape{m_config.decoderLayers, 1, m_config.decoderHidden};
    state.hState = EncoderCacheManager::createZeroArray(decoderShape, DataType::float32);
    state.cState = EncoderCacheManager::createZeroArray(decoderShape, DataType::float32);
    state.lastToken = static_cast<std::int32_t>(m_config.blankIdx);
}

// Renews the model side of the stream and the rescue bookkeeping but does not seed the forced
// prefix; resetLocked does that afterwards.
AsrResult<void> StreamingNemotronMultilingualAsrManager::resetStates() {
    m_stream->lastDeliveredPartialText.reset();
    freshStreamState(*m_stream);
    m_stream->resetBlankRescueState();
    return {};
}

void StreamingNemotronMultilingualAsrManager::reset() {
    const std::scoped_lock lock(m_callLock);
    resetLocked();
}

// Expects m_callLock to be held: reset() and cleanup() take it and then call this. It clears the
// audio and the transcript as well as the model states, and keeps the language, the prompt and the
// loaded models.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    StreamState& stream = *m_stream;
    stream.lastDeliveredPartialText.reset();
    m_audioBuffer.clear();
    m_audioBufferOffset = 0;
    stream.accumulatedTokenIds.clear();
    stream.accumulatedTokenTimings.clear();
    stream.processedChunks = 0;
    stream.absoluteFrameBase = 0;
    m_lastFinishTokenTimings.clear();
    // Cleared before seeding, which records the forced language only when none is set.
    stream.firstDetectedLanguage.reset();
    // The bias object stays in use; only its progress through the text starts over.
    if (stream.vocabularyBias) stream.vocabularyBias->reset();
    if (auto reset = resetStates(); !reset)
        m_logger.error("Failed to reset states: " + reset.error().errorDescription());
    // Has to follow resetStates, which would otherwise overwrite the seeded states with zeros and
    // the tag with the blank.
    if (m_useForcedPrefix) seedForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    const std::scoped_lock lock(m_callLock);
    // The reset comes first, while the models it works with are still there. It also creates new
    // caches and decoder states, which are released below.
    resetLocked();
    Models& models = *m_models;
    models.melExtractor.reset();
    models.prefetchMelExtractor.reset();
    models.encoder.reset();
    models.decoder.reset();
    models.joint.reset();
    models.tokenizer.reset();
    StreamState& stream = *m_stream;
    stream.cacheChannel.reset();
    stream.cacheTime.reset();
    stream.cacheLen.reset();
    stream.melCache.reset();
    // Without these two states seedForcedPrefix returns early, so changing the language after a
    // clean-up does not run a decoder.
    stream.hState.reset();
    stream.cState.reset();
    m_logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Lets an environment variable choose the compute units, ignoring case: "cpu_only" is compared as
// "CPU_ONLY". An unset variable gives the base silently; an unknown or empty value gives the base
// with a warning.
ModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(std::string_view variable,
                                                                                const ModelConfiguration& base,
                                                                                const AppLogger& logger) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* raw = std::getenv(std::string(variable).c_str());
    if (raw == nullptr) return base;
    std::string value(raw);
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    struct Choice {
        const char* name;
        model_runtime::ComputeUnits units;
        int raw;
    };
    static constexpr Choice kChoices[] = {{"CPU", model_runtime::ComputeUnits::cpu_only, 0},
                                          {"CPU_ONLY", model_runtime::ComputeUnits::cpu_only, 0},
                                          {"CPU_AND_GPU", model_runtime::ComputeUnits::cpu_and_gpu, 1},
                                          {"ALL", model_runtime::ComputeUnits::all, 2},
                                          {"CPU_AND_NE", model_runtime::ComputeUnits::cpu_and_neural_engine, 3}};
    for (const Choice& choice : kChoices) {
        if (value != choice.name) continue;
        // A recognised value starts from a default configuration and sets the units; the base's
        // other settings are not carried over.
        ModelConfiguration chosen;
        chosen.compute_units = choice.units;
        logger.info(std::string(variable) + "=" + value + " \u2192 MLComputeUnits." + std::to_string(choice.raw));
        return chosen;
    }
    logger.warning("Unknown value for " + std::string(variable) + ": " + value + "; ignoring");
    return base;
}

// Gives each output of fixed shape a reusable array, so repeated predictions need not allocate it
// again. An output of {1, 4, 1, 100} gets one, while h_out and an output of {1, -1, 512} do not.
std::optional<model_runtime::PredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const model_runtime::Model* model) {
    if (model == nullptr) return std::nullopt;
    model_runtime::PredictionOptions options;
    for (const auto& output : model->description().function.outputs) {
        // A backing is overwritten by the next prediction, but these outputs are kept and fed back
        // as inputs to that very call.
        if (carriedState(output.name)) continue;
        // A dimension below 1 has no size known in advance, so nothing can be allocated for it.
        if (std::ranges::any_of(output.shape, [](std::int64_t dimension) { return dimension < 1; })) continue;
        options.output_backings.set(output.name, MultiArray::make(output.shape, output.data_type));
    }
    // With nothing to back, the caller gets no options and falls back to default ones.
    if (options.output_backings.size() == 0) return std::nullopt;
    return options;
}

}  // namespace tessary::brenvale
