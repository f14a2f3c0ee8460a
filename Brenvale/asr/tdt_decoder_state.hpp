#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "model-runtime/feature_provider.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <optional>

namespace tessary::brenvale {

// The prediction network's state ([layers, 1, 640] hidden and cell arrays) and what decoding carries from one
// window to the next. Copying the value shares the arrays; `copy` makes independent ones.
struct TdtDecoderState {
    model_runtime::MultiArray hiddenState;
    model_runtime::MultiArray cellState;
    std::optional<std::int64_t> lastToken;
    // The cached prediction output of `lastToken`; live only while a decode runs.
    std::optional<model_runtime::MultiArray> predictorOutput;
    // Frames the previous window's decoding ran past its end (negative when it stopped early).
    std::optional<std::int64_t> timeJump;

    // A new zeroed state; fails when an array cannot be made.
    [[nodiscard]] static AsrResult<TdtDecoderState> create(int decoderLayers);
    // The same; stops the process with "Failed to allocate decoder state: …" when it cannot be made.
    [[nodiscard]] static TdtDecoderState make(int decoderLayers);
    // Independent arrays with equal contents; no cached output.
    [[nodiscard]] AsrResult<TdtDecoderState> copy() const;
    // Takes "h_out" and "c_out" from a prediction result where present.
    void update(const model_runtime::FeatureProvider& result);
};

}  // namespace tessary::brenvale
