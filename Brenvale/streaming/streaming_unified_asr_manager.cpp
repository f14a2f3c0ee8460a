/*
 * Turns a stream of audio samples into text with three models and a decoder whose state carries
 * over between windows. Appending only buffers samples; a processing call or finish then cuts
 * windows from the buffer, encodes and decodes them, adds the new tokens to the transcript and
 * trims used audio. With a boosting session, tokens wait beside their audio until a flush rescores
 * and commits them. Models must be loaded before processing, though audio may be buffered earlier.
 * Where both locks are needed, m_callLock is taken before m_stateLock, and functions ending in
 * Locked expect the caller to hold the lock.
 */
#include "Brenvale/streaming/streaming_unified_asr_manager.hpp"

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/hub_loading.hpp"
#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/asr/token_timings.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;

namespace {

// Used only when the constructor gets no configuration; one passed in replaces it whole, without
// merging single settings.
model_runtime::ModelConfiguration defaultConfiguration() {
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    configuration.allow_low_precision_accumulation_on_gpu = true;
    return configuration;
}

}  // namespace

// Loads nothing, so processing reports notInitialized until a loadModels call succeeds. m_windower
// is built from m_config, which works because the class declares m_config first.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<model_runtime::ModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : m_config(std::move(config)),
      m_encoderPrecision(encoderPrecision),
      m_mlConfiguration(configuration.value_or(defaultConfiguration())),
      m_windower(m_config) {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return m_config.family.displayName() + " (" + std::to_string(m_config.latencyMs()) + "ms)";
}

// Waits for a running load or processing call, since loadModels can replace the configuration
// under the same lock.
model_runtime::ModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    const std::scoped_lock lock(m_callLock);
    return m_mlConfiguration;
}

AsrResult<void> StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
    const std::scoped_lock lock(m_callLock);
    return loadModelsLocked(folder);
}

// The caller holds m_callLock. Buffered audio and the transcript are left alone, so samples
// appended before loading are processed afterwards.
AsrResult<void> StreamingUnifiedAsrManager::loadModelsLocked(const fs::path& folder) {
    const UnifiedModelFamily& family = m_config.family;
    m_logger.info("Loading " + family.displayName() + " CoreML models from " + folder.string() + "...");
    // The step models are small: the processor serves them best.
    model_runtime::ModelConfiguration stepConfiguration;
    stepConfiguration.compute_units = model_runtime::ComputeUnits::cpu_only;
    model_runtime::ModelConfiguration encoderConfiguration = m_mlConfiguration;
    // For int8 with all compute units, the encoder gets a fresh configuration, so the caller's
    // other settings don't reach it. Any other combination passes m_mlConfiguration on unchanged.
    if (m_encoderPrecision == UnifiedEncoderPrecision::int8 &&
        m_mlConfiguration.compute_units == model_runtime::ComputeUnits::all) {
        encoderConfiguration = {};
        encoderConfiguration.compute_units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    }
    auto encoder = model_runtime::Model::load(
        folder / family.streamingEncoderFile(m_encoderPrecision, m_config.contextSuffix()), encoderConfiguration);
    if (!encoder) {
        // The advice goes to the log only: no fp16 load is tried here, and the caller receives the
        // error.
        if (m_encoderPrecision == UnifiedEncoderPrecision::int8)
            m_logger.error("int8 unified encoder failed to load; retry with the fp16 encoder. Underlying error: " +
                           encoder.error().message);
        return std::unexpected(ASRError::from_model(encoder.error()));
    }
    m_encoder = std::move(*encoder);
    m_decoder = TRY(from_model(model_runtime::Model::load(folder / family.decoderFile(), stepConfiguration)));
    m_jointDecision =
        TRY(from_model(model_runtime::Model::load(folder / family.jointDecisionFile(), stepConfiguration)));
    auto tokenizer = Tokenizer::load(folder / family.vocab());
    if (!tokenizer) return std::unexpected(ASRError::processingFailed(tokenizer.error()));
    {
        // The tokenizer is swapped under the state lock because finish and processWindow read it
        // under that lock; the models need just the call lock.
        const std::scoped_lock lock(m_stateLock);
        m_tokenizer = std::make_shared<const Tokenizer>(std::move(*tokenizer));
    }
    // An empty array is the sign for processWindow to leave out the "prompt_id" input, so it is
    // filled only for a multilingual family that has a prompt.
    m_promptIdArray.reset();
    if (const auto prompt = family.promptId(); family.isMultilingual() && prompt) {
        MultiArray array = MultiArray::make({1}, DataType::int32);
        array.set_value(0, *prompt);
        m_promptIdArray = array;
    }
    // Built after both step models are in place, so a repeated load gives a decoder over the new
    // models, without the state carried by the former one.
    m_rnntDecoder.emplace(*m_decoder, *m_jointDecision, m_config);
    m_melExtractor = std::make_unique<UnifiedMelExtractor>(m_config, m_config.windowSamples());
    m_logger.info(family.displayName() + " models loaded (latency " + std::to_string(m_config.latencyMs()) + "ms).");
    return {};
}

// Holds m_callLock through the download as well as the load, so processing, reset and cleanup
// wait. appendAudio takes only the state lock and can go on buffering meanwhile.
AsrResult<void> StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> modelsRoot,
                                                       std::optional<model_runtime::ModelConfiguration> configuration,
                                                       const ProgressHandler& progressHandler, std::stop_token stop) {
    const std::scoped_lock lock(m_callLock);
    // Stored before anything is loaded, so it also serves later loads that pass no configuration,
    // even if this load fails.
    if (configuration) m_mlConfiguration = *configuration;
    const UnifiedModelFamily& family = m_config.family;
    const fs::path root = modelsRoot ? *modelsRoot : TRY(perUserModelsRoot());
    const Repo repo = family.repo();
    const fs::path modelFolder = root / fs::path(std::string(folderName(repo)));
    // These are the same four files that loadModelsLocked opens; a change to one list must be made
    // in the other.
    const NameSet required{family.streamingEncoderFile(m_encoderPrecision, m_config.contextSuffix()),
                           family.decoderFile(), family.jointDecisionFile(), family.vocab()};
    const OptionalText variant =
        m_encoderPrecision == UnifiedEncoderPrecision::fp16 ? OptionalText("fp16") : std::nullopt;
    // The callback must use loadModelsLocked: the public loadModels would lock m_callLock a second
    // time, and std::mutex is not recursive.
    return loadRepositoryWithRecovery(
        repo, root, required, variant, progressHandler, [&] { return loadModelsLocked(modelFolder); }, stop);
}

AsrResult<void> StreamingUnifiedAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

AsrResult<void> StreamingUnifiedAsrManager::appendAudio(std::span<const float> samples) {
    // Checked before the first insert, so a rejected block leaves both buffers as they were.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::scoped_lock lock(m_stateLock);
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    // Boosting needs its own copy because m_samples is trimmed after each window, while a segment
    // for rescoring can span many windows.
    if (m_vocabularyBoosting) m_vocabAudio.insert(m_vocabAudio.end(), samples.begin(), samples.end());
    return {};
}

AsrResult<void> StreamingUnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return appendAudio(std::span<const float>(*samples));
}

AsrResult<void> StreamingUnifiedAsrManager::processBufferedAudio() {
    const std::scoped_lock lock(m_callLock);
    return runWindows(false);
}

// Ends the stream: the remaining windows run, waiting boosted tokens are committed, and the text
// is read afterwards. The inner scope releases the state lock first, because runWindows and
// getPartialTranscript both take it.
AsrResult<std::string> StreamingUnifiedAsrManager::finish() {
    const std::scoped_lock lock(m_callLock);
    {
        const std::scoped_lock state(m_stateLock);
        if (!m_tokenizer) return std::unexpected(ASRError::notInitialized());
    }
    TRY(runWindows(true));
    return getPartialTranscript();
}

// The caller holds m_callLock. An error in a window ends the loop at once, before trimming and
// before the rescoring flush.
AsrResult<void> StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    if (!m_melExtractor || !m_encoder || !m_decoder || !m_jointDecision)
        return std::unexpected(ASRError::notInitialized());
    for (;;) {
        std::int64_t total = 0;
        {
            const std::scoped_lock lock(m_stateLock);
            // A position in the whole stream, not in the buffer: with 16000 samples trimmed and
            // 40000 held, the total is 56000. It is read anew each round, so audio appended during
            // a model call can complete a further window.
            total = m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size());
        }
        const auto window = m_windower.nextWindow(total, isFinal);
        if (!window) {
            flushVocabularyRescoring(isFinal);
            return {};
        }
        TRY(processWindow(*window));
        trimConsumedSamples();
    }
}

AsrResult<void> StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Window& window) {
    const std::int64_t windowSamples = m_config.windowSamples();
    // The extractor gets a buffer of fixed length. A shorter last window leaves zeros at the end,
    // and validCount tells how much is real audio.
    std::vector<float> audio(static_cast<std::size_t>(windowSamples), 0.0f);
    std::int64_t validCount = 0;
    {
        const std::scoped_lock lock(m_stateLock);
        // Stream positions become buffer indexes: a window starting at 26000 with 10000 samples
        // trimmed begins at index 16000. The copy is made under the lock because appendAudio may
        // reallocate m_samples, and the model then runs without the lock.
        const std::int64_t a = window.startSample - m_samplesGlobalStart;
        const std::int64_t b = window.endSample - m_samplesGlobalStart;
        if (a < 0 || b > static_cast<std::int64_t>(m_samples.size()))
            return std::unexpected(
                ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)"));
        validCount = std::min(b - a, windowSamples);
        std::copy_n(m_samples.begin() + a, validCount, audio.begin());
    }
    const auto [mel, melLength] = m_melExtractor->melArray(audio, validCount);
    model_runtime::FeatureProvider inputs;
    inputs.set("mel", mel);
    inputs.set("mel_length", melLength);
    if (m_promptIdArray) inputs.set("prompt_id", *m_promptIdArray);
    const model_runtime::FeatureProvider outputs = TRY(from_model(m_encoder->predict_finite(inputs)));
    const MultiArray* encoded = outputs.find("encoder");
    const MultiArray* encodedLength = outputs.find("encoder_length");
    if (encoded == nullptr || encodedLength == nullptr || encoded->shape().size() != 3 || encodedLength->count() < 1)
        return std::unexpected(ASRError::processingFailed("Unified encoder failed to produce output"));

    // The reported length can be below the tensor's frame dimension, so the smaller one counts.
    // Example: startFrame 10, decodedFrames 66, 80 usable frames and 4 of right context give
    // decodeStart 56 and decodeEnd 76, so 20 frames are new and decodedFrames becomes 86.
    const std::int64_t usable = std::min(encoded->shape()[2], static_cast<std::int64_t>(encodedLength->value(0)));
    const std::int64_t decodeEnd = usable - window.rightContextFrames;
    const std::int64_t decodeStart = m_windower.decodedFrames - window.startFrame;
    // Frames decoded in the window before, or only right context here: nothing new.
    if (decodeStart < 0 || decodeEnd <= decodeStart) {
        ++m_processedChunks;
        return {};
    }
    // Counted from the start of the stream. The next window subtracts its own startFrame from this
    // value, which keeps overlapping windows from decoding a frame twice.
    m_windower.decodedFrames = window.startFrame + decodeEnd;
    if (!m_rnntDecoder) {
        ++m_processedChunks;
        return {};
    }
    const auto emissions = TRY(m_rnntDecoder->decode(*encoded, decodeStart, decodeEnd, window.startFrame));

    // Length of one encoder frame in seconds. With 1280 samples per frame at 16000 Hz it is 0.08,
    // so a token at frame 25 starts at 2.0 s.
    const double frameSeconds = static_cast<double>(m_config.frameSamples) / static_cast<double>(m_config.sampleRate);
    TextCallback partial;
    std::string transcript;
    {
        const std::scoped_lock lock(m_stateLock);
        for (const UnifiedRnntDecoder::Emission& emission : emissions) m_accumulatedTokenIds.push_back(emission.token);
        if (m_tokenizer)
            for (const UnifiedRnntDecoder::Emission& emission : emissions) {
                const auto piece = m_tokenizer->piece(emission.token);
                if (!piece) continue;
                // The leading blank has to stay in the text: pieces are joined without a
                // separator, and flushVocabularyRescoring recognises the start of a word by it.
                const std::string text = with_spaces(*piece);
                const double start = frameSeconds * static_cast<double>(emission.frame);
                // Timings never overlap: the token before ends where this one starts, not before its own start.
                if (!m_pendingTokenTimings.empty() && start < m_pendingTokenTimings.back().endTime)
                    m_pendingTokenTimings.back().endTime = std::max(start, m_pendingTokenTimings.back().startTime);
                // A token first gets one frame of length, which the next token may shorten. Two
                // tokens on frame 25, at 0.08 s per frame, leave the first with start and end both
                // at 2.0 s.
                const TokenTiming timing{text, emission.token, start, start + frameSeconds, emission.prob};
                m_pendingTokenTimings.push_back(timing);
                if (m_vocabularyBoosting) {
                    // The same pull-back is repeated here because the lists empty at different
                    // times: consumeTokenTimings drains the pending one, while this one waits for
                    // the flush.
                    if (!m_vocabTimings.empty() && start < m_vocabTimings.back().endTime)
                        m_vocabTimings.back().endTime = std::max(start, m_vocabTimings.back().startTime);
                    m_vocabTimings.push_back(timing);
                } else {
                    // Without boosting the text is final at once. With boosting it lives in
                    // m_vocabTimings, and currentTranscriptLocked joins it to the committed text.
                    m_transcriptCache += text;
                }
            }
        if (!emissions.empty() && m_partialCallback) {
            partial = m_partialCallback;
            transcript = currentTranscriptLocked();
        }
    }
    ++m_processedChunks;
    // Runs without the state lock, so the callback may read the transcript. m_callLock is still
    // held, so calling finish, reset or another method that takes it from here would block on its
    // own thread.
    if (partial) partial(transcript);
    return {};
}

// Keeps one window behind the consumed position, as later windows reach back for left context.
// With 50000 consumed, a window of 32000 and a buffer starting at 10000, keepFrom is 18000 and
// 8000 samples go. Early in a stream drop is zero or negative and nothing is removed.
void StreamingUnifiedAsrManager::trimConsumedSamples() {
    const std::int64_t keepFrom = m_windower.consumedSamples() - m_config.windowSamples();
    const std::scoped_lock lock(m_stateLock);
    const std::int64_t drop = keepFrom - m_samplesGlobalStart;
    if (drop <= 0 || static_cast<std::int64_t>(m_samples.size()) < drop) return;
    m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
    // Must move together with the erase, or every later stream position would map to the wrong
    // sample.
    m_samplesGlobalStart = keepFrom;
}

AsrResult<void> StreamingUnifiedAsrManager::reset() {
    const std::scoped_lock lock(m_callLock);
    resetLocked();
    return {};
}

// The caller holds m_callLock. Models, tokenizer, partial callback and boosting session survive,
// so a new stream can start without loading again.
void StreamingUnifiedAsrManager::resetLocked() {
    {
        const std::scoped_lock state(m_stateLock);
        m_samples.clear();
        m_samplesGlobalStart = 0;
        m_accumulatedTokenIds.clear();
        m_transcriptCache.clear();
        m_pendingTokenTimings.clear();
        m_rescoredTranscript.clear();
        m_vocabTimings.clear();
        m_vocabAudio.clear();
        m_vocabAudioGlobalStart = 0;
        m_pendingVocabReplacements.clear();
    }
    // Goes with the zeroed m_samplesGlobalStart: an old windower would ask for positions beyond
    // the emptied buffer, and its decodedFrames would belong to the former stream.
    m_windower = UnifiedStreamingWindower(m_config);
    m_processedChunks = 0;
    if (m_rnntDecoder) m_rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    const std::scoped_lock lock(m_callLock);
    resetLocked();
    m_encoder.reset();
    m_decoder.reset();
    m_jointDecision.reset();
    m_rnntDecoder.reset();
    m_melExtractor.reset();
    {
        const std::scoped_lock state(m_stateLock);
        m_tokenizer.reset();
    }
    m_logger.info("StreamingUnifiedAsrManager resources cleaned up");
}

// A processing call that has already copied the former callback may still call it once after this
// returns.
void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TextCallback callback) {
    const std::scoped_lock lock(m_stateLock);
    m_partialCallback = std::move(callback);
}

// Takes only the state lock, so it doesn't wait for a running model call and shows the text of the
// windows decoded so far.
std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    const std::scoped_lock lock(m_stateLock);
    return currentTranscriptLocked();
}

// With boosting, tokens not yet rescored are shown as plain text after the committed part, so
// their wording may change at the next flush.
std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
    if (!m_vocabularyBoosting) return trim_blanks(m_transcriptCache);
    std::string text = m_rescoredTranscript;
    for (const TokenTiming& timing : m_vocabTimings) text += timing.token;
    return trim_blanks(text);
}

// The first token after a drain finds no predecessor in the list, so timings already handed out
// keep the end they had.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    const std::scoped_lock lock(m_stateLock);
    return std::exchange(m_pendingTokenTimings, {});
}

// Drains the same list as consumeTokenTimings, so a timing reaches only one of the two. The tokens
// of a word still being spoken can be split between two calls.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    return buildWordTimings(consumeTokenTimings());
}

// The session is created before any lock is taken, so processing can continue meanwhile.
std::expected<void, CtcTokenizerError> StreamingUnifiedAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
    std::optional<VocabularyRescorer::Config> config, CtcVocabularyBoostingSession::Thresholds thresholds) {
    auto session = CtcVocabularyBoostingSession::create(
        vocabulary, std::move(ctcModels), config.value_or(CtcVocabularyBoostingSession::itnDefaultConfig()),
        thresholds);
    if (!session) return std::unexpected(session.error());
    setVocabularyBoosting(std::move(session).value(), vocabulary.terms().size());
    return {};
}

// The call lock keeps the session from changing in the middle of a window or flush; the state lock
// is for appendAudio, which tests the pointer.
void StreamingUnifiedAsrManager::setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session,
                                                       std::size_t termCount) {
    const std::scoped_lock lock(m_callLock);
    {
        const std::scoped_lock state(m_stateLock);
        m_vocabularyBoosting = std::move(session);
        // The segment starts at the end of the received audio; the text so far stays as committed text.
        m_vocabAudio.clear();
        // Tokens decoded later from audio received before this point start ahead of the segment,
        // and the flush commits them without rescoring.
        m_vocabAudioGlobalStart = m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size());
        // The move is needed because currentTranscriptLocked doesn't read m_transcriptCache while
        // boosting is on.
        m_rescoredTranscript += std::exchange(m_transcriptCache, {});
    }
    m_logger.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

std::vector<VocabularyRescorer::RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    const std::scoped_lock lock(m_stateLock);
    return std::exchange(m_pendingVocabReplacements, {});
}

// A count of zero or less does nothing, so callers may pass a plain difference. It must not exceed
// the samples held. The start moves along so that sample times stay right.
void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    m_vocabAudio.erase(m_vocabAudio.begin(), m_vocabAudio.begin() + count);
    m_vocabAudioGlobalStart += count;
}

// Works in three steps: copy the segment under the state lock, rescore without it, commit under it
// again. The caller's m_callLock keeps m_vocabTimings unchanged in between, so cut stays valid;
// appendAudio can only add samples at the end.
void StreamingUnifiedAsrManager::flushVocabularyRescoring(bool isFinal) {
    const double sampleRate = static_cast<double>(m_config.sampleRate);
    std::shared_ptr<VocabularyBoostingSession> session;
    std::vector<TokenTiming> shifted;
    std::vector<float> audio;
    std::string segmentText;
    std::size_t cut = 0;
    bool everyTimingKept = true;
    {
        const std::scoped_lock lock(m_stateLock);
        if (!m_vocabularyBoosting) return;
        const auto held = static_cast<std::int64_t>(m_vocabAudio.size());
        if (m_vocabTimings.empty()) {
            // With no token waiting, only the newest window of audio is kept, so a long silence
            // doesn't grow the buffer. Holding 50000 samples with a window of 32000 drops 18000.
            dropVocabAudio(held - m_config.windowSamples());
            return;
        }
        // Measures the audio held, not the span of the tokens: at 16000 Hz the limit is 240000
        // samples.
        if (!isFinal && held < static_cast<std::int64_t>(sampleRate * kVocabSegmentSeconds)) return;
        cut = m_vocabTimings.size();
        if (!isFinal) {
            // The last word may still grow: commit up to its start, and nothing when it is the only word.
            auto wordStart = std::find_if(m_vocabTimings.rbegin(), m_vocabTimings.rend(),
                                          [](const TokenTiming& timing) { return timing.token.starts_with(' '); });
            if (wordStart == m_vocabTimings.rend()) return;
            // Turns the reverse iterator into a forward index. For " hel", "lo", " wor", "ld" the
            // search stops at " wor", the distance to rend is 3 and cut is 2, so " hello" is
            // committed and " world" waits.
            cut = static_cast<std::size_t>(std::distance(wordStart, m_vocabTimings.rend()) - 1);
            if (cut == 0) return;
        }
        // Token times count from the start of the stream, but the session gets audio starting at
        // this offset: a token at 12.5 s with an offset of 10 s is passed as 2.5 s.
        const double offset = static_cast<double>(m_vocabAudioGlobalStart) / sampleRate;
        for (std::size_t i = 0; i < cut; ++i) {
            const TokenTiming& timing = m_vocabTimings[i];
            segmentText += timing.token;
            if (timing.startTime < offset) {
                // The loop goes on instead of stopping, since segmentText must still collect every
                // token up to cut for the plain commit.
                everyTimingKept = false;
                continue;
            }
            TokenTiming moved = timing;
            moved.startTime -= offset;
            moved.endTime = std::max(0.0, moved.endTime - offset);
            shifted.push_back(std::move(moved));
        }
        session = m_vocabularyBoosting;
        if (everyTimingKept) audio = m_vocabAudio;
    }
    // A token that began before the kept audio cannot be rescored against it: the plain text is committed.
    std::string committed = segmentText;
    std::vector<VocabularyRescorer::RescoringResult> accepted;
    if (everyTimingKept) {
        // When the session returns no result, committed keeps the plain text, so no words are
        // lost.
        if (const auto output = session->rescore(segmentText, shifted, audio)) {
            // Segments are joined without a separator, so a blank that opened the segment is put
            // in front of the new text; otherwise it would run into the word committed before.
            if (output->wasModified) committed = (segmentText.starts_with(' ') ? " " : "") + output->text;
            for (const VocabularyRescorer::RescoringResult& replacement : output->replacements)
                if (replacement.shouldReplace) accepted.push_back(replacement);
        }
    }
    TextCallback partial;
    std::string transcript;
    {
        const std::scoped_lock lock(m_stateLock);
        // The commit and the erase below share one lock, so a reader never sees the segment twice
        // or not at all.
        m_rescoredTranscript += committed;
        m_pendingVocabReplacements.insert(m_pendingVocabReplacements.end(), accepted.begin(), accepted.end());
        m_vocabTimings.erase(m_vocabTimings.begin(), m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(cut));
        if (m_vocabTimings.empty()) {
            // Only the final flush gets here; an earlier one leaves at least the last word
            // waiting.
            dropVocabAudio(static_cast<std::int64_t>(m_vocabAudio.size()));
        } else {
            // Keeps a lead-in before the first open token: a start of 14.5 s keeps audio from 13.5
            // s, sample 216000 at 16000 Hz. A token within the first second gives a negative
            // position and drops nothing.
            const auto keepFrom =
                static_cast<std::int64_t>((m_vocabTimings.front().startTime - kVocabPreRollSeconds) * sampleRate);
            if (m_vocabAudioGlobalStart < keepFrom)
                dropVocabAudio(
                    std::min(static_cast<std::int64_t>(m_vocabAudio.size()), keepFrom - m_vocabAudioGlobalStart));
        }
        // If the text is unchanged, moving it from waiting to committed leaves the transcript the
        // same, so there is nothing to report.
        if (committed != segmentText && m_partialCallback) {
            partial = m_partialCallback;
            transcript = currentTranscriptLocked();
        }
    }
    if (partial) partial(transcript);
}

}  // namespace tessary::brenvale
