#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessary::engine {

// static_cast<int32_t>(std::round(x)) (halves away from zero) for |x| < 2^31, without the library call: the
// truncation and the rest x − t are exact there. NaN gives 0, the code the vector forms' truncation leaves in the
// low byte: a NaN activation (an overflow upstream) must not reach a conversion whose result is undefined.
inline int32_t round_to_int(float x) {
    const auto t = static_cast<int32_t>(std::isnan(x) ? 0.0f : x);
    const float rest = x - static_cast<float>(t);
    return t + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

// static_cast<int8_t>(std::clamp(std::round(x), low, high)) for integral bounds within int8, without the library
// call: clamping before rounding gives the same code and keeps the conversion in range (NaN passes the clamp and
// gives 0). Every activation and cache code of the engine passes through here, so its loops vectorise instead of
// calling out per element.
inline int8_t round_to_code(float x, float low, float high) {
    return static_cast<int8_t>(round_to_int(std::clamp(x, low, high)));
}

// The two below run eight lanes at a time where the processor has AVX2, with the same results as the loops they
// name.

// The largest |x[i]| and 0 (NaN ignored): what `largest = std::max(largest, std::fabs(x[i]))` from 0 gives.
[[nodiscard]] float largest_magnitude(const float* x, int n) noexcept;
// out[i] = round_to_code(x[i] · inverse, low, high) for i < n.
void round_to_codes(const float* x, int n, float inverse, float low, float high, int8_t* out) noexcept;

}  // namespace tessary::engine
