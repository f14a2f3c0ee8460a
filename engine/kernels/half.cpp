/*
 * Converts between 32-bit floats and two 16-bit formats, half and bf16, by integer arithmetic on
 * the bit patterns. The bulk converter chooses the F16C loop at run time, and that loop hands its
 * leftover elements to the scalar converter, so the two must agree bit for bit.
 */
#include "engine/kernels/half.hpp"

#include <bit>
#include <cstring>

#include "engine/kernels/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void halves_to_floats_f16c(const uint16_t* in, float* out, size_t n) noexcept {
    size_t i = 0;
    // With n = 20, two steps cover 16 elements and the scalar loop takes the last 4, so nothing
    // past n is read or written.
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < n; ++i) out[i] = half_to_float(in[i]);
}
#endif

}  // namespace

float half_to_float(uint16_t h) noexcept {
    const uint32_t sign = uint32_t{h & 0x8000u} << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal has no implicit leading bit, so shift until one reaches 0x400 and lower
            // the exponent to match. 0x0001 takes ten shifts, leaving e = 9 and an exponent field
            // of 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | ((127 - 15 - e) << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else if (exponent == 31) {
        // A NaN comes out quiet, as the hardware converter makes it, so both converters give the same bits.
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x00400000u : 0u);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

uint16_t float_to_half(float x) noexcept {
    const uint32_t u = std::bit_cast<uint32_t>(x);
    const uint32_t sign = (u >> 16) & 0x8000;
    const int32_t exponent = static_cast<int32_t>((u >> 23) & 0xFF);
    uint32_t mantissa = u & 0x7FFFFF;
    if (exponent == 255) return static_cast<uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0));
    const int32_t e = exponent - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    if (e <= 0) {
        // Less than half the smallest subnormal, so signed zero. At e = -10 the shift is 24:
        // exactly 2^-25 ties to even and gives zero, anything above it gives 0x0001.
        if (e < -10) return static_cast<uint16_t>(sign);
        mantissa |= 0x800000;
        const int shift = 14 - e;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    // 65520 has half = 0x7BFF and rest = 0x1000, a tie on an odd value, so it becomes 0x7C00,
    // infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent: still right
    return static_cast<uint16_t>(sign | half);
}

void halves_to_floats(const uint16_t* in, float* out, size_t n) noexcept {
#if defined(__x86_64__)
    if (has_f16c()) {
        halves_to_floats_f16c(in, out, n);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) out[i] = half_to_float(in[i]);
}

uint16_t float_to_bf16(float x) noexcept {
    const uint32_t u = std::bit_cast<uint32_t>(x);
    // The low kept bit breaks ties: 0x3F808000 stays at 0x3F80, while 0x3F818000 carries up to
    // 0x3F82.
    return static_cast<uint16_t>((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
}

float bf16_to_float(uint16_t b) noexcept { return std::bit_cast<float>(uint32_t{b} << 16); }

}  // namespace tessary::engine
