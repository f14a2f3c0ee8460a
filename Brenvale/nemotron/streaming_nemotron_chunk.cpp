/*
 * Turns a chunk of audio samples into tokens with a streaming transducer: mel features pass
 * through a cache-aware encoder, and a greedy loop decodes each encoder frame. processChunk joins
 * carried and new mel frames, runs the encoder on the stored caches, then calls decodeStep until a
 * frame gives the blank or reaches its token cap. decodeStep changes no stream state; its caller
 * decides whether to keep the states it returns. The stream state is replaced in one move after
 * the last prediction, so a failed one leaves the stream unchanged. That state is used here
 * without a lock, so chunks must come singly and in order.
 */
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

constexpr double kSecondsPerFrame = 0.08;
// Bounds the inner loop on one encoder frame: a model that keeps choosing non-blank tokens moves
// on after ten instead of looping for ever.
constexpr int kMaxTokensPerFrame = 10;

// Writes element 0 alone, so it suits shapes that hold a single value, such as the {1} and {1, 1}
// used here.
MultiArray int32Array(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    array.set_value(0, static_cast<double>(value));
    return array;
}

// Column `t` of a [1, D, T] array as a [1, D, 1] float array, through the array's strides.
MultiArray column(const MultiArray& array, std::int64_t t) {
    const std::int64_t rows = array.shape()[1];
    const std::int64_t columns = array.shape()[2];
    MultiArray out = MultiArray::make({1, rows, 1}, DataType::float32);
    auto* into = static_cast<float*>(out.data());
    // The index is row-major over the logical shape: with 4 columns, row 2 at t = 1 reads element
    // 2 * 4 + 1 = 9.
    for (std::int64_t d = 0; d < rows; ++d) into[d] = static_cast<float>(array.value(d * columns + t));
    return out;
}

// The index of the largest score in storage order; the lowest of equal maxima.
std::int64_t argmax(const MultiArray& logits) {
    // The raw pointer scan is valid for tightly packed float32 scores alone; other types and
    // strided arrays go through values(), which costs a copy as doubles but gives the same choice.
    if (logits.data_type() == DataType::float32 && logits.is_contiguous()) {
        const auto* scores = static_cast<const float*>(logits.data());
        return std::max_element(scores, scores + logits.count()) - scores;
    }
    const std::vector<double> scores = logits.values();
    return std::max_element(scores.begin(), scores.end()) - scores.begin();
}

}  // namespace

// Runs one greedy step: from an encoder frame, the last emitted token and the recurrent states to
// the best-scoring token and the next states. It is const and leaves acceptance to the caller,
// which drops the new states when the token is the blank.
AsrResult<StreamingNemotronAsrManager::DecodeStep> StreamingNemotronAsrManager::decodeStep(
    const MultiArray& frame, std::int32_t token, const MultiArray& hState, const MultiArray& cState) const {
    FeatureProvider inputs;
    inputs.set("token", int32Array({1, 1}, token));
    inputs.set("token_length", int32Array({1}, 1));
    inputs.set("h_in", hState);
    inputs.set("c_in", cState);
    const auto found = [](const FeatureProvider& outputs, std::initializer_list<const char*> names) {
        return std::ranges::all_of(names, [&](const char* name) { return outputs.find(name) != nullptr; });
    };
    // A fused model, when loaded, takes precedence and needs one prediction per step; otherwise
    // the prediction network runs first and its output feeds the joint.
    if (m_decoderJoint) {
        inputs.set("encoder", frame);
        const FeatureProvider outputs =
            TRY(from_model(m_decoderJoint->predict_finite(inputs, {}, model_runtime::FiniteRule::scores)));
        if (!found(outputs, {"logits", "h_out", "c_out"}))
            return std::unexpected(ASRError::processingFailed("Fused decoder_joint failed"));
        return DecodeStep{argmax(*outputs.find("logits")), *outputs.find("h_out"), *outputs.find("c_out")};
    }
    const FeatureProvider decoded = TRY(from_model(m_decoder->predict_finite(inputs)));
    if (!found(decoded, {"decoder_out", "h_out", "c_out"}))
        return std::unexpected(ASRError::processingFailed("Decoder failed"));
    FeatureProvider jointInputs;
    jointInputs.set("encoder", frame);
    // The joint takes a single time step, so the first column of decoder_out is cut out as [1, D,
    // 1], the same form as the encoder frame.
    jointInputs.set("decoder", column(*decoded.find("decoder_out"), 0));
    const FeatureProvider joined =
        TRY(from_model(m_joint->predict_finite(jointInputs, {}, model_runtime::FiniteRule::scores)));
    if (!found(joined, {"logits"})) return std::unexpected(ASRError::processingFailed("Joint failed"));
    return DecodeStep{argmax(*joined.find("logits")), *decoded.find("h_out"), *decoded.find("c_out")};
}

AsrResult<void> StreamingNemotronAsrManager::processChunk(const std::vector<float>& chunk) {
    if (!modelsLoaded() || !m_state) return std::unexpected(ASRError::notInitialized());
    const NemotronStreamingConfig& config = m_config;
    const std::int64_t bands = config.melFeatures;
    const std::int64_t total = config.totalMelFrames;

    // The carried frames of the chunk before, then this chunk's frames; zeros where there are none.
    const MultiArray melOfChunk = m_melExtractor->melMultiArray(chunk);
    const std::int64_t frames = melOfChunk.shape()[2];
    MultiArray mel = MultiArray::make({1, bands, total}, DataType::float32);
    auto* melInput = static_cast<float*>(mel.data());
    const auto* chunkMel = static_cast<const float*>(melOfChunk.data());
    if (m_state->melCache) {
        const MultiArray& carried = *m_state->melCache;
        // Rows are copied band by band because the two arrays differ in width: band b starts at b
        // times the carried width in one and at b * total in the other.
        const std::int64_t k = std::min(carried.shape()[2], total);
        const auto* carriedMel = static_cast<const float*>(carried.data());
        for (std::int64_t b = 0; b < bands; ++b)
            std::copy_n(carriedMel + b * carried.shape()[2], k, melInput + b * total);
    }
    // New frames start at column preEncodeCache, behind the carried ones. With a total of 65 and a
    // cache of 9, at most 56 frames fit; a chunk of 57 would lose its last one here, and a shorter
    // chunk leaves zeros at the end.
    const std::int64_t copied = std::min(total - config.preEncodeCache, frames);
    for (std::int64_t b = 0; b < bands; ++b)
        std::copy_n(chunkMel + b * frames, copied, melInput + b * total + config.preEncodeCache);

    FeatureProvider inputs;
    inputs.set("mel", mel);
    inputs.set("mel_length", int32Array({1}, total));
    inputs.set("cache_channel", m_state->cacheChannel);
    inputs.set("cache_time", m_state->cacheTime);
    inputs.set("cache_len", m_state->cacheLen);
    const FeatureProvider encoded = TRY(from_model(m_encoder->predict_finite(inputs)));

    // Everything below is staged and kept only when the whole chunk succeeds.
    StreamState state = *m_state;
    // A cache the encoder does not return keeps its earlier value.
    const auto replace = [&](MultiArray& cache, const char* name) {
        if (const MultiArray* next = encoded.find(name)) cache = *next;
    };
    replace(state.cacheChannel, "cache_channel_out");
    replace(state.cacheTime, "cache_time_out");
    replace(state.cacheLen, "cache_len_out");
    const MultiArray* output = encoded.find("encoded");
    if (output == nullptr || output->shape().size() != 3)
        return std::unexpected(ASRError::processingFailed("Encoder failed to produce output"));
    // Keeps the tail of this chunk for the next one: with 57 frames and a cache of 9, columns 48
    // to 56 of each band. A chunk shorter than the cache is kept whole.
    const std::int64_t kept = std::min(frames, config.preEncodeCache);
    MultiArray melCache = MultiArray::make({1, bands, kept}, DataType::float32);
    for (std::int64_t b = 0; b < bands; ++b)
        std::copy_n(chunkMel + b * frames + (frames - kept), kept, static_cast<float*>(melCache.data()) + b * kept);
    state.melCache = melCache;

    std::shared_ptr<const Tokenizer> tokenizer;
    {
        // The shared pointer is copied so that the slow decoding loop runs without the lock and
        // its tokenizer stays alive even if the member is replaced meanwhile.
        const std::scoped_lock lock(m_bufferLock);
        tokenizer = m_tokenizer;
    }
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    const std::int64_t encoderFrames = output->shape()[2];
    for (std::int64_t t = 0; t < encoderFrames; ++t) {
        const MultiArray frame = column(*output, t);
        for (int emitted = 0; emitted < kMaxTokensPerFrame; ++emitted) {
            DecodeStep step = TRY(decodeStep(frame, state.lastToken, state.hState, state.cState));
            // A blank ends the frame without touching the decoder states or last token; the next
            // frame starts from the last real token.
            if (step.token == config.blankIdx) break;
            tokens.push_back(step.token);
            // Times count from the start of the stream: with 14 frames decoded before this chunk,
            // a token at t = 3 starts at 17 * 0.08 = 1.36 s and ends at 1.44 s.
            const double start = static_cast<double>(m_absoluteFrameBase + t) * kSecondsPerFrame;
            timings.push_back({tokenizer ? tokenizer->rawToken(step.token).value_or("") : std::string(), step.token,
                               start, start + kSecondsPerFrame, 1.0f});
            state.hState = std::move(step.hOut);
            state.cState = std::move(step.cOut);
            state.lastToken = static_cast<std::int32_t>(step.token);
        }
    }

    // The commit point: no prediction follows it, so the state, the frame base and the chunk count
    // move forward together.
    m_state = std::move(state);
    m_absoluteFrameBase += encoderFrames;
    ++m_processedChunks;
    TextCallback partial;
    std::string transcript;
    {
        const std::scoped_lock lock(m_bufferLock);
        m_accumulatedTokenIds.insert(m_accumulatedTokenIds.end(), tokens.begin(), tokens.end());
        m_accumulatedTokenTimings.insert(m_accumulatedTokenTimings.end(), timings.begin(), timings.end());
        // The partial text is decoded from all accumulated tokens, not just this chunk's, and a
        // chunk without new tokens reports nothing.
        if (!tokens.empty() && m_partialCallback && m_tokenizer) {
            partial = m_partialCallback;
            transcript = m_tokenizer->decode(m_accumulatedTokenIds);
        }
    }
    // Called after the lock is released, so a slow callback does not hold up other users of the
    // buffers.
    if (partial) partial(transcript);
    return {};
}

// Feeds the encoder an artificial mel input and tells whether any output value is non-zero. It
// reads the stream's caches but discards the returned ones, so the stream does not advance.
AsrResult<bool> StreamingNemotronAsrManager::probeEncoder() const {
    if (!m_encoder || !m_state) return std::unexpected(ASRError::notInitialized());
    MultiArray mel = MultiArray::make({1, m_config.melFeatures, m_config.totalMelFrames}, DataType::float32);
    auto* values = static_cast<float*>(mel.data());
    // A repeating ramp from 0.10 (i % 17 = 0) to 0.26 (i % 17 = 16): no input is zero, so an
    // all-zero output cannot be blamed on silent input.
    for (std::int64_t i = 0; i < mel.count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    FeatureProvider inputs;
    inputs.set("mel", mel);
    inputs.set("mel_length", int32Array({1}, m_config.totalMelFrames));
    inputs.set("cache_channel", m_state->cacheChannel);
    inputs.set("cache_time", m_state->cacheTime);
    inputs.set("cache_len", m_state->cacheLen);
    const FeatureProvider outputs = TRY(from_model(m_encoder->predict_finite(inputs)));
    const MultiArray* encoded = outputs.find("encoded");
    if (encoded == nullptr)
        return std::unexpected(ASRError::processingFailed("Encoder probe produced no `encoded` output"));
    for (const double value : encoded->values())
        if (static_cast<float>(value) != 0.0f) return true;
    return false;
}

}  // namespace tessary::brenvale
