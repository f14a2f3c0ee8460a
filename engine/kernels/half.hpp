#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary::engine {

// IEEE half to single precision, exactly (subnormals, infinities and NaN keep their meaning).
[[nodiscard]] float half_to_float(uint16_t h) noexcept;
// Single to half precision, rounding to nearest even; for writing test images.
[[nodiscard]] uint16_t float_to_half(float x) noexcept;
// Converts n halves: by F16C where the processor has it, else exactly in software (the same values).
void halves_to_floats(const uint16_t* in, float* out, size_t n) noexcept;
// bf16 of a float, round to nearest even on the bit pattern: (u + 0x7FFF + ((u >> 16) & 1)) >> 16, NaN included.
[[nodiscard]] uint16_t float_to_bf16(float x) noexcept;
[[nodiscard]] float bf16_to_float(uint16_t b) noexcept;

}  // namespace tessary::engine
