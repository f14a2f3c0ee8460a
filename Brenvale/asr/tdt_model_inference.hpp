#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/encoder_frame_view.hpp"
#include "Brenvale/asr/tdt_decoder_state.hpp"
#include "model-runtime/model.hpp"

#include <optional>
#include <vector>

namespace tessary::brenvale {

// One joint step's answer.
struct JointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationIndex = 0;
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The calls of one decode into the prediction and joint networks. Owned by one decode: every call rewrites
// the options' output backings.
struct TdtModelInference {
    model_runtime::PredictionOptions predictionOptions;

    // Feeds `token` to the prediction network; the state's arrays are written in place (output backings) and
    // the "decoder" output is returned ("Invalid decoder output" when missing).
    [[nodiscard]] AsrResult<model_runtime::MultiArray> predictionStep(const model_runtime::Model& decoderModel,
                                                                      std::int64_t token,
                                                                      const model_runtime::MultiArray& targets,
                                                                      const model_runtime::MultiArray& targetLength,
                                                                      TdtDecoderState& state);

    // Copies the 640 prediction values into `destination` ([1, 640, 1] float; made when absent).
    [[nodiscard]] static AsrResult<model_runtime::MultiArray> prepareDecoderStep(
        const model_runtime::MultiArray& output,
        const std::optional<model_runtime::MultiArray>& destination = std::nullopt);

    // Copies frame t into the encoder step memory, runs the joint into the three output arrays and reads them.
    [[nodiscard]] AsrResult<JointDecision> runJoint(const EncoderFrameView& frames, std::int64_t t, float* encoderStep,
                                                    std::int64_t encoderStepStride,
                                                    const model_runtime::Model& jointModel,
                                                    const model_runtime::FeatureProvider& inputs,
                                                    const model_runtime::MultiArray& tokenIdOutput,
                                                    const model_runtime::MultiArray& tokenProbOutput,
                                                    const model_runtime::MultiArray& durationOutput, bool wantTopK);

    // The named multi-array, or processingFailed(message).
    [[nodiscard]] static AsrResult<model_runtime::MultiArray> requiredMultiArray(
        const model_runtime::FeatureProvider& provider, std::string_view name, std::string message);
    // All elements in memory order; none when absent; fails on another element type.
    [[nodiscard]] static AsrResult<std::optional<std::vector<std::int64_t>>> readInt32Array(
        const model_runtime::FeatureProvider& provider, std::string_view name);
    [[nodiscard]] static AsrResult<std::optional<std::vector<float>>> readFloat32Array(
        const model_runtime::FeatureProvider& provider, std::string_view name);
};

}  // namespace tessary::brenvale
