#pragma once

#include <functional>
#include <optional>

namespace tessary::app {

// A frame in the editor root's coordinates: x from the left edge, y growing upward from the bottom edge.
struct LayoutFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] double right() const { return x + width; }
    [[nodiscard]] double top() const { return y + height; }

    friend bool operator==(const LayoutFrame&, const LayoutFrame&) = default;
};

// The same frame for a toolkit whose y grows downward from the top edge of a root `rootHeight` high.
[[nodiscard]] LayoutFrame flipped_frame(const LayoutFrame& frame, double rootHeight);

struct LayoutSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const LayoutSize&, const LayoutSize&) = default;
};

// A button that shows a symbol (then it has a fixed width) or its title (then it is at least as wide as that).
struct LayoutButton {
    bool showsImage = false;
    double intrinsicWidth = 0;
};

// What the editor's layout needs to know of its window and controls besides their frames.
struct EditorLayoutInput {
    double width = 0;
    double height = 0;
    double paneFraction = 0.5;  // the left pane's share of the width

    double textButtonWidth = 0;  // intrinsic widths
    double animateWidth = 0;     // of the plain pop-up button
    LayoutButton zoomIn;
    LayoutButton zoomOut;
    LayoutButton play;
    LayoutButton split;
    double clockWidth = 0;
    double pictureWidth = 0;
    double followWidth = 0;

    bool followHidden = false;
    bool pictureHidden = false;
    bool soundHidden = false;
    bool volumeHidden = false;
    bool volumeValueHidden = false;

    // The status badge's size for a width it may take; the badge is placed only while it shows.
    std::function<LayoutSize(double width)> statusBadgeFitting;
    bool statusBadgeVisible = false;
    // The speech-model badge's size for a width it may take; absent when there is no shown badge.
    std::function<LayoutSize(double width)> speechBadgeFitting;
    // The timeline shows overlay lanes (the project has overlays): the bottom corner, where the status badge
    // otherwise sits, is theirs.
    bool overlayLanesShown = false;
};

// Every frame of the editor window's content, y upward from the bottom.
struct EditorLayout {
    double paneWidth = 0;  // P: the left pane
    double aboveBand = 0;  // A: the height above the chrome band
    LayoutFrame paneSwitcher;
    LayoutFrame libraryAddButton;
    LayoutFrame leftPane;  // the transcript's scroll view, and the library view
    LayoutFrame divider;
    LayoutFrame textButton;
    LayoutFrame animate;
    LayoutFrame zoomIn;
    LayoutFrame zoomLabel;
    LayoutFrame zoomOut;
    LayoutFrame speed;
    LayoutFrame preview;
    LayoutFrame band;
    LayoutFrame play;
    LayoutFrame clock;
    LayoutFrame split;
    LayoutFrame volumeValue;
    LayoutFrame volume;
    LayoutFrame sound;
    LayoutFrame picture;
    LayoutFrame follow;
    LayoutFrame timeline;
    LayoutFrame statusBadge;
    std::optional<LayoutFrame> speechBadge;

    friend bool operator==(const EditorLayout&, const EditorLayout&) = default;
};

// The height of the chrome band along the bottom (control bar and timeline).
inline constexpr double kChromeBandHeight = 190;

// The left pane's width: the fraction of the width, at most all but 340, at least 340, rounded down.
[[nodiscard]] double left_pane_width(double width, double paneFraction);

// Places every part of the editor by fixed arithmetic on the root's size.
[[nodiscard]] EditorLayout arrangeEditor(const EditorLayoutInput& input);

// The status badge: in the bottom right corner; while overlay lanes show, in the control bar's free room when it
// fits there, else at the top right of the timeline, over the ruler.
[[nodiscard]] LayoutFrame statusBadgeFrame(const EditorLayoutInput& input, const EditorLayout& layout);

// The speech-model badge: in the control bar between the split button and the visible right-hand controls (and
// left of a status badge there) when it fits, else in the bottom right corner (above the status badge while that
// shows in the corner).
[[nodiscard]] LayoutFrame speechModelBadgeFrame(const EditorLayoutInput& input, const EditorLayout& layout,
                                                double centerY, double rightInset, double lowest);

}  // namespace tessary::app
