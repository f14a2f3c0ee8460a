#pragma once

#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Why an aligned array could not be made.
struct ANEMemoryError {
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };
    Kind kind = Kind::allocationFailed;
    std::string detail;
    // The kind's sentence; with a detail, its period gives way to ": " and the detail.
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const ANEMemoryError&, const ANEMemoryError&) = default;
};

namespace ANEMemoryUtils {
inline constexpr std::size_t alignment = 64;
inline constexpr std::int64_t rowPadding = 16;

// A zero-filled array whose memory starts on a 64-byte boundary and whose last dimension's rows are padded to
// a multiple of 16 elements (the strides say so). Fails for an empty or negative shape, or when memory runs out.
[[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> createAlignedArray(
    const std::vector<std::int64_t>& shape, model_runtime::DataType type);
// Strides of an aligned array of `shape`: row-major over the innermost dimension rounded up to 16 ([2, 3, 10] →
// [48, 16, 1]); empty for an empty shape.
[[nodiscard]] std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
// Bytes per element: 2 for half, 8 for double precision, 4 otherwise.
[[nodiscard]] std::size_t getElementSize(model_runtime::DataType type);
// An array over `source`'s memory from element `offset` on, with `shape` and `strides` (the optimal ones when
// none), without copying. The view keeps the source's memory alive. Fails with invalidShape when offset plus the
// view's span (first stride × first dimension) passes the source's span, or an element would lie outside it.
[[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> createZeroCopyView(
    const model_runtime::MultiArray& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
    const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);
// A half-precision aligned copy of a single-precision array, element by element at their strided positions;
// fails with unsupportedDataType for any other source type.
[[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> convertToFloat16(
    const model_runtime::MultiArray& source);
// Copies row by row between arrays of equal shape and type whose innermost stride is 1, in one block when the
// strides agree too. Copies nothing and returns false when those conditions do not hold.
[[nodiscard]] bool strideAwareCopy(const model_runtime::MultiArray& source,
                                   const model_runtime::MultiArray& destination);
}  // namespace ANEMemoryUtils

// Touches the first and the last element so that the memory is paged in before a model reads it; an empty
// array is left alone.
void prefetchToNeuralEngine(const model_runtime::MultiArray& array);

// Sets every element to `value` (converted by value to the element type), whatever the strides.
void fill(const model_runtime::MultiArray& array, double value);
// Copies `source` into `destination` of the same shape: one block copy when type and strides agree, element by
// element (converting by value) otherwise. Returns false, copying nothing, when the shapes differ.
[[nodiscard]] bool copyData(const model_runtime::MultiArray& source, const model_runtime::MultiArray& destination);

// A process-wide pool of spare aligned arrays by shape and element type, so that fixed-shape model inputs are
// not allocated for every call. Thread-safe. An array handed out belongs to the caller, who may give it back;
// a pooled array keeps the contents it was given back with.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        model_runtime::DataType dataType = model_runtime::DataType::float32;
        friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
    };
    using ShapeAndType = std::pair<std::vector<std::int64_t>, model_runtime::DataType>;

    // The budget of spare arrays, shared out evenly among the keys the pool holds.
    static constexpr std::size_t maxCacheSize = 100;

    [[nodiscard]] static MLArrayCache& shared();

    // A pooled array of that shape and type (the last one given back), else a new zero-filled aligned one.
    [[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> getArray(
        const std::vector<std::int64_t>& shape, model_runtime::DataType type);
    // Keeps the array while its key holds fewer than maxCacheSize / keys spares; drops it otherwise.
    void returnArray(model_runtime::MultiArray array);
    // Replaces each pair's spares with min(5, maxCacheSize / pairs) new arrays (5 for one pair); a pair whose
    // arrays cannot all be made is skipped.
    void prewarm(const std::vector<ShapeAndType>& pairs);
    // Drops every spare; arrays handed out earlier stay valid.
    void clear();
    [[nodiscard]] std::size_t spareCount(const std::vector<std::int64_t>& shape, model_runtime::DataType type) const;

private:
    mutable std::mutex m_mutex;  // guards m_cache
    std::map<CacheKey, std::vector<model_runtime::MultiArray>> m_cache;
};

}  // namespace tessary::brenvale
