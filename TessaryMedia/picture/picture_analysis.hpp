#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "TessaryMedia/picture/picture_model_error.hpp"

namespace tessary::media {

class PictureEncoder;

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

// One embedded part of a source: the part's start and end in seconds and the embedding of its middle picture.
struct Frame {
    double start = 0;
    double end = 0;
    std::vector<float> embedding;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// How far a picture may lie from a part's middle: a quarter of the shortest part, at most 0.25 s, so that every
// picture falls inside its part.
[[nodiscard]] double timeTolerance(std::span<const Part> parts);

// The embedded frames of a video's shots, in part order: the shots' parts (at most 600), each embedded from
// the frame nearest its middle (requested at 1/600 s) within the tolerance, decoded forward once, upright, in
// SDR and fitted within twice the model's side. A part whose picture cannot be had or embedded is left out;
// no parts or no video track give an empty list without error. Fails only when the file cannot be opened
// (kind file) or with cancelled, tested before decoding, while decoding and at the end.
[[nodiscard]] PictureResult<std::vector<Frame>> read(const std::filesystem::path& path, std::span<const Part> shots,
                                                     const PictureEncoder& encoder, std::stop_token stop = {});

}  // namespace picture_analysis
}  // namespace tessary::media
