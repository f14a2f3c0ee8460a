#pragma once

// Logits of shape [1, T, V] (rows of one frame or token position) reduced to per-row choices or copied as rows,
// read through the array's own strides. Half precision is widened; float64 and int32 are read by value.

#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::brenvale {

// The element at `offset` elements from the start of the array's memory, as a float of its value.
[[nodiscard]] float elementAt(const model_runtime::MultiArray& array, std::int64_t offset);
// Every element in row-major order as 32-bit floats.
[[nodiscard]] std::vector<float> readFloats(const model_runtime::MultiArray& array);
// The index of the largest value (the lowest among equal maxima; NaN never wins; 0 when nothing beats the
// lowest finite float).
[[nodiscard]] std::int64_t argmaxIndex(std::span<const float> values);

// For rows 0 … min(frameCount, T) − 1, the index of the row's largest value (the lowest on ties).
[[nodiscard]] std::vector<std::int64_t> argmaxTokenIds(const model_runtime::MultiArray& logits,
                                                       std::int64_t frameCount);
// Rows 0 … min(T, frameCount) − 1, V floats each; empty below one row.
[[nodiscard]] std::vector<std::vector<float>> frameLogitRows(const model_runtime::MultiArray& logits,
                                                             std::int64_t frameCount);
// `rows` rows of `width` floats, row i starting i × rowStride floats after `values`.
[[nodiscard]] std::vector<std::vector<float>> copyLogitRows(const float* values, std::int64_t rows,
                                                            std::int64_t rowStride, std::int64_t width);

}  // namespace tessary::brenvale
