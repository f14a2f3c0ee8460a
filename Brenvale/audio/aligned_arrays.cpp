#include "Brenvale/audio/aligned_arrays.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

std::string ANEMemoryError::errorDescription() const {
    switch (kind) {
    case Kind::allocationFailed: return "Failed to allocate ANE-aligned memory: " + detail;
    case Kind::invalidShape: return "Invalid shape for ANE-aligned array: " + detail;
    }
    return detail;
}

namespace ANEMemoryUtils {

std::expected<MultiArray, ANEMemoryError> createAlignedArray(const std::vector<std::int64_t>& shape, DataType type) {
    std::string shape_text;
    for (std::int64_t dimension : shape) shape_text += (shape_text.empty() ? "" : "x") + std::to_string(dimension);
    if (shape.empty()) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, "empty"});
    for (std::int64_t dimension : shape)
        if (dimension <= 0) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, shape_text});
    // Row-major strides over the last dimension padded to the row multiple.
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = (shape.back() + rowPadding - 1) / rowPadding * rowPadding;
    strides.back() = 1;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        strides[i] = stride;
        if (__builtin_mul_overflow(stride, shape[i], &stride))
            return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    }
    const std::size_t elements = static_cast<std::size_t>(stride);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(elements, model_runtime::data_type_size(type), &bytes))
        return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, bytes);
    if (memory == nullptr) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::allocationFailed, shape_text});
    std::memset(memory, 0, bytes);
    std::shared_ptr<void> owner(memory, [](void* pointer) { std::free(pointer); });
    auto array = MultiArray::over(memory, elements, shape, std::move(strides), type, std::move(owner));
    if (!array) return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidShape, array.error().detail});
    return std::move(array).value();
}

}  // namespace ANEMemoryUtils

void fill(const MultiArray& array, double value) {
    const std::int64_t count = array.count();
    if (value == 0 && array.is_contiguous()) {
        std::memset(array.data(), 0,
                    static_cast<std::size_t>(count) * model_runtime::data_type_size(array.data_type()));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) array.set_value(i, value);
}

bool copyData(const MultiArray& source, const MultiArray& destination) {
    if (source.shape() != destination.shape()) return false;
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
    static MLArrayCache cache;
    return cache;
}

std::expected<MultiArray, ANEMemoryError> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                                 DataType type) {
    {
        std::scoped_lock lock(m_mutex);
        const auto found = m_cache.find(CacheKey{shape, type});
        if (found != m_cache.end() && !found->second.empty()) {
            MultiArray array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, type);
}

void MLArrayCache::returnArray(MultiArray array) {
    std::scoped_lock lock(m_mutex);
    CacheKey key{array.shape(), array.data_type()};
    const std::size_t limit = maxCacheSize / std::max<std::size_t>(m_cache.size(), 1);
    std::vector<MultiArray>& spares = m_cache[std::move(key)];
    if (spares.size() < limit) spares.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<ShapeAndType>& pairs) {
    if (pairs.empty()) return;
    const std::size_t each = pairs.size() == 1 ? 5 : std::min<std::size_t>(5, maxCacheSize / pairs.size());
    for (const auto& [shape, type] : pairs) {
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
        m_cache[CacheKey{shape, type}] = std::move(made);
    }
}

std::size_t MLArrayCache::spareCount(const std::vector<std::int64_t>& shape, DataType type) const {
    std::scoped_lock lock(m_mutex);
    const auto found = m_cache.find(CacheKey{shape, type});
    return found == m_cache.end() ? 0 : found->second.size();
}

}  // namespace tessary::brenvale
