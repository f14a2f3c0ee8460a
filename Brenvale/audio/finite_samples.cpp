#include "Brenvale/audio/finite_samples.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tessary::brenvale {

std::optional<std::size_t> firstNonFiniteSample(std::span<const float> samples) {
    // A float is NaN or infinite exactly when its exponent bits are all ones. Blocks are tested without a
    // branch per sample (the compiler vectorises the or), and only a block that holds one is searched.
    constexpr std::uint32_t kExponent = 0x7f800000U;
    constexpr std::size_t kBlock = 256;
    for (std::size_t start = 0; start < samples.size(); start += kBlock) {
        const std::size_t end = std::min(samples.size(), start + kBlock);
        std::uint32_t any = 0;
        for (std::size_t i = start; i < end; ++i)
            any |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(samples[i]) & kExponent) == kExponent);
        if (any == 0) continue;
        for (std::size_t i = start; i < end; ++i)
            if (!std::isfinite(samples[i])) return i;
    }
    return std::nullopt;
}

std::optional<std::string> nonFiniteSampleError(std::span<const float> samples, std::string_view signal) {
    const std::optional<std::size_t> index = firstNonFiniteSample(samples);
    if (!index) return std::nullopt;
    return std::string(signal) + " sample " + std::to_string(*index) + " is not a finite number (" +
           (std::isnan(samples[*index]) ? "NaN" : "infinite") + ").";
}

}  // namespace tessary::brenvale
