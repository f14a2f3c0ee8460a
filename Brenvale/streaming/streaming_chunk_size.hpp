#pragma once

#include <cstdint>
#include <string_view>

namespace tessary::brenvale {

// The chunk geometries of the end-of-utterance streaming model, in case order.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

// Samples (16 kHz) one encoder call takes.
[[nodiscard]] std::int64_t chunkSamples(StreamingChunkSize size);
// Samples the stream advances after a chunk; the rest of the chunk overlaps the next (not for ms1280).
[[nodiscard]] std::int64_t shiftSamples(StreamingChunkSize size);
// Mel frames of one chunk at a hop of 160 samples.
[[nodiscard]] std::int64_t melFrames(StreamingChunkSize size);
// Encoder output frames of a chunk that the decoder reads.
[[nodiscard]] std::int64_t validOutputLen(StreamingChunkSize size);
// Time steps of the pre-encode cache.
[[nodiscard]] std::int64_t preCacheSize(StreamingChunkSize size);
// The nominal duration of names and logs: the window's length (630 for ms320, whose shift is 320 ms).
[[nodiscard]] std::int64_t durationMs(StreamingChunkSize size);
// The model sub-folder of the size ("160ms", "320ms", "1280ms").
[[nodiscard]] std::string_view modelSubdirectory(StreamingChunkSize size);

}  // namespace tessary::brenvale
