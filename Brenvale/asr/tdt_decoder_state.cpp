/*
 * Creates, duplicates and advances the recurrent arrays that decoding carries from step to step. A
 * state begins as two zeroed float32 arrays from `create`, and `make` wraps that call for code
 * with no error path. After a prediction, `update` takes over the arrays the network returned,
 * while `copy` gives a second state whose arrays can change without touching the first.
 */
#include "Brenvale/asr/tdt_decoder_state.hpp"

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/audio/aligned_arrays.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

AsrResult<TdtDecoderState> TdtDecoderState::create(int decoderLayers) {
    const std::vector<std::int64_t> shape{decoderLayers, 1, ASRConstants::decoderHiddenSize};
    auto hidden = ANEMemoryUtils::createAlignedArray(shape, DataType::float32);
    if (!hidden) return std::unexpected(ASRError::processingFailed(hidden.error().errorDescription()));
    auto cell = ANEMemoryUtils::createAlignedArray(shape, DataType::float32);
    if (!cell) return std::unexpected(ASRError::processingFailed(cell.error().errorDescription()));
    fill(*hidden, 0);
    fill(*cell, 0);
    return TdtDecoderState{std::move(hidden).value(), std::move(cell).value(), std::nullopt, std::nullopt,
                           std::nullopt};
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    auto state = create(decoderLayers);
    if (!state) {
        std::fprintf(stderr, "Brenvale/TdtDecoderState:56: Fatal error: Failed to allocate decoder state: %s\n",
                     state.error().errorDescription().c_str());
        std::abort();
    }
    return std::move(state).value();
}

AsrResult<TdtDecoderState> TdtDecoderState::copy() const {
    MultiArray hidden = MultiArray::make(hiddenState.shape(), DataType::float32);
    MultiArray cell = MultiArray::make(cellState.shape(), DataType::float32);
    if (!copyData(hiddenState, hidden) || !copyData(cellState, cell))
        return std::unexpected(ASRError::processingFailed("decoder state copy: shape mismatch"));
    // lastToken and timeJump carry over, but the copy starts with no prediction output even if the
    // source has one.
    return TdtDecoderState{std::move(hidden), std::move(cell), lastToken, std::nullopt, timeJump};
}

void TdtDecoderState::update(const model_runtime::FeatureProvider& result) {
    // Assignment shares the result's array instead of copying elements. A name the result lacks
    // leaves the old array in place.
    if (const MultiArray* hidden = result.find("h_out")) hiddenState = *hidden;
    if (const MultiArray* cell = result.find("c_out")) cellState = *cell;
}

}  // namespace tessary::brenvale
