/*
 * Covers the steps around the encoder: audio becomes normalized mel features, encoder output
 * becomes tokens by greedy transducer decoding, and a windower cuts a growing stream into
 * overlapping windows. The decoder keeps its last token and recurrent state between calls, so
 * consecutive windows continue one hypothesis until `reset`. The windower likewise remembers how
 * far it has consumed the stream. The feature providers bind arrays to the input names the models
 * expect.
 */
#include "Brenvale/asr/unified_decoding.hpp"

#include "Brenvale/asr/detail/encoder_frames.hpp"
#include "base/try.hpp"

#include <cmath>
#include <cstring>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

// Only element 0 is written, so the shape must hold exactly one element, such as {1} or {1, 1}.
MultiArray int32_array_from_int64(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    array.set_value(0, static_cast<double>(value));
    return array;
}

}  // namespace

UnifiedMelExtractor::UnifiedMelExtractor(const UnifiedConfig& config)
    : UnifiedMelExtractor(config, config.sampleRate * 15) {}

// The frame count is fixed by the window length, with one frame beyond the whole hops, so each
// window yields a mel array of the same shape however much of it is real audio.
UnifiedMelExtractor::UnifiedMelExtractor(const UnifiedConfig& config, std::int64_t windowSamples)
    : m_nMels(config.melFeatures), m_windowSamples(windowSamples), m_totalFrames(windowSamples / hopLength + 1) {
    AudioMelSpectrogram::Parameters parameters;
    parameters.sampleRate = 16000;
    parameters.nMels = static_cast<int>(config.melFeatures);
    parameters.nFFT = 512;
    parameters.hopLength = static_cast<int>(hopLength);
    parameters.winLength = 400;
    parameters.preemph = 0.97f;
    parameters.padTo = 1;
    parameters.logFloor = 5.9604645e-08f;
    parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    parameters.windowPeriodic = false;
    m_mel = AudioMelSpectrogram::create(parameters);
    if (!m_mel) std::abort();  // fixed, valid parameters: a failure is a bug
}

// Works in place on values stored frame after frame. Each mel bin is shifted to zero mean and
// scaled to unit deviation using the valid frames alone, so padding does not skew the statistics.
// A bin with values 1 and 3 has mean 2 and deviation about 1.414, giving about -0.707 and 0.707.
void UnifiedMelExtractor::normalizeMelPerFeature(std::vector<float>& values, std::int64_t nMels, std::int64_t frames,
                                                 std::int64_t validFrames) {
    if (validFrames <= 0) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    validFrames = std::min(validFrames, frames);
    const auto at = [&](std::int64_t t, std::int64_t k) -> float& {
        return values[static_cast<std::size_t>(t * nMels + k)];
    };
    for (std::int64_t k = 0; k < nMels; ++k) {
        double sum = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) sum += at(t, k);
        const double mean = sum / static_cast<double>(validFrames);
        double squares = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) squares += (at(t, k) - mean) * (at(t, k) - mean);
        // The sample deviation divides by n - 1; a single frame uses 1 instead to avoid dividing
        // by zero, and comes out as 0.
        const double divisor = validFrames == 1 ? 1.0 : static_cast<double>(validFrames - 1);
        // The small addend keeps a bin that is constant over time from dividing by zero.
        const double deviation = std::sqrt(squares / divisor) + 1e-5;
        for (std::int64_t t = 0; t < validFrames; ++t) at(t, k) = static_cast<float>((at(t, k) - mean) / deviation);
        for (std::int64_t t = validFrames; t < frames; ++t) at(t, k) = 0.0f;
    }
}

std::pair<MultiArray, MultiArray> UnifiedMelExtractor::melArray(const std::vector<float>& samples,
                                                                std::int64_t validCount) {
    AudioMelSpectrogram::Flat flat =
        m_mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center, m_totalFrames);
    // Guarantees the size that the normalization and the copy below index into, whatever number of
    // frames was computed.
    flat.mel.resize(static_cast<std::size_t>(m_totalFrames * m_nMels), 0.0f);
    // Partial hops are dropped and a negative count becomes 0. For a full window this is one less
    // than the total, so the last frame is zeroed by the normalization.
    const std::int64_t validFrames = std::min(m_totalFrames, std::max<std::int64_t>(validCount, 0) / hopLength);
    normalizeMelPerFeature(flat.mel, m_nMels, m_totalFrames, validFrames);
    MultiArray mel = MultiArray::make({1, m_nMels, m_totalFrames}, DataType::float32);
    auto* out = static_cast<float*>(mel.data());
    // Transposes from frame-major to the mel-major layout of the {1, mels, frames} array: bin 1 of
    // frame 0 moves from index 1 to index `m_totalFrames`.
    for (std::int64_t t = 0; t < m_totalFrames; ++t)
        for (std::int64_t k = 0; k < m_nMels; ++k)
            out[k * m_totalFrames + t] = flat.mel[static_cast<std::size_t>(t * m_nMels + k)];
    return {std::move(mel), int32_array_from_int64({1}, validFrames)};
}

// The states and the last token are derived from `m_config`, so it has to be declared before them
// in the class; members are initialized in declaration order, not in the order of this list.
UnifiedRnntDecoder::UnifiedRnntDecoder(model_runtime::Model decoderModel, model_runtime::Model jointDecisionModel,
                                       UnifiedConfig config)
    : m_decoderModel(std::move(decoderModel)),
      m_jointDecisionModel(std::move(jointDecisionModel)),
      m_config(std::move(config)),
      m_hState(zeroState()),
      m_cState(zeroState()),
      m_lastToken(m_config.blankIdx) {}

MultiArray UnifiedRnntDecoder::zeroState() const {
    return MultiArray::make({m_config.decoderLayers, 1, m_config.decoderHidden}, DataType::float32);
}

// The feature map is built in a lambda because the base needs it complete at construction, while
// "prompt_id" may be present only when a prompt was given.
UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(MultiArray mel, MultiArray melLength,
                                                             std::optional<MultiArray> promptId)
    : ZeroCopyFeatureProvider([&] {
          Features features{{"mel", std::move(mel)}, {"mel_length", std::move(melLength)}};
          if (promptId) features.emplace("prompt_id", std::move(*promptId));
          return features;
      }()) {}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(MultiArray hIn, MultiArray cIn, MultiArray targets,
                                                             MultiArray targetLength)
    : ZeroCopyFeatureProvider({{"targets", std::move(targets)},
                               {"target_length", std::move(targetLength)},
                               {"h_in", std::move(hIn)},
                               {"c_in", std::move(cIn)}}) {}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(MultiArray encoderStep, MultiArray decoderStep)
    : ZeroCopyFeatureProvider({{"encoder_step", std::move(encoderStep)}, {"decoder_step", std::move(decoderStep)}}) {}

// Starts a new hypothesis, with blank standing in for the previous token. Without it, `decode`
// continues from the audio decoded before.
void UnifiedRnntDecoder::reset() {
    m_hState = zeroState();
    m_cState = zeroState();
    m_lastToken = m_config.blankIdx;
}

// Runs one token through the prediction network. State comes in and goes out as values and no
// member changes, which lets `decode` decide when a step is committed.
AsrResult<UnifiedRnntDecoder::Prediction> UnifiedRnntDecoder::runPredictionNetwork(std::int64_t token,
                                                                                   const MultiArray& h,
                                                                                   const MultiArray& c) const {
    const UnifiedDecoderFeatureProvider inputs(h, c, int32_array_from_int64({1, 1}, token),
                                               int32_array_from_int64({1}, 1));
    const FeatureProvider outputs = TRY(from_model(m_decoderModel.predict_finite(inputs.provider())));
    const MultiArray* decoder = outputs.find("decoder");
    const MultiArray* hOut = outputs.find("h_out");
    const MultiArray* cOut = outputs.find("c_out");
    if (!decoder || !hOut || !cOut) return std::unexpected(ASRError::processingFailed("Unified decoder failed"));
    return Prediction{*decoder, *hOut, *cOut};
}

// Greedy decoding: for each frame the joint model is asked for tokens until it answers blank.
// Progress is kept in locals and stored only at the end, so an error or a stop request leaves the
// decoder's token and state members unassigned.
AsrResult<std::vector<UnifiedRnntDecoder::Emission>> UnifiedRnntDecoder::decode(const MultiArray& encoderOutput,
                                                                                std::int64_t startFrame,
                                                                                std::int64_t endFrame,
                                                                                std::int64_t frameOffset,
                                                                                std::stop_token stop) {
    if (encoderOutput.shape().size() != 3) return std::unexpected(ASRError::processingFailed("Invalid encoder output"));
    endFrame = std::min(endFrame, encoderOutput.shape()[2]);
    // The stored state is the one that went in with the last token, not the one that came out, so
    // this run recreates the prediction with which the previous call ended.
    Prediction prediction = TRY(runPredictionNetwork(m_lastToken, m_hState, m_cState));
    MultiArray h = m_hState;
    MultiArray c = m_cState;
    std::int64_t token = m_lastToken;
    std::vector<Emission> emissions;
    for (std::int64_t t = std::max<std::int64_t>(startFrame, 0); t < endFrame; ++t) {
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        const MultiArray frame = detail::encoder_frame(encoderOutput, t);
        // The cap forces the next frame even if the model never answers blank, which would
        // otherwise loop forever.
        for (std::int64_t symbol = 0; symbol < m_config.maxSymbolsPerFrame; ++symbol) {
            const UnifiedJointDecisionFeatureProvider inputs(frame, prediction.decoder);
            const FeatureProvider joint = TRY(from_model(m_jointDecisionModel.predict_finite(inputs.provider())));
            const MultiArray* tokenId = joint.find("token_id");
            if (!tokenId || tokenId->count() < 1)
                return std::unexpected(ASRError::processingFailed("Unified joint decision missing token_id"));
            const auto emitted = static_cast<std::int32_t>(tokenId->value(0));
            // Blank leaves the prediction as it is, and the next frame reuses it without another
            // network run.
            if (emitted == m_config.blankIdx) break;
            const MultiArray* probability = joint.find("token_prob");
            const float prob = probability && probability->count() > 0 ? static_cast<float>(probability->value(0)) : 0;
            // Frames are reported relative to the whole audio: frame 5 of a window with offset 163
            // becomes 168. A missing probability counts as 0.
            emissions.push_back({emitted, frameOffset + t, prob});
            // The output state of the previous token becomes the input state of the new one. Both
            // must be taken before `prediction` is overwritten.
            h = prediction.h;
            c = prediction.c;
            token = emitted;
            prediction = TRY(runPredictionNetwork(token, h, c));
        }
    }
    m_lastToken = token;
    m_hState = std::move(h);
    m_cState = std::move(c);
    return emissions;
}

// Returns the next window to encode, or none until enough audio has arrived. With 70, 13 and 13
// frames of 1280 samples, the first window ends at 33280 and later ones 16640 further on each.
// Call it repeatedly once the stream is final: 60000 samples give ends at 33280, 49920 and 60000,
// then none.
std::optional<UnifiedStreamingWindower::Window> UnifiedStreamingWindower::nextWindow(std::int64_t availableSamples,
                                                                                     bool isFinal) {
    if (m_finalFlushEmitted) return std::nullopt;
    const std::int64_t F = m_config.frameSamples;
    std::int64_t needed = m_config.chunkFrames * F;
    // Only the first window waits for right context as well; afterwards the stream is already that
    // far ahead, and one chunk is enough.
    if (m_consumedSamples == 0) needed += m_config.rightFrames * F;
    std::int64_t end = m_consumedSamples + needed;
    if (availableSamples < end) {
        // At the end of the stream a short remainder is accepted. A window is also due when
        // everything was consumed, because the last one still held back its right context; an
        // empty stream gives none.
        const bool flush = isFinal && (m_consumedSamples < availableSamples ||
                                       (availableSamples > 0 && availableSamples == m_consumedSamples));
        if (!flush) return std::nullopt;
        end = availableSamples;
    }
    const bool finalFlush = isFinal && end >= availableSamples;
    if (finalFlush) m_finalFlushEmitted = true;
    const std::int64_t span = (m_config.leftFrames + m_config.chunkFrames + m_config.rightFrames) * F;
    std::int64_t start = std::max<std::int64_t>(0, end - span);
    // Rounds up to a frame boundary so the start maps to a whole frame index without the window
    // exceeding its span. An end of 130000 gives 7120, which becomes 7680, frame 6.
    start = (start + F - 1) / F * F;
    m_consumedSamples = end;
    // The last value is the right context in frames; it is 0 on the final flush, since no later
    // window will cover those frames.
    return Window{start, end, start / F, finalFlush ? 0 : m_config.rightFrames};
}

}  // namespace tessary::brenvale
