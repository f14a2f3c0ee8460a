#include "TessaryApp/preview/preview_gesture.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::app {

namespace {

constexpr double kGrab = 9;  // half the side of the square around a corner that a press resizes from

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

bool grabs_preview_corner(const QRectF& rect, QPointF point) {
    for (const QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
        if (std::abs(point.x() - corner.x()) <= kGrab && std::abs(point.y() - corner.y()) <= kGrab) return true;
    return false;
}

double clamp_preview_scale(double scale, const PreviewSelection& selection, const model::Project* project) {
    scale = std::max(std::min(scale, 16.0), 0.05);
    if (selection.kind != PreviewSelection::Kind::captions || !project) return scale;
    // For the caption block the factor scales the font size, which stays readable and within the frame.
    const double size = project->captionSettings.fontSize;
    if (scale == 1 || size <= 0) return scale;
    return resized_caption_font_size(size, scale, project->output) / size;
}

model::Transform proposed_preview_transform(const PreviewDrag& drag, QPointF point, const QRectF& video,
                                            const model::Project* project) {
    model::Transform t = drag.transform;
    if (drag.resize) {
        const QPointF centre = drag.rect.center();
        const double from = std::max(distance(drag.point, centre), 1.0);
        t.scale = clamp_preview_scale(distance(point, centre) * drag.transform.scale / from, drag.selection, project);
        return t;
    }
    // Positions are not limited: a picture may be moved partly or wholly out of the frame.
    t.x = drag.transform.x + (point.x() - drag.point.x()) / video.width();
    t.y = drag.transform.y + (point.y() - drag.point.y()) / video.height();
    return t;
}

}  // namespace tessary::app
