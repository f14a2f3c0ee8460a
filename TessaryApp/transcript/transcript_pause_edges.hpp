#pragma once

#include <optional>
#include <string>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"

namespace tessary::app {

// A pause's edges as the transcript moves them: dragging one (the playhead follows the edge), setting one (by the
// drag's end or an assistive client's step), and the seek to the set edge that waits for the edit to show. Edges
// are in source seconds, "left" or "right"; changes leave through the view's onSeek and onPause.
class TranscriptPauseEdges {
public:
    struct Drag {
        model::TranscriptElement pause;
        std::string edge;
        double x = 0;  // where the pointer took the edge
        double original = 0;
        double value = 0;
    };

    // `snapshot` is the view's, read as it is at each call.
    TranscriptPauseEdges(const editor::SnapshotPtr& snapshot, const TranscriptCallbacks& callbacks);

    // The pointer took `edge` of `pause` at `x`: the playhead goes to the edge.
    void beginDrag(const model::TranscriptElement& pause, const std::string& edge, double x);
    // The pointer moved to `x`: the edge follows, 80 points a second, inside the pause's bounds and short of its
    // other edge, and the playhead follows the edge. False when the edge could not move (a pause without bounds).
    bool dragTo(double x);
    // The pointer let go at `x`: the edge is set where the drag left it. False when no drag was on.
    bool endDrag(double x);
    void cancelDrag() { m_drag.reset(); }
    [[nodiscard]] const std::optional<Drag>& drag() const { return m_drag; }

    // An edge's value: the requested one while an edit of it is on its way.
    [[nodiscard]] double value(const model::TranscriptElement& pause, const std::string& edge) const;
    // Seeks to the edge at `seconds` and, when it moved, asks for the edit; the seek is made again once the edit
    // shows, where the edge then stands.
    void set(const model::TranscriptElement& pause, const std::string& edge, double seconds);
    // A snapshot was installed: the seek waiting for it is made once the edit shows, and dropped with another
    // project or without the pause's segment.
    void settle();
    void forgetPendingSeek() { m_pending.reset(); }

private:
    struct PendingSeek {
        std::string projectID;
        model::TranscriptElement pause;
        std::string edge;
        double source = 0;
    };

    // Moves the dragged edge to follow the pointer at `x`; false when it cannot move.
    bool follow(double x);
    void seek(const std::string& segmentId, double source, bool exact) const;

    const editor::SnapshotPtr& m_snapshot;
    const TranscriptCallbacks& m_callbacks;
    std::optional<Drag> m_drag;
    std::optional<PendingSeek> m_pending;
};

}  // namespace tessary::app
