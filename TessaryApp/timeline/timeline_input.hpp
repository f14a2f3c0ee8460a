#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>

#include <QPointF>
#include <QTimer>
#include <Qt>

#include "TessaryApp/timeline/models/timeline_geometry.hpp"

class QKeyEvent;
class QMouseEvent;

namespace tessary::app {

class TimelineView;

// The timeline's keys and pointer: what a press, a drag, a release, a key and a hover mean for the selections, the
// playhead and the edits the view reports through its callbacks. The view keeps Qt's event functions and hands the
// events here; the rules (hit tests, drag modes, what a release would give) live in TimelineGeometry, this class
// only turns events into their calls and keeps the gesture's state: the drag in progress, the seek a cue's press
// promised its release, the autoscroll of a drag held past the visible edge, and the item under the pointer.
class TimelineInput {
public:
    // The drag in progress, by kind: words (anchor element), clip move, clip trim (edge), overlay (mode), scrub.
    struct WordsDrag {
        std::string anchor;
    };
    struct ClipDrag {
        std::string id;
    };
    struct TrimDrag {
        std::string id;
        std::string edge;
    };
    struct OverlayDrag {
        std::string id;
        std::string mode;
    };
    struct ScrubDrag {};
    using Drag = std::variant<WordsDrag, ClipDrag, TrimDrag, OverlayDrag, ScrubDrag>;

    // How often a drag held past the visible edge scrolls.
    static constexpr int kAutoscrollIntervalMilliseconds = 16;

    explicit TimelineInput(TimelineView& view);
    TimelineInput(const TimelineInput&) = delete;
    TimelineInput& operator=(const TimelineInput&) = delete;

    // The left button's press (one click or two) and release, and the pointer's move with or without it held. A
    // release without a press of this view's is left to the view (false).
    void mousePress(QMouseEvent* event, int clickCount);
    void mouseMove(QMouseEvent* event);
    bool mouseRelease(QMouseEvent* event);
    // Delete and Backspace cut the words or delete the overlay or clips; Escape clears. False for other keys.
    bool key(QKeyEvent* event);
    // The pointer over the strip with no button held, and leaving it.
    void hoverMoved(TimelinePoint p);
    void hoverExited();
    // The cursor for a pointer position: resize over trim zones, open hand over the grip of a narrow item.
    [[nodiscard]] Qt::CursorShape cursorAt(TimelinePoint p) const;

    // A new revision: the drag is forgotten and stops scrolling.
    void forgetDrag();
    [[nodiscard]] const std::optional<Drag>& drag() const { return m_drag; }
    // The item under the pointer, lit while it hovers.
    [[nodiscard]] const std::optional<TimelineRect>& hoverRect() const { return m_hoverRect; }

private:
    void press(TimelinePoint p, int clickCount, Qt::KeyboardModifiers modifiers);
    void dragTo(TimelinePoint p);
    void release(TimelinePoint p);
    void autoscrollStep();
    void seek(double seconds, bool exact);
    void setWordSelection(std::set<std::string> ids);

    TimelineView& m_view;
    std::optional<Drag> m_drag;
    std::optional<double> m_pendingSeek;  // a cue's start: the release seeks there unless the pointer moved
    std::optional<TimelineRect> m_hoverRect;
    QTimer m_autoscroll;
    bool m_mouseDown = false;
    QPointF m_lastDragPosition;  // in the scroll view's viewport, for autoscroll steps
};

}  // namespace tessary::app
