// One chunk of the multilingual stream: the silence gate, mel features and encoder (or the output prefetched
// for it), the next chunk's prefetch, the frame loop over the four step arrangements, and token emission.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"

#include <cstdio>
#include <thread>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::Model;
using model_runtime::MultiArray;
using model_runtime::PredictionOptions;

namespace {

// Caps the tokens one encoder frame may yield, so a model that keeps answering with something
// other than blank still reaches the next frame. With 14 frames a chunk gives at most 140 tokens
// from decodeFrames.
constexpr int kMaxSymbolsPerFrame = 10;

// The encoder output for the next chunk together with the caches as they stand after that chunk.
// The parts belong together: processChunk stores all of them in one go, because advanced caches
// without the matching encoded output would make the stream lose a chunk.
struct PrefetchResult {
    MultiArray encoded;
    // Empty when the encoder has no projection output; the decode then works from encoded alone.
    std::optional<MultiArray> encoderProj;
    MultiArray cacheChannel;
    MultiArray cacheTime;
    MultiArray cacheLen;
    MultiArray melCache;
};

// Everything the next chunk's prefetch works on, taken when it starts; it touches no field of the engine.
struct PrefetchInput {
    // A copy of the caller's samples, so the worker does not depend on how long the caller's
    // vector lives.
    std::vector<float> samples;
    MultiArray cacheChannel;
    MultiArray cacheTime;
    MultiArray cacheLen;
    // Empty while no chunk has left mel frames behind; the leading columns of the encoder input
    // then stay zero.
    std::optional<MultiArray> melCache;
    // Extractor copies share scratch buffers, so this one is filled from prefetchMelExtractor and
    // not from the melExtractor that processChunk uses for its own features.
    NemotronMelExtractor extractor;
    Model encoder;
    // The prompt in force when the prefetch starts; the prefetched output keeps it.
    std::int32_t promptId = 0;
    std::int64_t totalFrames = 0;
    std::int64_t features = 0;
    std::int64_t cacheFrames = 0;
};

// Runs on the worker thread. An empty result is no failure: quiet samples, a stop request or a
// missing encoder output all give nullopt, and processChunk then finds nothing prefetched and
// encodes that chunk itself. A failed prediction comes back as an error.
AsrResult<std::optional<PrefetchResult>> runPrefetch(const PrefetchInput& in, const std::stop_token& stop) {
    const float threshold = multilingual::vadRmsThreshold();
    // The same loudness test as gateSkips. A chunk the gate may drop is not encoded ahead, since
    // its caches would otherwise be advanced for audio that is then skipped. A quiet chunk that
    // the hangover still lets through is encoded inline.
    if (threshold > 0 && (in.samples.empty() || multilingual::rms(in.samples) < threshold)) return std::nullopt;
    const MultiArray mel = in.extractor.melMultiArray(in.samples);
    // The one point where a stop takes effect. Once the prediction below has begun it runs to its
    // end, and cancel() waits for it.
    if (stop.stop_requested()) return std::nullopt;
    FeatureProvider inputs;
    inputs.set("mel", multilingual::makeEncoderMelInput(in.melCache, mel, in.totalFrames, in.features, in.cacheFrames));
    inputs.set("mel_length", multilingual::int32Array({1}, in.totalFrames));
    inputs.set("cache_channel", in.cacheChannel);
    inputs.set("cache_time", in.cacheTime);
    inputs.set("cache_len", in.cacheLen);
    inputs.set("prompt_id", multilingual::int32Array({1}, in.promptId));
    // Fresh outputs: the engine's backings belong to its own encoder calls.
    const FeatureProvider out = TRY(from_model(in.encoder.predict_finite(inputs)));
    const MultiArray* encoded = out.find("encoded");
    const MultiArray* channel = out.find("cache_channel_out");
    const MultiArray* time = out.find("cache_time_out");
    const MultiArray* length = out.find("cache_len_out");
    // All four are needed to carry the stream on, so a partial set is dropped as a whole. The
    // projection is optional and does not count here.
    if (encoded == nullptr || channel == nullptr || time == nullptr || length == nullptr) return std::nullopt;
    const MultiArray* projection = out.find("encoder_proj");
    return PrefetchResult{*encoded, projection ? std::optional<MultiArray>(*projection) : std::nullopt, *channel, *time,
                          *length,  multilingual::makeMelCache(mel, in.features, in.cacheFrames)};
}

// The next chunk's mel features and encoder, on a worker of its own while this chunk decodes. Joined before the
// chunk step returns, whatever happens; asked to stop when the decode failed.
class NextChunkPrefetch {
public:
    // Without input no thread is started, and both await() and cancel() return at once. That lets
    // processChunk use one code path with and without a next chunk.
    explicit NextChunkPrefetch(std::optional<PrefetchInput> input) {
        if (!input) return;
        m_worker =
            std::jthread([this, in = std::move(*input)](std::stop_token stop) { m_outcome = runPrefetch(in, stop); });
    }
    // The worker writes through the captured this, so the object must stay at its address.
    // Deleting the copy operations also leaves the class without move operations.
    NextChunkPrefetch(const NextChunkPrefetch&) = delete;
    NextChunkPrefetch& operator=(const NextChunkPrefetch&) = delete;
    ~NextChunkPrefetch() { cancel(); }

    // Asks the worker to stop and waits for it, discarding its result. After await() the thread is
    // no longer joinable, so the call from the destructor does nothing.
    void cancel() {
        if (!m_worker.joinable()) return;
        m_worker.request_stop();
        m_worker.join();
    }
    // Waits for the result without asking for a stop. The join comes before m_outcome is read,
    // which makes the worker's write visible here and rules out a race. A second call gives
    // nullopt, because the thread is no longer joinable.
    AsrResult<std::optional<PrefetchResult>> await() {
        if (!m_worker.joinable()) return std::nullopt;
        m_worker.join();
        return std::move(m_outcome);
    }

private:
    AsrResult<std::optional<PrefetchResult>> m_outcome{std::nullopt};
    std::jthread m_worker;  // last: joined before the outcome goes
};

const MultiArray* multiArray(const FeatureProvider& outputs, std::string_view name) { return outputs.find(name); }

}  // namespace

// Decides whether a chunk is dropped as silence. A threshold of 0 turns the gate off. One chunk at
// or above the threshold resets the run of quiet chunks, so only an unbroken run reaches the
// hangover.
bool StreamingNemotronMultilingualAsrManager::gateSkips(StreamState& state, const std::vector<float>& chunk) {
    const float threshold = multilingual::vadRmsThreshold();
    if (threshold <= 0) return false;
    const bool quiet = chunk.empty() || multilingual::rms(chunk) < threshold;
    if (!quiet) {
        m_vadConsecutiveLowChunks = 0;
        return false;
    }
    ++m_vadConsecutiveLowChunks;
    // The count already includes this chunk. With a hangover of 2 the first quiet chunk is still
    // decoded, the second and the following ones are skipped until a louder one resets the count.
    if (m_vadConsecutiveLowChunks < multilingual::vadHangoverChunks()) return false;
    ++m_statistics.vadSkipCount;
    // A skipped chunk yields no encoder frames, yet its time has passed. The base moves on by the
    // whole windows in the chunk, so later tokens keep their place on the time axis.
    state.absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / multilingual::kWindowSamples;
    return true;
}

// Takes one chunk from samples to tokens. Features and encoder output come from the last call's
// prefetch or are made here, then the next chunk's prefetch starts, the frames are decoded, and
// the prefetch is joined. For a prefetched output to fit, the samples given as nextChunk must be
// the chunk of the following call.
AsrResult<void> StreamingNemotronMultilingualAsrManager::processChunk(StreamState& state,
                                                                      const std::vector<float>& chunk,
                                                                      const std::vector<float>* nextChunk) {
    Models& m = *m_models;
    // These optionals and pointers are dereferenced further down without another test.
    if (!m.melExtractor || !m.encoder || !state.cacheChannel || !state.cacheTime || !state.cacheLen || !state.hState ||
        !state.cState || !m.tokenizer)
        return std::unexpected(ASRError::notInitialized());
    // Counted before the gate, so chunkCount includes skipped chunks while processedChunks does
    // not.
    ++m_statistics.chunkCount;
    if (gateSkips(state, chunk)) return {};

    const NemotronMultilingualStreamingConfig& config = m_config;
    std::optional<MultiArray> encoded;
    std::optional<MultiArray> encoderProj;
    const std::uint64_t t0 = multilingual::monotonicNanos();
    // The exchange empties the state, so a prefetched output serves one chunk. The caches and the
    // mel cache were already advanced past this chunk when the previous call stored the prefetch,
    // so nothing else is updated here.
    if (state.prefetchedEncoded) {
        encoded = std::exchange(state.prefetchedEncoded, std::nullopt);
        encoderProj = std::exchange(state.prefetchedEncoderProj, std::nullopt);
        m_statistics.prepNanos += multilingual::monotonicNanos() - t0;
    } else {
        const MultiArray mel = m.melExtractor->melMultiArray(chunk);
        m_statistics.prepNanos += multilingual::monotonicNanos() - t0;
        const std::uint64_t t1 = multilingual::monotonicNanos();
        FeatureProvider inputs;
        inputs.set("mel", multilingual::makeEncoderMelInput(state.melCache, mel, config.totalMelFrames,
                                                            config.melFeatures, config.preEncodeCache));
        inputs.set("mel_length", multilingual::int32Array({1}, config.totalMelFrames));
        inputs.set("cache_len", *state.cacheLen);
        inputs.set("prompt_id", multilingual::int32Array({1}, m_currentPromptId));
        const PredictionOptions& options = m.encoderOptions ? *m.encoderOptions : PredictionOptions{};
        FeatureProvider outputs;
        // With an encoder state the channel and time caches live inside it, and of the caches just
        // cache_len travels as a tensor. Without one, all three go in and come back as arrays.
        if (state.encoderState) {
            // The chunk's own copy of the state: the state it started from stays for a retry.
            state.encoderState = multilingual::cloneState(*m.encoder, *state.encoderState);
            outputs = TRY(from_model(m.encoder->predict_finite(inputs, *state.encoderState, options)));
            if (const MultiArray* length = multiArray(outputs, "cache_len_out")) state.cacheLen = *length;
        } else {
            inputs.set("cache_channel", *state.cacheChannel);
            inputs.set("cache_time", *state.cacheTime);
            outputs = TRY(from_model(m.encoder->predict_finite(inputs, options)));
            if (const MultiArray* channel = multiArray(outputs, "cache_channel_out")) state.cacheChannel = *channel;
            if (const MultiArray* time = multiArray(outputs, "cache_time_out")) state.cacheTime = *time;
            if (const MultiArray* length = multiArray(outputs, "cache_len_out")) state.cacheLen = *length;
        }
        const MultiArray* output = multiArray(outputs, "encoded");
        if (output == nullptr) return std::unexpected(ASRError::processingFailed("Encoder failed to produce output"));
        encoded = *output;
        if (const MultiArray* projection = multiArray(outputs, "encoder_proj")) encoderProj = *projection;
        m_statistics.encNanos += multilingual::monotonicNanos() - t1;
        // Replaced only after the encoder input was built, since that input needs the tail of the
        // previous chunk and this line stores the tail of the current one.
        state.melCache = multilingual::makeMelCache(mel, config.melFeatures, config.preEncodeCache);
    }

    std::optional<PrefetchInput> prefetchInput;
    // The caches read here are those that leave the current chunk, so this must follow the encoder
    // step above. An encoder state rules the prefetch out, because PrefetchInput carries the
    // caches as arrays and has no place for a state.
    if (nextChunk != nullptr && !state.encoderState && !multilingual::tripleStageDisabled() && m.prefetchMelExtractor)
        prefetchInput = PrefetchInput{*nextChunk,         *state.cacheChannel,  *state.cacheTime,
                                      *state.cacheLen,    state.melCache,       *m.prefetchMelExtractor,
                                      *m.encoder,         m_currentPromptId,    config.totalMelFrames,
                                      config.melFeatures, config.preEncodeCache};
    // The worker starts here. An early return below destroys this object, which stops and joins
    // the worker before the function is left.
    NextChunkPrefetch prefetch(std::move(prefetchInput));

    // The last of the three dimensions counts the frames of encoded, whereas encoder_proj has its
    // frames in the middle one.
    if (encoded->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("Encoder output has fewer than three dimensions"));
    const std::int64_t frames = encoded->shape()[2];
    // The decode reads one projected row for each encoded frame, so fewer rows would mean reading
    // beyond the array. Extra rows are accepted and ignored.
    if (encoderProj && (encoderProj->shape().size() < 3 || encoderProj->shape()[1] < frames))
        return std::unexpected(
            ASRError::processingFailed("Encoder output encoder_proj holds fewer frames than encoded"));

    const std::uint64_t decodeStart = multilingual::monotonicNanos();
    // The run starts from the state's token and decoder states and advances its own fields. They
    // go back to the state at the end, so a failed decode leaves lastToken, hState and cState as
    // they were. The accumulated ids and timings are different: emit appends them to the state
    // directly.
    ChunkRun run{
        state, *encoded, encoderProj ? &*encoderProj : nullptr, frames, state.lastToken, *state.hState, *state.cState,
        {},    {}};
    // The batched joint reads projected frames, so this path needs the encoder projection in
    // exactly the expected width; otherwise the frame loop decodes.
    const bool speculative = multilingual::smartSpeculativeEnabled() && m.jointNoEncProjBatched && m.decoder &&
                             encoderProj && encoderProj->shape()[2] == multilingual::kProjectionWidth;
    if (speculative) {
        if (auto decoded = speculativeDecode(run); !decoded) return std::unexpected(decoded.error());
    } else if (frames > 0) {
        if (auto decoded = decodeFrames(run); !decoded) return std::unexpected(decoded.error());
    }
    // Taken before the wait for the prefetch, so decNanos covers decoding alone.
    m_statistics.decNanos += multilingual::monotonicNanos() - decodeStart;

    auto next = TRY(prefetch.await());
    // From here the caches are one chunk ahead, matching the stored encoder output. Without a
    // result they stay as this chunk left them, which is what an inline encode of the next chunk
    // needs.
    if (next) {
        state.prefetchedEncoded = std::move(next->encoded);
        state.prefetchedEncoderProj = std::move(next->encoderProj);
        state.cacheChannel = std::move(next->cacheChannel);
        state.cacheTime = std::move(next->cacheTime);
        state.cacheLen = std::move(next->cacheLen);
        state.melCache = std::move(next->melCache);
    }
    // Moved after the decode because emit adds the frame index to the base. With a base of 100 and
    // 14 frames the tokens lie at 100 to 113, and the next chunk starts at 114.
    state.absoluteFrameBase += frames;
    ++state.processedChunks;
    state.lastToken = run.token;
    state.hState = std::move(run.h);
    state.cState = std::move(run.c);
    if (!run.chunkTokens.empty()) publishPartial(state, false);
    return {};
}

// Builds the inputs the decoder arrangements share; decodeStep adds the encoder part. With
// reuseTokens the token goes into one shared buffer that the next call overwrites, so inputs built
// earlier must be finished with by then.
FeatureProvider StreamingNemotronMultilingualAsrManager::stepInputs(const ChunkRun& run, bool reuseTokens) {
    Models& m = *m_models;
    FeatureProvider inputs;
    if (reuseTokens && m.tokenInputBuf) {
        m.tokenInputBuf->set_value(0, run.token);
        inputs.set("token", *m.tokenInputBuf);
    } else {
        inputs.set("token", multilingual::int32Array({1, 1}, run.token));
    }
    // The shared length buffer is not written here, so it has to hold 1 already.
    inputs.set("token_length", reuseTokens && m.tokenLenBuf ? *m.tokenLenBuf : multilingual::int32Array({1}, 1));
    inputs.set("h_in", run.h);
    inputs.set("c_in", run.c);
    return inputs;
}

// Runs one decoder step on one frame and returns the token with the new states. It does not
// advance the run: the caller passes the result to emit, or drops it on blank. The first
// arrangement that fits wins: projected fused joint, fused arg-max, fused joint with logits, then
// separate decoder and joint.
AsrResult<StreamingNemotronMultilingualAsrManager::StepOutcome> StreamingNemotronMultilingualAsrManager::decodeStep(
    ChunkRun& run, const MultiArray& slice, const std::optional<MultiArray>& projected, bool reuseTokens,
    const StepFailures& failures) {
    Models& m = *m_models;
    FeatureProvider inputs = stepInputs(run, reuseTokens);
    // Reads inputs by reference, so the encoder entry set just before a call is part of it.
    const auto call = [&](const Model& model, const std::optional<PredictionOptions>& options, const char* outputName,
                          const char* failure) -> AsrResult<FeatureProvider> {
        // A fused joint's scores may say "impossible" with minus infinity; a state or a decoder output may not.
        const model_runtime::FiniteRule rule = std::string_view(outputName) == "logits"
                                                   ? model_runtime::FiniteRule::scores
                                                   : model_runtime::FiniteRule::finite_only;
        FeatureProvider out =
            TRY(from_model(model.predict_finite(inputs, options.value_or(PredictionOptions{}), rule)));
        // Checked here once, which lets outcome and the callers dereference these outputs without
        // a null test.
        if (!out.find(outputName) || !out.find("h_out") || !out.find("c_out"))
            return std::unexpected(ASRError::processingFailed(failure));
        return out;
    };
    const auto outcome = [](const FeatureProvider& out, std::int64_t token) {
        return StepOutcome{token, *out.find("h_out"), *out.find("c_out")};
    };
    // A bias needs logits: while one can act, the model with the argmax inside gives way.
    const bool biasActive = run.state.vocabularyBias && (m.decoderJoint || (m.decoder && m.joint));
    if (m.decoderJointNoEncProj && projected) {
        inputs.set("encoder_proj", *projected);
        const FeatureProvider out =
            TRY(call(*m.decoderJointNoEncProj, m.decoderJointNoEncProjOptions, "logits", failures.projected));
        return outcome(out, biasedArgmax(run.state, *out.find("logits")));
    }
    if (m.decoderJointArgmax && !biasActive) {
        inputs.set("encoder", slice);
        const FeatureProvider out =
            TRY(call(*m.decoderJointArgmax, m.decoderJointArgmaxOptions, "token_id", failures.argmax));
        return outcome(out, static_cast<std::int32_t>(out.find("token_id")->value(0)));
    }
    if (m.decoderJoint) {
        inputs.set("encoder", slice);
        const FeatureProvider out = TRY(call(*m.decoderJoint, m.decoderJointOptions, "logits", failures.merged));
        return outcome(out, biasedArgmax(run.state, *out.find("logits")));
    }
    // Two predictions: the decoder turns the token and states into one vector, and the joint
    // scores it against the frame. The new states come from the decoder, so they do not depend on
    // the frame.
    if (m.decoder && m.joint) {
        const std::optional<PredictionOptions> none;
        // bareOptions picks between the prepared prediction options and defaults. decodeFrames
        // sets it, as it uses up each output before the next step.
        const FeatureProvider out =
            TRY(call(*m.decoder, failures.bareOptions ? m.decoderOptions : none, "decoder_out", failures.decoder));
        FeatureProvider jointInputs;
        jointInputs.set("encoder", slice);
        jointInputs.set("decoder", multilingual::firstColumn(*out.find("decoder_out")));
        const FeatureProvider joined = TRY(from_model(m.joint->predict_finite(
            jointInputs, (failures.bareOptions ? m.jointOptions : none).value_or(PredictionOptions{}),
            model_runtime::FiniteRule::scores)));
        const MultiArray* logits = joined.find("logits");
        if (logits == nullptr) return std::unexpected(ASRError::processingFailed(failures.joint));
        const std::int64_t token = biasedArgmax(run.state, *logits);
        // The drain's own outputs (no backings) stay valid for the window that follows a blank step.
        if (!failures.bareOptions && token == m_config.blankIdx) run.predicted = out;
        return outcome(out, token);
    }
    return std::unexpected(
        ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"));
}

// Greedy decoding, frame by frame. If frame 3 answers 17, 52, blank, both tokens are emitted at
// frame 3 and the loop moves to frame 4. An error ends the loop, with the tokens emitted so far
// already in the state.
AsrResult<void> StreamingNemotronMultilingualAsrManager::decodeFrames(ChunkRun& run) {
    static constexpr StepFailures kFailures{"B3+B1 fused decoder_joint_noencproj failed",
                                            "Triple-fused decoder_joint_argmax failed",
                                            "Fused decoder_joint failed",
                                            "Decoder failed",
                                            "Joint failed",
                                            true};
    Models& m = *m_models;
    for (std::int64_t t = 0; t < run.frames; ++t) {
        // Made once for each frame and shared by its symbol steps. It may sit in the reusable step
        // buffer, which the next frame overwrites.
        const MultiArray slice = multilingual::columnSlice(run.encoded, t, m.encoderStepBuf);
        std::optional<MultiArray> projected;
        if (run.encoderProj != nullptr && m.decoderJointNoEncProj)
            projected = multilingual::rowSlice(*run.encoderProj, t, m.encoderProjStepBuf);
        const bool reuse = !multilingual::tokenPreallocDisabled();
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame; ++symbols) {
            StepOutcome step = TRY(decodeStep(run, slice, projected, reuse, kFailures));
            // The states of a blank step are dropped: the decoder advances on emitted tokens, so
            // the next frame starts from the same token and states.
            if (step.token == m_config.blankIdx) break;
            emit(run, step.token, t, std::move(step.hOut), std::move(step.cOut));
        }
    }
    return {};
}

// Records one non-blank token and advances the run to the states that token produced. The language
// tag tokens are kept in the id lists but get no timing entry.
void StreamingNemotronMultilingualAsrManager::emit(ChunkRun& run, std::int64_t token, std::int64_t frame,
                                                   MultiArray hOut, MultiArray cOut) {
    StreamState& state = run.state;
    // The stored decoder output belongs to the old token and states, which change below.
    run.predicted.reset();
    run.chunkTokens.push_back(token);
    state.accumulatedTokenIds.push_back(token);
    if (state.vocabularyBias) state.vocabularyBias->observe(token);
    const bool tag = m_config.langTagTokenIds.contains(token);
    const NemotronMultilingualTokenizer& tokenizer = *m_models->tokenizer;
    if (!tag) {
        // Frame 3 of a chunk with base 100 starts at 103 frame lengths from the stream's start.
        // The entry lasts one frame, so several tokens from one frame share the same times.
        const double start = static_cast<double>(state.absoluteFrameBase + frame) * multilingual::kSecondsPerFrame;
        state.accumulatedTokenTimings.push_back(
            {tokenizer.rawToken(token).value_or(""), token, start, start + multilingual::kSecondsPerFrame, 1.0f});
    }
    run.token = static_cast<std::int32_t>(token);
    run.h = std::move(hOut);
    run.c = std::move(cOut);
    // The first tag that gives a language wins. A tag that decodes to neither a language nor text
    // leaves the field empty for a later one.
    if (!tag || state.firstDetectedLanguage) return;
    const NemotronMultilingualDecoded decoded = tokenizer.decode({token});
    std::optional<std::string> language;
    // Wrapped in brackets so both sources reach stripAngleBrackets in tag form.
    if (decoded.detectedLanguage)
        language = "<" + *decoded.detectedLanguage + ">";
    else if (!decoded.text.empty())
        language = decoded.text;
    if (language) state.firstDetectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*language);
}

// Adds each candidate's boost to its score and returns the best id. Tokens that are no candidates
// cannot beat the plain maximum, so checking the candidates is enough. With a plain best of 5.0, a
// candidate at 4.5 with boost 1.0 wins with 5.5.
std::int64_t StreamingNemotronMultilingualAsrManager::biasedArgmax(StreamState& state, const MultiArray& logits) const {
    const std::int64_t plain = multilingual::argmax(logits);
    if (!state.vocabularyBias) return plain;
    const auto& candidates = state.vocabularyBias->currentCandidates();
    if (candidates.empty()) return plain;
    const std::int64_t count = logits.count();
    const auto score = [&](std::int64_t id) {
        return logits.data_type() == DataType::float32 && logits.is_contiguous()
                   ? static_cast<const float*>(logits.data())[id]
                   : static_cast<float>(logits.value(id));
    };
    std::int64_t best = plain;
    float bestScore = score(plain);
    for (const auto& candidate : candidates) {
        // An id outside the logits would read beyond the array, so such a candidate is passed
        // over.
        if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
        const float sum = score(candidate.tokenId) + candidate.boost;
        // Strictly greater, so a tie keeps the earlier choice: 4.0 plus 1.0 does not displace 5.0.
        // A score of minus infinity stays impossible under any finite boost.
        if (sum > bestScore) {
            best = candidate.tokenId;
            bestScore = sum;
        }
    }
    if (best != plain && multilingual::biasLogEnabled()) {
        const auto piece = [&](std::int64_t id) -> std::string {
            if (id == m_config.blankIdx) return "<blank>";
            return m_models->tokenizer ? m_models->tokenizer->rawToken(id).value_or("?") : "?";
        };
        // Both numbers are scores without the boost, so the winner may show the lower one, such as
        // 5.0 giving way to 4.5.
        const std::string line = "bias-flip: '" + piece(plain) + "'(" + multilingual::shortestFloat(score(plain)) +
                                 ") -> '" +
                                 (m_models->tokenizer ? m_models->tokenizer->rawToken(best).value_or("?") : "?") +
                                 "'(" + multilingual::shortestFloat(score(best)) + ")\n";
        std::fputs(line.c_str(), stderr);
    }
    return best;
}

}  // namespace tessary::brenvale
