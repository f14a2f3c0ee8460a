/*
 * Turns a snapshot, an optional composition, a view size, a zoom and a playhead into rectangles in
 * view points. Everything scales from videoRect, which letterboxes the canvas; selectionRect finds
 * the item on show at the playhead and sizes it through mediaRect or textRect, adding the subject
 * shift for media. hit asks selectionRect about the captions and overlays from the top down, then
 * falls back to the clip under the playhead. Nothing is cached, so each call measures again from
 * the same inputs.
 */
#include "TessaryApp/preview/preview_geometry.hpp"

#include <algorithm>

#include "TessaryApp/editor/render_plan_time.hpp"

namespace tessary::app {

namespace {

// In view points, so the margin stays the same at every zoom.
constexpr double kCaptionMargin = 4;  // the caption block is hit this far outside its rectangle

// A live transform belongs to one selection; anything else is measured with its stored transform.
std::optional<model::Transform> live_for(const std::optional<PreviewLive>& live, const PreviewSelection& selection) {
    if (live && live->selection == selection) return live->transform;
    return std::nullopt;
}

// The end is excluded, so where one range ends and the next starts, just the later one holds. A
// range of 0 to 2 seconds holds 0 but not 2.
bool holds(const model::TimeRange& range, double seconds) {
    return range.start.seconds() <= seconds && seconds < range.end.seconds();
}

}  // namespace

// Both pointers are stored unowned and must stay valid for as long as this object is used.
PreviewGeometry::PreviewGeometry(const model::Snapshot* snapshot, const media::MediaComposition* composition,
                                 QSizeF view, double zoom, double playhead)
    : m_snapshot(snapshot), m_composition(composition), m_view(view), m_zoom(zoom), m_playhead(playhead) {}

QSizeF PreviewGeometry::canvasSize() const {
    std::optional<model::Output> output;
    // Text geometry and subject shifts come from the composition and are divided by this size, so
    // its output goes before the snapshot's.
    if (m_composition)
        output = m_composition->plan().output;
    else if (m_snapshot)
        output = m_snapshot->plan().output;
    // The fallback keeps both sides positive, which the divisions in videoRect and textRect rely
    // on.
    if (!output || output->width <= 0 || output->height <= 0) return {1080, 1920};
    return {double(output->width), double(output->height)};
}

QRectF PreviewGeometry::videoRect() const {
    const double W = m_view.width(), H = m_view.height();
    const QSizeF canvas = canvasSize();
    // The smaller of the height that fills the view's width and the view's own height fits both
    // ways: 1920 x 1080 in a 960 x 1000 view gives min(540, 1000) = 540. The floor of 1 is applied
    // before the zoom.
    const double h = m_zoom * std::max(std::min(canvas.height() * W / canvas.width(), H), 1.0);
    const double w = canvas.width() * h / canvas.height();
    return {(W - w) / 2, (H - h) / 2, w, h};
}

std::optional<model::Transform> PreviewGeometry::currentTransform(const PreviewSelection& selection,
                                                                  const std::optional<model::Transform>& live) const {
    if (selection.kind == PreviewSelection::Kind::captions) {
        if (!m_snapshot) return std::nullopt;
        const auto& settings = m_snapshot->project.captionSettings;
        // Only the position comes from the settings; scale 1 matches the base that selectionRect
        // passes to textRect for captions.
        return model::Transform{settings.x, settings.y, 1, "fit", std::nullopt, std::nullopt};
    }
    // Returned without looking the selection up, so it works with no snapshot or an unknown id.
    if (live) return live;
    if (!m_snapshot) return std::nullopt;
    const model::Project& project = m_snapshot->project;
    if (selection.kind == PreviewSelection::Kind::overlay) {
        // Searches the project and not the plan, so the answer does not depend on the playhead.
        for (const model::Overlay& overlay : project.overlays)
            if (overlay.id == selection.id) return overlay.transform;
        return std::nullopt;
    }
    for (const model::MainSegment& segment : project.main)
        if (segment.id == selection.id) return segment.transform;
    return std::nullopt;
}

// Dereferences m_snapshot, so callers must have checked it, as selectionRect does first.
std::optional<QRectF> PreviewGeometry::mediaRect(const std::string& assetId, const model::Transform& t) const {
    const QRectF video = videoRect();
    // The canvas stands in as the source for an unknown asset id and for an equirectangular asset.
    QSizeF source = canvasSize();
    for (const model::Asset& asset : m_snapshot->project.assets)
        if (asset.id == assetId) {
            if (asset.projection != "equirectangular") source = QSizeF(double(asset.width), double(asset.height));
            break;
        }
    if (source.width() <= 0 || source.height() <= 0) return std::nullopt;
    const double fitX = video.width() / source.width(), fitY = video.height() / source.height();
    // The smaller ratio keeps the whole source inside the video, the larger covers it. A 640 x 480
    // source in 960 x 540 has ratios 1.5 and 1.125, giving 720 x 540 for "fit" and 960 x 720 for
    // any other value.
    const double u = t.fit == "fit" ? std::min(fitX, fitY) : std::max(fitX, fitY);
    // t.x and t.y place the centre as fractions of the video, hence the half sizes subtracted
    // below.
    const double w = source.width() * u * t.scale, h = source.height() * u * t.scale;
    // The view grows downward, as the frame's y does.
    return QRectF(video.x() + video.width() * t.x - w / 2, video.y() + video.height() * t.y - h / 2, w, h);
}

// Maps a laid-out block from canvas pixels to the view. Without a live transform it keeps the
// laid-out corner; with one it takes just the size from the layout and centres it on the live
// position.
QRectF PreviewGeometry::textRect(const media::CaptionGeometry& g, const std::optional<model::Transform>& lt,
                                 double base) const {
    const QRectF video = videoRect();
    const QSizeF canvas = canvasSize();
    if (!lt || base <= 0)
        return {video.x() + g.x / canvas.width() * video.width(), video.y() + g.y / canvas.height() * video.height(),
                g.width / canvas.width() * video.width(), g.height / canvas.height() * video.height()};
    // The layout already includes the scale base, so only the ratio is applied: laid out at 0.5
    // and shown at 1, the block doubles.
    const double k = lt->scale / base;
    const double w = video.width() * k * g.width / canvas.width();
    const double h = video.height() * k * g.height / canvas.height();
    return {video.x() + lt->x * video.width() - w / 2, video.y() + lt->y * video.height() - h / 2, w, h};
}

QRectF PreviewGeometry::subjectShift(QRectF rect, const std::string& id, const model::Transform& t) const {
    if (t.reframe != "subject" || !m_composition) return rect;
    const auto shift = m_composition->subjectShift(id, m_playhead, t);
    if (!shift) return rect;
    // The shift is in canvas pixels: 192 on a 1920 wide canvas moves the outline 96 points in a
    // 960 wide video.
    const QRectF video = videoRect();
    const QSizeF canvas = canvasSize();
    // The shift is in frame space, y upward.
    rect.translate(shift->first / canvas.width() * video.width(), -shift->second / canvas.height() * video.height());
    return rect;
}

std::optional<QRectF> PreviewGeometry::selectionRect(const PreviewSelection& selection,
                                                     const std::optional<model::Transform>& live) const {
    if (!m_snapshot) return std::nullopt;
    const auto& lt = live;
    const model::Project& project = m_snapshot->project;
    switch (selection.kind) {
    case PreviewSelection::Kind::clip: {
        const auto segment = std::find_if(project.main.begin(), project.main.end(),
                                          [&](const model::MainSegment& s) { return s.id == selection.id; });
        if (segment == project.main.end()) return std::nullopt;
        // The project supplies the segment's asset and transform, but the plan decides whether it
        // is on show at the playhead.
        const model::RenderClip* clip = editor::clip_at(m_snapshot->plan(), m_playhead);
        if (!clip || clip->id != selection.id) return std::nullopt;
        const model::Transform t = lt.value_or(segment->transform);
        const auto rect = mediaRect(segment->assetId, t);
        if (!rect) return std::nullopt;
        return subjectShift(*rect, selection.id, t);
    }
    case PreviewSelection::Kind::overlay: {
        // Text is laid out by the composition alone. When no text or layout matches, the search
        // goes on to the plan's media overlays.
        if (m_composition) {
            const auto& texts = m_composition->plan().texts;
            const auto text = std::find_if(texts.begin(), texts.end(), [&](const model::RenderText& candidate) {
                return candidate.overlayId == selection.id && holds(candidate.timeline, m_playhead);
            });
            if (text != texts.end()) {
                const auto& geometry = m_composition->textGeometry();
                // The layout is keyed by the render text's own id, not by the overlay's id.
                const auto laid = std::find_if(geometry.begin(), geometry.end(),
                                               [&](const media::CaptionGeometry& g) { return g.id == text->id; });
                if (laid != geometry.end()) return textRect(*laid, lt, text->transform.scale);
            }
        }
        for (const model::RenderOverlay& overlay : m_snapshot->plan().overlays) {
            // An entry of the same overlay that is not on show is passed over, so a later entry
            // can still match.
            if (overlay.overlayId != selection.id || !holds(overlay.timeline, m_playhead)) continue;
            const model::Transform t = lt.value_or(overlay.transform);
            const auto rect = mediaRect(overlay.assetId, t);
            if (!rect) return std::nullopt;
            return subjectShift(*rect, selection.id, t);
        }
        return std::nullopt;
    }
    case PreviewSelection::Kind::captions: {
        if (!m_composition) return std::nullopt;
        const auto& cues = m_composition->plan().captions;
        const auto cue = std::find_if(cues.begin(), cues.end(),
                                      [&](const model::CaptionCue& c) { return holds(c.timeline, m_playhead); });
        if (cue == cues.end()) return std::nullopt;
        const auto& geometry = m_composition->captionGeometry();
        const auto laid = std::find_if(geometry.begin(), geometry.end(),
                                       [&](const media::CaptionGeometry& g) { return g.id == cue->id; });
        if (laid == geometry.end()) return std::nullopt;
        return textRect(*laid, lt, 1);
    }
    }
    return std::nullopt;
}

std::optional<PreviewSelection> PreviewGeometry::hit(QPointF point, const std::optional<PreviewLive>& live) const {
    const PreviewSelection captions = PreviewSelection::captions();
    // Captions are tested first, so they win wherever their widened outline covers something else.
    if (const auto rect = selectionRect(captions, live_for(live, captions));
        rect && rect->adjusted(-kCaptionMargin, -kCaptionMargin, kCaptionMargin, kCaptionMargin).contains(point))
        return captions;
    for (const model::Overlay* overlay : overlayHitOrder()) {
        // selectionRect does not look at showVideo, so hidden overlays must be dropped here or
        // they would catch the press.
        if (!overlay->showVideo) continue;
        const PreviewSelection candidate = PreviewSelection::overlay(overlay->id);
        const auto rect = selectionRect(candidate, live_for(live, candidate));
        if (rect && rect->contains(point)) return candidate;
    }
    // Tests the whole video and not the clip's outline, so bars beside a fitted clip select it
    // too.
    if (m_snapshot && videoRect().contains(point))
        if (const model::RenderClip* clip = editor::clip_at(m_snapshot->plan(), m_playhead))
            return PreviewSelection::clip(clip->id);
    return std::nullopt;
}

// The pointers lead into the snapshot's overlays and are valid only while those are unchanged.
std::vector<const model::Overlay*> PreviewGeometry::overlayHitOrder() const {
    std::vector<const model::Overlay*> order;
    if (!m_snapshot) return order;
    const auto& overlays = m_snapshot->project.overlays;
    // Two reversed passes put each text overlay ahead of the rest while keeping last to first
    // within both groups.
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if (it->isText()) order.push_back(&*it);
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if (!it->isText()) order.push_back(&*it);
    return order;
}

}  // namespace tessary::app
