/*
 * Names and sizes the element types, reads a name back into its type, and converts single values
 * between half and single precision by moving their bit fields. Parsing compares against the names
 * that data_type_name gives, so the two directions cannot drift apart. The conversions use integer
 * arithmetic only, and no function here keeps state.
 */
#include "model-runtime/data_type.hpp"

#include <bit>
#include <cstring>

namespace tessary::model_runtime {

std::string_view data_type_name(DataType type) {
    switch (type) {
    case DataType::float16: return "float16";
    case DataType::float32: return "float32";
    case DataType::float64: return "float64";
    case DataType::int32: return "int32";
    }
    return "float32";
}

// The match is exact, case included. A new type has to join this list as well as both switches, or
// its name will not parse.
std::optional<DataType> parse_data_type(std::string_view name) {
    for (DataType type : {DataType::float16, DataType::float32, DataType::float64, DataType::int32})
        if (data_type_name(type) == name) return type;
    return std::nullopt;
}

std::size_t data_type_size(DataType type) {
    switch (type) {
    case DataType::float16: return 2;
    case DataType::float32: return 4;
    case DataType::float64: return 8;
    case DataType::int32: return 4;
    }
    return 4;
}

float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits = 0;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
        // Rebias the exponent by 127 - 15 = 112: 0x3c00 has exponent 15, which becomes 127, giving
        // 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {  // subnormal: normalise
        // Each shift towards the hidden bit costs one exponent step: 0x0001 takes 10 shifts, so
        // the exponent is 103 and the value 2^-24.
        std::uint32_t shift = 0;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | ((113 - shift) << 23) | ((mantissa & 0x3ffu) << 13);
    } else {
        bits = sign;
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t float_to_half(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    const std::uint32_t mantissa = bits & 0x7fffffu;
    // A NaN gets a fixed mantissa bit, since a payload cut to nothing would read as infinity.
    if (exponent == 0xff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa != 0 ? 0x200u : 0u));
    const int unbiased = static_cast<int>(exponent) - 127;
    if (unbiased > 15) return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (unbiased >= -14) {
        std::uint32_t half = (static_cast<std::uint32_t>(unbiased + 15) << 10) | (mantissa >> 13);
        const std::uint32_t rest = mantissa & 0x1fffu;
        // Ties go to even: 65520 gives 0x7bff with a rest of exactly 0x1000, and being odd it
        // becomes 0x7c00.
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;  // may carry into infinity: right
        return static_cast<std::uint16_t>(sign | half);
    }
    // Below 2^-25 everything rounds to signed zero; 2^-25 itself is a tie and reaches zero further
    // down.
    if (unbiased < -25) return sign;
    // Subnormal half: shift the full mantissa (with its hidden bit) into place, rounding to nearest even.
    const std::uint32_t full = mantissa | 0x800000u;
    // Runs from 14 to 24: for 2^-15 it is 14, and 0x800000 becomes 0x200.
    const int shift = -unbiased - 14 + 13;
    std::uint32_t half = full >> shift;
    const std::uint32_t rest = full & ((1u << shift) - 1);
    const std::uint32_t middle = 1u << (shift - 1);
    if (rest > middle || (rest == middle && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

}  // namespace tessary::model_runtime
