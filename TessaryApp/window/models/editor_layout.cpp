/*
 * Computes the editor's frames from the root's size and the controls' own widths, with no toolkit
 * calls. arrangeEditor works in order of dependence: pane width and heights first, then rows in
 * which a control is placed from its neighbour's edge, and the badges last. The badge functions
 * read the half-filled layout they are given, so the split button, the right-hand controls and,
 * for the speech badge, the status badge must already be placed.
 */
#include "TessaryApp/window/models/editor_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::app {

namespace {

constexpr double kMinimumPane = 340;
constexpr double kMinimumAboveBand = 100;
constexpr double kTimelineHeight = 150;

// An icon button is as wide as its symbol needs; a titled one at least that wide.
double button_width(const LayoutButton& button, double symbolWidth) {
    // Rounding up keeps a fractional title width from being cut: 41.5 becomes 42.
    return button.showsImage ? symbolWidth : std::max(std::ceil(button.intrinsicWidth), symbolWidth);
}

// A window 980 wide allows 588; from about 1067 on the cap of 640 holds.
double badge_width_limit(double width) { return std::min(std::floor(0.6 * width), 640.0); }

}  // namespace

LayoutFrame flipped_frame(const LayoutFrame& frame, double rootHeight) {
    // The new y is the gap between the root's top and the frame's top edge. Applying the function
    // twice gives the first frame back.
    return {frame.x, rootHeight - frame.y - frame.height, frame.width, frame.height};
}

double left_pane_width(double width, double paneFraction) {
    // The lower bound is applied last, so it wins when both minimums cannot be met: at width 500
    // the upper bound is 160, yet the pane gets 340 and the preview the rest.
    return std::floor(std::max(std::min(width * paneFraction, width - kMinimumPane), kMinimumPane));
}

EditorLayout arrangeEditor(const EditorLayoutInput& input) {
    const double W = input.width;
    const double H = input.height;
    EditorLayout layout;
    const double P = layout.paneWidth = left_pane_width(W, input.paneFraction);
    // Below a height of 290 this stays at 100, so the parts above the band reach past the root's
    // top instead of collapsing.
    const double A = layout.aboveBand = std::max(H - kChromeBandHeight, kMinimumAboveBand);
    const double band = kChromeBandHeight;

    layout.paneSwitcher = {12, H - 32, 204, 28};
    layout.libraryAddButton = {P - 12 - 28, H - 32, 28, 28};
    layout.leftPane = {0, band, P, std::max(A - 36, 60.0)};
    // Straddles the pane's edge, from P - 4 to P + 5, centred on the one-unit gap between the left
    // pane and the preview.
    layout.divider = {P - 4, band, 9, A};

    // The row above the preview.
    const double T = H - 20;
    // T is the row's centre line: each y below is T minus half the control's height.
    layout.textButton = {P + 12, T - 15, std::max(input.textButtonWidth, 76.0), 30};
    layout.animate = {layout.textButton.right() + 8, T - 14, std::max(std::ceil(input.animateWidth + 12), 112.0), 28};
    const double zoomInWidth = button_width(input.zoomIn, 28);
    // The zoom controls are placed from the right edge inward, and the speed slider then takes
    // what is left between them and the animate button.
    layout.zoomIn = {W - 10 - zoomInWidth, T - 14, zoomInWidth, 28};
    layout.zoomLabel = {layout.zoomIn.x - 44, T - 8, 44, 16};
    const double zoomOutWidth = button_width(input.zoomOut, 28);
    layout.zoomOut = {layout.zoomLabel.x - zoomOutWidth, T - 14, zoomOutWidth, 28};
    const double speedX = layout.animate.right() + 10;
    // The lower limit also covers negative room: at width 600 the room is 486 - 10 - 558 = -82 and
    // the slider is still 40 wide.
    layout.speed = {speedX, T - 9, std::clamp(layout.zoomOut.x - 10 - speedX, 40.0, 160.0), 18};

    layout.preview = {P + 1, band, W - P - 1, std::max(A - 40, 60.0)};
    layout.band = {0, 0, W, band};

    // The control bar inside the band.
    layout.play = {10, 154, button_width(input.play, 34), 32};
    // The bar fills from both ends: clock and split follow play from the left, the rest hang one
    // on another from the right.
    layout.clock = {layout.play.right() + 6, 162, input.clockWidth, 16};
    layout.split = {layout.clock.right() + 4, 154, button_width(input.split, 34), 32};
    layout.volumeValue = {W - 14 - 38, 162, 38, 16};
    layout.volume = {layout.volumeValue.x - 4 - 104, 161, 104, 18};
    layout.sound = {layout.volume.x - 6 - 30, 155, 30, 30};
    const double pictureWidth = std::max(input.pictureWidth, 88.0);
    // Follow is placed from the picture button, so hiding the sound button moves both to the
    // right.
    const double pictureRight = input.soundHidden ? layout.volumeValue.right() : layout.sound.x - 8;
    layout.picture = {pictureRight - pictureWidth, 156, pictureWidth, 28};
    const double followWidth = std::ceil(input.followWidth);
    layout.follow = {layout.picture.x - 10 - followWidth, 161, followWidth, 18};

    layout.timeline = {0, 0, W, kTimelineHeight};

    // The status badge must come first, because the speech badge's placement reads its frame.
    // Without a fitting function the status frame stays all zero.
    if (input.statusBadgeFitting) layout.statusBadge = statusBadgeFrame(input, layout);
    if (input.speechBadgeFitting) layout.speechBadge = speechModelBadgeFrame(input, layout, 170, 16, 14);
    return layout;
}

namespace {

// The right end of the control bar's free room: 12 before the leftmost shown right-hand control, or before the
// window's edge.
double bar_room_end(const EditorLayoutInput& input, const EditorLayout& layout) {
    double L = input.width;
    const std::pair<bool, const LayoutFrame*> rightHand[] = {
        {input.followHidden, &layout.follow},
        {input.pictureHidden, &layout.picture},
        {input.soundHidden, &layout.sound},
        {input.volumeHidden, &layout.volume},
        {input.volumeValueHidden, &layout.volumeValue},
    };
    // The first shown control replaces the window's width and later ones can only lower it; with
    // all five hidden the room ends at the width less 12.
    bool any = false;
    for (const auto& [hidden, frame] : rightHand) {
        if (hidden) continue;
        L = any ? std::min(L, frame->x) : frame->x;
        any = true;
    }
    return L - 12;
}

// The controls in the bar share this centre, halfway between the timeline's top at 150 and the
// band's top at 190.
constexpr double kBarCenterY = 170;

// Position alone tells the cases apart: a badge at most 32 high centred on 170 starts at 154 or
// higher, while the corner and ruler places start below 150.
bool in_control_bar(const LayoutFrame& frame) { return frame.y > kTimelineHeight; }

}  // namespace

LayoutFrame statusBadgeFrame(const EditorLayoutInput& input, const EditorLayout& layout) {
    const double W = input.width;
    const LayoutSize corner = input.statusBadgeFitting(badge_width_limit(W));
    if (!input.overlayLanesShown) return {W - corner.width - 16, 14, corner.width, corner.height};
    // Over overlay lanes the badge would hide the overlays: it takes the control bar's free room when it fits
    // there, else the ruler's row at the top of the timeline, which holds only time labels.
    const double R = bar_room_end(input, layout);
    // The room starts 12 after the split button. With split ending at 216 and follow starting at
    // 576 it is 564 - 228 = 336, so a badge 300 wide fits and one 400 wide does not.
    const double room = R - (layout.split.right() + 12);
    const LayoutSize inBar = input.statusBadgeFitting(640);
    if (inBar.width <= room && inBar.height <= 32)
        return {R - inBar.width, std::floor(kBarCenterY - inBar.height / 2), inBar.width, inBar.height};
    return {W - corner.width - 16, kTimelineHeight - 2 - corner.height, corner.width, corner.height};
}

LayoutFrame speechModelBadgeFrame(const EditorLayoutInput& input, const EditorLayout& layout, double centerY,
                                  double rightInset, double lowest) {
    const double W = input.width;
    // The visibility test is needed because the status frame is filled in whenever a fitting
    // function exists, shown or not.
    const bool statusInBar = input.statusBadgeVisible && in_control_bar(layout.statusBadge);
    // A status badge in the bar keeps its room: this badge goes left of it.
    const double R =
        statusInBar ? std::min(bar_room_end(input, layout), layout.statusBadge.x - 12) : bar_room_end(input, layout);
    const LayoutSize inBar = input.speechBadgeFitting(640);
    if (inBar.width <= R - (layout.split.right() + 12) && inBar.height <= 32)
        return {R - inBar.width, std::floor(centerY - inBar.height / 2), inBar.width, inBar.height};
    const LayoutSize corner = input.speechBadgeFitting(badge_width_limit(W));
    // Stacks 6 above a visible status badge that is outside the bar: 14 + 28 + 6 = 48. Otherwise
    // there is nothing to stack on and `lowest` applies.
    const double y = input.statusBadgeVisible && !statusInBar ? layout.statusBadge.top() + 6 : lowest;
    return {W - corner.width - rightInset, y, corner.width, corner.height};
}

}  // namespace tessary::app
