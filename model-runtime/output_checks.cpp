/*
 * Looks for NaN and infinite values in model outputs, compares output shapes, and turns what it
 * finds into errors that name the model and the output. Packed 32-bit and 16-bit floats are
 * scanned as raw bits in blocks, while other floating-point layouts are read one element at a time
 * as double. Both routes give the first refused element in row-major order, so an error points to
 * the same place whatever the strides.
 */
#include "model-runtime/output_checks.hpp"

#include "model-runtime/pack_manifest.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace tessary::model_runtime {
namespace {

// The first of `count` elements, whose bits `bits_at(i)` gives, that the rule refuses: its exponent bits all ones
// (NaN or an infinity), unless it is minus infinity under `scores`. Blocks are tested without a branch per
// element, and only a block that holds one is searched.
template <class Bits, class BitsAt> std::optional<std::int64_t> first_refused(BitsAt bits_at, std::int64_t count,
                                                                              Bits exponent, Bits minus_infinity,
                                                                              FiniteRule rule) {
    constexpr std::int64_t kBlock = 256;
    // With 32-bit floats, 0x7f800000 and 0xff800000 both have all exponent bits set and are
    // refused, but under `scores` the second equals `minus_infinity` and passes. A NaN also has
    // fraction bits set, so it never equals that pattern and is refused under either rule.
    const auto refused = [&](Bits bits) {
        return (bits & exponent) == exponent && !(rule == FiniteRule::scores && bits == minus_infinity);
    };
    for (std::int64_t start = 0; start < count; start += kBlock) {
        const std::int64_t end = std::min(count, start + kBlock);
        Bits any = 0;
        // Runs to the end of the block without an early exit, so `any` tells only that something
        // was refused, not where. The second pass finds the index, and as blocks go in ascending
        // order it is the lowest one overall.
        for (std::int64_t i = start; i < end; ++i) any |= static_cast<Bits>(refused(bits_at(i)));
        if (any == 0) continue;
        for (std::int64_t i = start; i < end; ++i)
            if (refused(bits_at(i))) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> first_non_finite(std::span<const float> values, FiniteRule rule) {
    const auto found = first_refused(
        [values](std::int64_t i) { return std::bit_cast<std::uint32_t>(values[static_cast<std::size_t>(i)]); },
        static_cast<std::int64_t>(values.size()), std::uint32_t{0x7f800000}, std::uint32_t{0xff800000}, rule);
    // Tests whether an index is present, not its value: index 0 is a valid find.
    return found ? std::optional(static_cast<std::size_t>(*found)) : std::nullopt;
}

std::optional<std::int64_t> first_non_finite(const MultiArray& array, FiniteRule rule) {
    const std::int64_t count = array.count();
    // Leaves before the data pointer is used, since an empty array may hold a null one.
    if (array.data_type() == DataType::int32 || count == 0) return std::nullopt;
    // Only in a contiguous array is the position in the buffer also the row-major index, which the
    // direct scans here and below depend on.
    if (array.is_contiguous() && array.data_type() == DataType::float32) {
        const auto found =
            first_non_finite(std::span(static_cast<const float*>(array.data()), static_cast<std::size_t>(count)), rule);
        return found ? std::optional(static_cast<std::int64_t>(*found)) : std::nullopt;
    }
    if (array.is_contiguous() && array.data_type() == DataType::float16) {
        const auto* halves = static_cast<const std::uint16_t*>(array.data());
        return first_refused([halves](std::int64_t i) { return halves[i]; }, count, std::uint16_t{0x7c00},
                             std::uint16_t{0xfc00}, rule);
    }
    // Strided arrays and float64 come here. value() maps the index through the strides, which
    // costs a division per dimension but works for any layout.
    for (std::int64_t i = 0; i < count; ++i) {
        const double value = array.value(i);
        if (!std::isfinite(value) && !(rule == FiniteRule::scores && value == -std::numeric_limits<double>::infinity()))
            return i;
    }
    return std::nullopt;
}

Result<void> require_finite(const MultiArray& array, std::string_view model, std::string_view output, FiniteRule rule) {
    const std::optional<std::int64_t> index = first_non_finite(array, rule);
    if (!index) return {};
    // Reads the element again because the search returns only its index. Later bad elements go
    // unreported.
    const bool nan = std::isnan(array.value(*index));
    return std::unexpected(ModelError{ModelErrorCode::invalid_output,
                                      "The model " + std::string(model) +
                                          " gave a value that is not a finite number (" + (nan ? "NaN" : "infinite") +
                                          ") in its output " + std::string(output) + ".",
                                      "element " + std::to_string(*index) + " of " + shape_text(array.shape())});
}

Result<void> require_shape(const MultiArray& array, const std::vector<std::int64_t>& shape, std::string_view model,
                           std::string_view output) {
    if (shape_fits(shape, array.shape())) return {};
    return std::unexpected(ModelError{ModelErrorCode::invalid_output,
                                      "The model " + std::string(model) + " gave its output " + std::string(output) +
                                          " in shape " + shape_text(array.shape()) + " where " + shape_text(shape) +
                                          " was expected.",
                                      {}});
}

Result<void> require_finite_of_shape(const MultiArray& array, const std::vector<std::int64_t>& shape,
                                     std::string_view model, std::string_view output) {
    // The shape goes first, so an array wrong in both ways is reported for its shape and its
    // elements are not scanned.
    if (auto shaped = require_shape(array, shape, model, output); !shaped) return shaped;
    // No rule is passed, so the default applies and minus infinity is refused here too; scores
    // that may hold it need require_finite with `scores`.
    return require_finite(array, model, output);
}

}  // namespace tessary::model_runtime
