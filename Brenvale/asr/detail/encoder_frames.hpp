#pragma once

// Frame reading shared by the transducer decoders (not for use outside the target).
#include "model-runtime/multi_array.hpp"

namespace tessary::brenvale::detail {

// Frame `t` of a [1, D, T] array as a new [1, D, 1] float array, read through the strides.
[[nodiscard]] inline model_runtime::MultiArray encoder_frame(const model_runtime::MultiArray& array, std::int64_t t) {
    const std::int64_t channels = array.shape()[1];
    const std::int64_t frames = array.shape()[2];
    model_runtime::MultiArray frame =
        model_runtime::MultiArray::make({1, channels, 1}, model_runtime::DataType::float32);
    auto* out = static_cast<float*>(frame.data());
    if (array.data_type() == model_runtime::DataType::float32) {
        const auto* in = static_cast<const float*>(array.data());
        for (std::int64_t i = 0; i < channels; ++i) out[i] = in[t * array.strides()[2] + i * array.strides()[1]];
    } else {
        for (std::int64_t i = 0; i < channels; ++i) out[i] = static_cast<float>(array.value(i * frames + t));
    }
    return frame;
}

}  // namespace tessary::brenvale::detail
