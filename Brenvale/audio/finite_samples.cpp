/*
 * Finds the first NaN or infinite sample through the model runtime's check and turns its index
 * into an error sentence, so both functions agree on which sample is at fault.
 */
#include "Brenvale/audio/finite_samples.hpp"

#include "model-runtime/output_checks.hpp"

#include <cmath>

namespace tessary::brenvale {

std::optional<std::size_t> firstNonFiniteSample(std::span<const float> samples) {
    return model_runtime::first_non_finite(samples);
}

std::optional<std::string> nonFiniteSampleError(std::span<const float> samples, std::string_view signal) {
    const std::optional<std::size_t> index = firstNonFiniteSample(samples);
    if (!index) return std::nullopt;
    // The index came from the same span, so reading the sample again to tell NaN from infinity
    // stays in range.
    return std::string(signal) + " sample " + std::to_string(*index) + " is not a finite number (" +
           (std::isnan(samples[*index]) ? "NaN" : "infinite") + ").";
}

}  // namespace tessary::brenvale
