#pragma once

#include "TessaryMedia/subject_track.hpp"

#include <optional>
#include <vector>

namespace tessary::media {

// A box in normalised picture coordinates (origin top-left, y down).
struct NormalizedBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] double maxX() const { return x + width; }
    [[nodiscard]] double maxY() const { return y + height; }
    friend bool operator==(const NormalizedBox&, const NormalizedBox&) = default;
};

// Something found in a frame that may be its subject: a face (with its roll and yaw in radians when known), a
// person or a salient object, and how sure the detector is.
struct SubjectRegion {
    NormalizedBox box;
    std::optional<double> roll;
    std::optional<double> yaw;
    double confidence = 0;

    friend bool operator==(const SubjectRegion&, const SubjectRegion&) = default;

    // How good a subject the region is: larger and fully visible regions weigh more, those touching the frame's
    // edge or far from its centre less, a face turned away by more than 60° less, scaled by the confidence.
    // Nothing for an empty or non-finite box, one outside the picture, a face rolled by more than 60°, or a
    // confidence not above 0.
    [[nodiscard]] std::optional<double> weight() const;

    // The index of the heaviest region (the earlier one on ties); nothing when none has a weight.
    [[nodiscard]] static std::optional<std::size_t> bestIndex(const std::vector<SubjectRegion>& regions);
};

namespace SubjectAnalysis {

inline constexpr double sampleRate = 8;
inline constexpr int thumbnailSize = 384;

// A possible subject point of one frame and its weight (always above 0).
struct Candidate {
    SubjectPoint point;
    double weight = 0;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// One candidate per weighable region, in order: x at the box's middle, y at `anchor` of the way down the box
// (0.5 for faces and objects, 0.25 for people), both clamped to 0...1. Of more than 8, the 8 heaviest remain
// (equal weights in region order), heaviest first.
[[nodiscard]] std::vector<Candidate> candidates(const std::vector<SubjectRegion>& regions, double anchor);

// One point per frame from each frame's candidates: each candidate scored by its weight times its support
// (the share of frames within 1.5 s holding a candidate within 0.12 of it, plus 0.25; 1.25 without any
// neighbouring frame); the best kept unless a candidate within 0.15 of the previous choice scores at least
// 60 % of it. Frames without candidates have no point and leave the previous choice as it was.
[[nodiscard]] std::vector<std::optional<SubjectPoint>> choosePoints(const std::vector<std::vector<Candidate>>& slots,
                                                                    double interval);

}  // namespace SubjectAnalysis
}  // namespace tessary::media
