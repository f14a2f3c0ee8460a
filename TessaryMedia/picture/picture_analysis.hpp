#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessary::media {

// Which moments of a video are embedded for picture search, and the vector rules search and the cache share.
namespace picture_analysis {

// The most parts (and so pictures) taken from one source.
inline constexpr std::int64_t kFrameLimit = 600;

// A stretch of source time in seconds.
struct Part {
    double start = 0;
    double end = 0;
    friend bool operator==(const Part&, const Part&) = default;
};

// The shots cut into at most `limit` parts: shots that are not finite or not positive are dropped; a shot gets
// 1, 2 or 3 parts up to 2, 6 and 30 seconds and one per started divisor beyond (10 s, doubled while the sum
// exceeds the limit, up to 1,310,720 s; every shot gets one part if that is not enough); the parts of a shot
// are equal and the last ends exactly at the shot's end; the first `limit` parts are kept.
[[nodiscard]] std::vector<Part> parts(std::span<const Part> shots, std::int64_t limit);

// The dot product in single precision, in index order; none when the first is empty or the lengths differ.
[[nodiscard]] std::optional<float> similarity(std::span<const float> a, std::span<const float> b);

// The vector divided by its norm (summed in single precision); none when the norm is not above 1e-12 or not
// finite.
[[nodiscard]] std::optional<std::vector<float>> normalized(std::span<const float> vector);

}  // namespace picture_analysis
}  // namespace tessary::media
