#pragma once

#include <algorithm>
#include <cstdint>

namespace tessary::engine {

// static_cast<int32_t>(std::round(x)) (halves away from zero) for |x| < 2^31, without the library call: the
// truncation and the rest x − t are exact there.
inline int32_t round_to_int(float x) {
    const auto t = static_cast<int32_t>(x);
    const float rest = x - static_cast<float>(t);
    return t + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

// static_cast<int8_t>(std::clamp(std::round(x), low, high)) for integral bounds within int8, without the library
// call: clamping before rounding gives the same code and keeps the conversion in range. Every activation and cache
// code of the engine passes through here, so its loops vectorise instead of calling out per element.
inline int8_t round_to_code(float x, float low, float high) {
    return static_cast<int8_t>(round_to_int(std::clamp(x, low, high)));
}

}  // namespace tessary::engine
