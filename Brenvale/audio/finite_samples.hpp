#pragma once

// Audio that holds values which are no samples. A NaN or an infinity spreads through every frame a model
// computes from it and comes out as silence or noise, so the engines refuse such audio where it enters.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The index of the first sample that is NaN or infinite; nothing when every sample is finite.
[[nodiscard]] std::optional<std::size_t> firstNonFiniteSample(std::span<const float> samples);
// The sentence for the first such sample: "Audio sample 12 is not a finite number (NaN)." (or "(infinite)"),
// `signal` naming the samples ("Reference" for a second signal); nothing when every sample is finite.
[[nodiscard]] std::optional<std::string> nonFiniteSampleError(std::span<const float> samples,
                                                              std::string_view signal = "Audio");

}  // namespace tessary::brenvale
