/*
 * Builds and reads n-dimensional arrays that address their elements through strides, over memory
 * that several handles may share. An array starts either from a fresh zeroed buffer or from memory
 * passed in, and the second route checks the reach of the strides once, on creation. Later
 * accesses lean on that check: they test just the flat row-major index, turn it into an element
 * offset and scale it by the element size. Values pass in and out as double, whatever type is
 * stored.
 */
#include "model-runtime/multi_array.hpp"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace tessary::model_runtime {

// Works from the last dimension back, each stride being the next stride times the next dimension:
// {2, 3, 4} gives {12, 4, 1}. A zero dimension counts as 1 so that the strides before it don't
// collapse to 0: {2, 0, 3} gives {3, 3, 1}.
std::vector<std::int64_t> row_major_strides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i > 1; --i)
        strides[i - 2] = strides[i - 1] * std::max<std::int64_t>(shape[i - 1], 1);
    return strides;
}

MultiArray MultiArray::make(std::vector<std::int64_t> shape, DataType type) {
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) {
        if (dimension < 0) std::abort();
        count *= dimension;
    }
    MultiArray array;
    // Room for at least one element, so an empty array still has a non-null buffer. The allocation
    // below rounds up because aligned_alloc wants a multiple of the alignment: 4 bytes become 64.
    const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * data_type_size(type);
    // 64-byte alignment lets backends use the buffer for vector loads directly.
    void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (memory == nullptr) std::abort();
    std::memset(memory, 0, bytes);
    array.m_owner = std::shared_ptr<void>(memory, [](void* pointer) { std::free(pointer); });
    array.m_data = memory;
    // Has to run before the move below empties the shape.
    array.m_strides = row_major_strides(shape);
    array.m_shape = std::move(shape);
    array.m_type = type;
    return array;
}

Result<MultiArray> MultiArray::over(void* data, std::size_t element_count, std::vector<std::int64_t> shape,
                                    std::vector<std::int64_t> strides, DataType type, std::shared_ptr<void> owner) {
    auto refuse = [](std::string detail) {
        return std::unexpected(
            ModelError{ModelErrorCode::invalid_input, "The multi-array is invalid.", std::move(detail)});
    };
    // Must come first: the loop below indexes both vectors by the rank of the shape.
    if (strides.size() != shape.size()) return refuse("stride count differs from rank");
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    bool empty = false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0) return refuse("negative dimension");
        if (shape[i] == 0) empty = true;
        // The farthest step along this dimension, in elements. Negative and other reaches are
        // summed apart to get the two extreme offsets: {2, 3} with strides {3, 1} reaches 3 + 2 =
        // 5, so it needs six elements.
        const std::int64_t reach = (shape[i] - 1) * strides[i];
        (reach < 0 ? lowest : highest) += reach;
    }
    // An empty array touches no memory, so it passes with any strides, and below even with a null
    // pointer.
    if (!empty && (lowest < 0 || highest >= static_cast<std::int64_t>(element_count)))
        return refuse("an element lies outside the given memory");
    if (!empty && data == nullptr) return refuse("no memory");
    MultiArray array;
    array.m_owner = std::move(owner);
    array.m_data = data;
    array.m_shape = std::move(shape);
    array.m_strides = std::move(strides);
    array.m_type = type;
    return array;
}

std::int64_t MultiArray::count() const {
    return std::accumulate(m_shape.begin(), m_shape.end(), std::int64_t{1}, std::multiplies<>());
}

bool MultiArray::is_contiguous() const {
    const std::vector<std::int64_t> expected = row_major_strides(m_shape);
    // The stride of a dimension of size 1 is only ever multiplied by 0, so it may be anything.
    for (std::size_t i = 0; i < m_shape.size(); ++i)
        if (m_shape[i] > 1 && m_strides[i] != expected[i]) return false;
    return true;
}

std::pair<const std::byte*, const std::byte*> MultiArray::byte_span() const {
    const auto* base = static_cast<const std::byte*>(m_data);
    if (count() == 0) return {base, base};
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    for (std::size_t i = 0; i < m_shape.size(); ++i) {
        const std::int64_t reach = (m_shape[i] - 1) * m_strides[i];
        (reach < 0 ? lowest : highest) += reach;
    }
    // The span includes gaps between strided rows: {2, 3} with strides {6, 1} has highest 8, so
    // 4-byte elements span 36 bytes though they fill 24.
    const auto size = static_cast<std::int64_t>(data_type_size(m_type));
    return {base + lowest * size, base + (highest + 1) * size};
}

std::byte* MultiArray::element(std::int64_t index) const {
    // Also guards the division below: a zero dimension makes count() 0, and then no index passes.
    if (index < 0 || index >= count()) std::abort();
    std::int64_t offset = 0;
    // Peels coordinates off from the last dimension. For shape {3, 2}, strides {1, 3} and index 3:
    // 3 % 2 = 1 adds 3, then 1 % 3 = 1 adds 1, giving offset 4.
    for (std::size_t i = m_shape.size(); i > 0; --i) {
        const std::int64_t dimension = m_shape[i - 1];
        offset += (index % dimension) * m_strides[i - 1];
        index /= dimension;
    }
    return static_cast<std::byte*>(m_data) + offset * static_cast<std::int64_t>(data_type_size(m_type));
}

double MultiArray::value(std::int64_t index) const {
    // The bytes are copied out with memcpy because caller memory may hold objects of another type
    // or be unaligned for this one.
    const std::byte* at = element(index);
    switch (m_type) {
    case DataType::float16: {
        std::uint16_t half = 0;
        std::memcpy(&half, at, sizeof half);
        return half_to_float(half);
    }
    case DataType::float32: {
        float single = 0;
        std::memcpy(&single, at, sizeof single);
        return single;
    }
    case DataType::float64: {
        double wide = 0;
        std::memcpy(&wide, at, sizeof wide);
        return wide;
    }
    case DataType::int32: {
        std::int32_t integer = 0;
        std::memcpy(&integer, at, sizeof integer);
        return integer;
    }
    }
    return 0;
}

// Const because it changes the shared elements and not the handle, so a write shows through every
// copy.
void MultiArray::set_value(std::int64_t index, double value) const {
    std::byte* at = element(index);
    switch (m_type) {
    case DataType::float16: {
        const std::uint16_t half = float_to_half(static_cast<float>(value));
        std::memcpy(at, &half, sizeof half);
        return;
    }
    case DataType::float32: {
        const auto single = static_cast<float>(value);
        std::memcpy(at, &single, sizeof single);
        return;
    }
    case DataType::float64: std::memcpy(at, &value, sizeof value); return;
    case DataType::int32: {
        const auto integer = static_cast<std::int32_t>(value);
        std::memcpy(at, &integer, sizeof integer);
        return;
    }
    }
}

std::vector<double> MultiArray::values() const {
    std::vector<double> all(static_cast<std::size_t>(count()));
    for (std::int64_t i = 0; i < count(); ++i) all[static_cast<std::size_t>(i)] = value(i);
    return all;
}

}  // namespace tessary::model_runtime
