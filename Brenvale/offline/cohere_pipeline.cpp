/*
 * Turns audio samples into token ids and text: log-mel features go into the encoder, its hidden
 * states go into each decoder step, and the ids picked step by step are turned into text at the
 * end. Short audio takes this path once, while longer audio is sliced into windows whose ids are
 * joined before the text is made. The stages depend on each other in that order, and the valid
 * frame count found after encoding decides what the decoder may attend to. The key and value
 * caches live outside the model, so each step's output arrays have to be handed to the next step
 * as inputs. The first error ends the call and is returned in place of a result, without partial
 * text.
 */
#include "Brenvale/offline/cohere_pipeline.hpp"

#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/offline_text.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// Added to attention scores, so a masked position all but vanishes after a softmax. Masks are made
// in the cache's element type, and this value also fits a 16-bit float, whose range ends at 65504.
constexpr double kMaskedValue = -10000.0;
// Finite, so a banned id still compares normally in the search for the largest logit.
constexpr float kBannedLogit = -1.0e9f;

// The local static is built on first use, once even when calls run side by side, and shared from
// then on.
const AppLogger& pipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

// Seconds on a monotonic clock: only differences between two calls mean anything, and a change of
// the system time does not disturb them.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Only element 0 is written, so the dimensions in `shape` must multiply to 1, as {1} and {1, 1}
// do.
MultiArray int32Scalar(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    static_cast<std::int32_t*>(array.data())[0] = static_cast<std::int32_t>(value);
    return array;
}

// A byte piece "<0xHH>": its byte value.
std::optional<unsigned char> bytePiece(std::string_view piece) {
    // Exactly two hex digits fit between the prefix and the closing bracket, so a longer or
    // shorter piece is ordinary text to the caller.
    if (piece.size() != 6 || !piece.starts_with("<0x") || piece[5] != '>') return std::nullopt;
    int value = 0;
    // Each digit shifts the former one up by four bits, in either letter case: for "<0xE4>", 14
    // and then 14 × 16 + 4 = 228.
    for (char c : piece.substr(3, 2)) {
        value *= 16;
        if (c >= '0' && c <= '9')
            value += c - '0';
        else if (c >= 'a' && c <= 'f')
            value += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value += c - 'A' + 10;
        else
            return std::nullopt;
    }
    // Two hex digits give at most 255, so the cast loses nothing.
    return static_cast<unsigned char>(value);
}

// Called once for each capped window, so long audio may log it several times.
void logCapped(std::int64_t budget, std::int64_t cacheLength) {
    pipelineLogger().warning("Window hit the " + std::to_string(budget) + "-token decode cap without EOS (" +
                             std::to_string(cacheLength) + "-slot cache); trailing speech in this window was dropped.");
}

}  // namespace

// The band check protects runEncoder, which copies numMelBins full rows out of the features in one
// block and would read past the end with fewer. With more bands, only the first numMelBins rows
// reach the encoder. A null front end is refused too and reported as 0 bands.
CohereResult<CoherePipeline> CoherePipeline::create(std::shared_ptr<const CohereMelSpectrogram> mel) {
    if (!mel || mel->config().nMels < CohereAsrConfig::numMelBins)
        return std::unexpected(
            CohereAsrError::make(CohereAsrError::Kind::invalidInput,
                                 "The mel front end yields " + std::to_string(mel ? mel->config().nMels : 0) +
                                     " bands; the encoder takes " + std::to_string(CohereAsrConfig::numMelBins)));
    return CoherePipeline(std::move(mel));
}

std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    const std::int64_t product = featureLength * encoderFrames;
    const auto scaled =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(product) / static_cast<double>(melFrames)));
    return std::max<std::int64_t>(1, std::min(encoderSeqLen, scaled));
}

std::int64_t CoherePipeline::tokenBudget(std::optional<std::int64_t> maxNewTokens, std::int64_t cacheLength) {
    const auto promptLength =
        static_cast<std::int64_t>(CohereAsrConfig::promptSequence(CohereAsrConfig::Language::english).size());
    // The + 1 is there because feeding the last prompt id already yields the first new id, and the
    // last new id is never fed back, so it needs no slot. A 10-id prompt with a 108-slot cache
    // leaves 99 ids. A cache too short for the prompt gives 0, not a negative count.
    const std::int64_t capacity = std::max<std::int64_t>(0, cacheLength - promptLength + 1);
    // No limit given means all that the cache can hold; a negative limit counts as 0.
    if (!maxNewTokens) return capacity;
    if (*maxNewTokens < 0) return 0;
    return std::min(capacity, *maxNewTokens);
}

// Lowers, for a penalty above 1, the logit of each id in `history`, in place. The factor is
// applied once per distinct id, however often it occurred.
void CoherePipeline::applyRepetitionPenalty(std::span<float> logits, std::span<const std::int64_t> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // The set removes duplicates; without it an id seen three times would be penalised three times
    // over.
    const std::set<std::int64_t> seen(history.begin(), history.end());
    for (std::int64_t id : seen) {
        if (id < 0 || id >= static_cast<std::int64_t>(logits.size())) continue;
        float& value = logits[static_cast<std::size_t>(id)];
        // The sign decides the operation so that a penalty above 1 lowers both kinds: with 1.25,
        // 2.0 becomes 1.6 and -2.0 becomes -2.5. Dividing a negative logit would raise it instead.
        value = value >= 0 ? value / penalty : value * penalty;
    }
}

// Bans each id that would complete an n-gram of `size` ids already present in `history`. A size
// below 1 turns the ban off, and a history shorter than size - 1 ids has no key to look up.
void CoherePipeline::applyNoRepeatNgram(std::span<float> logits, std::span<const std::int64_t> history, int size) {
    const auto count = static_cast<std::int64_t>(history.size());
    if (size < 1 || count < size - 1) return;
    const auto ban = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(logits.size()))
            logits[static_cast<std::size_t>(id)] = kBannedLogit;
    };
    // A single id has no preceding key, so each id seen so far is banned outright.
    if (size == 1) {
        for (std::int64_t id : history) ban(id);
        return;
    }
    // The key is the last size - 1 ids. For size 3 and history 5 6 7 5 6 it is 5 6, found again at
    // index 0, so the 7 that followed it there is banned.
    const auto key = history.subspan(static_cast<std::size_t>(count - (size - 1)));
    // The bound keeps i + size - 1 inside the history and leaves out the key's own place at the
    // end, which no id follows yet.
    for (std::int64_t i = 0; i + size <= count; ++i)
        if (std::equal(key.begin(), key.end(), history.begin() + i))
            ban(history[static_cast<std::size_t>(i + size - 1)]);
}

std::string CoherePipeline::detokenize(std::span<const std::int64_t> ids,
                                       const std::map<std::int64_t, std::string>& vocabulary) {
    if (ids.empty()) return "";
    std::string text;
    std::string bytes;
    // Byte pieces are collected and decoded as one run, because a character outside ASCII takes
    // several of them: C3 and A9 mean "é" only together. Repairing them one at a time would break
    // such characters.
    const auto flush = [&] {
        if (bytes.empty()) return;
        text += utf8::repaired(bytes);
        bytes.clear();
    };
    for (std::int64_t id : ids) {
        // Ids up to the start token are left out by number, and pieces beginning with "<|" by
        // their text. An id unknown to the vocabulary is dropped silently. None of these flush the
        // pending bytes, so a run continues across them.
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = bytePiece(found->second)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        // Pending bytes come before this piece and have to be written first to keep the order.
        flush();
        text += found->second;
    }
    // Text may end in byte pieces, with no ordinary piece after them to trigger the flush.
    flush();
    return trimHorizontalSpace(replaceWordMarkers(text));
}

// Only masked positions are written; the open ones rely on a new array being zero. For 438
// positions and 126 valid frames, 126 to 437 are masked. A valid count outside the range is
// clamped, so too large a one masks nothing.
MultiArray CoherePipeline::makeCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t validFrames, DataType type) {
    MultiArray mask = MultiArray::make({1, 1, 1, encoderSeqLen}, type);
    for (std::int64_t i = std::max<std::int64_t>(0, std::min(encoderSeqLen, validFrames)); i < encoderSeqLen; ++i)
        mask.set_value(i, kMaskedValue);
    return mask;
}

// A static mask has one entry per cache slot and masks those after `step`: at step 2 of 6 slots, 0
// to 2 stay open and 3 to 5 are masked. Otherwise the mask grows by one entry per step and has
// nothing to mask.
MultiArray CoherePipeline::makeSelfAttentionMask(std::int64_t step, std::int64_t cacheLength, bool staticMask,
                                                 DataType type) {
    if (!staticMask) return MultiArray::make({1, 1, 1, step + 1}, type);
    MultiArray mask = MultiArray::make({1, 1, 1, cacheLength}, type);
    for (std::int64_t i = step + 1; i < cacheLength; ++i) mask.set_value(i, kMaskedValue);
    return mask;
}

// Leaves `scratch.mel` moved from. A caller that wants the memory reused must move the returned
// rows back into `scratch` before the next call, as transcribeLong does.
CohereResult<CohereMelSpectrogram::Fixed> CoherePipeline::features(std::span<const float> audio,
                                                                   CohereMelSpectrogram::Output& scratch) const {
    m_mel->compute(audio, scratch);
    return CohereMelSpectrogram::padOrTruncate(std::move(scratch.mel), scratch.validFrames, windowFrames);
}

CohereResult<CoherePipeline::EncoderOutput> CoherePipeline::runEncoder(const CohereMelSpectrogram::Rows& mel,
                                                                       std::int64_t featureLength,
                                                                       const model_runtime::Model& encoder) {
    // `mel` must hold at least this many rows of exactly windowFrames values; create ensures the
    // first and padOrTruncate the second.
    const std::int64_t bands = CohereAsrConfig::numMelBins;
    MultiArray input = MultiArray::make({1, bands, windowFrames}, DataType::float32);
    auto* values = static_cast<float*>(input.data());
    // The rows are windowFrames long and follow each other, as the input's bands do.
    std::memcpy(values, mel.data(), static_cast<std::size_t>(bands * windowFrames) * sizeof(float));
    model_runtime::FeatureProvider inputs;
    inputs.set("input_features", std::move(input));
    inputs.set("feature_length", int32Scalar({1}, featureLength));
    auto outputs = encoder.predict(inputs);
    if (!outputs) return std::unexpected(CohereAsrError::fromModel(outputs.error()));
    // `hidden` points into `outputs`, which ends with this call, so the result below holds a
    // MultiArray of its own.
    const MultiArray* hidden = outputs->find("hidden_states");
    if (hidden == nullptr || hidden->shape().size() < 2)
        return std::unexpected(
            CohereAsrError::make(CohereAsrError::Kind::encodingFailed, "Encoder output missing 'hidden_states'"));
    // The second dimension is the encoder's time axis; its actual length caps the valid frame
    // count.
    const std::int64_t sequence = hidden->shape()[1];
    return EncoderOutput{*hidden, encoderValidFrames(featureLength, sequence, windowFrames, encoderWindowFrames)};
}

// Greedy decoding with one id per model call. The prompt goes in first, id by id, to fill the
// caches, and then each chosen id is the next input. It ends at the end token, or at the step
// limit with `capped` set.
CohereResult<CoherePipeline::DecoderOutput> CoherePipeline::runDecoder(const EncoderOutput& encoded,
                                                                       std::int64_t budget, int noRepeatNgram,
                                                                       const CohereLoadedModels& models,
                                                                       CohereAsrConfig::Language language,
                                                                       float repetitionPenalty) {
    using namespace CohereAsrConfig;
    const std::int64_t cacheLength = models.cacheLength;
    const DataType type = models.cacheDataType;
    // One key and one value array per layer, created for this call alone, so parallel calls share
    // no cache.
    std::vector<MultiArray> keys;
    std::vector<MultiArray> values;
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
        keys.push_back(MultiArray::make({1, numDecoderHeads, cacheLength, headDim}, type));
        values.push_back(MultiArray::make({1, numDecoderHeads, cacheLength, headDim}, type));
    }
    const auto prompt = promptSequence(language);
    const auto promptLength = static_cast<std::int64_t>(prompt.size());
    // Feeding the last prompt id gives the first new id, hence the - 1: a 10-id prompt and a
    // budget of 5 take 14 steps, with ids coming from steps 9 to 13. The lower bound of 1 matters
    // because the loop ends on equality with `steps`, which a value of 0 would never meet.
    const std::int64_t steps = std::max<std::int64_t>(1, std::min(cacheLength, promptLength + budget - 1));
    // Built once, since the valid encoder frames stay the same for the whole window; the
    // self-attention mask depends on the step and is made anew in the loop.
    const MultiArray crossMask = makeCrossAttentionMask(encoded.hiddenStates.shape()[1], encoded.validFrames, type);
    const bool staticMask = usesStaticSelfMask(models.decoderVariant);
    std::int64_t token = prompt[0];
    std::vector<std::int64_t> history;
    DecoderOutput output;
    for (std::int64_t s = 0;; ++s) {
        model_runtime::FeatureProvider inputs;
        inputs.set("input_id", int32Scalar({1, 1}, token));
        // The position is the step index, counted from the first prompt id.
        inputs.set("position_id", int32Scalar({1, 1}, s));
        inputs.set("encoder_hidden_states", encoded.hiddenStates);
        inputs.set("cross_attention_mask", crossMask);
        inputs.set("attention_mask", makeSelfAttentionMask(s, cacheLength, staticMask, type));
        for (int layer = 0; layer < numDecoderLayers; ++layer) {
            inputs.set("k_cache_" + std::to_string(layer), keys[static_cast<std::size_t>(layer)]);
            inputs.set("v_cache_" + std::to_string(layer), values[static_cast<std::size_t>(layer)]);
        }
        auto outputs = models.decoder.predict(inputs);
        if (!outputs) return std::unexpected(CohereAsrError::fromModel(outputs.error()));
        const MultiArray* logitsArray = outputs->find("logits");
        if (logitsArray == nullptr)
            return std::unexpected(
                CohereAsrError::make(CohereAsrError::Kind::decodingFailed, "Decoder output missing 'logits'"));
        // The penalties edit this vector in place, before the largest logit is looked up.
        std::vector<float> logits = readFloats(*logitsArray);
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        // The index of the largest logit is the id itself; on a tie the lowest id wins.
        const std::int64_t next = logits.empty() ? 0 : std::max_element(logits.begin(), logits.end()) - logits.begin();
        history.push_back(token);
        // Predictions made while earlier prompt ids go in are thrown away, as the next input is
        // already known. The end token is tested before the append, so it never appears in the
        // result.
        if (s >= promptLength - 1) {
            if (next == SpecialTokens::eosToken) return output;
            output.ids.push_back(next);
        }
        // Without this hand-over the next step would not see the keys and values of the ids fed
        // before. A missing array is an error even on the last step, because the step limit is
        // tested afterwards.
        for (int layer = 0; layer < numDecoderLayers; ++layer) {
            const MultiArray* key = outputs->find("k_cache_" + std::to_string(layer) + "_out");
            const MultiArray* value = outputs->find("v_cache_" + std::to_string(layer) + "_out");
            if (key == nullptr || value == nullptr)
                return std::unexpected(CohereAsrError::make(
                    CohereAsrError::Kind::decodingFailed, "Missing updated cache for layer " + std::to_string(layer)));
            // The returned arrays are the next step's caches as they are: handles on the same memory.
            keys[static_cast<std::size_t>(layer)] = *key;
            values[static_cast<std::size_t>(layer)] = *value;
        }
        // Reached only when this step did not return on the end token, so an end token on the very
        // last step does not count as capped.
        if (s + 1 == steps) {
            output.capped = true;
            return output;
        }
        token = s + 1 < promptLength ? prompt[static_cast<std::size_t>(s + 1)] : next;
    }
}

// Features are computed for all of `audio` and then cut to one window, so samples beyond it cost
// time but add no text.
CohereResult<CoherePipeline::TranscriptionResult> CoherePipeline::transcribe(
    std::span<const float> audio, const CohereLoadedModels& models, CohereAsrConfig::Language language,
    std::optional<std::int64_t> maxNewTokens, float repetitionPenalty, int noRepeatNgram) const {
    // Checked before any model runs, because one NaN would spread through the sums of the
    // spectrum.
    if (auto invalid = nonFiniteSampleError(audio))
        return std::unexpected(CohereAsrError::make(CohereAsrError::Kind::invalidInput, std::move(*invalid)));
    const double t0 = now();
    CohereMelSpectrogram::Output scratch;
    auto fixed = features(audio, scratch);
    if (!fixed) return std::unexpected(fixed.error());
    // Without a single valid frame the encoder would get nothing but padding, and the lower bound
    // in encoderValidFrames would still report one frame.
    if (fixed->featureLength < 1)
        return std::unexpected(
            CohereAsrError::make(CohereAsrError::Kind::invalidInput, "Audio too short to extract mel features"));
    const double t1 = now();
    auto encoded = runEncoder(fixed->mel, fixed->featureLength, models.encoder);
    if (!encoded) return std::unexpected(encoded.error());
    const double t2 = now();
    const double t3 = now();
    const std::int64_t budget = tokenBudget(maxNewTokens, models.cacheLength);
    auto decoded = runDecoder(*encoded, budget, noRepeatNgram, models, language, repetitionPenalty);
    if (!decoded) return std::unexpected(decoded.error());
    const double t4 = now();
    if (decoded->capped) logCapped(budget, models.cacheLength);
    TranscriptionResult result;
    // The text has to be made before the next line moves the ids away.
    result.text = detokenize(decoded->ids, models.vocabulary);
    result.tokenIds = std::move(decoded->ids);
    result.encoderSeconds = t2 - t1;
    result.decoderSeconds = t4 - t3;
    // Also covers feature extraction and detokenizing, so it exceeds the sum of encoder and
    // decoder time.
    result.totalSeconds = now() - t0;
    result.cappedWindows = decoded->capped ? 1 : 0;
    return result;
}

CohereResult<CoherePipeline::TranscriptionResult> CoherePipeline::transcribeLong(
    std::span<const float> audio, const CohereLoadedModels& models, CohereAsrConfig::Language language,
    std::optional<std::int64_t> maxNewTokens, float repetitionPenalty, int noRepeatNgram) const {
    if (auto invalid = nonFiniteSampleError(audio))
        return std::unexpected(CohereAsrError::make(CohereAsrError::Kind::invalidInput, std::move(*invalid)));
    const double t0 = now();
    const auto count = static_cast<std::int64_t>(audio.size());
    // Audio that fits one window needs no joining and takes the single-window path.
    if (count <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    // One block of features serves every window.
    CohereMelSpectrogram::Output scratch;
    // Window k starts at k × 480000 and spans up to 560000 samples, so neighbours share 5 s. For
    // 600000 samples there are two: 0 to 560000 and 480000 to 600000. Another window starts only
    // if the one before ended short of the audio, so even the last holds more than 5 s.
    for (std::int64_t k = 0;; ++k) {
        const std::int64_t start = k * hopSamples;
        const std::int64_t end = std::min(count, start + CohereAsrConfig::maxSamples);
        auto fixed =
            features(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), scratch);
        if (!fixed) return std::unexpected(fixed.error());
        const double encoderStart = now();
        auto encoded = runEncoder(fixed->mel, fixed->featureLength, models.encoder);
        // runEncoder has copied the features by now, so their block can go back for the next
        // window to reuse.
        scratch.mel = std::move(fixed->mel);
        if (!encoded) return std::unexpected(encoded.error());
        const double encoderSeconds = now() - encoderStart;
        const double decoderStart = now();
        const std::int64_t budget = tokenBudget(maxNewTokens, models.cacheLength);
        auto decoded = runDecoder(*encoded, budget, noRepeatNgram, models, language, repetitionPenalty);
        if (!decoded) return std::unexpected(decoded.error());
        const double decoderSeconds = now() - decoderStart;
        if (decoded->capped) logCapped(budget, models.cacheLength);
        char timings[96];
        std::snprintf(timings, sizeof timings, "encoder %.2fs, decoder %.2fs", encoderSeconds, decoderSeconds);
        // The times in the message are whole seconds, rounded down by integer division.
        pipelineLogger().debug(
            "Window " + std::to_string(k) + " [" + std::to_string(start / CohereAsrConfig::sampleRate) + "s, " +
            std::to_string(end / CohereAsrConfig::sampleRate) + "s): " + std::to_string(decoded->ids.size()) +
            " tokens, " + timings + (decoded->capped ? ", hit cap" : ""));
        // Neighbouring windows both transcribe their shared 5 s, so the ids are merged, not just
        // appended.
        result.tokenIds = mergeTokenWindows(std::move(result.tokenIds), decoded->ids, mergeMaxOverlap, mergeMinMatch);
        result.encoderSeconds += encoderSeconds;
        result.decoderSeconds += decoderSeconds;
        result.cappedWindows += decoded->capped ? 1 : 0;
        // This window reached the end of the audio; a further one would only repeat its tail.
        if (start + CohereAsrConfig::maxSamples >= count) break;
    }
    // Done once on the merged ids, so byte pieces of one character that meet at a window border
    // are still decoded together.
    result.text = detokenize(result.tokenIds, models.vocabulary);
    result.totalSeconds = now() - t0;
    return result;
}

// Joins two id lists at the longest run they share, searched only in the last `maxOverlap` ids of
// the first and the first `maxOverlap` of the second. For 1 2 3 4 5 6 9 and 8 3 4 5 6 7 the run is
// 3 4 5 6: the 9 after it and the 8 before it are dropped, giving 1 2 3 4 5 6 7.
std::vector<std::int64_t> CoherePipeline::mergeTokenWindows(std::vector<std::int64_t> accumulated,
                                                            std::span<const std::int64_t> window, int maxOverlap,
                                                            int minMatch) {
    if (accumulated.empty()) return {window.begin(), window.end()};
    if (window.empty()) return accumulated;
    const auto tailLength = std::min<std::size_t>(static_cast<std::size_t>(maxOverlap), accumulated.size());
    const auto headLength = std::min<std::size_t>(static_cast<std::size_t>(maxOverlap), window.size());
    const std::span<const std::int64_t> tail(accumulated.data() + accumulated.size() - tailLength, tailLength);
    const auto head = window.first(headLength);
    // Two rows of the run-length table are enough, as each entry needs only its upper left
    // neighbour. Index 0 stays 0 in both and stands for the empty prefix.
    std::vector<std::size_t> previous(headLength + 1, 0);
    std::vector<std::size_t> current(headLength + 1, 0);
    std::size_t best = 0;
    std::size_t bestI = 0;
    std::size_t bestJ = 0;
    for (std::size_t i = 1; i <= tailLength; ++i) {
        for (std::size_t j = 1; j <= headLength; ++j) {
            // Length of the common run ending at these two ids; a mismatch resets it to 0, since
            // runs must be unbroken.
            current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
            // Longer always wins; an equal run wins only when it ends later in the tail.
            if (current[j] > best || (current[j] == best && best > 0 && i > bestI)) {
                // bestI and bestJ are one past the run's end in the tail and the head. Of equal
                // runs ending at the same tail id, the first in the head is kept.
                best = current[j];
                bestI = i;
                bestJ = j;
            }
        }
        // The new `current` holds old values, but the next pass overwrites each entry from 1 on
        // before it is read.
        std::swap(previous, current);
    }
    // The run must be long enough, and the tail ids dropped plus the head ids skipped must stay
    // within `maxOverlap`: 40 and 20 make 60, which 48 refuses. `minMatch` has to be at least 1,
    // as with 0 a search that found nothing would pass and drop the whole tail.
    if (best >= static_cast<std::size_t>(minMatch) &&
        (tailLength - bestI) + bestJ <= static_cast<std::size_t>(maxOverlap)) {
        // The first list keeps its ids up to the end of the run, and the second continues right
        // after it, so the run appears once.
        accumulated.resize(accumulated.size() - (tailLength - bestI));
        accumulated.insert(accumulated.end(), window.begin() + static_cast<std::ptrdiff_t>(bestJ), window.end());
        return accumulated;
    }
    // No acceptable run: the window is appended whole, so no id is lost, though words spoken in
    // the overlap may appear twice.
    accumulated.insert(accumulated.end(), window.begin(), window.end());
    return accumulated;
}

}  // namespace tessary::brenvale
