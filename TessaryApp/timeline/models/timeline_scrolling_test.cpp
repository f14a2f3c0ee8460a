#include "TessaryApp/timeline/models/timeline_scrolling.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "TessaryApp/timeline/models/test_timeline_geometry.hpp"

namespace tessary::app::TimelineScrolling {
namespace {

using timeline_testing::at;
using timeline_testing::fixture;
using timeline_testing::geometry;

TEST(TimelineScrolling, FitScaleZoomAndScrolling) {
    TimelineGeometry g = geometry();
    EXPECT_DOUBLE_EQ(g.fitScale(), 100);
    EXPECT_DOUBLE_EQ(g.timelineX(2), 222);

    // A half-second plan is laid out as one second: 822 points, not 1644.
    TimelineGeometry shortPlan;
    shortPlan.viewport = TimelineViewport{900, 150, 0};
    auto brief = fixture();
    brief->editPlan().duration = at(0.5);
    shortPlan.setSnapshot(brief);
    EXPECT_DOUBLE_EQ(shortPlan.fitScale(), 822);
    // At the cap every zoom request gives 1.
    shortPlan.viewport->contentWidth = 5000;
    EXPECT_FALSE(setZoom(shortPlan, 4, 100, false));
    EXPECT_EQ(shortPlan.zoom, 1);

    // Zooming by 2 about x 422 (4 s) keeps 4 s under the anchor: at 200 points per second it lies at 822.
    g.viewport->visibleMinX = 0;
    const auto scroll = setZoom(g, 2, 422, false);
    ASSERT_TRUE(scroll);
    EXPECT_DOUBLE_EQ(scroll->originX, 400);
    EXPECT_DOUBLE_EQ(g.timelineX(4) - scroll->originX, 422);
    // Anchored at the very left, the origin would go negative and becomes 0.
    EXPECT_DOUBLE_EQ(setZoom(g, 3, 0, false).value().originX, 0);
    EXPECT_EQ(frameSize(g), std::make_pair(std::ceil(8 * 300.0 + 78), 150.0));

    g.zoom = 2;
    g.viewport->visibleMinX = 0;
    EXPECT_FALSE(scrollToReveal(g, 2));                   // x 422: well inside
    EXPECT_DOUBLE_EQ(scrollToReveal(g, 6).value(), 800);  // x 1222, limited to the scrollable width
    g.viewport->visibleMinX = 800;
    EXPECT_DOUBLE_EQ(scrollToReveal(g, 0.1).value(), 2);  // 40 points before x 42
}

// The fixture's 8 s plan at 100 points per second in an 878-point view. Zoom keeps the playhead in place when asked
// to, whatever anchor is given; without a scroll view the zoom is stored and nothing scrolls.
TEST(TimelineScrolling, TheZoomAnchorsOnThePlayheadWhenAskedAndNeedsAScrollViewToScroll) {
    TimelineGeometry g = geometry();
    g.playhead = 4;  // x 422, at 322 on screen
    g.viewport->visibleMinX = 100;
    const auto scroll = setZoom(g, 2, 10, true);
    ASSERT_TRUE(scroll);
    EXPECT_DOUBLE_EQ(scroll->originX, 500);
    EXPECT_DOUBLE_EQ(g.timelineX(4) - scroll->originX, 322);
    // The same zoom again scrolls nowhere.
    EXPECT_FALSE(setZoom(g, 2, 10, true));

    TimelineGeometry alone = geometry();
    alone.viewport.reset();
    EXPECT_FALSE(setZoom(alone, 3, 400, false));
    EXPECT_EQ(alone.zoom, 3);
    EXPECT_FALSE(scrollToReveal(alone, 7.9));
    // The 822 points of room the plan fits into, tripled, with the margins.
    EXPECT_EQ(frameSize(alone), std::make_pair(822 * 3 + 78.0, 150.0));
    alone.setSnapshot(nullptr);
    EXPECT_EQ(frameSize(alone), std::make_pair(900.0, 150.0));
}

}  // namespace
}  // namespace tessary::app::TimelineScrolling
