/*
 * Transcribes whole recordings by cutting them into overlapping fixed-length windows, decoding
 * each one separately and merging the token lists into one. Loading fills the encoder, decoder,
 * joint, tokenizer and mel extractor, and the transcribe methods return notInitialized until a
 * tokenizer is present. Each window goes through mel features, the encoder and the RNNT decoder;
 * the merged tokens then yield text, timings and an optional vocabulary rescoring. Audio can also
 * be collected with `appendAudio` and transcribed in one go by `finish`. The instance holds
 * mutable decoder and buffer state without any locking, so callers must serialise their calls.
 */
#include "Brenvale/asr/unified_asr_manager.hpp"

#include "Brenvale/asr/hub_loading.hpp"
#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/asr/token_timings.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <chrono>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;
using model_runtime::DataType;
using model_runtime::Model;
using model_runtime::ModelConfiguration;
using model_runtime::MultiArray;

namespace {

// Turns the runtime's load error into an ASRError, so TRY can pass it on from loadModels.
AsrResult<Model> loadModel(const fs::path& location, const ModelConfiguration& configuration) {
    return from_model(Model::load(location, configuration));
}

}  // namespace

// Consecutive windows start one stride apart, the window length less the overlap. A later start is
// kept only when more than the overlap remains after it; otherwise the previous window already
// reaches the end. With a 15 s window and 2 s overlap, 28 s of audio gives starts at 0 and 13 s,
// and 30 s adds one at 26 s.
std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    const std::int64_t overlap = overlapSamples();
    const std::int64_t stride = offlineWindowSamples() - overlap;
    std::vector<std::int64_t> starts{0};
    if (stride >= totalSamples) return starts;
    for (std::int64_t start = stride; start < totalSamples; start += stride)
        if (start + overlap < totalSamples) starts.push_back(start);
    return starts;
}

// The layout is built from the member, not from the parameter that has been moved from, so
// m_config has to be initialised before m_layout.
UnifiedAsrManager::UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : m_config(std::move(config)), m_encoderPrecision(encoderPrecision), m_layout{m_config} {
    // A configuration from the caller is taken whole; the two settings below apply only when none
    // is given.
    if (configuration) {
        m_mlConfiguration = *configuration;
    } else {
        m_mlConfiguration.allow_low_precision_accumulation_on_gpu = true;
        m_mlConfiguration.compute_units = ComputeUnits::cpu_and_neural_engine;
    }
}

std::string UnifiedAsrManager::displayName() const { return m_config.family.displayName() + " (offline 15s batch)"; }

// Loads everything from a folder that already holds the files. The overload taking a root hands
// this one over as its load step.
AsrResult<void> UnifiedAsrManager::loadModels(const fs::path& folder) {
    const UnifiedModelFamily& family = m_config.family;
    m_logger.info("Loading " + family.displayName() + " offline CoreML models from " + folder.string() + "...");
    // The decoder and joint networks run on the CPU whatever the caller configured; only the
    // encoder follows m_mlConfiguration.
    ModelConfiguration cpuOnly;
    cpuOnly.compute_units = ComputeUnits::cpu_only;
    ModelConfiguration encoderConfiguration = m_mlConfiguration;
    // An int8 encoder set to run on all units is restricted to CPU and neural engine. It gets a
    // fresh configuration, so the caller's other options do not reach the encoder in this case.
    if (m_encoderPrecision == UnifiedEncoderPrecision::int8 && m_mlConfiguration.compute_units == ComputeUnits::all) {
        encoderConfiguration = ModelConfiguration{};
        encoderConfiguration.compute_units = ComputeUnits::cpu_and_neural_engine;
    }
    auto encoder = loadModel(folder / family.offlineEncoderFile(m_encoderPrecision), encoderConfiguration);
    if (!encoder) {
        // The extra log line is only for int8; the error is returned for either precision.
        if (m_encoderPrecision == UnifiedEncoderPrecision::int8)
            m_logger.error("int8 unified encoder failed to load. Underlying error: " +
                           encoder.error().errorDescription());
        return std::unexpected(encoder.error());
    }
    m_encoder = *std::move(encoder);
    m_decoder = TRY(loadModel(folder / family.decoderFile(), cpuOnly));
    m_jointDecision = TRY(loadModel(folder / family.jointDecisionFile(), cpuOnly));
    auto tokenizer = Tokenizer::load(folder / family.vocab());
    if (!tokenizer) return std::unexpected(ASRError::processingFailed(tokenizer.error()));
    m_tokenizer = std::move(tokenizer).value();
    // Cleared first so that a prompt from an earlier load cannot linger. A family without a prompt
    // id leaves it empty, and decodeWindow passes it on in that form.
    m_promptIdArray.reset();
    if (const auto prompt = family.promptId()) {
        MultiArray array = MultiArray::make({1}, DataType::int32);
        array.set_value(0, *prompt);
        m_promptIdArray = array;
    }
    // Dereferences both networks, so it has to follow their loading. Every reload builds a new
    // decoder around the networks just assigned.
    m_rnntDecoder.emplace(*m_decoder, *m_jointDecision, m_config);
    m_melExtractor = std::make_unique<UnifiedMelExtractor>(m_config);
    m_logger.info(family.displayName() + " offline models loaded (15 s window, 2 s overlap).");
    return {};
}

AsrResult<void> UnifiedAsrManager::loadModels(std::optional<fs::path> root,
                                              std::optional<ModelConfiguration> configuration,
                                              const ProgressHandler& progressHandler, std::stop_token stop) {
    // Stored in the member, so it also applies to later loads that give no configuration.
    if (configuration) m_mlConfiguration = *configuration;
    const UnifiedModelFamily& family = m_config.family;
    const fs::path modelsRoot = root ? *root : TRY(perUserModelsRoot());
    const Repo repo = family.repo();
    const fs::path repoFolder = modelsRoot / fs::path(std::string(folderName(repo)));
    // These are the same four names that the folder overload opens; a file added there has to be
    // listed here too.
    const NameSet required{family.offlineEncoderFile(m_encoderPrecision), family.decoderFile(),
                           family.jointDecisionFile(), family.vocab()};
    const std::string variant = m_encoderPrecision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    // Always the family's folder below the root: that is where the hub keeps the repository.
    return loadRepositoryWithRecovery(
        repo, modelsRoot, required, variant, progressHandler, [&] { return loadModels(repoFolder); }, stop);
}

AsrResult<void> UnifiedAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

// Runs one stretch of samples through the whole chain and returns its tokens. It relies on the
// caller for the check on non-finite samples.
AsrResult<std::vector<TimedToken>> UnifiedAsrManager::decodeWindow(const std::vector<float>& samples,
                                                                   std::int64_t start, std::int64_t end) {
    if (!m_melExtractor || !m_encoder || !m_rnntDecoder) return std::unexpected(ASRError::notInitialized());
    // The window has a fixed length and starts as silence, so a shorter stretch is padded: a 4 s
    // tail leaves 11 s of zeros.
    std::vector<float> window(static_cast<std::size_t>(15 * m_config.sampleRate), 0.0f);
    // Keeps 0 <= start <= end <= sample count and end - start within the window, which the copy
    // below needs to stay inside both vectors.
    start = std::clamp<std::int64_t>(start, 0, static_cast<std::int64_t>(samples.size()));
    end = std::clamp<std::int64_t>(end, start,
                                   std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()),
                                                          start + static_cast<std::int64_t>(window.size())));
    std::copy(samples.begin() + start, samples.begin() + end, window.begin());
    // The extractor is given the number of real samples beside the padded window, so the padding
    // can be told from audio.
    auto [mel, melLength] = m_melExtractor->melArray(window, end - start);
    const UnifiedEncoderFeatureProvider inputs(std::move(mel), std::move(melLength), m_promptIdArray);
    const model_runtime::FeatureProvider encoded = TRY(from_model(m_encoder->predict_finite(inputs.provider())));
    const MultiArray* output = encoded.find("encoder");
    const MultiArray* length = encoded.find("encoder_length");
    // Rank 3 is checked here because shape()[2] is read below as the number of frames, and the
    // length array needs at least one element.
    if (!output || !length || length->count() < 1 || output->shape().size() != 3)
        return std::unexpected(ASRError::processingFailed("Unified encoder failed to produce output"));
    // Each window is decoded without the decoder state of the one before. Continuity comes from
    // the overlap and the merge in transcribeWindows.
    m_rnntDecoder->reset();
    // The smaller count wins: a reported length of 190 against an axis of 188 decodes 188 frames.
    const std::int64_t frames = std::min(static_cast<std::int64_t>(length->value(0)), output->shape()[2]);
    // The last argument is the window's start as a whole frame number of the recording, the same
    // value transcribeWindows puts into its WindowFrames.
    const auto emissions = TRY(m_rnntDecoder->decode(*output, 0, frames, start / m_config.frameSamples));
    std::vector<TimedToken> tokens;
    tokens.reserve(emissions.size());
    for (const UnifiedRnntDecoder::Emission& emission : emissions)
        tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

// Decodes the windows in time order and folds each into the result so far. Any window's failure
// ends the call and discards the tokens already found. Empty input yields no windows and so goes
// through with no tokens.
AsrResult<std::vector<TimedToken>> UnifiedAsrManager::transcribeWindows(const std::vector<float>& samples) {
    // Checked once over the full input, before any network runs.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const auto total = static_cast<std::int64_t>(samples.size());
    // The conditional yields a temporary in either case, and binding it to a const reference keeps
    // it alive until the method returns.
    const Vocabulary& vocabulary = m_tokenizer ? m_tokenizer->vocabulary() : Vocabulary{};
    const std::set<std::int64_t> wordStarts = makeWordStartTokenIds(vocabulary);
    const auto pieceIndex = makeLowercasedPieceIndex(vocabulary);
    std::vector<TimedToken> accumulated;
    std::optional<WindowFrames> previous;
    for (std::int64_t start : m_layout.windowStarts(total)) {
        const std::int64_t end = std::min(total, start + m_layout.offlineWindowSamples());
        std::vector<TimedToken> tokens = TRY(decodeWindow(samples, start, end));
        const WindowFrames frames{start / m_config.frameSamples, end / m_config.frameSamples};
        std::optional<SeamFrames> seam;
        // The first window has no seam, and with realignment switched off none is passed at all.
        if (previous && m_config.seamTimingRealignment) seam = SeamFrames{*previous, frames};
        // While nothing has been recognised, as after a silent first window, the new tokens are
        // taken over without a merge.
        accumulated = accumulated.empty() ? std::move(tokens)
                                          : mergeChunks(accumulated, tokens, wordStarts, pieceIndex, 2.0, seam);
        // Updated even when a window gave no tokens, so the seam is always between two
        // neighbouring windows.
        previous = frames;
    }
    // The tokens are put in time order before seam words are deduplicated; stability keeps the
    // merged order of tokens that share a timestamp.
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; });
    return dedupeSeamWords(accumulated, vocabulary);
}

// Needs a loaded tokenizer and does not check for one; the three transcribing methods that call it
// do so first.
std::string UnifiedAsrManager::textOf(const std::vector<TimedToken>& tokens) const {
    std::string text;
    for (const TimedToken& token : tokens)
        if (const auto piece = m_tokenizer->piece(token.token)) text += *piece;
    return trim_blanks(with_spaces(std::move(text)));
}

// Gives every known token one frame and then shortens spans so that none runs into its successor.
// Ids missing from the vocabulary get no timing, so the result can be shorter than the token list.
std::vector<TokenTiming> UnifiedAsrManager::makeTokenTimings(const std::vector<TimedToken>& tokens,
                                                             const Vocabulary& vocabulary, double audioDuration,
                                                             double frameSeconds) {
    std::vector<TokenTiming> timings;
    for (const TimedToken& token : tokens) {
        const auto piece = vocabulary.find(token.token);
        if (piece == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * frameSeconds;
        // With 0.08 s frames, two tokens on frame 10 turn the first span from 0.80–0.88 into
        // 0.80–0.80. The max keeps an end from falling before its own start. Gaps between distant
        // tokens are not filled.
        if (!timings.empty() && timings.back().endTime > start)
            timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({with_spaces(piece->second), token.token, start, start + frameSeconds, token.confidence});
    }
    // The last frame may reach past the audio: a span of 0.96–1.04 in a 1.0 s recording is cut to
    // end at 1.0.
    if (!timings.empty() && timings.back().endTime > audioDuration)
        timings.back().endTime = std::max(audioDuration, timings.back().startTime);
    return timings;
}

// An empty result means no rescoring took place, and the callers then keep the text they already
// have.
std::optional<VocabularyRescorer::RescoreOutput> UnifiedAsrManager::applyVocabularyBoosting(
    const std::string& text, const std::vector<TimedToken>& tokens, const std::vector<float>& samples) {
    if (!m_vocabularyBoosting || !m_tokenizer) return std::nullopt;
    const double rate = static_cast<double>(m_config.sampleRate);
    const auto timings = makeTokenTimings(tokens, m_tokenizer->vocabulary(), static_cast<double>(samples.size()) / rate,
                                          static_cast<double>(m_config.frameSamples) / rate);
    return m_vocabularyBoosting->rescore(text, timings, samples);
}

AsrResult<std::string> UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    if (!m_tokenizer) return std::unexpected(ASRError::notInitialized());
    const std::vector<TimedToken> tokens = TRY(transcribeWindows(samples));
    const std::string text = textOf(tokens);
    if (auto output = applyVocabularyBoosting(text, tokens, samples)) return output->text;
    return text;
}

// Calls the rescorer directly instead of through applyVocabularyBoosting, because the timings it
// needs have already been computed for the result.
AsrResult<ASRResult> UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples) {
    if (!m_tokenizer) return std::unexpected(ASRError::notInitialized());
    const auto started = std::chrono::steady_clock::now();
    const std::vector<TimedToken> tokens = TRY(transcribeWindows(samples));
    const double rate = static_cast<double>(m_config.sampleRate);
    const double duration = static_cast<double>(samples.size()) / rate;
    ASRResult result;
    result.text = textOf(tokens);
    result.tokenTimings = makeTokenTimings(tokens, m_tokenizer->vocabulary(), duration,
                                           static_cast<double>(m_config.frameSamples) / rate);
    // Text that is empty or blank gets the lowest confidence, whatever the tokens scored.
    if (result.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        result.confidence = 0.1f;
    } else if (tokens.empty()) {
        result.confidence = 0.5f;
    } else {
        double sum = 0;
        for (const TimedToken& token : tokens) sum += token.confidence;
        // Averaged in double and then limited, so a mean of 0.04 is reported as 0.1.
        result.confidence = std::clamp(static_cast<float>(sum / static_cast<double>(tokens.size())), 0.1f, 1.0f);
    }
    result.duration = duration;
    const std::optional<VocabularyRescorer::RescoreOutput> output =
        m_vocabularyBoosting ? m_vocabularyBoosting->rescore(result.text, *result.tokenTimings, samples) : std::nullopt;
    // Taken after rescoring, so the reported time includes it.
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!output) return result;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    std::vector<std::string> appliedWords;
    for (const auto& replacement : output->replacements)
        if (replacement.shouldReplace) {
            applied.push_back(replacement);
            // A replacement may lack a word, so appliedWords can be shorter than `applied` and the
            // two must not be matched by index.
            if (replacement.replacementWord) appliedWords.push_back(*replacement.replacementWord);
        }
    // Empty lists are passed as absent values, so a rescoring that replaced nothing still delivers
    // its text and detected terms.
    return result.withRescoring(output->text, output->detectedTerms,
                                appliedWords.empty() ? std::nullopt : std::optional(std::move(appliedWords)),
                                applied.empty() ? std::nullopt : std::optional(std::move(applied)));
}

AsrResult<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeWithTimings(
    const std::vector<float>& samples) {
    if (!m_tokenizer) return std::unexpected(ASRError::notInitialized());
    const std::vector<TimedToken> tokens = TRY(transcribeWindows(samples));
    const double rate = static_cast<double>(m_config.sampleRate);
    TranscriptionWithTimings transcription{
        textOf(tokens), makeTokenTimings(tokens, m_tokenizer->vocabulary(), static_cast<double>(samples.size()) / rate,
                                         static_cast<double>(m_config.frameSamples) / rate)};
    if (auto output = applyVocabularyBoosting(transcription.text, tokens, samples))
        transcription.text = output->text;  // the timings stay those of the recognised tokens
    return transcription;
}

// Converts the buffer first and then follows the same path as raw samples; a conversion error
// comes back as processingFailed.
AsrResult<std::string> UnifiedAsrManager::transcribe(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(*samples);
}

AsrResult<void> UnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return appendAudio(std::span<const float>(*samples));
}

AsrResult<void> UnifiedAsrManager::appendAudio(std::span<const float> samples) {
    // Checked before the insert, so a refused chunk leaves the audio collected so far unchanged.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    m_bufferedSamples.insert(m_bufferedSamples.end(), samples.begin(), samples.end());
    return {};
}

AsrResult<std::string> UnifiedAsrManager::finish() {
    // A failure returns here, before the buffer is cleared, so the collected audio is kept and
    // `finish` can be called again.
    const std::string text = TRY(transcribe(m_bufferedSamples));
    m_bufferedSamples.clear();
    m_lastTranscript = text;
    // Called last and on the caller's thread; by then the buffer is empty and m_lastTranscript
    // holds the new text.
    if (m_partialCallback) m_partialCallback(text);
    return text;
}

// Drops the collected audio and transcript but keeps the models loaded. The decoder exists only
// after a load, hence the test.
AsrResult<void> UnifiedAsrManager::reset() {
    m_bufferedSamples.clear();
    m_lastTranscript.clear();
    if (m_rnntDecoder) m_rnntDecoder->reset();
    return {};
}

void UnifiedAsrManager::cleanup() {
    (void)reset();  // cannot fail here: nothing is allocated that may fail
    m_encoder.reset();
    m_decoder.reset();
    m_jointDecision.reset();
    // Destroys the decoder itself, whereas `reset` above only returned it to its starting state.
    m_rnntDecoder.reset();
    m_melExtractor.reset();
    // Without a tokenizer the transcribing methods return notInitialized until models are loaded
    // again.
    m_tokenizer.reset();
    m_logger.info("UnifiedAsrManager resources cleaned up");
}

}  // namespace tessary::brenvale
