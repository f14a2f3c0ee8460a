/*
 * Turns audio samples or files into text with token timings by running a preprocessor, an optional
 * separate encoder and a token decoder. In-memory audio of up to 240000 samples is padded to one
 * window and goes through recoverWindow to runWindow; longer audio and disk-backed files go to a
 * chunk processor that is handed this manager. Models, vocabulary and punctuation ids sit together
 * in a snapshot that is replaced as a whole under m_mutex, so work that holds one keeps a matching
 * set while loadModels or cleanup runs. Failures come back as AsrResult values.
 */
#include "Brenvale/asr/asr_manager.hpp"

#include "Brenvale/asr/chunk_merge.hpp"
#include "Brenvale/asr/chunk_processor.hpp"
#include "Brenvale/asr/token_timings.hpp"
#include "Brenvale/audio/aligned_arrays.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/audio_source_factory.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

// The window length in samples, 15 s at 16 kHz. It is 187.5 encoder frames, not a whole number,
// which is why the padding code must check that a rounded-up length still fits.
constexpr std::int64_t kWindow = ASRConstants::maxModelSamples;

// Integer division rounded up for counts from zero: 0 gives 0, 1 and 1280 give 1, 1281 gives 2.
std::int64_t frames_of(std::int64_t samples) { return (samples + kFrameSamples - 1) / kFrameSamples; }

// The fixed ids stand in where no vocabulary is at hand to derive them from: a manager built
// without models, or a duplicate search called without ids.
std::set<std::int64_t> default_punctuation() {
    return {std::begin(ASRConstants::punctuationTokens), std::end(ASRConstants::punctuationTokens)};
}

// Gives an array back to the shared cache when the scope ends, whichever way it ends.
struct ReturnToArrayCache {
    explicit ReturnToArrayCache(MultiArray given) : array(std::move(given)) {}
    MultiArray array;
    // Not copyable, because two copies would hand the same array back to the cache twice.
    ReturnToArrayCache(const ReturnToArrayCache&) = delete;
    ReturnToArrayCache& operator=(const ReturnToArrayCache&) = delete;
    ~ReturnToArrayCache() { MLArrayCache::shared().returnArray(array); }
};

}  // namespace

// Models are optional: without them the manager exists, but transcription reports notInitialized
// until loadModels has run.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : m_config(std::move(config)) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->punctuationTokenIds = default_punctuation();
    if (models) {
        // The vocabulary is copied and the ids are derived before the models are moved into the
        // snapshot below.
        snapshot->vocabulary = models->vocabulary;
        snapshot->punctuationTokenIds = ASRConstants::punctuationTokenIds(snapshot->vocabulary);
        snapshot->models = std::move(models);
    }
    // No lock is needed here, since no other thread can know the object during construction.
    m_snapshot = std::move(snapshot);
    // The shared cache is warmed once for the process, not by every manager (the chunk processor makes several
    // per transcription); after a clear, arrays are made on demand again.
    static std::once_flag warmed;
    std::call_once(warmed, [] {
        // The first shape is the one makePreprocessorInput requests for a full window of 240000
        // samples.
        MLArrayCache::shared().prewarm({{{1, ASRConstants::maxModelSamples}, DataType::float32},
                                        {{1}, DataType::int32},
                                        {{2, 1, ASRConstants::decoderHiddenSize}, DataType::float32}});
    });
    (void)m_progressEmitter.ensureStream();  // a fresh manager's stream already holds 0.0
}

// The cache is shared by the whole process, so this empties it for other managers too. The loaded
// models and the snapshot stay as they are.
void AsrManager::reset() { MLArrayCache::shared().clear(); }

void AsrManager::setWindowHandler(WindowHandler handler) {
    // An empty handler is stored as a null pointer, so readers have a single test for "no
    // handler". The shared pointer lets a thread that already fetched the old handler finish using
    // it after a replacement.
    auto stored = handler ? std::make_shared<const WindowHandler>(std::move(handler)) : nullptr;
    std::scoped_lock lock(m_mutex);
    m_windowHandler = std::move(stored);
}

// The lock covers just the copy of the pointer. Callers then work without it, and the copy keeps
// the models and vocabulary alive for as long as they hold it.
std::shared_ptr<const AsrManager::Snapshot> AsrManager::snapshot() const {
    std::scoped_lock lock(m_mutex);
    return m_snapshot;
}

void AsrManager::loadModels(AsrModels models) {
    m_logger.info("Loading AsrManager with provided models");
    // The new snapshot is completed before the lock is taken, so a reader sees either the old set
    // or the new one, not a mixture. Work already running keeps the old set until it lets go.
    auto next = std::make_shared<Snapshot>();
    next->vocabulary = models.vocabulary;
    next->punctuationTokenIds = ASRConstants::punctuationTokenIds(next->vocabulary);
    next->models = std::move(models);
    {
        std::scoped_lock lock(m_mutex);
        m_snapshot = std::move(next);
    }
    m_logger.info("AsrManager loaded successfully with provided models");
}

void AsrManager::cleanup() {
    {
        std::scoped_lock lock(m_mutex);
        // Copy, change and store happen under one lock; otherwise a loadModels landing in between
        // would be overwritten by the older vocabulary.
        auto next = std::make_shared<Snapshot>(*m_snapshot);
        // Just the models go. Vocabulary and punctuation ids stay, so token ids can still be
        // turned into text after a cleanup.
        next->models.reset();
        m_snapshot = std::move(next);
    }
    MLArrayCache::shared().clear();
    m_logger.info("AsrManager resources cleaned up");
}

std::optional<AsrModels> AsrManager::asrModels() const { return snapshot()->models; }

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    const auto current = snapshot();
    if (!current->models) return std::nullopt;
    return current->models->version;
}

std::shared_ptr<const WindowHandler> AsrManager::windowHandler() const {
    std::scoped_lock lock(m_mutex);
    return m_windowHandler;
}

// The answer holds for the moment of the call. A cleanup may follow at once, so runWindow tests
// the snapshot it was given again.
bool AsrManager::isAvailable() const { return snapshot()->models.has_value(); }

int AsrManager::decoderLayerCount() const {
    const auto current = snapshot();
    // Without models the count is 2, so a caller can still size a decoder state before loading.
    return current->models ? decoderLayers(current->models->version) : 2;
}

bool AsrManager::usesMelChunkContext() const {
    // An explicit override wins over everything else. Without one the answer depends on the model
    // version, unlike ASRConfig::melChunkContext, which then returns true for any version.
    if (m_config.melChunkContextOverride) return *m_config.melChunkContextOverride;
    const auto current = snapshot();
    if (!current->models) return true;
    const AsrModelVersion version = current->models->version;
    return version == AsrModelVersion::v2 || version == AsrModelVersion::tdtCtc110m;
}

// The lengths keep the order of the ladder, the same order in which runWindow searches it. Without
// models the list is empty.
std::vector<double> AsrManager::encoderLadderSeconds() const {
    std::vector<double> seconds;
    const auto current = snapshot();
    if (current->models)
        for (const EncoderLadderFunction& function : current->models->encoderLadder)
            seconds.push_back(function.seconds);
    return seconds;
}

const Vocabulary& AsrManager::vocabulary() const {
    // The snapshot's vocabulary outlives this call only while the snapshot is held; keep the current one alive.
    thread_local std::shared_ptr<const Snapshot> held;
    // There is one held pointer per thread, shared by all managers. The next call on the same
    // thread, even on another manager, may release the snapshot behind a reference returned
    // earlier, so copy the vocabulary if it is needed for longer.
    held = snapshot();
    return held->vocabulary;
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& ids) const {
    return brenvale::convertTokensToText(snapshot()->vocabulary, ids);
}

// The checks run in a fixed order: non-finite samples, missing models, then too little audio. At
// 16 kHz, 4799 samples are refused and 4800 are accepted. The decoder state is used on the
// single-window path; longer audio goes to processSource, which does not receive it.
AsrResult<ASRResult> AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                            std::optional<Language> language, std::stop_token stop) {
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    // One snapshot serves the whole single-window path, so the tokens are turned into text with
    // the vocabulary that belongs to the models that produced them.
    const auto current = snapshot();
    // The original count is kept because samples grows below, while the reported duration must
    // cover the given audio alone.
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    if (!current->models) return std::unexpected(ASRError::notInitialized());
    if (n < ASRConstants::minimumRequiredSamples(m_config.sampleRate))
        return std::unexpected(ASRError::invalidAudioData());
    if (n > kWindow) return processSource(ArrayAudioSampleSource(std::move(samples)), std::move(language), stop);
    const auto started = std::chrono::steady_clock::now();

    std::int64_t validLength = n;
    const std::int64_t rounded = frames_of(n) * kFrameSamples;
    // The valid length is rounded up to whole encoder frames if that still fits the window: 20000
    // samples become 16 frames, or 20480. For 239500 samples the next multiple is 240640, beyond
    // 240000, so the length stays 239500.
    if (rounded > n && rounded <= kWindow) {
        samples.resize(static_cast<std::size_t>(rounded), 0.0f);
        validLength = rounded;
    }
    // The rest of the window is filled with zeros that validLength does not count.
    samples.resize(static_cast<std::size_t>(kWindow), 0.0f);

    WindowDecodeArguments arguments;
    arguments.validLength = validLength;
    arguments.language = std::move(language);
    const WindowInference window = TRY(recoverWindow(*current, samples, arguments, decoderState, stop));

    const TdtHypothesis& hypothesis = window.hypothesis;
    return makeResult(
        *current, {hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences, hypothesis.tokenDurations},
        n, started);
}

ASRResult AsrManager::makeResult(const Snapshot& snapshot, const TokenLists& lists, std::int64_t sampleCount,
                                 std::chrono::steady_clock::time_point started) const {
    ASRResult result;
    // The time is taken before the text and timings are built, so it leaves that work out.
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Filtering comes first so that text, timings and confidence are computed from the same
    // tokens.
    const TokenLists filtered = filterSpecialTokens(snapshot.vocabulary, lists);
    result.text = brenvale::convertTokensToText(snapshot.vocabulary, filtered.tokens);
    const std::vector<TokenTiming> timings = createTokenTimings(snapshot.vocabulary, filtered);
    // With no timings the field stays unset instead of holding an empty list.
    if (!timings.empty()) result.tokenTimings = timings;
    // Text made up of whitespace counts as empty for the confidence.
    const bool textIsEmpty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence = calculateConfidence(m_logger, filtered.tokens.size(), textIsEmpty, filtered.confidences);
    // The duration comes from the unpadded count: 8960 samples at 16000 Hz give 0.56 s.
    result.duration = static_cast<double>(sampleCount) / m_config.sampleRate;
    return result;
}

// Serves long in-memory audio and disk-backed files of any accepted length, so the source may also
// be shorter than one window.
AsrResult<ASRResult> AsrManager::processSource(const AudioSampleSource& source, std::optional<Language> language,
                                               std::stop_token stop) {
    if (!isAvailable()) return std::unexpected(ASRError::notInitialized());
    const std::int64_t total = source.sampleCount();
    if (total < ASRConstants::minimumRequiredSamples(m_config.sampleRate))
        return std::unexpected(ASRError::invalidAudioData());
    // Progress is reported just for audio longer than one window; a short file leaves the progress
    // stream untouched.
    const bool long_ = total > kWindow;
    if (long_) (void)m_progressEmitter.ensureStream();
    const ChunkProcessor processor(source, total);
    const auto report = [this, long_](double progress) {
        if (long_) m_progressEmitter.report(progress);
    };
    auto result = processor.process(*this, std::chrono::steady_clock::now(), report, language, std::move(stop));
    // The stream has to be ended on success and on failure alike, or a listener looping on its
    // next value would go on waiting.
    if (long_) {
        if (result)
            m_progressEmitter.finishStream();
        else
            m_progressEmitter.failStream(result.error());
    }
    return result;
}

AsrResult<ASRResult> AsrManager::transcribe(const std::filesystem::path& path, TdtDecoderState& decoderState,
                                            std::optional<Language> language, std::stop_token stop) {
    // With streaming enabled the file goes to the disk-backed path whatever its length, and
    // decoderState is not touched. Otherwise the whole file is converted in memory and passed to
    // the overload for samples, which does use the state.
    if (m_config.streamingEnabled) return transcribeDiskBacked(path, std::move(language), std::move(stop));
    const AudioConverter converter(m_config.sampleRate);
    auto samples = converter.resampleAudioFile(path, stop);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(std::move(samples).value(), decoderState, std::move(language), std::move(stop));
}

AsrResult<ASRResult> AsrManager::transcribeDiskBacked(const std::filesystem::path& path,
                                                      std::optional<Language> language, std::stop_token stop) {
    // Checked before the file is opened, so no conversion is started when there are no models to
    // use it.
    if (!isAvailable()) return std::unexpected(ASRError::notInitialized());
    auto made = AudioSourceFactory().makeDiskBackedSource(path, m_config.sampleRate, stop);
    if (!made) return std::unexpected(ASRError::processingFailed(made.error().errorDescription()));
    // The result is kept in a variable because the source must stay usable until processing has
    // ended and be cleaned up before the return.
    auto result = processSource(made->source, std::move(language), std::move(stop));
    made->source.cleanup();  // on success and failure alike
    return result;
}

// One decode with exactly the caller's policy and no retry; decodeWindowWithRecovery is the
// variant that retries. Both fetch the current snapshot per call, so two windows may meet
// different models if loadModels runs between them.
AsrResult<WindowInference> AsrManager::runWindowInference(const std::vector<float>& samples,
                                                          const WindowDecodeArguments& arguments, LengthPolicy policy,
                                                          TdtDecoderState& decoderState, std::stop_token stop) {
    // The temporary pointer returned by snapshot() lives until the end of this full expression,
    // which keeps the models alive during the decode.
    return runWindow(*snapshot(), samples, arguments, policy, decoderState, stop);
}

AsrResult<WindowInference> AsrManager::decodeWindowWithRecovery(const std::vector<float>& samples,
                                                                const WindowDecodeArguments& arguments,
                                                                TdtDecoderState& decoderState, std::stop_token stop) {
    return recoverWindow(*snapshot(), samples, arguments, decoderState, stop);
}

// Decodes once with the plain policy and, if that yields nothing for a sufficiently long and loud
// window of a v3-family model, tries the recovery policies in order. The first confident retry
// wins.
AsrResult<WindowInference> AsrManager::recoverWindow(const Snapshot& snapshot, const std::vector<float>& samples,
                                                     const WindowDecodeArguments& arguments,
                                                     TdtDecoderState& decoderState, std::stop_token stop) const {
    const std::int64_t L = arguments.validLength.value_or(static_cast<std::int64_t>(samples.size()));
    std::optional<TdtDecoderState> backup;
    // The backup is taken before the first decode changes the state, and it doubles as the
    // permission to retry: it stays empty for other model families and for quiet or short audio.
    if (snapshot.models && isV3Family(snapshot.models->version) && hasAudibleSignal(samples, L))
        backup = TRY(decoderState.copy());
    WindowInference first = TRY(runWindow(snapshot, samples, arguments, LengthPolicy{}, decoderState, stop));
    // Suppressed tokens count as a finding, so such a window is not decoded again.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !backup) return first;
    for (const LengthPolicy policy : kRecoverySequence) {
        // Each attempt starts from its own copy of the untouched state; otherwise a rejected
        // attempt would influence the next one. An error during a retry, cancellation included, is
        // returned in place of the first result.
        TdtDecoderState attempt = TRY(backup->copy());
        WindowInference retried = TRY(runWindow(snapshot, samples, arguments, policy, attempt, stop));
        if (!isConfidentHypothesis(retried.hypothesis)) continue;
        char seconds[32];
        // A valid length of 40960 samples is logged as 2.56 s.
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(L) / 16000.0);
        m_logger.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                      variantLabel(policy) +
                      " length policy (#909): " + std::to_string(retried.hypothesis.ySequence.size()) + " tokens");
        // The caller's state is replaced here alone, after a retry was accepted.
        decoderState = std::move(attempt);
        return retried;
    }
    // No retry convinced, so the empty first result stands together with the state the first
    // decode left behind.
    return first;
}

AsrResult<WindowInference> AsrManager::runWindow(const Snapshot& snapshot, const std::vector<float>& samples,
                                                 const WindowDecodeArguments& arguments, LengthPolicy policy,
                                                 TdtDecoderState& decoderState, std::stop_token stop) const {
    // Every window passes here, whether its samples came in whole or were read from a file piece by piece.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::int64_t count = static_cast<std::int64_t>(samples.size());
    const std::int64_t L = arguments.validLength.value_or(count);
    const bool trimmed = policy.contains(LengthPolicy::trimmedTail);
    // T is the length reported to the preprocessor and L the valid length of the window; they
    // differ just under trimmedTail.
    std::int64_t T = L;
    std::vector<float> trimmedSamples;
    if (trimmed) {
        // Cuts 3200 samples from the end, but keeps at least 32000, then rounds down to whole
        // frames. For L = 100000 this is 96800, which rounds to 75 frames or 96000; for L = 33000
        // the minimum applies and D is 32000.
        const std::int64_t D = std::max<std::int64_t>(L - 3200, 32000) / kFrameSamples * kFrameSamples;
        if (D < count) {
            // The tail is zeroed in a copy, because the caller's samples are const and
            // recoverWindow passes the same buffer to its other attempts.
            trimmedSamples = samples;
            std::fill(trimmedSamples.begin() + D, trimmedSamples.begin() + std::min(L, count), 0.0f);
        }
        T = D;
    }
    // An empty copy means that nothing was blanked and the given samples are used directly.
    const std::vector<float>& windowSamples = trimmedSamples.empty() ? samples : trimmedSamples;
    const FeatureProvider input =
        TRY(makePreprocessorInput(windowSamples, T, policy.contains(LengthPolicy::preprocessorFull)));
    // The window's samples array goes back to the shared cache once the window is done, for the next window.
    const ReturnToArrayCache signalBack{*input.find("audio_signal")};
    if (!snapshot.models) return std::unexpected(ASRError::notInitialized());
    const AsrModels& models = *snapshot.models;
    // Cancellation is checked before each model run here, and the decoder receives the stop token
    // for its own work.
    if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
    const FeatureProvider preprocessed = TRY(from_model(models.preprocessor.predict_finite(input)));

    FeatureProvider encoded;
    // A model set without a separate encoder must deliver "encoder" and "encoder_length" from the
    // preprocessor itself, since the same lookups follow for both cases.
    if (models.encoder) {
        // If the preprocessor gives no length, this maximum keeps practically any rung from
        // matching and the full encoder runs.
        std::int64_t melLength = std::numeric_limits<std::int64_t>::max();
        if (const MultiArray* length = preprocessed.find("mel_length"); length && length->count() > 0)
            melLength = static_cast<std::int64_t>(length->value(0));
        const EncoderLadderFunction* rung = nullptr;
        // The first function with enough frames is taken, in list order. With rungs of 500 and
        // 1000 frames, a mel length of 700 picks the second, while 1200 falls back to the full
        // encoder.
        for (const EncoderLadderFunction& function : models.encoderLadder)
            if (function.melFrames >= melLength) {
                rung = &function;
                break;
            }
        const model_runtime::Model& encoder = rung ? rung->model : *models.encoder;
        FeatureProvider encoderInput = TRY(makeEncoderInput(encoder, preprocessed, input));
        if (rung) encoderInput = TRY(sliceMel(std::move(encoderInput), rung->melFrames));
        // This has to follow the slicing: the full length is read from the mel's shape, which must
        // already be the one the chosen encoder receives.
        if (policy.contains(LengthPolicy::encoderFull)) encoderInput = markFullMelLength(std::move(encoderInput));
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        encoded = TRY(from_model(encoder.predict_finite(encoderInput)));
    } else {
        encoded = preprocessed;
    }
    const MultiArray* encoderOutput = encoded.find("encoder");
    if (!encoderOutput) return std::unexpected(ASRError::processingFailed("Invalid encoder output"));
    const MultiArray* encoderLength = encoded.find("encoder_length");
    if (!encoderLength || encoderLength->count() < 1)
        return std::unexpected(ASRError::processingFailed("Invalid encoder output length"));
    // The encoder's own frame count, passed to the decoder and returned with the hypothesis. F
    // below is counted from the audio samples instead.
    const std::int64_t E = static_cast<std::int64_t>(encoderLength->value(0));

    // Under trimmedTail the frame count follows the shortened audio and frameCountOverride is
    // ignored; otherwise the override replaces the count taken from L. For example, L = 20480
    // gives 16 frames.
    std::int64_t F = frames_of(L);
    if (trimmed)
        F = frames_of(T);
    else if (arguments.frameCountOverride)
        F = *arguments.frameCountOverride;

    // Blank id and hidden size must match the loaded version, so they are corrected in a local
    // copy. m_config stays as configured and keeps working after other models are loaded.
    ASRConfig config = m_config;
    const AsrModelVersion version = models.version;
    if (config.tdtConfig.blankId != blankId(version)) config = config.withBlankId(blankId(version));
    if (config.encoderHiddenSize != encoderHiddenSize(version))
        config = config.withEncoderHiddenSize(encoderHiddenSize(version));

    TdtDecodeArguments decode(*encoderOutput);
    decode.encoderSequenceLength = E;
    decode.actualAudioFrames = F;
    decode.contextFrameAdjustment = arguments.contextFrameAdjustment;
    decode.isLastChunk = arguments.isLastChunk;
    decode.globalFrameOffset = arguments.globalFrameOffset;
    decode.punctuationTokenIds = snapshot.punctuationTokenIds;
    decode.emissionStartFrame = arguments.emissionStartFrame;
    decode.emitAllTokens = arguments.emitAllTokens;
    decode.startFrame = arguments.startFrame;
    decode.resumeFromTimeJump = arguments.resumeFromTimeJump;
    // Language and vocabulary reach the decoder just for the v3 family. For other versions a
    // language hint is logged and ignored, and decoding goes on.
    if (isV3Family(version)) {
        decode.language = arguments.language;
        // This pointer leads into the snapshot, which the caller holds until decoding is finished.
        decode.vocabulary = &snapshot.vocabulary;
    } else if (arguments.language && version == AsrModelVersion::tdtJa) {
        m_logger.debug(
            "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
            "only; Japanese output is always kept.");
    } else if (arguments.language) {
        m_logger.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                       std::string(case_name(version)) + ".");
    }
    // The decoder is built anew for each window; what carries over to the next window is in
    // decoderState.
    TdtDecoderV3 decoder(std::move(config));
    TdtHypothesis hypothesis = TRY(decoder.decode(decode, models.decoder, models.joint, decoderState, stop));
    return WindowInference{std::move(hypothesis), E};
}

// Removes from the start of current what repeats the end of previous and returns the remaining
// tokens with the number removed. A doubled punctuation mark is dealt with first, then an exact
// overlap, and a fuzzy one is sought if no exact one is found.
std::pair<std::vector<std::int64_t>, std::size_t> AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, std::vector<std::int64_t> current, std::size_t maximumOverlap,
    const std::optional<std::vector<std::int64_t>>& previousFrames,
    std::optional<std::vector<std::int64_t>> currentFrames, std::int64_t frameTolerance,
    const std::optional<std::set<std::int64_t>>& punctuationTokenIds) const {
    std::size_t removed = 0;
    const std::set<std::int64_t> punctuation = punctuationTokenIds.value_or(default_punctuation());
    // If previous ends with 7883 and current begins with it, the second mark is dropped and
    // counted as one removed token.
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        punctuation.contains(current.front())) {
        current.erase(current.begin());
        // The frame list runs parallel to the tokens, so it must lose the same entry.
        if (currentFrames && !currentFrames->empty()) currentFrames->erase(currentFrames->begin());
        removed = 1;
    }
    // Built after the punctuation step, so that the positions found below refer to the shortened
    // current.
    const auto previousTokens = makeTimedTokens(previous, previousFrames);
    const auto currentTokens = makeTimedTokens(current, currentFrames);
    if (const auto exact = findExactTokenOverlap(previousTokens, currentTokens, maximumOverlap, frameTolerance)) {
        m_logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(exact->length));
        current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(exact->length));
        // The total includes a punctuation mark dropped above: an overlap of 3 after a dropped
        // mark reports 4.
        return {std::move(current), removed + exact->length};
    }
    // A negative setting is raised to 0 before the cast, because as an unsigned number it would
    // become huge.
    const auto boundary = static_cast<std::size_t>(std::max(0, m_config.tdtConfig.boundarySearchFrames));
    if (const auto fuzzy = findFuzzyTokenOverlap(
            previousTokens, currentTokens, std::min<std::size_t>(previous.size(), 15), boundary, frameTolerance)) {
        m_logger.debug("Found duplicate sequence length=" + std::to_string(fuzzy->length) + " at currStart=" +
                       std::to_string(fuzzy->rightStartIndex) + " (boundarySearch=" + std::to_string(boundary) + ")");
        // A fuzzy match may start later in current, and the tokens before it are removed as well:
        // start 2 and length 3 remove 5 tokens.
        const std::size_t cut = fuzzy->rightStartIndex + fuzzy->length;
        current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(cut));
        return {std::move(current), removed + cut};
    }
    return {std::move(current), removed};
}

bool AsrManager::isConfidentHypothesis(const TdtHypothesis& hypothesis) {
    // A single token is not enough evidence for a recovery, and an empty confidence list would
    // make the average divide by zero.
    if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float confidence : hypothesis.tokenConfidences) sum += confidence;
    // The mean decides, not the weakest token: 0.9 and 0.6 average 0.75 and pass, 0.9 and 0.4
    // average 0.65 and fail.
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

bool AsrManager::hasAudibleSignal(const std::vector<float>& samples, std::int64_t length) {
    const std::int64_t k = std::min(static_cast<std::int64_t>(samples.size()), length);
    // Less than 32000 samples, 2 s at 16 kHz, is never treated as audible, however loud it is.
    // This also keeps the division below away from zero.
    if (k < 32000) return false;
    double sum = 0;
    for (std::int64_t i = 0; i < k; ++i) {
        const float sample = samples[static_cast<std::size_t>(i)];
        sum += static_cast<double>(sample * sample);
    }
    // The root mean square over the valid part is compared, so one short click in a long silence
    // need not pass. A constant level of 0.005 passes and 0.002 does not.
    return std::sqrt(sum / static_cast<double>(k)) >= static_cast<double>(0.003f);
}

// Names the policy for the log, joining its parts in a fixed order, for example
// "encoderFull+trimmedTail". A policy without parts is "actual".
std::string AsrManager::variantLabel(LengthPolicy policy) {
    if (policy.rawValue == 0) return "actual";
    std::string label;
    const auto add = [&](unsigned member, const char* name) {
        if (!policy.contains(member)) return;
        label += (label.empty() ? "" : "+") + std::string(name);
    };
    add(LengthPolicy::encoderFull, "encoderFull");
    add(LengthPolicy::preprocessorFull, "preprocessorFull");
    add(LengthPolicy::trimmedTail, "trimmedTail");
    return label;
}

std::int64_t AsrManager::padToFrameMultiple(std::vector<float>& samples, bool enabled) {
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    if (!enabled) return n;
    const std::int64_t c = frames_of(n);
    // The same rounding as in transcribe: 188 frames would be 240640 samples, more than the
    // window, so 187 is the highest count padded to. 20000 samples grow to 20480, while 239500 are
    // left alone.
    if (n < c * kFrameSamples && c < 188) {
        samples.resize(static_cast<std::size_t>(c * kFrameSamples), 0.0f);
        return c * kFrameSamples;
    }
    return n;
}

AsrResult<FeatureProvider> AsrManager::makePreprocessorInput(const std::vector<float>& samples,
                                                             std::int64_t validLength, bool useFullLength) {
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    // The array is borrowed from the shared cache; runWindow gives it back through
    // ReturnToArrayCache when the window ends.
    auto cached = MLArrayCache::shared().getArray({1, n}, DataType::float32);
    if (!cached) return std::unexpected(ASRError::processingFailed(cached.error().errorDescription()));
    const MultiArray signal = std::move(cached).value();
    // The copy fills all n elements, so nothing from an earlier use of the array remains.
    std::memcpy(signal.data(), samples.data(), samples.size() * sizeof(float));
    const MultiArray length = MultiArray::make({1}, DataType::int32);
    // With useFullLength the padding is declared valid too, so the preprocessor is told n instead
    // of the real length.
    length.set_value(0, static_cast<double>(useFullLength ? n : validLength));
    FeatureProvider provider;
    provider.set("audio_signal", signal);
    provider.set("audio_length", length);
    return provider;
}

AsrResult<FeatureProvider> AsrManager::makeEncoderInput(const model_runtime::Model& encoder,
                                                        const FeatureProvider& preprocessorOutput,
                                                        const FeatureProvider& preprocessorInput) {
    const auto& inputs = encoder.description().function.inputs;
    // If the preprocessor's output covers each declared input, it is passed on whole, including
    // entries the encoder does not ask for.
    if (std::ranges::all_of(inputs, [&](const auto& input) { return preprocessorOutput.find(input.name) != nullptr; }))
        return preprocessorOutput;
    FeatureProvider provider;
    for (const auto& input : inputs) {
        // The preprocessor's output takes precedence over its input when both have an entry of the
        // same name.
        if (const MultiArray* found = preprocessorOutput.find(input.name)) {
            provider.set(input.name, *found);
        } else if (const MultiArray* fallback = preprocessorInput.find(input.name)) {
            provider.set(input.name, *fallback);
        } else {
            // The error lists the names from both sources, which shows at once whether an input is
            // absent or named differently.
            const auto joined = [](const FeatureProvider& features) {
                std::string text;
                for (const std::string& name : features.names()) text += (text.empty() ? "" : ", ") + name;
                return text;
            };
            return std::unexpected(ASRError::processingFailed("Missing required encoder input: " + input.name +
                                                              ". Available inputs: " + joined(preprocessorOutput) +
                                                              ", fallback inputs: " + joined(preprocessorInput)));
        }
    }
    return provider;
}

AsrResult<FeatureProvider> AsrManager::sliceMel(FeatureProvider provider, std::int64_t frames) {
    const MultiArray* mel = provider.find("mel");
    // Without a three-dimensional mel, or with one that already has the wanted frame count, there
    // is nothing to cut and the provider is returned unchanged.
    if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return provider;
    const auto& shape = mel->shape();
    // The copy below handles a single batch of 32-bit floats and can only shorten, so anything
    // else is refused with an error.
    if (shape[0] != 1 || shape[2] < frames || mel->data_type() != DataType::float32) {
        std::string text = "[";
        for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
        const int raw = mel->data_type() == DataType::float16   ? 65552
                        : mel->data_type() == DataType::float64 ? 65600
                        : mel->data_type() == DataType::int32   ? 131104
                                                                : 65568;
        return std::unexpected(ASRError::processingFailed("Cannot slice mel " + text + "] of type " +
                                                          std::to_string(raw) + " to " + std::to_string(frames) +
                                                          " frames"));
    }
    const std::int64_t bins = shape[1];
    const MultiArray sliced = MultiArray::make({1, bins, frames}, DataType::float32);
    const float* source = static_cast<const float*>(mel->data());
    float* destination = static_cast<float*>(sliced.data());
    // Copies the first frames of each bin using the source's strides, because its rows need not be
    // packed. The destination is packed: with 500 frames, bin 2 starts at element 1000.
    for (std::int64_t b = 0; b < bins; ++b)
        strided_copy(frames, source + b * mel->strides()[1], mel->strides()[2], destination + b * frames, 1);
    // Set after the copying, because mel points at the entry being replaced. The mel_length entry
    // can stay, as runWindow picked a rung at least that long.
    provider.set("mel", sliced);
    return provider;
}

FeatureProvider AsrManager::markFullMelLength(FeatureProvider provider) {
    const MultiArray* mel = provider.find("mel");
    const MultiArray* length = provider.find("mel_length");
    // If either entry is missing, the provider stays as it is and encoderFull has no effect.
    if (!mel || mel->shape().size() != 3 || !length) return provider;
    // A new array is filled instead of the existing one, so the preprocessor's own length value is
    // not changed. A mel of 1500 frames gives a length of 1500.
    const MultiArray full = MultiArray::make(length->shape(), length->data_type());
    full.set_value(0, static_cast<double>(mel->shape()[2]));
    provider.set("mel_length", full);
    return provider;
}

}  // namespace tessary::brenvale
