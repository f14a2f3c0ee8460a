#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::model_runtime {

// Element types of a multi-array. Half precision and 32-bit integers are kept as given in memory and widened
// (to 32-bit floats and 64-bit integers) where they enter a backend.
enum class DataType { float16, float32, float64, int32 };

// "float16", "float32", "float64", "int32": the names packs write in their manifests.
[[nodiscard]] std::string_view data_type_name(DataType type);
[[nodiscard]] std::optional<DataType> parse_data_type(std::string_view name);
[[nodiscard]] std::size_t data_type_size(DataType type);

// IEEE 754 half precision to single and back (round to nearest even; overflow gives infinity).
[[nodiscard]] float half_to_float(std::uint16_t half);
[[nodiscard]] std::uint16_t float_to_half(float value);

}  // namespace tessary::model_runtime
