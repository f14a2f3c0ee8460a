/*
 * Turns 16 kHz audio into text by running four models in order: preprocessor, encoder, decoder and
 * projection. Audio of up to 15 s takes one window; longer audio is cut into overlapping windows
 * whose tokens are merged, or, when speech segments are given, into groups cut at pauses whose
 * texts are joined. The public calls end in one of two overloads that take the mutex, so file
 * reading and voice activity detection happen before locking. The prompt is fixed at load, and a
 * failing stage ends the call with its error.
 */
#include "Brenvale/offline/canary_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/offline/cohere_config.hpp"
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/offline_text.hpp"
#include "base/try.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// 240,000 - 48,000 = 192,000 samples: windows start 12 s apart and neighbours share 3 s, which
// gives mergeTokens the repeated words it matches on.
constexpr std::int64_t kWindowHop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;

const AppLogger& canaryLogger() {
    static const AppLogger logger("CanaryManager");
    return logger;
}

// Puts a model run's failure into the engine's own error type, so that each stage can pass it on
// with TRY.
AsrResult<model_runtime::FeatureProvider> predict(const model_runtime::Model& model,
                                                  const model_runtime::FeatureProvider& inputs) {
    return from_model(model.predict(inputs));
}

// An empty array counts as 0; as the encoder's frame count that still leaves one frame open in the
// mask.
std::int64_t firstInteger(const MultiArray& array) {
    return array.count() > 0 ? static_cast<std::int64_t>(elementAt(array, 0)) : 0;
}

// The decoder's token buffer length: the last dimension "input_ids" declares (its largest allowed size when
// that dimension is flexible), else `maxDecoderSteps`.
std::int64_t decoderLength(const model_runtime::Model& decoder) {
    for (const auto& input : decoder.description().function.inputs) {
        // An "input_ids" without dimensions is passed over like any other input, so the search
        // ends at the fallback.
        if (input.name != "input_ids" || input.shape.empty()) continue;
        const std::int64_t declared = input.shape.back();
        if (declared > 0) return declared;
        const std::int64_t allowed =
            CohereLoading::dimensionSize(input, static_cast<std::int64_t>(input.shape.size()) - 1);
        return allowed > 0 ? allowed : CanaryConfig::maxDecoderSteps;
    }
    return CanaryConfig::maxDecoderSteps;
}

// Removes every special token "<|…|>".
std::string withoutSpecialTokens(const std::string& text) {
    // When ICU fails to compile or to replace, the text comes back unchanged: the marks stay, but
    // no words are lost.
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the input in place: it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    // `[^|]*` cannot run past a bar, so "<|a|>hi<|b|>" becomes "hi"; a greedy `.*` would swallow
    // the word between the two marks.
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8("<\\|[^|]*\\|>"), input, 0, status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString replaced = matcher.replaceAll(icu::UnicodeString(), status);
    std::string out;
    replaced.toUTF8String(out);
    return U_FAILURE(status) ? text : out;
}

}  // namespace

AsrResult<std::unique_ptr<CanaryManager>> CanaryManager::load(CanaryPrecision precision,
                                                              const ProgressHandler& progressHandler,
                                                              std::stop_token stop) {
    auto models = TRY(CanaryModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
    // The constant prompt is the one makePrompt would give for English to English with `pnc` on,
    // so this path has no language pair to check.
    return std::make_unique<CanaryManager>(std::move(models),
                                           std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                     CanaryConfig::promptEnTranscribePnc.end()));
}

AsrResult<std::unique_ptr<CanaryManager>> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source,
                                                              CanaryLanguage target, bool pnc,
                                                              const ProgressHandler& progressHandler,
                                                              std::stop_token stop) {
    // Loading comes first, so a load error is reported before a refused language pair.
    auto models = TRY(CanaryModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
    auto prompt = TRY(CanaryConfig::makePrompt(source, target, pnc));
    return std::make_unique<CanaryManager>(std::move(models), std::move(prompt));
}

AsrResult<std::string> CanaryManager::transcribe(std::span<const float> audio) {
    // Held until the text is ready, so calls on one manager run one after another. The file
    // overload does not lock, since it ends by calling this one.
    std::scoped_lock lock(m_mutex);
    return transcribeLocked(audio);
}

AsrResult<std::string> CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    // Window sizes and segment times are counted at this rate, so the file is brought to it before
    // anything else.
    const AudioConverter converter(CanaryConfig::sampleRate);
    auto samples = converter.resampleAudioFile(audioURL);
    // Only the description of the converter's error survives; callers see `processingFailed` for
    // it.
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(std::span<const float>(*samples));
}

AsrResult<std::string> CanaryManager::transcribe(std::span<const float> audio,
                                                 const std::vector<VadSegment>& speechSegments) {
    std::scoped_lock lock(m_mutex);
    return transcribeSegmentsLocked(audio, speechSegments);
}

AsrResult<std::string> CanaryManager::transcribe(const std::vector<float>& audio, VadManager& vad,
                                                 const VadSegmentationConfig& segmentation) {
    // Runs before the manager's mutex is taken, so detection does not hold up another
    // transcription; the mutex does not protect `vad` either.
    auto results = vad.process(audio);
    if (!results) return std::unexpected(ASRError::processingFailed(results.error().errorDescription()));
    const auto segments = vad.segmentSpeech(*results, static_cast<std::int64_t>(audio.size()), segmentation);
    if (!segments) return std::unexpected(ASRError::processingFailed(segments.error().errorDescription()));
    return transcribe(std::span<const float>(audio), *segments);
}

AsrResult<std::string> CanaryManager::transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                                                 const VadSegmentationConfig& segmentation) {
    const AudioConverter converter(CanaryConfig::sampleRate);
    auto samples = converter.resampleAudioFile(audioURL);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(*samples, vad, segmentation);
}

AsrResult<std::string> CanaryManager::transcribeLocked(std::span<const float> audio) {
    // Checked before any model runs, because one NaN or infinity could spread through all later
    // results.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<std::int32_t> tokens;
    // Exactly 240,000 samples still take one window; 240,001 take two, starting at 0 and 192,000.
    if (n > CanaryConfig::maxSamples) {
        // The size test guards the two reads. Equal language slots mean transcription: 64, 64
        // stays quiet, while 64, 78 (English to German) warns and then goes on all the same.
        if (m_prompt.size() > 5 && m_prompt[4] != m_prompt[5])
            canaryLogger().warning("Translating " + std::to_string(n) +
                                   " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation "
                                   "output. Use transcribe(audio:vad:) to split at pauses.");
        tokens = TRY(transcribeChunked(audio));
    } else {
        tokens = TRY(transcribeWindow(audio));
    }
    return tokensToText(tokens);
}

AsrResult<std::string> CanaryManager::transcribeSegmentsLocked(std::span<const float> audio,
                                                               const std::vector<VadSegment>& speechSegments) {
    // The whole recording is checked, so a bad sample outside every segment fails the call too.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const VadSegment& segment : speechSegments) {
        const double start = segment.startTime * CanaryConfig::sampleRate;
        const double end = segment.endTime * CanaryConfig::sampleRate;
        // Times that name no sample range are left out.
        constexpr double limit = 9.0e18;
        // Converting a double beyond the 64-bit range is undefined; the limit lies just below
        // 2^63, about 9.22e18, and the finite test catches NaN, which would pass the comparisons.
        if (!std::isfinite(start) || !std::isfinite(end) || std::fabs(start) > limit || std::fabs(end) > limit)
            continue;
        // Only the start is raised to 0. A segment from -0.5 s to 0.5 s becomes 0 to 8,000, while
        // one that ends before 0 keeps a negative end and is dropped below.
        const std::int64_t first = std::clamp<std::int64_t>(static_cast<std::int64_t>(start), 0, n);
        const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(end), n);
        // Also drops reversed segments and those wholly past the audio, where both ends become
        // `n`.
        if (first < last) ranges.emplace_back(first, last);
    }
    // Grouping needs time order; ranges already in order keep it.
    std::ranges::stable_sort(ranges, {}, &std::pair<std::int64_t, std::int64_t>::first);
    std::string joined;
    for (const auto& [start, end] : groupSpeechRanges(ranges, CanaryConfig::maxSamples)) {
        const auto samples = audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        // Only a single range longer than the window yields such a group, since grouping never
        // joins ranges beyond that size. Groups share no audio, so their tokens need no merging.
        const auto tokens =
            end - start > CanaryConfig::maxSamples ? TRY(transcribeChunked(samples)) : TRY(transcribeWindow(samples));
        // Trimming each group and skipping empty ones keeps exactly one space between texts, with
        // none at either end.
        const std::string text = trimWhitespaceAndNewlines(tokensToText(tokens));
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

// Ranges must come sorted by start. A group grows while the span from its start to the new end,
// pauses included, fits `maxSamples`. With 240,000, the ranges 0–100,000, 110,000–230,000 and
// 250,000–300,000 give the groups 0–230,000 and 250,000–300,000.
std::vector<std::pair<std::int64_t, std::int64_t>> CanaryManager::groupSpeechRanges(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t maxSamples) {
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;
    std::optional<std::pair<std::int64_t, std::int64_t>> open;
    for (const auto& [start, end] : ranges) {
        if (end - start <= 0) continue;
        if (!open) {
            open = std::pair{start, end};
        } else if (end - open->first <= maxSamples) {
            open->second = end;
        } else {
            // The next group begins at its own range's start, so the pause between the two reaches
            // no model.
            groups.push_back(*open);
            open = std::pair{start, end};
        }
    }
    // The last group is still open when the loop ends; without this it would be lost.
    if (open) groups.push_back(*open);
    return groups;
}

AsrResult<std::vector<std::int32_t>> CanaryManager::transcribeChunked(std::span<const float> samples) const {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n <= CanaryConfig::maxSamples) return transcribeWindow(samples);
    std::vector<std::int32_t> accumulated;
    // For 400,000 samples the windows are 0–240,000 and 192,000–400,000. A further window starts
    // only if audio remains past the current end, so it holds more than the 48,000 shared samples
    // and is never empty.
    for (std::int64_t start = 0;; start += kWindowHop) {
        const std::int64_t end = std::min(n, start + CanaryConfig::maxSamples);
        const auto tokens = TRY(
            transcribeWindow(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
        // The last 32 tokens so far are compared with the first 32 of the new window, and a run of
        // at least four counts as the same speech.
        accumulated = mergeTokens(accumulated, tokens, 32, 4);
        if (end == n) break;
    }
    return accumulated;
}

AsrResult<std::vector<std::int32_t>> CanaryManager::transcribeWindow(std::span<const float> samples) const {
    auto m = static_cast<std::int64_t>(samples.size());
    // The callers in this class already keep to the window, so this cut is a last guard for the
    // fixed-size buffer below.
    if (m > CanaryConfig::maxSamples) {
        canaryLogger().warning("Audio " + std::to_string(m) + " samples > 15 s window; truncating to " +
                               std::to_string(CanaryConfig::maxSamples));
        m = CanaryConfig::maxSamples;
    }
    MultiArray signal = MultiArray::make({1, CanaryConfig::maxSamples}, DataType::float32);
    // The model input has a fixed size, so shorter audio fills only its front and `audio_length`
    // tells how much counts. Empty audio has nothing to copy, and its pointer may be null.
    if (m > 0) std::memcpy(signal.data(), samples.data(), static_cast<std::size_t>(m) * sizeof(float));
    MultiArray length = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(length.data())[0] = static_cast<std::int32_t>(m);
    model_runtime::FeatureProvider preprocessorInputs;
    preprocessorInputs.set("audio_signal", std::move(signal));
    preprocessorInputs.set("audio_length", std::move(length));
    const auto processed = TRY(predict(m_models.preprocessor, preprocessorInputs));
    const MultiArray* features = processed.find("processed");
    const MultiArray* featureLength = processed.find("processed_length");
    // Both pointers refer into `processed`, which must therefore stay alive until the encoder
    // inputs are set.
    if (features == nullptr || featureLength == nullptr)
        return std::unexpected(ASRError::processingFailed("Canary preprocessor produced no `processed`"));

    MultiArray encoderLength = MultiArray::make({1}, DataType::int32);
    // Rebuilt as int32, whatever number type the preprocessor answered with.
    static_cast<std::int32_t*>(encoderLength.data())[0] = static_cast<std::int32_t>(firstInteger(*featureLength));
    model_runtime::FeatureProvider encoderInputs;
    encoderInputs.set("features", *features);
    encoderInputs.set("features_length", std::move(encoderLength));
    const auto encoded = TRY(predict(m_models.encoder, encoderInputs));
    const MultiArray* encoder = encoded.find("encoder");
    // Three dimensions are required because strides 1 and 2 are read below.
    if (encoder == nullptr || encoder->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("Canary encoder produced no `encoder`"));
    const MultiArray* encoderFrames = encoded.find("encoder_length");
    // Without an `encoder_length` output all 188 frames count as valid.
    const std::int64_t frames = encoderFrames != nullptr ? firstInteger(*encoderFrames) : CanaryConfig::encoderFrames;

    // The encoder's [1, 1024, 188] layout transposed into the decoder's [1, 188, 1024].
    const std::int64_t width = CanaryConfig::encoderHidden;
    const std::int64_t steps = CanaryConfig::encoderFrames;
    MultiArray embeddings = MultiArray::make({1, steps, width}, DataType::float32);
    auto* rows = static_cast<float*>(embeddings.data());
    // Strides rather than sizes locate the values, since the runtime's rows may be padded.
    const std::int64_t s1 = encoder->strides()[1];
    const std::int64_t s2 = encoder->strides()[2];
    // The raw pointer may be read only when the values really are float32; other types, such as
    // half floats, go through elementAt, which converts each one.
    const bool direct = encoder->data_type() == DataType::float32;
    const auto* source = static_cast<const float*>(encoder->data());
    for (std::int64_t t = 0; t < steps; ++t)
        for (std::int64_t d = 0; d < width; ++d)
            rows[t * width + d] = direct ? source[t * s2 + d * s1] : elementAt(*encoder, t * s2 + d * s1);
    MultiArray mask = MultiArray::make({1, steps}, DataType::float32);
    // Kept within 1 to 188: a count of 0 still leaves the decoder one frame to attend to, and a
    // larger count cannot write past the mask.
    const std::int64_t valid = std::min<std::int64_t>(steps, std::max<std::int64_t>(1, frames));
    std::fill_n(static_cast<float*>(mask.data()), valid, 1.0f);
    return decodeGreedy(embeddings, mask);
}

// Each round runs the decoder over the whole token buffer, projects the state of the last filled
// position and appends the best-scoring token. With the ten-token prompt and a length of 128, the
// first round reads position 9 and fills position 10, so at most 118 tokens come out.
AsrResult<std::vector<std::int32_t>> CanaryManager::decodeGreedy(const MultiArray& embeddings,
                                                                 const MultiArray& mask) const {
    const std::int64_t length = decoderLength(m_models.decoder);
    MultiArray ids = MultiArray::make({1, length}, DataType::int32);
    MultiArray decoderMask = MultiArray::make({1, length}, DataType::float32);
    auto* idValues = static_cast<std::int32_t*>(ids.data());
    auto* maskValues = static_cast<float*>(decoderMask.data());
    const auto promptCount = static_cast<std::int64_t>(m_prompt.size());
    // Limits the copy to the buffer when the prompt is longer than it.
    std::int64_t p = std::min(length, promptCount);
    for (std::int64_t i = 0; i < p; ++i) {
        idValues[i] = m_prompt[static_cast<std::size_t>(i)];
        maskValues[i] = 1.0f;
    }
    std::vector<std::int32_t> generated;
    // Without a filled position there is no state to read the first token from.
    if (promptCount >= length || p == 0) return generated;
    MultiArray hidden = MultiArray::make({1, CanaryConfig::encoderHidden}, DataType::float32);
    auto* hiddenValues = static_cast<float*>(hidden.data());
    // A full buffer also ends decoding, and the tokens found so far are returned as a normal
    // result.
    while (p < length) {
        model_runtime::FeatureProvider inputs;
        inputs.set("input_ids", ids);
        inputs.set("decoder_mask", decoderMask);
        inputs.set("encoder_embeddings", embeddings);
        inputs.set("encoder_mask", mask);
        const auto decoded = TRY(predict(m_models.decoder, inputs));
        const MultiArray* states = decoded.find("decoder");
        if (states == nullptr || states->shape().size() < 3)
            return std::unexpected(ASRError::processingFailed("Canary decoder produced no `decoder`"));
        const std::int64_t u = states->strides()[1];
        const std::int64_t w = states->strides()[2];
        // Position p - 1 is the last filled one, and its state predicts the token for position p.
        for (std::int64_t j = 0; j < CanaryConfig::encoderHidden; ++j)
            hiddenValues[j] = elementAt(*states, (p - 1) * u + j * w);
        model_runtime::FeatureProvider projectionInputs;
        projectionInputs.set("hidden", hidden);
        const auto projected = TRY(predict(m_models.projection, projectionInputs));
        const MultiArray* logits = projected.find("logits");
        if (logits == nullptr)
            return std::unexpected(ASRError::processingFailed("Canary projection produced no `logits`"));
        // The index of the largest logit is itself the token id.
        const auto token = static_cast<std::int32_t>(argmaxIndex(readFloats(*logits)));
        // The end token is neither returned nor written to the buffer.
        if (token == CanaryConfig::eosId) break;
        generated.push_back(token);
        // Token and mask are set at `p` before it advances, so the next round sees both and reads
        // the state of this token.
        idValues[p] = token;
        maskValues[p] = 1.0f;
        ++p;
    }
    return generated;
}

// Finds the longest run of equal consecutive tokens between the end of `a` and the start of `b`,
// then appends what follows it in `b`. With `minMatch` 4, 1 2 3 4 5 6 and 9 3 4 5 6 7 8 share 3 4
// 5 6, so the result is 1 2 3 4 5 6 7 8; the 9 ahead of the run is dropped.
std::vector<std::int32_t> CanaryManager::mergeTokens(const std::vector<std::int32_t>& a,
                                                     const std::vector<std::int32_t>& b, int maxOverlap, int minMatch) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const std::size_t xLength = std::min<std::size_t>(a.size(), static_cast<std::size_t>(maxOverlap));
    const std::size_t yLength = std::min<std::size_t>(b.size(), static_cast<std::size_t>(maxOverlap));
    const std::int32_t* x = a.data() + a.size() - xLength;
    const std::int32_t* y = b.data();
    // Two rows are enough: `previous[j]` is the length of the run ending one token earlier in both
    // lists. Index 0 is never written and stays 0, which starts each run at the edge.
    std::vector<std::size_t> previous(yLength + 1, 0);
    std::vector<std::size_t> current(yLength + 1, 0);
    std::size_t best = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i < xLength; ++i) {
        for (std::size_t j = 0; j < yLength; ++j) {
            current[j + 1] = x[i] == y[j] ? previous[j] + 1 : 0;
            // The strict comparison keeps the first of several equally long runs.
            if (current[j + 1] > best) {
                best = current[j + 1];
                end = j + 1;
            }
        }
        // The old row is reused without clearing, because the inner loop overwrites every entry
        // from 1 on.
        std::swap(previous, current);
    }
    std::vector<std::int32_t> merged = a;
    // A shorter run may be chance, so everything is kept, at the price of possibly repeated words.
    if (best < static_cast<std::size_t>(minMatch)) {
        merged.insert(merged.end(), b.begin(), b.end());
        return merged;
    }
    // `y` starts at the front of `b`, so `end` is directly the index of the first token after the
    // run.
    merged.insert(merged.end(), b.begin() + static_cast<std::ptrdiff_t>(end), b.end());
    return merged;
}

std::string CanaryManager::tokensToText(const std::vector<std::int32_t>& tokens) const {
    std::string text;
    // Ids for which the tokenizer has no piece add nothing to the text.
    for (std::int32_t id : tokens)
        if (const auto piece = m_models.tokenizer.piece(id)) text += *piece;
    // The second trim is needed because removing a leading mark can bare a space: "<|a|> hello"
    // would otherwise keep it.
    return trimHorizontalSpace(withoutSpecialTokens(trimHorizontalSpace(replaceWordMarkers(text))));
}

}  // namespace tessary::brenvale
