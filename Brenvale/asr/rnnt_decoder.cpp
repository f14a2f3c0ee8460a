/*
 * Decodes encoder output greedily, one frame at a time. For each frame a step runs either the
 * fused model or the prediction and joint models in turn, and hands back a token with candidate
 * states. The step itself changes nothing; the decode loop commits the states when it keeps the
 * token. What was committed carries into the next call until `resetState`.
 */
#include "Brenvale/asr/rnnt_decoder.hpp"

#include "Brenvale/asr/detail/encoder_frames.hpp"
#include "base/try.hpp"

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

MultiArray zeroState() {
    return MultiArray::make({RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, DataType::float32);
}

// Writes element 0 alone, so it suits shapes of a single element, such as the [1, 1] and [1] used
// below.
MultiArray int32_array(std::vector<std::int64_t> shape, std::int32_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    array.set_value(0, value);
    return array;
}

std::unexpected<RnntDecoderError> missing(const char* name) {
    return std::unexpected(RnntDecoderError{RnntDecoderError::Kind::missingOutput, name});
}

std::expected<FeatureProvider, RnntDecoderError> predict(const model_runtime::Model& model,
                                                         const FeatureProvider& inputs) {
    auto outputs = model.predict_finite(inputs);
    if (!outputs)
        return std::unexpected(RnntDecoderError{RnntDecoderError::Kind::modelFailed,
                                                outputs.error().message + " (" + outputs.error().detail + ")"});
    return std::move(outputs).value();
}

}  // namespace

// The token from `tokenOutputs` and the candidate states from `stateOutputs`, checked in that order.
std::expected<RnntDecoder::Step, RnntDecoderError> RnntDecoder::readStep(const FeatureProvider& tokenOutputs,
                                                                         const FeatureProvider& stateOutputs) {
    const MultiArray* token = tokenOutputs.find("token_id");
    // The count is checked so that `value(0)` below has an element to read.
    if (token == nullptr || token->count() < 1) return missing("token_id");
    const MultiArray* h = stateOutputs.find("h_out");
    if (h == nullptr) return missing("h_out");
    const MultiArray* c = stateOutputs.find("c_out");
    if (c == nullptr) return missing("c_out");
    return Step{static_cast<std::int32_t>(token->value(0)), *h, *c};
}

std::string RnntDecoderError::errorDescription() const {
    switch (kind) {
    case Kind::missingOutput: return "RNNT decoder missing expected output: " + detail;
    case Kind::modelFailed: return "RNNT decoder model failed: " + detail;
    case Kind::invalidEncoderOutput: return "RNNT decoder got an invalid encoder output: " + detail;
    }
    return detail;
}

RnntDecoder::RnntDecoder(model_runtime::Model decoderModel, model_runtime::Model jointModel,
                         std::optional<model_runtime::Model> fusedModel)
    : m_decoderModel(std::move(decoderModel)),
      m_jointModel(std::move(jointModel)),
      m_fusedModel(std::move(fusedModel)),
      m_hState(zeroState()),
      m_cState(zeroState()) {}

// Decoding never calls this itself, not even after an end of utterance, so the caller decides when
// the carried context is dropped.
void RnntDecoder::resetState() {
    m_hState = zeroState();
    m_cState = zeroState();
    m_lastToken = blankId;
}

std::expected<RnntDecoder::Step, RnntDecoderError> RnntDecoder::step(const MultiArray& encoderStep) const {
    FeatureProvider inputs;
    // The last emitted token is the prediction network's input; after a reset that is the blank.
    inputs.set("targets", int32_array({1, 1}, m_lastToken));
    inputs.set("h_in", m_hState);
    inputs.set("c_in", m_cState);
    if (m_fusedModel) {
        inputs.set("encoder_step", encoderStep);
        const FeatureProvider outputs = TRY(predict(*m_fusedModel, inputs));
        // The fused model returns token and states together, so one output serves both roles.
        return readStep(outputs, outputs);
    }
    inputs.set("target_length", int32_array({1}, 1));
    const FeatureProvider decoded = TRY(predict(m_decoderModel, inputs));
    const MultiArray* decoderOutput = decoded.find("decoder");
    if (decoderOutput == nullptr) return missing("decoder");
    // A prediction network that returns several frames contributes its last one.
    MultiArray decoderStep = *decoderOutput;
    // The last axis is time: a [1, 640, 2] output is reduced to its frame 1, while a single frame
    // is passed on as it came.
    if (decoderOutput->shape().size() == 3 && decoderOutput->shape()[2] >= 2)
        decoderStep = detail::encoder_frame(*decoderOutput, decoderOutput->shape()[2] - 1);
    FeatureProvider jointInputs;
    jointInputs.set("encoder_step", encoderStep);
    jointInputs.set("decoder_step", decoderStep);
    const FeatureProvider joined = TRY(predict(m_jointModel, jointInputs));
    // The token comes from the joint model, the states from the prediction network that ran before
    // it.
    return readStep(joined, decoded);
}

std::expected<RnntDecoder::DecodeResult, RnntDecoderError> RnntDecoder::decodeWithEOU(
    const MultiArray& encoderOutput, std::int64_t timeOffset, std::int64_t skipFrames,
    std::optional<std::int64_t> validOutLen) {
    (void)timeOffset;  // frames are counted within the given output; the caller places them in time
    if (encoderOutput.shape().size() != 3 || encoderOutput.shape()[0] < 1)
        return std::unexpected(RnntDecoderError{RnntDecoderError::Kind::invalidEncoderOutput, "not [1, H, T]"});
    const std::int64_t frames = encoderOutput.shape()[2];
    // With 20 frames, a valid length of 16 and 2 to skip, frames 2 to 15 are decoded. A valid
    // length beyond the output is cut to what exists.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    if (end <= skipFrames) return result;
    // A negative skip count starts at frame 0.
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const MultiArray encoderStep = detail::encoder_frame(encoderOutput, t);
        // The bound keeps a model that does not answer with blank from staying on one frame for
        // ever.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            Step next = TRY(step(encoderStep));
            // Tested before anything is stored, so the end token enters neither the result nor the
            // carried state, and the remaining frames are left undecoded.
            if (next.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // Blank means this frame has no more to give. The candidate states are dropped, and
            // the next frame starts from those of the last kept token.
            if (next.token == blankId) break;
            result.tokenIds.push_back(next.token);
            // The index counts from the start of the given output, skipped frames included: with 2
            // skipped, a token from the first decoded frame is recorded at 2.
            result.tokenFrames.push_back(t);
            // Token and both states advance together, since the next step feeds all three back in;
            // updating just some would pair a token with states from another step.
            m_lastToken = next.token;
            m_hState = std::move(next.h);
            m_cState = std::move(next.c);
        }
    }
    return result;
}

}  // namespace tessary::brenvale
