#pragma once

#include <QPointF>
#include <QRectF>

#include "TessaryApp/preview/models/preview_edits.hpp"
#include "project-model/project.hpp"
#include "project-model/transform.hpp"

namespace tessary::app {

// The preview's gesture in progress: what is dragged, the press point, the transform and outline at the press, and
// whether a corner handle was grabbed.
struct PreviewDrag {
    PreviewSelection selection;
    QPointF point;
    model::Transform transform;
    QRectF rect;
    bool resize = false;
};

// Whether a press at `point` grabs one of the corner handles of the outline `rect`.
[[nodiscard]] bool grabs_preview_corner(const QRectF& rect, QPointF point);

// The scale a resize may give `selection`: within 0.05 to 16, and for the caption block (a factor on its font
// size) the factor that keeps the size readable and within the frame. `project` absent: the bounds only.
[[nodiscard]] double clamp_preview_scale(double scale, const PreviewSelection& selection,
                                         const model::Project* project);

// The transform `drag` gives for the pointer at `point` over the video rect `video`: a move shifts the position by
// the pointer's travel as a fraction of the video, without bounds; a resize scales by the pointer's distance from
// the outline's centre against the press's.
[[nodiscard]] model::Transform proposed_preview_transform(const PreviewDrag& drag, QPointF point, const QRectF& video,
                                                          const model::Project* project);

}  // namespace tessary::app
