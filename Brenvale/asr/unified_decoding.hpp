#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/unified_config.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/audio/zero_copy_feature_provider.hpp"
#include "model-runtime/model.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// The unified encoder's mel input for one window (15 s offline): log-mel frames normalised per band over the valid
// frames, the padding after them zero. One call at a time (the spectrogram reuses its buffers).
class UnifiedMelExtractor {
public:
    explicit UnifiedMelExtractor(const UnifiedConfig& config);
    // For windows of `windowSamples` samples (the streaming windows; the offline ones are 15 s).
    UnifiedMelExtractor(const UnifiedConfig& config, std::int64_t windowSamples);

    // "mel" float32 [1, nMels, totalFrames] (band-major) and "mel_length" int32 [1] = the valid frames, from a
    // window of windowSamples samples whose first `validCount` are audio.
    [[nodiscard]] std::pair<model_runtime::MultiArray, model_runtime::MultiArray> melArray(
        const std::vector<float>& samples, std::int64_t validCount);
    // Frame-major values (frame t, band k at t × nMels + k): each band of the first `validFrames` frames becomes
    // (x − mean) / (sample deviation + 1e-5) (divisor 1 for one frame), later frames 0; all 0 without valid frames.
    static void normalizeMelPerFeature(std::vector<float>& values, std::int64_t nMels, std::int64_t frames,
                                       std::int64_t validFrames);

    [[nodiscard]] std::int64_t nMels() const { return m_nMels; }
    [[nodiscard]] std::int64_t windowSamples() const { return m_windowSamples; }
    [[nodiscard]] std::int64_t totalFrames() const { return m_totalFrames; }
    static constexpr std::int64_t hopLength = 160;

private:
    std::unique_ptr<AudioMelSpectrogram> m_mel;
    std::int64_t m_nMels;
    std::int64_t m_windowSamples;
    std::int64_t m_totalFrames;
};

// The unified encoder's inputs of one window: "mel", "mel_length" and, only when a prompt is given (the
// multilingual family), "prompt_id". The arrays are shared, not copied.
class UnifiedEncoderFeatureProvider : public ZeroCopyFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(model_runtime::MultiArray mel, model_runtime::MultiArray melLength,
                                  std::optional<model_runtime::MultiArray> promptId);
};

// The prediction network's inputs: "targets" (the previous token, int32 [1, 1]), "target_length" (int32 [1]) and
// the LSTM state "h_in", "c_in".
class UnifiedDecoderFeatureProvider : public ZeroCopyFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(model_runtime::MultiArray hIn, model_runtime::MultiArray cIn,
                                  model_runtime::MultiArray targets, model_runtime::MultiArray targetLength);
};

// The joint network's inputs: one encoder frame "encoder_step" [1, D, 1] and the prediction "decoder_step".
class UnifiedJointDecisionFeatureProvider : public ZeroCopyFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(model_runtime::MultiArray encoderStep, model_runtime::MultiArray decoderStep);
};

// Greedy transducer decoding of unified encoder frames through a prediction network and a joint network that
// picks the token itself. Carries the prediction state and last token across calls. One call at a time.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // with the caller's offset added
        float prob = 0;
        friend bool operator==(const Emission&, const Emission&) = default;
    };

    UnifiedRnntDecoder(model_runtime::Model decoderModel, model_runtime::Model jointDecisionModel,
                       UnifiedConfig config);
    // Zero states and the blank as the last token.
    void reset();

    // Frames startFrame ..< endFrame of a [1, D, T] encoder output, at most maxSymbolsPerFrame tokens each.
    // Fails with processingFailed when the prediction network lacks an output ("Unified decoder failed") or
    // the joint lacks "token_id"; model errors pass on. On failure the state is as before the call.
    [[nodiscard]] AsrResult<std::vector<Emission>> decode(const model_runtime::MultiArray& encoderOutput,
                                                          std::int64_t startFrame, std::int64_t endFrame,
                                                          std::int64_t frameOffset, std::stop_token stop = {});

    [[nodiscard]] const model_runtime::MultiArray& hState() const { return m_hState; }
    [[nodiscard]] const model_runtime::MultiArray& cState() const { return m_cState; }
    [[nodiscard]] std::int64_t lastToken() const { return m_lastToken; }

private:
    struct Prediction {
        model_runtime::MultiArray decoder;
        model_runtime::MultiArray h;
        model_runtime::MultiArray c;
    };
    [[nodiscard]] AsrResult<Prediction> runPredictionNetwork(std::int64_t token, const model_runtime::MultiArray& h,
                                                             const model_runtime::MultiArray& c) const;
    [[nodiscard]] model_runtime::MultiArray zeroState() const;

    model_runtime::Model m_decoderModel;
    model_runtime::Model m_jointDecisionModel;
    UnifiedConfig m_config;
    model_runtime::MultiArray m_hState;
    model_runtime::MultiArray m_cState;
    std::int64_t m_lastToken;
};

// Which stretch of buffered audio a streaming unified manager encodes next: chunks of new audio with their
// left context, the first also with its look-ahead, and one final flush of what is left.
class UnifiedStreamingWindower {
public:
    struct Window {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;  // exclusive
        std::int64_t startFrame = 0;
        std::int64_t rightContextFrames = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };
    explicit UnifiedStreamingWindower(UnifiedConfig config) : m_config(std::move(config)) {}

    // The next window once `availableSamples` (global count) cover it; with `isFinal`, the rest as a last
    // window without right context. Nothing after the final flush.
    [[nodiscard]] std::optional<Window> nextWindow(std::int64_t availableSamples, bool isFinal);

    [[nodiscard]] std::int64_t consumedSamples() const { return m_consumedSamples; }
    std::int64_t decodedFrames = 0;  // kept by the streaming manager

private:
    UnifiedConfig m_config;
    std::int64_t m_consumedSamples = 0;
    bool m_finalFlushEmitted = false;
};

}  // namespace tessary::brenvale
