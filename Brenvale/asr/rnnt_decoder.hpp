#pragma once

#include "model-runtime/model.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Why an end-of-utterance decode failed.
struct RnntDecoderError {
    enum class Kind { missingOutput, modelFailed, invalidEncoderOutput };
    Kind kind = Kind::modelFailed;
    std::string detail;  // the output name for missingOutput
    // "RNNT decoder missing expected output: <name>" for missingOutput.
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const RnntDecoderError&, const RnntDecoderError&) = default;
};

// Greedy decoding of a plain RNN transducer whose vocabulary holds an end-of-utterance token: at most two
// tokens per encoder frame, stopping at the end of the utterance. The prediction network's state and last
// token carry from one chunk to the next. Not synchronised: one call at a time.
class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;     // never blank or end of utterance
        std::vector<std::int64_t> tokenFrames;  // frame of each token within the given encoder output
        bool eouDetected = false;
        friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
    };

    // With a fused prediction-and-joint model, that one replaces the other two in every step.
    RnntDecoder(model_runtime::Model decoderModel, model_runtime::Model jointModel,
                std::optional<model_runtime::Model> fusedModel = std::nullopt);

    // Zero states and the blank as the last token.
    void resetState();

    // Decodes frames skipFrames ..< min(T, validOutLen) of a [1, H, T] float encoder output. An emitted token
    // advances the state; blank and end of utterance leave it. The end-of-utterance token ends the call with
    // the tokens so far and `eouDetected`. `timeOffset` does not enter the result. A model failure or a missing
    // output ends the call (its tokens discarded; the state is that of the last token emitted before).
    [[nodiscard]] std::expected<DecodeResult, RnntDecoderError> decodeWithEOU(
        const model_runtime::MultiArray& encoderOutput, std::int64_t timeOffset, std::int64_t skipFrames,
        std::optional<std::int64_t> validOutLen);

    [[nodiscard]] const model_runtime::MultiArray& hState() const { return m_hState; }
    [[nodiscard]] const model_runtime::MultiArray& cState() const { return m_cState; }
    [[nodiscard]] std::int32_t lastToken() const { return m_lastToken; }

private:
    struct Step {
        std::int32_t token = 0;
        model_runtime::MultiArray h;
        model_runtime::MultiArray c;
    };
    [[nodiscard]] std::expected<Step, RnntDecoderError> step(const model_runtime::MultiArray& encoderStep) const;
    [[nodiscard]] static std::expected<Step, RnntDecoderError> readStep(
        const model_runtime::FeatureProvider& tokenOutputs, const model_runtime::FeatureProvider& stateOutputs);

    model_runtime::Model m_decoderModel;
    model_runtime::Model m_jointModel;
    std::optional<model_runtime::Model> m_fusedModel;
    model_runtime::MultiArray m_hState;
    model_runtime::MultiArray m_cState;
    std::int32_t m_lastToken = blankId;
};

}  // namespace tessary::brenvale
