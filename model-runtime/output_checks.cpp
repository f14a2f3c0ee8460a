#include "model-runtime/output_checks.hpp"

#include "model-runtime/pack_manifest.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace tessary::model_runtime {
namespace {

// Whether a block of contiguous elements holds a value whose exponent bits are all ones (NaN or infinite),
// tested without a branch per element.
template <class Bits> bool holds_non_finite(const Bits* values, std::int64_t count, Bits exponent) {
    Bits any = 0;
    for (std::int64_t i = 0; i < count; ++i) any |= static_cast<Bits>((values[i] & exponent) == exponent);
    return any != 0;
}

}  // namespace

std::optional<std::int64_t> first_non_finite(const MultiArray& array) {
    const std::int64_t count = array.count();
    if (array.data_type() == DataType::int32 || count == 0) return std::nullopt;
    if (array.is_contiguous()) {
        bool suspect = true;
        if (array.data_type() == DataType::float32)
            suspect =
                holds_non_finite(static_cast<const std::uint32_t*>(array.data()), count, std::uint32_t{0x7f800000});
        else if (array.data_type() == DataType::float16)
            suspect = holds_non_finite(static_cast<const std::uint16_t*>(array.data()), count, std::uint16_t{0x7c00});
        if (!suspect) return std::nullopt;
    }
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(array.value(i))) return i;
    return std::nullopt;
}

Result<void> require_finite(const MultiArray& array, std::string_view model, std::string_view output) {
    const std::optional<std::int64_t> index = first_non_finite(array);
    if (!index) return {};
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
    if (auto shaped = require_shape(array, shape, model, output); !shaped) return shaped;
    return require_finite(array, model, output);
}

}  // namespace tessary::model_runtime
