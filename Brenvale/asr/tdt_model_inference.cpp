/*
 * Wraps the two network calls of a transducer decode and checks what comes back before anyone
 * reads it. The prediction step feeds a token and the recurrent state and yields a projection;
 * `prepareDecoderStep` copies that projection into a fixed [1, hidden, 1] layout; the joint step
 * then combines one encoder frame with its other inputs and yields a decision. Both network calls
 * share predictionOptions, and each installs its own output arrays there before predicting, so
 * calls on one instance must not overlap.
 */
#include "Brenvale/asr/tdt_model_inference.hpp"

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/audio/aligned_arrays.hpp"
#include "base/try.hpp"

#include <limits>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

namespace {

constexpr std::int64_t kHidden = ASRConstants::decoderHiddenSize;

// Supplies the number printed in the type mismatch messages of the two readers below; nothing
// branches on it. The final 0 is reached only by a value outside the four cases.
int data_type_raw_value(DataType type) {
    switch (type) {
    case DataType::float16: return 65552;
    case DataType::float32: return 65568;
    case DataType::float64: return 65600;
    case DataType::int32: return 131104;
    }
    return 0;
}

// Both bounds are included: 2147483647 passes and 2147483648 does not.
bool fits32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Writes into the caller's `targets` and into the state, so the same arrays can serve every step
// of a decode. Nothing is allocated here for the inputs or the state.
AsrResult<MultiArray> TdtModelInference::predictionStep(const model_runtime::Model& decoderModel, std::int64_t token,
                                                        const MultiArray& targets, const MultiArray& targetLength,
                                                        TdtDecoderState& state) {
    targets.set_value(0, static_cast<double>(token));
    FeatureProvider inputs;
    inputs.set("targets", targets);
    inputs.set("target_length", targetLength);
    inputs.set("h_in", state.hiddenState);
    inputs.set("c_in", state.cellState);
    // A new provider drops the token, probability and duration arrays that an earlier runJoint
    // left in the options; the prediction network gets only its own two.
    predictionOptions.output_backings = FeatureProvider{};
    // The arrays passed as h_in and c_in are also the output memory, so the step overwrites the
    // state it read. A caller that may need to go back has to take TdtDecoderState::copy
    // beforehand.
    predictionOptions.output_backings.set("h_out", state.hiddenState);
    predictionOptions.output_backings.set("c_out", state.cellState);
    const FeatureProvider result = TRY(from_model(decoderModel.predict_finite(inputs, predictionOptions)));
    // Comes before the "decoder" lookup, so the state has already advanced when that output turns
    // out to be missing.
    state.update(result);
    return requiredMultiArray(result, "decoder", "Invalid decoder output");
}

// Validates rank, batch, element type and axes before touching memory, since the copy at the end
// works on raw float pointers and checks nothing itself.
AsrResult<MultiArray> TdtModelInference::prepareDecoderStep(const MultiArray& output,
                                                            const std::optional<MultiArray>& destination) {
    const std::vector<std::int64_t>& shape = output.shape();
    if (shape.size() != 3)
        return std::unexpected(ASRError::processingFailed("Invalid decoder projection rank: " + shape_text(shape)));
    if (shape[0] != 1)
        return std::unexpected(
            ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0])));
    if (output.data_type() != DataType::float32)
        return std::unexpected(ASRError::processingFailed(
            "Unsupported decoder projection type: " + std::string(model_runtime::data_type_name(output.data_type()))));
    int hiddenAxis = 0;
    int timeAxis = 0;
    // Accepts the hidden values on either of the last two axes: [1, 1, 640] gives hidden axis 2
    // and time axis 1, [1, 640, 1] gives 1 and 2. The last axis is tested first, so [1, 640, 640]
    // picks axis 2 and is then refused because its time axis is 640.
    if (shape[2] == kHidden) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kHidden) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        return std::unexpected(
            ASRError::processingFailed("Decoder projection hidden size mismatch: " + shape_text(shape)));
    }
    if (shape[static_cast<std::size_t>(timeAxis)] != 1)
        return std::unexpected(
            ASRError::processingFailed("Decoder projection time axis must be 1: " + shape_text(shape)));
    // A one-element placeholder; both branches below either replace it or return an error.
    MultiArray target = MultiArray::make({1}, DataType::float32);
    if (destination) {
        const std::vector<std::int64_t>& given = destination->shape();
        if (destination->data_type() != DataType::float32 || given != std::vector<std::int64_t>{1, kHidden, 1}) {
            std::string joined;
            for (std::size_t i = 0; i < given.size(); ++i) joined += (i ? "x" : "") + std::to_string(given[i]);
            return std::unexpected(ASRError::processingFailed("Prepared decoder step shape mismatch: " + joined));
        }
        // Shares the destination's memory, so the copy below lands in the caller's array and the
        // returned value refers to that same array.
        target = *destination;
    } else {
        auto made = ANEMemoryUtils::createAlignedArray({1, kHidden, 1}, DataType::float32);
        if (!made) return std::unexpected(ASRError::processingFailed(made.error().errorDescription()));
        target = std::move(made).value();
    }
    // Strides are read from the arrays, not worked out from the shapes, because the two layouts
    // place neighbouring hidden values differently and an array may be padded.
    const std::int64_t sourceStride = output.strides()[static_cast<std::size_t>(hiddenAxis)];
    const std::int64_t destinationStride = target.strides()[1];
    if (!fits32(sourceStride))
        return std::unexpected(ASRError::processingFailed("Decoder projection stride exceeds supported range"));
    if (!fits32(destinationStride))
        return std::unexpected(ASRError::processingFailed("Decoder destination stride exceeds supported range"));
    strided_copy(kHidden, static_cast<const float*>(output.data()), sourceStride, static_cast<float*>(target.data()),
                 destinationStride);
    return target;
}

// The caller's `inputs` are passed on unchanged, so the copied frame reaches the network only when
// `encoderStep` points into the memory of one of their arrays. The copy therefore has to come
// before the prediction.
AsrResult<JointDecision> TdtModelInference::runJoint(const EncoderFrameView& frames, std::int64_t t, float* encoderStep,
                                                     std::int64_t encoderStepStride,
                                                     const model_runtime::Model& jointModel,
                                                     const FeatureProvider& inputs, const MultiArray& tokenIdOutput,
                                                     const MultiArray& tokenProbOutput,
                                                     const MultiArray& durationOutput, bool wantTopK) {
    TRY_VOID(frames.copyFrame(t, encoderStep, encoderStepStride));
    // Replaces the state arrays that predictionStep installed; left in place, they would still be
    // offered as output memory to the joint network.
    predictionOptions.output_backings = FeatureProvider{};
    predictionOptions.output_backings.set("token_id", tokenIdOutput);
    predictionOptions.output_backings.set("token_prob", tokenProbOutput);
    predictionOptions.output_backings.set("duration", durationOutput);
    const FeatureProvider result = TRY(from_model(jointModel.predict_finite(inputs, predictionOptions)));
    const MultiArray token = TRY(requiredMultiArray(result, "token_id", "Joint decision output missing token_id"));
    const MultiArray probability =
        TRY(requiredMultiArray(result, "token_prob", "Joint decision output missing token_prob"));
    const MultiArray duration = TRY(requiredMultiArray(result, "duration", "Joint decision output missing duration"));
    // Only element 0 of each output is read, so anything but exactly one element is refused. An
    // empty array would have no element 0, and a longer one would mean the network did not reduce
    // its scores to one decision.
    if (token.count() != 1 || probability.count() != 1 || duration.count() != 1)
        return std::unexpected(ASRError::processingFailed("Joint decision returned unexpected tensor shapes"));
    JointDecision decision;
    decision.token = static_cast<std::int64_t>(token.value(0));
    decision.probability = static_cast<float>(probability.value(0));
    decision.durationIndex = static_cast<std::int64_t>(duration.value(0));
    // The top-K outputs are optional for the network: with both absent the call succeeds and the
    // two fields stay empty. One without the other fails, as do 5 ids with 4 logits, because
    // entries are paired by position.
    if (wantTopK) {
        decision.topKIds = TRY(readInt32Array(result, "top_k_ids"));
        decision.topKLogits = TRY(readFloat32Array(result, "top_k_logits"));
        if (decision.topKIds.has_value() != decision.topKLogits.has_value())
            return std::unexpected(ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"));
        if (decision.topKIds && decision.topKIds->size() != decision.topKLogits->size())
            return std::unexpected(ASRError::processingFailed(
                "Joint decision top-K length mismatch: " + std::to_string(decision.topKIds->size()) + " vs " +
                std::to_string(decision.topKLogits->size())));
    }
    return decision;
}

// The message is supplied by the caller, so each missing output can be reported in its own words.
AsrResult<MultiArray> TdtModelInference::requiredMultiArray(const FeatureProvider& provider, std::string_view name,
                                                            std::string message) {
    if (const MultiArray* array = provider.find(name)) return *array;
    return std::unexpected(ASRError::processingFailed(std::move(message)));
}

// Absence is a success holding an empty optional, which lets runJoint tell "not provided" from
// "wrong type". The values pass through double, which represents every 32-bit integer exactly.
AsrResult<std::optional<std::vector<std::int64_t>>> TdtModelInference::readInt32Array(const FeatureProvider& provider,
                                                                                      std::string_view name) {
    const MultiArray* array = provider.find(name);
    if (array == nullptr) return std::optional<std::vector<std::int64_t>>{};
    if (array->data_type() != DataType::int32)
        return std::unexpected(ASRError::processingFailed("Expected Int32 for " + std::string(name) + ", got " +
                                                          std::to_string(data_type_raw_value(array->data_type()))));
    std::vector<std::int64_t> values;
    for (double value : array->values()) values.push_back(static_cast<std::int64_t>(value));
    return std::optional{std::move(values)};
}

// Follows the same three outcomes as readInt32Array. Widening a float to double and narrowing it
// again returns the same value, so the logits lose nothing on the way.
AsrResult<std::optional<std::vector<float>>> TdtModelInference::readFloat32Array(const FeatureProvider& provider,
                                                                                 std::string_view name) {
    const MultiArray* array = provider.find(name);
    if (array == nullptr) return std::optional<std::vector<float>>{};
    if (array->data_type() != DataType::float32)
        return std::unexpected(ASRError::processingFailed("Expected Float32 for " + std::string(name) + ", got " +
                                                          std::to_string(data_type_raw_value(array->data_type()))));
    std::vector<float> values;
    for (double value : array->values()) values.push_back(static_cast<float>(value));
    return std::optional{std::move(values)};
}

}  // namespace tessary::brenvale
