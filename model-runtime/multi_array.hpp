#pragma once

#include "model-runtime/data_type.hpp"
#include "model-runtime/model_error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessary::model_runtime {

// A typed n-dimensional array over shared memory: its own zeroed buffer, or memory the caller owns. Copies
// share the memory (a copy is another handle on the same elements); strides are counted in elements and may
// be anything that keeps every element inside the memory the caller gave.
class MultiArray {
public:
    // A zeroed array with row-major strides. Aborts on a negative dimension (a bug of the caller).
    [[nodiscard]] static MultiArray make(std::vector<std::int64_t> shape, DataType type);
    // An array over caller memory of `element_count` elements of `type`. `owner` keeps that memory alive as long
    // as any copy of the array exists (empty when the caller guarantees it). Refused with `invalid_input` when
    // a dimension is negative, the stride count differs from the rank, or an element falls outside the memory.
    [[nodiscard]] static Result<MultiArray> over(void* data, std::size_t element_count, std::vector<std::int64_t> shape,
                                                 std::vector<std::int64_t> strides, DataType type,
                                                 std::shared_ptr<void> owner = {});

    [[nodiscard]] const std::vector<std::int64_t>& shape() const { return m_shape; }
    [[nodiscard]] const std::vector<std::int64_t>& strides() const { return m_strides; }
    [[nodiscard]] DataType data_type() const { return m_type; }
    [[nodiscard]] void* data() const { return m_data; }
    // Number of elements (the product of the shape).
    [[nodiscard]] std::int64_t count() const;
    // Whether the strides are the row-major ones of the shape.
    [[nodiscard]] bool is_contiguous() const;
    // The lowest and one past the highest byte address any element occupies (equal for an empty array).
    [[nodiscard]] std::pair<const std::byte*, const std::byte*> byte_span() const;

    // The element at a flat row-major position (0 <= index < count()), as a double; aborts outside.
    [[nodiscard]] double value(std::int64_t index) const;
    // Sets that element, converting by value to the element type (integers round toward zero).
    void set_value(std::int64_t index, double value) const;
    // Every element in row-major order.
    [[nodiscard]] std::vector<double> values() const;

private:
    MultiArray() = default;
    [[nodiscard]] std::byte* element(std::int64_t index) const;

    std::shared_ptr<void> m_owner;
    void* m_data = nullptr;
    std::vector<std::int64_t> m_shape;
    std::vector<std::int64_t> m_strides;
    DataType m_type = DataType::float32;
};

// Row-major strides of a shape, in elements.
[[nodiscard]] std::vector<std::int64_t> row_major_strides(std::span<const std::int64_t> shape);

}  // namespace tessary::model_runtime
