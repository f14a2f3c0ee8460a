#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "model-runtime/feature_provider.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::brenvale {

// An encoder output of one window ([1, H, T] or [1, T, H], 32-bit float), validated once, read frame by frame.
class EncoderFrameView {
public:
    // Fails (processingFailed) on a rank other than 3, a batch other than 1, no axis of `hiddenSize`, no
    // usable frame, or another element type.
    [[nodiscard]] static AsrResult<EncoderFrameView> create(const model_runtime::MultiArray& array,
                                                            std::int64_t validLength, std::int64_t hiddenSize);

    // Copies frame t to `destination` with `destinationStride`; fails outside [0, count).
    [[nodiscard]] AsrResult<void> copyFrame(std::int64_t t, float* destination, std::int64_t destinationStride) const;

    std::int64_t hiddenSize = 0;
    std::int64_t count = 0;
    model_runtime::MultiArray array;
    int timeAxis = 0;
    int hiddenAxis = 0;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;

private:
    explicit EncoderFrameView(model_runtime::MultiArray output) : array(std::move(output)) {}
};

// A shape as "[1, 640, 2]".
[[nodiscard]] std::string shape_text(const std::vector<std::int64_t>& shape);

// Helpers for encoders that carry caches from chunk to chunk.
namespace EncoderCacheManager {
struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
};
struct Caches {
    model_runtime::MultiArray channel;
    model_runtime::MultiArray time;
    model_runtime::MultiArray len;
};
struct FoundCaches {
    std::optional<model_runtime::MultiArray> channel;
    std::optional<model_runtime::MultiArray> time;
    std::optional<model_runtime::MultiArray> len;
};
[[nodiscard]] model_runtime::MultiArray createZeroArray(const std::vector<std::int64_t>& shape,
                                                        model_runtime::DataType type);
[[nodiscard]] Caches createInitialCaches(const CacheConfig& config);
[[nodiscard]] FoundCaches extractCachesFromOutput(const model_runtime::FeatureProvider& output,
                                                  std::string_view channelKey, std::string_view timeKey,
                                                  std::string_view lenKey);
}  // namespace EncoderCacheManager

// Copies `count` floats with strides (BLAS strided copy; one block when both strides are 1).
void strided_copy(std::int64_t count, const float* source, std::int64_t sourceStride, float* destination,
                  std::int64_t destinationStride);

}  // namespace tessary::brenvale
