#pragma once

// The checks a reader makes on a prediction's outputs before it trusts them. A model that gives NaN or an
// infinity, or an array of another shape than its reader takes, is broken: its reader fails naming the model
// and the output instead of reading the values as silence, as blank frames or as no speech.

#include "model-runtime/model_error.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessary::model_runtime {

// What a reader takes as a value. Scores (logits, log-probabilities) may say "impossible" with minus infinity,
// as a masking model does; no other output may hold an infinity, and none a NaN.
enum class FiniteRule { finite_only, scores };

// The row-major index of the first element that is NaN or infinite (under `scores`, NaN or plus infinity), if
// any; integer arrays hold none.
[[nodiscard]] std::optional<std::int64_t> first_non_finite(const MultiArray& array,
                                                           FiniteRule rule = FiniteRule::finite_only);
// The index of the first of `values` that is NaN or infinite (under `scores`, NaN or plus infinity), if any;
// blocks of them are tested without a branch per value.
[[nodiscard]] std::optional<std::size_t> first_non_finite(std::span<const float> values,
                                                          FiniteRule rule = FiniteRule::finite_only);
// Fails with `invalid_output` when an element is such a value: "The model <model> gave a value that is not a
// finite number (NaN) in its output <output>." (or "(infinite)"), the element's index in the detail.
[[nodiscard]] Result<void> require_finite(const MultiArray& array, std::string_view model, std::string_view output,
                                          FiniteRule rule = FiniteRule::finite_only);
// Fails with `invalid_output` unless the array's shape fits `shape` (same rank, every dimension equal where
// `shape` is not -1): "The model <model> gave its output <output> in shape [1, 3] where [1, -1, 17] was
// expected."
[[nodiscard]] Result<void> require_shape(const MultiArray& array, const std::vector<std::int64_t>& shape,
                                         std::string_view model, std::string_view output);
// `require_shape`, then `require_finite`.
[[nodiscard]] Result<void> require_finite_of_shape(const MultiArray& array, const std::vector<std::int64_t>& shape,
                                                   std::string_view model, std::string_view output);

}  // namespace tessary::model_runtime
