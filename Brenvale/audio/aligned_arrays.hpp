#pragma once

#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Why an aligned array could not be made.
struct ANEMemoryError {
    enum class Kind { allocationFailed, invalidShape };
    Kind kind = Kind::allocationFailed;
    std::string detail;
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const ANEMemoryError&, const ANEMemoryError&) = default;
};

namespace ANEMemoryUtils {
inline constexpr std::size_t alignment = 64;
inline constexpr std::int64_t rowPadding = 16;

// A zero-filled array whose memory starts on a 64-byte boundary and whose last dimension's rows are padded to
// a multiple of 16 elements (the strides say so). Fails for an empty or negative shape, or when memory runs out.
[[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> createAlignedArray(
    const std::vector<std::int64_t>& shape, model_runtime::DataType type);
}  // namespace ANEMemoryUtils

// Sets every element to `value` (converted by value to the element type), whatever the strides.
void fill(const model_runtime::MultiArray& array, double value);
// Copies `source` into `destination` of the same shape: one block copy when type and strides agree, element by
// element (converting by value) otherwise. Returns false, copying nothing, when the shapes differ.
[[nodiscard]] bool copyData(const model_runtime::MultiArray& source, const model_runtime::MultiArray& destination);

}  // namespace tessary::brenvale
