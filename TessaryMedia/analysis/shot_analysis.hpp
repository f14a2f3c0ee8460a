#pragma once

#include "TessaryMedia/analysis/shot_quality.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/sdr_converter.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "platform/json/json_value.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::media {

// One shot of a video, seconds from `start` to `end`.
struct DetectedShot {
    double start = 0;
    double end = 0;
    ShotQuality quality;
    friend bool operator==(const DetectedShot&, const DetectedShot&) = default;
};

namespace ShotAnalysis {

inline constexpr double sampleRate = 4;
inline constexpr int thumbnailSize = 256;
inline constexpr int faceSize = 768;
inline constexpr double minimumShot = 0.5;

// What one analysed frame contributed.
struct Sample {
    double time = 0;
    std::vector<float> histogram;  // 32 grey-level bins, fractions of the pixels
    std::optional<float> featureDistance{};
    double laplacianVariance = 0;
    std::optional<double> faceQuality{};
    std::optional<bool> eyesOpen{};
    friend bool operator==(const Sample&, const Sample&) = default;
};

// The shots of the video at `path`, tiling 0 to its duration, each with its quality; empty without a picture
// track, a usable duration or any analysed frame. Samples up to 4 frames a second (at most 28,800). Fails
// with the movie's opening error, "analysis_unavailable" when the detectors cannot be loaded, or "cancelled".
[[nodiscard]] MediaResult<std::vector<DetectedShot>> read(const std::filesystem::path& path, std::stop_token stop = {});

// The sample times of a video `seconds` long: from 0 by repeated addition of max(seconds / 28800, 0.25)
// while below seconds − 1e-6.
[[nodiscard]] std::vector<double> sampleTimes(double seconds);

// The picture itself when its longer side is at most `maxSide`, else scaled down to that (sides rounded,
// at least 1).
[[nodiscard]] SdrImage thumbnail(const SdrImage& picture, int maxSide);
// The grey histogram and Laplacian variance of a thumbnail of 3...4096 pixels a side; nothing otherwise.
[[nodiscard]] std::optional<Sample> sample(const SdrImage& thumb, double time);
// The variance of the 3 × 3 Laplacian over the interior of a `width` × `height` picture of values 0...1; 0
// when smaller than 3 × 3 or the value count does not match.
[[nodiscard]] double laplacianVariance(std::span<const float> picture, int width, int height);
// Height over width of the points' bounding box; nothing for fewer than 4 points or a zero width.
[[nodiscard]] std::optional<double> eyeOpenness(const std::vector<SubjectPoint>& points);
// Half the sum of absolute bin differences; 0 for histograms of different or zero length.
[[nodiscard]] float histogramDistance(const std::vector<float>& a, const std::vector<float>& b);
[[nodiscard]] float median(std::vector<float> values);
// median + 4 × 1.4826 × MAD, never below `floor`; the floor for no values.
[[nodiscard]] float threshold(const std::vector<float>& values, float floor);
// The sample indices where a new shot starts: a large histogram jump not contradicted by the feature print,
// at least 0.5 s after the last boundary and before the end.
[[nodiscard]] std::vector<std::size_t> boundaries(const std::vector<Sample>& samples, double duration);
[[nodiscard]] std::vector<DetectedShot> shots(const std::vector<Sample>& samples, double duration);
[[nodiscard]] ShotQuality quality(std::span<const Sample> samples);

}  // namespace ShotAnalysis
}  // namespace tessary::media
