/*
 * Allocates, views, converts and copies model arrays whose rows are padded to a fixed multiple,
 * and keeps spare arrays for reuse. padded_strides sets the layout; createAlignedArray allocates
 * zeroed memory for it, and the float16 conversion and the cache both get their new arrays there.
 * The copy functions choose between one block move and a slower walk, depending on whether the
 * strides agree. MLArrayCache files spares by shape and data type, guards them with one mutex and
 * expects callers to hand arrays back through returnArray. Failures come back as values or false.
 */
#include "Brenvale/audio/aligned_arrays.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

std::string ANEMemoryError::errorDescription() const {
    std::string sentence;
    switch (kind) {
    case Kind::allocationFailed: sentence = "Failed to allocate ANE-aligned memory"; break;
    case Kind::invalidShape: sentence = "Invalid shape for ANE-aligned array"; break;
    case Kind::unsupportedDataType: sentence = "Unsupported MLMultiArray data type for ANE memory operation"; break;
    case Kind::invalidArrayBounds: sentence = "Array bounds exceeded for zero-copy view"; break;
    }
    // Example: invalidShape with detail 2x0x4 reads "Invalid shape for ANE-aligned array: 2x0x4";
    // without a detail the sentence just gets its full stop.
    return detail.empty() ? sentence + "." : sentence + ": " + detail;
}

namespace ANEMemoryUtils {

namespace {

// Row-major strides over the last dimension padded to the row multiple, with the elements they span; nothing
// when that count does not fit. `shape` is not empty.
std::optional<std::pair<std::vector<std::int64_t>, std::int64_t>> padded_strides(
    const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    // Rounds the row length up to the multiple. If rowPadding were 16, shape {2, 3, 20} would get
    // a row stride of 32, strides {96, 32, 1} and a span of 192 elements.
    std::int64_t stride = (shape.back() + rowPadding - 1) / rowPadding * rowPadding;
    strides.back() = 1;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        strides[i] = stride;
        // stride leaves each round as the size of everything from dimension i inwards, so after
        // the last round it is the element count of the whole block.
        if (__builtin_mul_overflow(stride, shape[i], &stride)) return std::nullopt;
    }
    return std::pair{std::move(strides), stride};
}

}  // namespace

std::expected<MultiArray, ANEMemoryError> createAlignedArray(const std::vector<std::int64_t>& shape, DataType type) {
    std::string shape_text;
    // Built before the checks so that the errors below can name the shape, such as 2x0x4.
    for (std::int64_t dimension : shape) shape_text += (shape_text.empty() ? "" : "x") + std::to_string(dimension);
    if (shape.empty()) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, "empty"});
    for (std::int64_t dimension : shape)
        if (dimension <= 0) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, shape_text});
    auto padded = padded_strides(shape);
    if (!padded) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    auto& [strides, span] = *padded;
    const std::size_t elements = static_cast<std::size_t>(span);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(elements, model_runtime::data_type_size(type), &bytes))
        return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    // std::aligned_alloc expects a size that is a multiple of the alignment. The bytes added here
    // are zeroed with the rest.
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, bytes);
    if (memory == nullptr) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    std::memset(memory, 0, bytes);
    // Takes ownership before MultiArray::over runs, so the memory is released even if that call
    // fails. The deleter must be std::free to match std::aligned_alloc.
    std::shared_ptr<void> owner(memory, [](void* pointer) { std::free(pointer); });
    auto array = MultiArray::over(memory, elements, shape, std::move(strides), type, std::move(owner));
    if (!array) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, array.error().detail});
    return std::move(array).value();
}

// An empty result stands for an empty shape as well as for an element count that overflows.
// Dimensions are not checked for being positive, as createAlignedArray does.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return {};
    auto padded = padded_strides(shape);
    return padded ? std::move(padded->first) : std::vector<std::int64_t>{};
}

std::size_t getElementSize(DataType type) { return model_runtime::data_type_size(type); }

// The offset counts elements, not bytes. Nothing is copied, so writing through the view changes
// the source's memory.
std::expected<MultiArray, ANEMemoryError> createZeroCopyView(const MultiArray& source, std::int64_t offset,
                                                             const std::vector<std::int64_t>& shape,
                                                             const std::optional<std::vector<std::int64_t>>& strides) {
    const std::vector<std::int64_t> view_strides = strides ? *strides : calculateOptimalStrides(shape);
    // The outermost stride times the outermost dimension measures the block, which supposes that
    // the first stride is the largest.
    const std::int64_t view_span = shape.empty() || view_strides.empty() ? 0 : view_strides[0] * shape[0];
    const std::int64_t source_span = source.shape().empty() ? 0 : source.strides()[0] * source.shape()[0];
    // The span is the block an aligned or row-major array was made over (padding included).
    const std::size_t element_size = getElementSize(source.data_type());
    const std::int64_t available = source_span;
    // Subtracting the offset, after checking that it fits, avoids a sum that could overflow.
    // Example: with 192 elements available, a view of 64 at offset 160 is refused, as only 32
    // remain.
    if (offset < 0 || view_span < 0 || available < offset || available - offset < view_span)
        return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape,
                                              "a view of " + std::to_string(view_span) + " elements at " +
                                                  std::to_string(offset) + " in " + std::to_string(available)});
    // The view's owner points at the data but shares the reference count of keeper, so this
    // MultiArray copy lives as long as the view holds its owner.
    auto keeper = std::make_shared<MultiArray>(source);
    auto view = MultiArray::over(static_cast<std::byte*>(source.data()) + offset * element_size,
                                 static_cast<std::size_t>(available - offset), shape, view_strides, source.data_type(),
                                 std::shared_ptr<void>(keeper, keeper->data()));
    if (!view) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, view.error().detail});
    return std::move(view).value();
}

std::expected<MultiArray, ANEMemoryError> convertToFloat16(const MultiArray& source) {
    if (source.data_type() != DataType::float32)
        return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::unsupportedDataType, {}});
    auto converted = createAlignedArray(source.shape(), DataType::float16);
    if (!converted) return converted;
    auto* half = static_cast<std::uint16_t*>(converted->data());
    if (source.strides() == converted->strides()) {
        // Same layout: one pass over the whole block, padding included (it is converted zeros or leftovers).
        const auto* single = static_cast<const float*>(source.data());
        const std::int64_t span = source.strides()[0] * source.shape()[0];
        for (std::int64_t i = 0; i < span; ++i) half[i] = model_runtime::float_to_half(single[i]);
        return converted;
    }
    // The strides differ, so elements are matched by their logical number and each array applies
    // its own padding.
    const std::int64_t count = source.count();
    for (std::int64_t i = 0; i < count; ++i) converted->set_value(i, source.value(i));
    return converted;
}

// False means that nothing was written: the shapes or types differ, or a row is not contiguous.
// Use copyData to convert between types.
bool strideAwareCopy(const MultiArray& source, const MultiArray& destination) {
    if (source.shape() != destination.shape() || source.data_type() != destination.data_type()) return false;
    const std::vector<std::int64_t>& shape = source.shape();
    if (shape.empty() || source.count() == 0) return true;
    // Rows are moved as single blocks below, which is only right if neighbouring elements of the
    // last dimension are adjacent in both arrays.
    if (source.strides().back() != 1 || destination.strides().back() != 1) return false;
    const std::size_t element_size = getElementSize(source.data_type());
    const auto* from = static_cast<const std::byte*>(source.data());
    auto* to = static_cast<std::byte*>(destination.data());
    if (source.strides() == destination.strides()) {
        // Equal strides put each element at the same distance from the data pointer, so one move
        // covers all rows. The gaps between rows are copied too, replacing what the destination
        // held there.
        const auto [low, high] = source.byte_span();
        std::memmove(to + (low - from), low, static_cast<std::size_t>(high - low));
        return true;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(shape.back()) * element_size;
    // Counts through every dimension but the last, one row per step: shape {2, 3, 20} gives six
    // rows of 20 elements.
    std::vector<std::int64_t> index(shape.size() - 1, 0);
    for (;;) {
        std::int64_t source_offset = 0;
        std::int64_t destination_offset = 0;
        for (std::size_t k = 0; k < index.size(); ++k) {
            source_offset += index[k] * source.strides()[k];
            destination_offset += index[k] * destination.strides()[k];
        }
        std::memmove(to + destination_offset * static_cast<std::int64_t>(element_size),
                     from + source_offset * static_cast<std::int64_t>(element_size), row_bytes);
        // Advances the index like an odometer: for {2, 3, 20}, {0, 2} becomes {1, 0}. When {1, 2}
        // rolls over, k reaches 0 and all rows are done.
        std::size_t k = index.size();
        while (k > 0 && ++index[k - 1] == shape[k - 1]) index[--k] = 0;
        if (k == 0) return true;
    }
}

}  // namespace ANEMemoryUtils

void prefetchToNeuralEngine(const MultiArray& array) {
    const std::int64_t count = array.count();
    // Without this, the last index below would be -1.
    if (count == 0) return;
    // Only the first and last elements are touched, not the pages between them. The volatile
    // locals keep the compiler from dropping the reads.
    volatile double first = array.value(0);
    volatile double last = array.value(count - 1);
    (void)first;  // read only to page the memory in
    (void)last;
}

void fill(const MultiArray& array, double value) {
    const std::int64_t count = array.count();
    // Zero is all zero bits in the integer and floating-point types, so memset serves for it.
    // Arrays with gaps take the loop, which leaves their padding alone.
    if (value == 0 && array.is_contiguous()) {
        std::memset(array.data(), 0,
                    static_cast<std::size_t>(count) * model_runtime::data_type_size(array.data_type()));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) array.set_value(i, value);
}

bool copyData(const MultiArray& source, const MultiArray& destination) {
    if (source.shape() != destination.shape()) return false;
    // Only the source is tested for being contiguous, since equal shapes and strides make the
    // destination contiguous too. Other layouts, and differing types, go element by element below.
    if (source.data_type() == destination.data_type() && source.strides() == destination.strides() &&
        source.is_contiguous()) {
        std::memmove(destination.data(), source.data(),
                     static_cast<std::size_t>(source.count()) * model_runtime::data_type_size(source.data_type()));
        return true;
    }
    const std::int64_t count = source.count();
    for (std::int64_t i = 0; i < count; ++i) destination.set_value(i, source.value(i));
    return true;
}

MLArrayCache& MLArrayCache::shared() {
    // A function-local static is built on the first call, and C++ makes that safe when several
    // threads arrive at once.
    static MLArrayCache cache;
    return cache;
}

std::expected<MultiArray, ANEMemoryError> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                                 DataType type) {
    {
        // The lock covers only the lookup and ends with this block, so an allocation does not hold
        // up other threads.
        std::scoped_lock lock(m_mutex);
        const auto found = m_cache.find(CacheKey{shape, type});
        if (found != m_cache.end() && !found->second.empty()) {
            // A spare comes back with the contents it had when it was stored, while a newly made
            // array is zeroed. Callers that need zeros must fill it.
            MultiArray array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, type);
}

void MLArrayCache::returnArray(MultiArray array) {
    std::scoped_lock lock(m_mutex);
    // Made before the array is moved away below. Strides are not part of the key.
    CacheKey key{array.shape(), array.data_type()};
    // Each key gets an equal share, counted before this key is added: a maxCacheSize of 100 with
    // four keys would allow 25 spares. With more keys than maxCacheSize the share is 0 and the
    // array is dropped. Lists already longer than a shrunken share are not trimmed.
    const std::size_t limit = maxCacheSize / std::max<std::size_t>(m_cache.size(), 1);
    std::vector<MultiArray>& spares = m_cache[std::move(key)];
    if (spares.size() < limit) spares.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<ShapeAndType>& pairs) {
    if (pairs.empty()) return;
    // At most five arrays per pair, fewer if the pairs must share: a maxCacheSize of 12 with four
    // pairs would give three each.
    const std::size_t each = pairs.size() == 1 ? 5 : std::min<std::size_t>(5, maxCacheSize / pairs.size());
    for (const auto& [shape, type] : pairs) {
        // Collected outside the lock, so other threads can use the cache during the allocations.
        std::vector<MultiArray> made;
        bool failed = false;
        for (std::size_t i = 0; i < each && !failed; ++i) {
            auto array = ANEMemoryUtils::createAlignedArray(shape, type);
            if (array)
                made.push_back(std::move(array).value());
            else
                failed = true;  // nothing is stored for this pair; the others still are
        }
        if (failed) continue;
        std::scoped_lock lock(m_mutex);
        // Replaces the spares already held under this key instead of adding to them, so a pair
        // listed twice is stored once.
        m_cache[CacheKey{shape, type}] = std::move(made);
    }
}

void MLArrayCache::clear() {
    std::scoped_lock lock(m_mutex);
    // Drops the keys as well, which raises the share returnArray computes. Arrays already handed
    // out are not affected.
    m_cache.clear();
}

std::size_t MLArrayCache::spareCount(const std::vector<std::int64_t>& shape, DataType type) const {
    std::scoped_lock lock(m_mutex);
    // Uses find because an inserted empty entry would count as a key and lower the share in
    // returnArray.
    const auto found = m_cache.find(CacheKey{shape, type});
    return found == m_cache.end() ? 0 : found->second.size();
}

}  // namespace tessary::brenvale
