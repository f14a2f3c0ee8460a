/*
 * Turns pointer movement into a new pause edge and keeps the requested value until the snapshot
 * confirms it. A drag runs beginDrag, dragTo, endDrag; the first two seek the playhead inexactly,
 * and the end hands the value to set, which seeks exactly, records a pending request and calls
 * onPause. From then on value answers with the request, until settle finds the edit in a later
 * snapshot, clears it and seeks again.
 */
#include "TessaryApp/transcript/transcript_pause_edges.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "TessaryApp/editor/render_plan_time.hpp"

namespace tessary::app {

TranscriptPauseEdges::TranscriptPauseEdges(const editor::SnapshotPtr& snapshot, const TranscriptCallbacks& callbacks)
    : m_snapshot(snapshot), m_callbacks(callbacks) {}

void TranscriptPauseEdges::seek(const std::string& segmentId, double source, bool exact) const {
    if (!m_snapshot) return;
    if (const auto t = editor::timeline_time(m_snapshot->plan(), segmentId, source); t && m_callbacks.onSeek)
        m_callbacks.onSeek(*t, exact);
}

void TranscriptPauseEdges::beginDrag(const model::TranscriptElement& pause, const std::string& edge, double x) {
    const double v = edge == "left" ? pause.source.start.seconds() : pause.source.end.seconds();
    m_drag = Drag{pause, edge, x, v, v};
    seek(pause.segmentId, v, false);
}

bool TranscriptPauseEdges::follow(double x) {
    if (!m_drag || !m_drag->pause.pauseBounds) return false;
    const model::TranscriptElement& e = m_drag->pause;
    // 80 points are one second, measured from where the drag began, so rounding does not build up:
    // 20 points right of it moves an edge at 2.0 to 2.25.
    double v = m_drag->original + (x - m_drag->x) / 80.0;
    if (m_drag->edge == "left") {
        v = std::max(e.pauseBounds->start.seconds(), std::min(v, e.source.end.seconds()));
    } else {
        v = std::min(std::max(v, e.source.start.seconds()), e.pauseBounds->end.seconds());
    }
    m_drag->value = v;
    return true;
}

bool TranscriptPauseEdges::dragTo(double x) {
    if (!m_drag) return false;
    const bool moved = follow(x);
    seek(m_drag->pause.segmentId, m_drag->value, false);
    return moved;
}

bool TranscriptPauseEdges::endDrag(double x) {
    if (!m_drag) return false;
    (void)follow(x);
    // The drag is taken out first, so callbacks reached from set already see none in progress.
    const Drag drag = *std::exchange(m_drag, std::nullopt);
    set(drag.pause, drag.edge, drag.value);
    return true;
}

double TranscriptPauseEdges::value(const model::TranscriptElement& pause, const std::string& edge) const {
    if (m_pending && m_snapshot && m_pending->projectID == m_snapshot->project.id && m_pending->pause.id == pause.id &&
        m_pending->edge == edge)
        return m_pending->source;
    return edge == "left" ? pause.source.start.seconds() : pause.source.end.seconds();
}

void TranscriptPauseEdges::set(const model::TranscriptElement& pause, const std::string& edge, double seconds) {
    // Read before the request is replaced, so a repeat of a pending value asks for no second edit.
    const double current = value(pause, edge);
    seek(pause.segmentId, seconds, true);
    if (std::abs(seconds - current) > 1e-7 && m_snapshot) {
        // Recorded before the callback, so a settle called from inside onPause finds it.
        m_pending = PendingSeek{m_snapshot->project.id, pause, edge, seconds};
        if (m_callbacks.onPause) m_callbacks.onPause(pause, edge, seconds);
    }
}

void TranscriptPauseEdges::settle() {
    if (!m_pending || !m_snapshot) return;
    const PendingSeek& pending = *m_pending;
    const auto segment = std::ranges::find_if(
        m_snapshot->project.main, [&](const model::MainSegment& s) { return s.id == pending.pause.segmentId; });
    if (m_snapshot->project.id != pending.projectID || segment == m_snapshot->project.main.end()) {
        m_pending.reset();
        return;
    }
    if (pending.pause.atomIds.empty()) return;
    const auto edit = std::ranges::find_if(segment->pauses, [&](const model::PauseEdit& p) {
        return p.transcriptId == pending.pause.transcriptId && p.atomId == pending.pause.atomIds.front();
    });
    if (edit == segment->pauses.end()) return;
    const double edge = pending.edge == "left" ? edit->retained.start.seconds() : edit->retained.end.seconds();
    // An edit still holding another value is not the one asked for, so the request stays and a
    // later settle looks again.
    if (std::abs(edge - pending.source) > 1e-5) return;
    // Copied because pending refers into m_pending, which the reset empties.
    const std::string segmentId = pending.pause.segmentId;
    m_pending.reset();
    seek(segmentId, edge, true);
}

}  // namespace tessary::app
