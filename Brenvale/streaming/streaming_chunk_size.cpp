/*
 * Answers questions about a chunk size from one constant table with a row per size. The public
 * functions each read one field of the row that geometry_of picks, and nothing is computed or
 * stored at run time.
 */
#include "Brenvale/streaming/streaming_chunk_size.hpp"

namespace tessary::brenvale {

namespace {

struct Geometry {
    std::int64_t chunkSamples;
    std::int64_t shiftSamples;
    std::int64_t melFrames;
    std::int64_t validOutputLen;
    std::int64_t preCacheSize;
    std::int64_t durationMs;
    std::string_view modelSubdirectory;
};

// Rows follow the enumerators' order; a size inserted in the enum needs its row at the same place.
constexpr Geometry kGeometries[] = {
    {2560, 1280, 17, 2, 16, 160, "160ms"},
    {10080, 5120, 64, 4, 9, 630, "320ms"},
    {20480, 20480, 129, 16, 16, 1280, "1280ms"},
};

// The enumerator's value is the row index, so ms320 (1) gives the second row.
const Geometry& geometry_of(StreamingChunkSize size) { return kGeometries[static_cast<std::size_t>(size)]; }

}  // namespace

std::int64_t chunkSamples(StreamingChunkSize size) { return geometry_of(size).chunkSamples; }
std::int64_t shiftSamples(StreamingChunkSize size) { return geometry_of(size).shiftSamples; }
std::int64_t melFrames(StreamingChunkSize size) { return geometry_of(size).melFrames; }
std::int64_t validOutputLen(StreamingChunkSize size) { return geometry_of(size).validOutputLen; }
std::int64_t preCacheSize(StreamingChunkSize size) { return geometry_of(size).preCacheSize; }
std::int64_t durationMs(StreamingChunkSize size) { return geometry_of(size).durationMs; }
std::string_view modelSubdirectory(StreamingChunkSize size) { return geometry_of(size).modelSubdirectory; }

}  // namespace tessary::brenvale
