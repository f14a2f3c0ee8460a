/*
 * Lays out windows of chosen sizes with one shared set of control widths and compares the
 * resulting frames exactly. Exact comparison of doubles works because fractional widths are
 * rounded to whole numbers before they reach a frame. Where an expected value is written as a sum,
 * its terms are the insets and widths met on the way from the window's edge, so a changed inset
 * can be found by its term.
 */
#include "TessaryApp/window/models/editor_layout.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// The widths are picked to reach the limits and the rounding: 60 and 70 lie under the minimums of
// 76 and 88, 31.2, 41.5 and 101.3 must round up, and the 20 of the two symbol buttons must be
// ignored. Right-hand controls are all shown, and the status badge has a size but is not marked
// visible.
EditorLayoutInput input(double width, double height, double fraction) {
    EditorLayoutInput in;
    in.width = width;
    in.height = height;
    in.paneFraction = fraction;
    in.textButtonWidth = 60;
    in.animateWidth = 90.4;
    in.zoomIn = {true, 20};
    in.zoomOut = {false, 31.2};
    in.play = {true, 20};
    in.split = {false, 41.5};
    in.clockWidth = 120;
    in.pictureWidth = 70;
    in.followWidth = 101.3;
    in.statusBadgeFitting = [](double limit) { return LayoutSize{std::min(limit, 300.0), 28}; };
    return in;
}

TEST(EditorLayout, PaneAndHeightsOverWindowSizes) {
    struct Case {
        const char* name;
        double width, height, fraction;
        double pane, above, leftHeight, previewHeight;
    };
    // In the second row 882 is cut to 980 - 340 = 640. At width 600 the upper bound is 260, so the
    // pane's minimum wins for every fraction. Height 290 is where 290 - 190 meets the minimum of
    // 100 exactly; 300 is the first row where height counts again, giving 110, 74 and 70.
    const Case cases[] = {
        {"half of a wide window", 980, 700, 0.5, 490, 510, 474, 470},
        {"fraction past the preview's minimum", 980, 700, 0.9, 640, 510, 474, 470},
        {"narrow window keeps the pane's minimum", 600, 700, 0.5, 340, 510, 474, 470},
        {"narrow window, small fraction", 600, 700, 0.1, 340, 510, 474, 470},
        {"narrow window, large fraction", 600, 700, 0.95, 340, 510, 474, 470},
        {"too narrow for both minimums", 500, 700, 0.5, 340, 510, 474, 470},
        {"fraction rounds down", 1001, 700, 0.5, 500, 510, 474, 470},
        {"short window", 980, 250, 0.5, 490, 100, 64, 60},
        {"shorter than the band", 980, 150, 0.5, 490, 100, 64, 60},
        {"tall enough for the minimums only", 980, 290, 0.5, 490, 100, 64, 60},
        {"just above the minimums", 980, 300, 0.5, 490, 110, 74, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditorLayout layout = arrangeEditor(input(c.width, c.height, c.fraction));
        EXPECT_EQ(layout.paneWidth, c.pane);
        EXPECT_EQ(layout.aboveBand, c.above);
        EXPECT_EQ(layout.leftPane, (LayoutFrame{0, 190, c.pane, c.leftHeight}));
        EXPECT_EQ(layout.preview, (LayoutFrame{c.pane + 1, 190, c.width - c.pane - 1, c.previewHeight}));
        EXPECT_EQ(layout.divider, (LayoutFrame{c.pane - 4, 190, 9, c.above}));
        EXPECT_EQ(layout.band, (LayoutFrame{0, 0, c.width, 190}));
        EXPECT_EQ(layout.timeline, (LayoutFrame{0, 0, c.width, 150}));
        EXPECT_EQ(layout.paneSwitcher, (LayoutFrame{12, c.height - 32, 204, 28}));
        // The 40 is the button's width of 28 plus its inset of 12 from the pane's edge.
        EXPECT_EQ(layout.libraryAddButton, (LayoutFrame{c.pane - 40, c.height - 32, 28, 28}));
    }
}

TEST(EditorLayout, RowAboveThePreviewAndControlBar) {
    const EditorLayout layout = arrangeEditor(input(980, 700, 0.5));
    // T = 680: the text button keeps its minimum width, the pop-up its padded one.
    EXPECT_EQ(layout.textButton, (LayoutFrame{502, 665, 76, 30}));
    // 90.4 + 12 rounds up to 103, still under the minimum of 112. The x is 502 + 76 + 8.
    EXPECT_EQ(layout.animate, (LayoutFrame{586, 666, 112, 28}));
    // Right to left: 980 - 10 - 28 = 942, less 44 is 898, less 32 is 866.
    EXPECT_EQ(layout.zoomIn, (LayoutFrame{942, 666, 28, 28}));
    EXPECT_EQ(layout.zoomLabel, (LayoutFrame{898, 672, 44, 16}));
    EXPECT_EQ(layout.zoomOut, (LayoutFrame{866, 666, 32, 28}));  // titled: its width rounded up
    // Starts at 586 + 112 + 10 = 708 and gets the room up to 866 - 10, which is 148 and inside the
    // limits.
    EXPECT_EQ(layout.speed, (LayoutFrame{708, 671, 148, 18}));

    EXPECT_EQ(layout.play, (LayoutFrame{10, 154, 34, 32}));
    EXPECT_EQ(layout.clock, (LayoutFrame{50, 162, 120, 16}));
    // The x is 10 + 34 + 6 + 120 + 4, and 41.5 rounds up to 42; the badge tests below rely on the
    // right end at 216.
    EXPECT_EQ(layout.split, (LayoutFrame{174, 154, 42, 32}));
    EXPECT_EQ(layout.volumeValue, (LayoutFrame{928, 162, 38, 16}));
    EXPECT_EQ(layout.volume, (LayoutFrame{820, 161, 104, 18}));
    EXPECT_EQ(layout.sound, (LayoutFrame{784, 155, 30, 30}));
    EXPECT_EQ(layout.picture, (LayoutFrame{688, 156, 88, 28}));
    EXPECT_EQ(layout.follow, (LayoutFrame{576, 161, 102, 18}));
    // The frame is computed although the badge is not marked visible: 980 - 300 - 16 = 664.
    EXPECT_EQ(layout.statusBadge, (LayoutFrame{664, 14, 300, 28}));
    // No speech fitting function is set, so the frame is absent, not zero.
    EXPECT_FALSE(layout.speechBadge);
}

TEST(EditorLayout, SpeedSliderKeepsItsLimits) {
    struct Case {
        const char* name;
        double width;
        double speedWidth;
    };
    // At 1600 the room is 1476 - 1018 = 458 and is cut to 160; at 600 it is negative and is raised
    // to 40.
    const Case cases[] = {{"wide window: at most 160", 1600, 160}, {"narrow: at least 40", 600, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arrangeEditor(input(c.width, 700, 0.5)).speed.width, c.speedWidth);
    }
}

TEST(EditorLayout, HiddenSoundMovesPictureToTheRightEnd) {
    EditorLayoutInput in = input(980, 700, 0.5);
    in.soundHidden = true;
    const EditorLayout layout = arrangeEditor(in);
    EXPECT_EQ(layout.picture.right(), layout.volumeValue.right());
    // The fixed number catches a shift of both frames together, which the comparison above would
    // let through.
    EXPECT_EQ(layout.picture.right(), 966);
    EXPECT_EQ(layout.follow.right(), layout.picture.x - 10);
}

TEST(EditorLayout, SpeechBadgePlacement) {
    struct Case {
        const char* name;
        double width;
        bool statusVisible;
        bool rightHandHidden;
        LayoutFrame want;
    };
    // A badge 200 wide and 22 high fits in the bar of a wide window: its right edge 12 before the follow button.
    const Case cases[] = {
        {"in the control bar",
         1400,
         false,
         false,
         {1400 - 14 - 38 - 4 - 104 - 6 - 30 - 8 - 88 - 10 - 102 - 12 - 200, 159, 200, 22}},
        {"too narrow: bottom right corner", 700, false, false, {700 - 200 - 16, 14, 200, 22}},
        {"too narrow, above the status badge", 700, true, false, {700 - 200 - 16, 14 + 28 + 6, 200, 22}},
        {"no right-hand controls: up to the window's edge", 700, false, true, {700 - 12 - 200, 159, 200, 22}},
    };
    // At 1400 the bar's room is 984 - 228 = 756. At 700 the follow button starts at 296, leaving
    // 284 - 228 = 56, too little for 200. With the right-hand controls hidden the same window
    // offers 688 - 228 = 460.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorLayoutInput in = input(c.width, 700, 0.5);
        in.statusBadgeVisible = c.statusVisible;
        in.followHidden = in.pictureHidden = in.soundHidden = in.volumeHidden = in.volumeValueHidden =
            c.rightHandHidden;
        // Ignores the limit, so the badge is 200 wide wherever it is tried and only the room
        // decides its place.
        in.speechBadgeFitting = [](double) { return LayoutSize{200, 22}; };
        EXPECT_EQ(arrangeEditor(in).speechBadge, c.want);
    }
}

TEST(EditorLayout, OverOverlayLanesTheStatusBadgeLeavesTheBottomCorner) {
    struct Case {
        const char* name;
        double width;
        double badgeWidth;
        bool rightHandHidden;
        LayoutFrame want;
    };
    // Bar room of the 980 window with its right-hand controls: from 216 + 12 to 576 - 12.
    const Case cases[] = {
        {"in the bar, left of the right-hand controls", 980, 300, false, {576 - 12 - 300, 156, 300, 28}},
        {"no right-hand controls: up to the window's edge", 980, 300, true, {980 - 12 - 300, 156, 300, 28}},
        {"too wide for the bar: over the ruler", 980, 400, false, {980 - 400 - 16, 150 - 2 - 28, 400, 28}},
    };
    // The room is 336 with the controls shown, so 300 fits and 400 goes over the ruler; hiding
    // them raises it to 740. The y of 156 is 170 less half of 28.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorLayoutInput in = input(c.width, 700, 0.5);
        in.overlayLanesShown = true;
        in.statusBadgeVisible = true;
        in.followHidden = in.pictureHidden = in.soundHidden = in.volumeHidden = in.volumeValueHidden =
            c.rightHandHidden;
        // Capturing by reference is enough: `c` outlives the arrangeEditor call, and `in` ends
        // with this pass of the loop.
        in.statusBadgeFitting = [&](double limit) { return LayoutSize{std::min(limit, c.badgeWidth), 28}; };
        const EditorLayout layout = arrangeEditor(in);
        EXPECT_EQ(layout.statusBadge, c.want);
        // Never over the lanes: the badge's bottom is above the timeline's text lane (the lanes end 117 + 20
        // from the timeline's top, 13 from its bottom, the media lane starts 94 down: 56 from its bottom).
        EXPECT_GE(layout.statusBadge.y, 150 - 94);
    }

    // A speech badge that fits beside it goes left of the status badge in the bar.
    EditorLayoutInput in = input(1400, 700, 0.5);
    // The status badge takes 684 to 984. That leaves the speech badge 672 - 228 = 444, more than
    // its 200.
    in.overlayLanesShown = true;
    in.statusBadgeVisible = true;
    in.speechBadgeFitting = [](double) { return LayoutSize{200, 22}; };
    const EditorLayout layout = arrangeEditor(in);
    ASSERT_TRUE(layout.speechBadge);
    EXPECT_EQ(layout.speechBadge->right(), layout.statusBadge.x - 12);
    EXPECT_EQ(layout.speechBadge->y, 159);
}

TEST(EditorLayout, TallSpeechBadgeLeavesTheBar) {
    EditorLayoutInput in = input(1400, 700, 0.5);
    // Its width would fit the room of 756; only the height of 40, over the bar's limit of 32,
    // sends it to the corner. The status badge is not visible, so it sits at 14.
    in.speechBadgeFitting = [](double limit) { return LayoutSize{std::min(limit, 200.0), 40}; };
    EXPECT_EQ(arrangeEditor(in).speechBadge, (LayoutFrame{1400 - 200 - 16, 14, 200, 40}));
}

TEST(EditorLayout, FlippedFrameCountsFromTheTop) {
    // 700 - 154 - 32 = 514: the height is subtracted too, because the new y names the frame's
    // other edge.
    EXPECT_EQ(flipped_frame({10, 154, 34, 32}, 700), (LayoutFrame{10, 514, 34, 32}));
    EXPECT_EQ(flipped_frame({0, 0, 980, 150}, 700), (LayoutFrame{0, 550, 980, 150}));
}

}  // namespace
}  // namespace tessary::app
