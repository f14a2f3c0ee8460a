// What a drag on the preview proposes: moves by the pointer's travel, resizes by its distance from the centre,
// within the scale bounds and, for the caption block, the font's.
#include "TessaryApp/preview/preview_gesture.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// Each axis is tested on its own and the limit itself counts, so the grab area is a square: (109,
// 91) is 9 off the top-left corner both ways and grabs, though about 12.7 away in a straight line,
// while (110, 100) is 10 off on one axis and misses. The middle of an edge, such as (100, 150), is
// 50 from the nearest corner.
TEST(PreviewGesture, GrabsACornerWithinNinePoints) {
    const QRectF rect(100, 100, 200, 100);
    const std::pair<QPointF, bool> cases[] = {
        {{100, 100}, true}, {{109, 91}, true},  {{110, 100}, false}, {{100, 110}, false}, {{300, 200}, true},
        {{291, 209}, true}, {{300, 100}, true}, {{100, 200}, true},  {{200, 150}, false}, {{100, 150}, false},
    };
    for (const auto& [point, grabs] : cases)
        EXPECT_EQ(grabs_preview_corner(rect, point), grabs) << point.x() << ", " << point.y();
}

TEST(PreviewGesture, MovesByTheTravelAndResizesByTheDistanceFromTheCentre) {
    const QRectF video(0, 0, 960, 540);
    const model::Transform start{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    // Starting at half scale shows that a resize multiplies the scale held at the press: pressed
    // 100 from the centre and dragged to 300, it gives 300 * 0.5 / 100 = 1.5.
    const model::Transform half{0.5, 0.5, 0.5, "fit", std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        PreviewDrag drag;
        QPointF point;
        double x, y, scale;
    };
    // The moves leave the outline empty because only a resize reads it; the first adds 240 / 960
    // and 135 / 540, 0.25 each way. A press on the centre has its distance raised from 0 to 1,
    // which avoids a division by zero.
    const Case cases[] = {
        {"a quarter of the video each way",
         {PreviewSelection::overlay("p"), {100, 100}, start, {}, false},
         {340, 235},
         0.75,
         0.75,
         1},
        {"out of the frame without bounds",
         {PreviewSelection::overlay("p"), {100, 100}, start, {}, false},
         {-860, 100},
         -0.5,
         0.5,
         1},
        {"three times as far from the centre",
         {PreviewSelection::clip("c"), {200, 100}, half, {0, 0, 200, 200}, true},
         {400, 100},
         0.5,
         0.5,
         1.5},
        {"a press on the centre counts from one point",
         {PreviewSelection::clip("c"), {100, 100}, start, {0, 0, 200, 200}, true},
         {103, 100},
         0.5,
         0.5,
         3},
        {"never above 16",
         {PreviewSelection::clip("c"), {200, 100}, start, {0, 0, 200, 200}, true},
         {4100, 100},
         0.5,
         0.5,
         16},
        {"never below 0.05",
         {PreviewSelection::clip("c"), {200, 100}, start, {0, 0, 200, 200}, true},
         {101, 100},
         0.5,
         0.5,
         0.05},
    };
    for (const Case& c : cases) {
        const model::Transform t = proposed_preview_transform(c.drag, c.point, video, nullptr);
        EXPECT_EQ(t.x, c.x) << c.name;
        EXPECT_EQ(t.y, c.y) << c.name;
        EXPECT_EQ(t.scale, c.scale) << c.name;
        // The result starts as a copy of the drag's transform, so fields the gesture does not
        // touch must come through unchanged.
        EXPECT_EQ(t.fit, "fit") << c.name;
    }
}

TEST(PreviewGesture, TheCaptionBlocksScaleKeepsTheFontReadableAndInTheFrame) {
    model::Project project;
    project.output = model::Output{1920, 1080, 30, 48000};
    struct Case {
        double fontSize, scale, clamped;
    };
    // The factor returned is the limited size over the current one: 16 / 40 = 0.4 and 1920 / 200 =
    // 9.6. A size of 0 leaves before that division. In the last row 100 is cut to 16 first, and
    // the resulting 640 points need no further limit.
    const Case cases[] = {
        {40, 0.1, 0.4},  // 4 points: raised to 16
        {40, 2, 2},      // 80 points: as asked
        {200, 16, 9.6},  // 3200 points: down to the long edge
        {0, 3, 3},       // no size yet: the bounds only
        {40, 100, 16},   // the bounds come first
    };
    for (const Case& c : cases) {
        project.captionSettings.fontSize = c.fontSize;
        EXPECT_EQ(clamp_preview_scale(c.scale, PreviewSelection::captions(), &project), c.clamped)
            << c.fontSize << " x " << c.scale;
    }
    // Only the caption block's factor is a font size.
    project.captionSettings.fontSize = 40;
    EXPECT_EQ(clamp_preview_scale(0.1, PreviewSelection::overlay("p"), &project), 0.1);
    // Without a project there is no font size to read, so 0.1 passes where the same call with one
    // gives 0.4.
    EXPECT_EQ(clamp_preview_scale(0.1, PreviewSelection::captions(), nullptr), 0.1);
}

}  // namespace
}  // namespace tessary::app
