#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QRectF>
#include <QSizeF>

#include "TessaryApp/preview/models/preview_edits.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/transform.hpp"

namespace tessary::app {

// A transform a gesture or nudge has shown that the snapshot does not hold yet.
struct PreviewLive {
    PreviewSelection selection;
    model::Transform transform;
};

// Where the preview shows things, in the view's points: the output's canvas letterboxed in the view and shrunk by
// the zoom, and the outline of a selection (a main clip, an overlay or the caption block) at the playhead. It
// measures without painting, so the view, its gestures and tests all ask it the same question. A short-lived
// value: it reads the snapshot and composition it is given (either may be absent) and keeps neither.
class PreviewGeometry {
public:
    PreviewGeometry(const model::Snapshot* snapshot, const media::MediaComposition* composition, QSizeF view,
                    double zoom, double playhead);

    // The output's size in pixels (the composition's first, then the snapshot's; 1080 x 1920 without either).
    [[nodiscard]] QSizeF canvasSize() const;
    // The canvas at the output's aspect, as large as fits the view, times the zoom, centred.
    [[nodiscard]] QRectF videoRect() const;
    // The selection's outline at the playhead, drawn with `live` in place of its stored transform when given;
    // none when it is not on show there.
    [[nodiscard]] std::optional<QRectF> selectionRect(const PreviewSelection& selection,
                                                      const std::optional<model::Transform>& live) const;
    // The selection's transform: the caption settings' position for the captions, else `live` when given, else
    // the project's.
    [[nodiscard]] std::optional<model::Transform> currentTransform(const PreviewSelection& selection,
                                                                   const std::optional<model::Transform>& live) const;

    // What a press at `point` selects, topmost first: the caption block (or a small margin around it), a shown
    // overlay in overlayHitOrder, then the clip at the playhead anywhere on the video; none elsewhere. Each
    // outline is measured as shown, with `live` in place of the stored transform of what it names.
    [[nodiscard]] std::optional<PreviewSelection> hit(QPointF point, const std::optional<PreviewLive>& live) const;
    // Text overlays last to first, then the other overlays last to first.
    [[nodiscard]] std::vector<const model::Overlay*> overlayHitOrder() const;

private:
    [[nodiscard]] std::optional<QRectF> mediaRect(const std::string& assetId, const model::Transform& t) const;
    [[nodiscard]] QRectF textRect(const media::CaptionGeometry& g, const std::optional<model::Transform>& lt,
                                  double base) const;
    [[nodiscard]] QRectF subjectShift(QRectF rect, const std::string& id, const model::Transform& t) const;

    const model::Snapshot* m_snapshot;
    const media::MediaComposition* m_composition;
    QSizeF m_view;
    double m_zoom;
    double m_playhead;
};

}  // namespace tessary::app
