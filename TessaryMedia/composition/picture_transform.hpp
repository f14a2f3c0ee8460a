#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "project-model/transform.hpp"

#include <optional>

namespace tessary::media {

// A rectangle in frame space: origin at the bottom left, y upward, output pixels.
struct FrameRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// The one check of a picture transform: finite x and y, 0 < scale <= 16, fit "fit" or "fill"; else
// invalid_transform. The sphere and reframe are not checked.
[[nodiscard]] MediaResult<void> validateTransform(const model::Transform& transform);

// Where a picture of (pictureWidth, pictureHeight) lands on a (renderWidth, renderHeight) frame: fitted inside
// ("fit") or covering (any other fit), times the scale, centred on (x, 1 - y); with a subject centre the picture
// shifts toward it along an axis where it is larger than the frame, never opening an edge it covered. The zero
// rectangle for a picture without area.
[[nodiscard]] FrameRect pictureRect(const model::Transform& transform, std::optional<SubjectPoint> subject,
                                    double pictureWidth, double pictureHeight, double renderWidth, double renderHeight);

}  // namespace tessary::media
