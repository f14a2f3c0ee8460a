#include "Brenvale/audio/log_in_place.hpp"
#include "Brenvale/audio/vector_lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessary::brenvale {

// With guard + value = m × 2^e and m in [√½, √2), ln = e × ln 2 + ln m, ln m by the single-precision minimax
// polynomial. Written so that the compiler vectorises it; zero, subnormal, infinite, negative and NaN sums are
// rare and take std::log afterwards.
BRENVALE_VECTOR_LANES void logInPlace(float* values, std::int64_t count, float guard) {
    constexpr std::int64_t kChunk = 256;
    constexpr std::uint32_t kSqrtHalfBits = 0x3f3504f3U;  // √½
    float sums[kChunk];
    for (std::int64_t first = 0; first < count; first += kChunk) {
        const std::int64_t n = std::min(kChunk, count - first);
        float* out = values + first;
        std::uint32_t special = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const float x = guard + out[i];
            sums[i] = x;
            const auto bits = std::bit_cast<std::uint32_t>(x);
            // Positive normal floats are the bit patterns 0x00800000 … 0x7f7fffff.
            special |= static_cast<std::uint32_t>(bits - 0x00800000U > 0x7effffffU);
            const std::int32_t exponent = static_cast<std::int32_t>(bits - kSqrtHalfBits) >> 23;
            const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(exponent) << 23));
            const float e = static_cast<float>(exponent);
            const float f = m - 1.0f;
            const float z = f * f;
            float y = 7.0376836292e-2f;
            y = y * f - 1.1514610310e-1f;
            y = y * f + 1.1676998740e-1f;
            y = y * f - 1.2420140846e-1f;
            y = y * f + 1.4249322787e-1f;
            y = y * f - 1.6668057665e-1f;
            y = y * f + 2.0000714765e-1f;
            y = y * f - 2.4999993993e-1f;
            y = y * f + 3.3333331174e-1f;
            y = y * f * z;
            y += -2.12194440e-4f * e;  // ln 2 in two parts, the first exact in few bits
            y += -0.5f * z;
            out[i] = (f + y) + 0.693359375f * e;
        }
        if (special != 0)
            for (std::int64_t i = 0; i < n; ++i) {
                const auto bits = std::bit_cast<std::uint32_t>(sums[i]);
                if (bits - 0x00800000U > 0x7effffffU) out[i] = std::log(sums[i]);
            }
    }
}

}  // namespace tessary::brenvale
