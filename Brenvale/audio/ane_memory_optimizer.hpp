#pragma once

#include "Brenvale/audio/aligned_arrays.hpp"

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Keeps one reusable aligned array per name, so that a component that feeds a model the same shapes again
// and again allocates them once. Thread-safe: each call holds the pool's lock throughout, allocation included.
// A pooled array is shared, not copied: two callers asking for one name get the same array.
class ANEMemoryOptimizer {
public:
    enum class Pad { no, yes };

    // A zero-filled aligned array (see ANEMemoryUtils::createAlignedArray).
    [[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> createAlignedArray(
        const std::vector<std::int64_t>& shape, model_runtime::DataType type) const;
    // The array pooled under `key` when its shape and type match, with its current contents; else a new
    // zero-filled one that replaces the entry. On failure the pool is unchanged.
    [[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> getPooledBuffer(
        const std::string& key, const std::vector<std::int64_t>& shape, model_runtime::DataType type);
    // A new zero-filled array stored under `key`, replacing any entry.
    [[nodiscard]] std::expected<model_runtime::MultiArray, ANEMemoryError> initializePooledBuffer(
        const std::string& key, const std::vector<std::int64_t>& shape, model_runtime::DataType type);
    void clearBufferPool();
    [[nodiscard]] std::size_t pooledBufferCount() const;

    // A view into `source` with the optimal strides of `shape`; invalidArrayBounds when it reaches past it.
    [[nodiscard]] static std::expected<model_runtime::MultiArray, ANEMemoryError> createZeroCopyView(
        const model_runtime::MultiArray& source, const std::vector<std::int64_t>& shape, std::int64_t offset);
    // Copies as many values as fit into a single-precision destination from its element `offset` on (counted
    // in row-major order, so padded rows get the values at their strided places), then with Pad::yes zeroes
    // the elements after them. Does nothing for another element type or an offset past the element count.
    static void optimizedCopy(std::span<const float> source, const model_runtime::MultiArray& destination,
                              std::int64_t offset, Pad pad);

private:
    mutable std::mutex m_bufferLock;  // guards m_bufferPool
    std::map<std::string, model_runtime::MultiArray, std::less<>> m_bufferPool;
};

}  // namespace tessary::brenvale
