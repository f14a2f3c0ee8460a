/*
 * Gives frame-by-frame access to a float encoder output whose hidden and time axes may come in
 * either order, and makes and collects the encoder's cache arrays. A view is built by create(),
 * which checks the array and settles axes, strides and frame count once; copyFrame() then relies
 * on those values and gathers one frame's hidden vector through the strides. Failures come back as
 * processing errors with the offending value or shape in most messages.
 */
#include "Brenvale/asr/encoder_frame_view.hpp"

#include <cblas.h>

#include <cstring>
#include <limits>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Contiguous data takes a memmove, which allows overlapping ranges, and copying onto itself is
// skipped. Other strides go to BLAS, whose int parameters narrow the count and strides, so callers
// must check their range first.
void strided_copy(std::int64_t count, const float* source, std::int64_t sourceStride, float* destination,
                  std::int64_t destinationStride) {
    if (sourceStride == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    cblas_scopy(static_cast<int>(count), source, static_cast<int>(sourceStride), destination,
                static_cast<int>(destinationStride));
}

AsrResult<EncoderFrameView> EncoderFrameView::create(const MultiArray& array, std::int64_t validLength,
                                                     std::int64_t hiddenSize) {
    const std::vector<std::int64_t>& shape = array.shape();
    if (shape.size() != 3)
        return std::unexpected(ASRError::processingFailed("Invalid encoder output shape: " + shape_text(shape)));
    if (shape[0] != 1)
        return std::unexpected(ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0])));
    EncoderFrameView view(array);
    // Axis 1 is tested first, so an array with both axes equal to `hiddenSize` is read as [1,
    // hidden, time]. With a hidden size of 4, [1, 4, 3] and [1, 3, 4] both give 3 frames.
    if (shape[1] == hiddenSize) {
        view.hiddenAxis = 1;
        view.timeAxis = 2;
    } else if (shape[2] == hiddenSize) {
        view.hiddenAxis = 2;
        view.timeAxis = 1;
    } else {
        return std::unexpected(ASRError::processingFailed("Encoder hidden size mismatch: " + shape_text(shape) +
                                                          ", expected " + std::to_string(hiddenSize)));
    }
    view.timeStride = array.strides()[static_cast<std::size_t>(view.timeAxis)];
    view.hiddenStride = array.strides()[static_cast<std::size_t>(view.hiddenAxis)];
    // Frames past `validLength` are out of reach for copyFrame, even though the array holds them.
    view.count = std::min(shape[static_cast<std::size_t>(view.timeAxis)], validLength);
    if (view.count < 1) return std::unexpected(ASRError::processingFailed("Encoder output has no frames"));
    if (array.data_type() != DataType::float32)
        return std::unexpected(ASRError::processingFailed(
            "Unsupported encoder output type: " + std::string(model_runtime::data_type_name(array.data_type()))));
    // Points into the array's own storage; the cast relies on the float32 check just above.
    view.basePointer = static_cast<const float*>(array.data());
    // The multi-array's data pointer is its element [0, 0, 0], so a negative time stride still addresses
    // frames from there; no offset is needed.
    view.timeBaseOffset = 0;
    view.hiddenSize = hiddenSize;
    return view;
}

// Strides count floats, not bytes. For a packed [1, 4, 3] array with hidden size 4, the time
// stride is 1 and the hidden stride 3, so frame 2 gathers elements 2, 5, 8 and 11. `destination`
// needs room for `hiddenSize` values spaced by `destinationStride`.
AsrResult<void> EncoderFrameView::copyFrame(std::int64_t t, float* destination, std::int64_t destinationStride) const {
    if (t < 0 || t >= count)
        return std::unexpected(ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(t)));
    const float* source = basePointer + t * timeStride + timeBaseOffset;
    if (hiddenStride == 0) return std::unexpected(ASRError::processingFailed("Invalid hidden stride: 0"));
    // strided_copy casts these values to int, so anything outside 32 bits is refused here rather
    // than cut short.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    const auto fits = [&](std::int64_t value) { return value >= kMin && value <= kMax; };
    if (!fits(hiddenSize)) return std::unexpected(ASRError::processingFailed("Hidden size exceeds supported range"));
    if (!fits(hiddenStride))
        return std::unexpected(ASRError::processingFailed("Hidden stride exceeds supported range"));
    if (!fits(destinationStride))
        return std::unexpected(ASRError::processingFailed("Destination stride exceeds supported range"));
    strided_copy(hiddenSize, source, hiddenStride, destination, destinationStride);
    return {};
}

namespace EncoderCacheManager {

MultiArray createZeroArray(const std::vector<std::int64_t>& shape, DataType type) {
    return MultiArray::make(shape, type);  // made zeroed
}

// The length cache is int32 while the other two are float32; the order is channel, time, length.
Caches createInitialCaches(const CacheConfig& config) {
    return {createZeroArray(config.channelShape, DataType::float32),
            createZeroArray(config.timeShape, DataType::float32), createZeroArray(config.lenShape, DataType::int32)};
}

// Each key is looked up separately, and a missing one gives an empty optional instead of an error,
// so the caller has to check all three.
FoundCaches extractCachesFromOutput(const model_runtime::FeatureProvider& output, std::string_view channelKey,
                                    std::string_view timeKey, std::string_view lenKey) {
    const auto find = [&](std::string_view key) -> std::optional<MultiArray> {
        if (const MultiArray* array = output.find(key)) return *array;
        return std::nullopt;
    };
    return {find(channelKey), find(timeKey), find(lenKey)};
}

}  // namespace EncoderCacheManager
}  // namespace tessary::brenvale
