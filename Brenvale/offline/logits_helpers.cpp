/*
 * Turns model output arrays into plain float vectors, token ids or copied rows. The row functions
 * first limit the requested row count to what the array holds, then get a Rows view, which either
 * points into the array or owns a converted copy. That view may borrow the array's memory, so the
 * array has to outlive it; the results handed to callers are independent copies. Other element
 * types go through elementAt, which works on raw memory offsets and not on logical indices.
 */
#include "Brenvale/offline/logits_helpers.hpp"

#include "model-runtime/data_type.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tessary::brenvale {

// The offset counts elements, so it is scaled by the element size: offset 3 is byte 12 for float32
// and byte 6 for float16. Copying the bytes out avoids alignment and aliasing trouble. A type
// without a case reads as 0.
float elementAt(const model_runtime::MultiArray& array, std::int64_t offset) {
    const auto* bytes = static_cast<const std::byte*>(array.data());
    switch (array.data_type()) {
    case model_runtime::DataType::float32: {
        float value = 0;
        std::memcpy(&value, bytes + offset * 4, 4);
        return value;
    }
    case model_runtime::DataType::float16: {
        std::uint16_t half = 0;
        std::memcpy(&half, bytes + offset * 2, 2);
        return model_runtime::half_to_float(half);
    }
    case model_runtime::DataType::float64: {
        double value = 0;
        std::memcpy(&value, bytes + offset * 8, 8);
        return static_cast<float>(value);
    }
    case model_runtime::DataType::int32: {
        std::int32_t value = 0;
        std::memcpy(&value, bytes + offset * 4, 4);
        return static_cast<float>(value);
    }
    }
    return 0;
}

std::vector<float> readFloats(const model_runtime::MultiArray& array) {
    const std::int64_t count = array.count();
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.is_contiguous() && array.data_type() == model_runtime::DataType::float32) {
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (count > 0) std::memcpy(values.data(), array.data(), static_cast<std::size_t>(count) * sizeof(float));
        return values;
    }
    if (array.is_contiguous()) {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = elementAt(array, i);
        return values;
    }
    // With gaps or reordered strides a running index is no memory offset, so elementAt(array, i)
    // would read the wrong elements here.
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

std::int64_t argmaxIndex(std::span<const float> values) {
    float best = std::numeric_limits<float>::lowest();
    std::int64_t index = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] > best) {
            best = values[i];
            index = static_cast<std::int64_t>(i);
        }
    return index;
}

namespace {

// The rows of a [1, T, V] array as contiguous floats (read in place for float32 rows of unit element stride).
struct Rows {
    std::vector<float> scratch;
    // Points into the array or into scratch. Moving a Rows keeps it valid because a moved vector
    // keeps its buffer; a copy would still point into the scratch of the source.
    const float* data = nullptr;
    // Distance between row starts in floats, which can exceed width when the array pads its rows.
    std::int64_t stride = 0;
    std::int64_t width = 0;
};

Rows readRows(const model_runtime::MultiArray& logits, std::int64_t rows) {
    Rows out;
    out.width = logits.shape()[2];
    const std::int64_t rowStride = logits.strides()[1];
    const std::int64_t elementStride = logits.strides()[2];
    if (logits.data_type() == model_runtime::DataType::float32 && elementStride == 1) {
        out.data = static_cast<const float*>(logits.data());
        out.stride = rowStride;
        return out;
    }
    // Rows are packed without gaps: at width 3, row 2, value 1 lands at index 7, whatever the
    // strides of the source. The stride then equals the width.
    out.scratch.resize(static_cast<std::size_t>(rows * out.width));
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t v = 0; v < out.width; ++v)
            out.scratch[static_cast<std::size_t>(i * out.width + v)] =
                elementAt(logits, i * rowStride + v * elementStride);
    out.data = out.scratch.data();
    out.stride = out.width;
    return out;
}

}  // namespace

std::vector<std::int64_t> argmaxTokenIds(const model_runtime::MultiArray& logits, std::int64_t frameCount) {
    // A negative count becomes 0 and a count above T becomes T, so 10 requested of 6 rows gives 6.
    const std::int64_t rows = std::clamp<std::int64_t>(frameCount, 0, logits.shape()[1]);
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(rows));
    if (rows == 0) return ids;
    const Rows read = readRows(logits, rows);
    for (std::int64_t i = 0; i < rows; ++i) {
        const float* row = read.data + i * read.stride;
        // The first of equal maxima, as a vectorised maximum search reports it.
        ids.push_back(read.width == 0 ? 0 : std::max_element(row, row + read.width) - row);
    }
    return ids;
}

std::vector<std::vector<float>> frameLogitRows(const model_runtime::MultiArray& logits, std::int64_t frameCount) {
    const std::int64_t rows = std::min(logits.shape()[1], frameCount);
    // Returning here keeps a negative count away from the size computation in readRows.
    if (rows < 1) return {};
    const Rows read = readRows(logits, rows);
    return copyLogitRows(read.data, rows, read.stride, read.width);
}

std::vector<std::vector<float>> copyLogitRows(const float* values, std::int64_t rows, std::int64_t rowStride,
                                              std::int64_t width) {
    std::vector<std::vector<float>> out;
    // A negative count cast to size_t would ask for an enormous reservation; as 0 it reserves
    // nothing, and the loop does not run.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
    for (std::int64_t i = 0; i < rows; ++i) out.emplace_back(values + i * rowStride, values + i * rowStride + width);
    return out;
}

}  // namespace tessary::brenvale
