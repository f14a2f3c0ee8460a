/*
 * Hands out aligned arrays for model inputs, pooled by name, and copies float samples into them.
 * The two pool calls share one map under one lock: one reuses a matching entry, the other replaces
 * it outright. Allocation and view checks are left to ANEMemoryUtils. A caller would fetch a
 * buffer first and then fill it with optimizedCopy, which needs no lock of its own because it
 * never touches the pool.
 */
#include "Brenvale/audio/ane_memory_optimizer.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

std::expected<MultiArray, ANEMemoryError> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                                 DataType type) const {
    return ANEMemoryUtils::createAlignedArray(shape, type);
}

std::expected<MultiArray, ANEMemoryError> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                              const std::vector<std::int64_t>& shape,
                                                                              DataType type) {
    std::scoped_lock lock(m_bufferLock);
    const auto found = m_bufferPool.find(key);
    if (found != m_bufferPool.end() && found->second.shape() == shape && found->second.data_type() == type)
        return found->second;
    auto array = ANEMemoryUtils::createAlignedArray(shape, type);
    // Replacing an entry drops only the pool's hold on the old array; a caller that still has it
    // can go on using it.
    if (array) m_bufferPool.insert_or_assign(key, *array);
    return array;
}

std::expected<MultiArray, ANEMemoryError> ANEMemoryOptimizer::initializePooledBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, DataType type) {
    std::scoped_lock lock(m_bufferLock);
    auto array = ANEMemoryUtils::createAlignedArray(shape, type);
    // There is no lookup first, so contents left under this key are never handed back, even when
    // shape and type match.
    if (array) m_bufferPool.insert_or_assign(key, *array);
    return array;
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::scoped_lock lock(m_bufferLock);
    m_bufferPool.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::scoped_lock lock(m_bufferLock);
    return m_bufferPool.size();
}

std::expected<MultiArray, ANEMemoryError> ANEMemoryOptimizer::createZeroCopyView(const MultiArray& source,
                                                                                 const std::vector<std::int64_t>& shape,
                                                                                 std::int64_t offset) {
    auto view = ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    // Only the kind changes, with the detail kept; any other error passes through as it came.
    if (!view && view.error().kind == ANEMemoryError::Kind::invalidShape)
        return std::unexpected(ANEMemoryError{ANEMemoryError::Kind::invalidArrayBounds, view.error().detail});
    return view;
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, const MultiArray& destination,
                                       std::int64_t offset, Pad pad) {
    if (destination.data_type() != DataType::float32) return;
    const std::int64_t count = destination.count();
    // An offset equal to the count is let through: nothing is copied or padded, and count - offset
    // below cannot go negative.
    if (offset < 0 || offset > count) return;
    const std::int64_t copied = std::min(static_cast<std::int64_t>(source.size()), count - offset);
    if (destination.is_contiguous()) {
        auto* memory = static_cast<float*>(destination.data());
        std::memcpy(memory + offset, source.data(), static_cast<std::size_t>(copied) * sizeof(float));
        if (pad == Pad::yes) std::fill(memory + offset + copied, memory + count, 0.0f);
        return;
    }
    // Padded rows go by index: in a {2, 6} array with row stride 16, index 6 lies 16 floats into
    // memory, so one block copy would write into the padding.
    for (std::int64_t i = 0; i < copied; ++i) destination.set_value(offset + i, source[static_cast<std::size_t>(i)]);
    if (pad == Pad::yes)
        for (std::int64_t i = offset + copied; i < count; ++i) destination.set_value(i, 0.0);
}

}  // namespace tessary::brenvale
