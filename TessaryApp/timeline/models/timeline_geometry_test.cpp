/*
 * Checks ruler ticks, hit tests and snapshot changes against fixed numbers. The shared fixture
 * lays its clips out at 100 points per second from x 22, with starts at x 22, 422 and 772 and the
 * end at 822, and the expected positions follow from that. A change to the scale, the margins or
 * the lane heights therefore shows up here first.
 */
#include "TessaryApp/timeline/models/timeline_geometry.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/timeline/models/test_timeline_geometry.hpp"

namespace tessary::app {
namespace {

using timeline_testing::geometry;

TEST(TimelineRuler, TicksFollowTheScaleAndTheVisibleRange) {
    using TimelineRulerGeometry::ticks;
    struct Case {
        const char* name;
        double duration, scale, minX, maxX;
        std::vector<double> seconds;
    };
    // The visible range often ends the list before the plan does: at 82.2 points per second a tick
    // at 11 s would sit at x 926.2, past 900. At scale 1.37 the range ends near 276 s, so 200 is
    // the last multiple of 100.
    const std::vector<Case> cases = {
        {"ten seconds at 82.2", 10, 82.2, 0, 900, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"same plan at 822 from x 300", 10, 822, 300, 900, {1}},
        {"scale 35 steps by 2", 100, 35, 0, 500, {0, 2, 4, 6, 8, 10, 12}},
        {"scale 20 steps by 5", 100, 20, 0, 300, {0, 5, 10}},
        {"scale 1.37 steps by 100", 1000, 1.37, 0, 400, {0, 100, 200}},
        {"duration 0 keeps 0 and 1", 0, 100, 0, 900, {0, 1}},
        {"no scale", 10, 0, 0, 900, {}},
        {"negative duration", -1, 100, 0, 900, {}},
        {"empty visible range", 10, 100, 50, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> seconds;
        for (const auto& tick : ticks(c.duration, c.scale, 22, c.minX, c.maxX)) {
            seconds.push_back(tick.seconds);
            // 22 is the origin passed above; positions are checked apart from the times.
            EXPECT_DOUBLE_EQ(tick.position, 22 + c.scale * tick.seconds);
        }
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(TimelineGeometry, HitTests) {
    TimelineGeometry g = geometry();
    // Boundaries: exactly 6 points from a clip start counts, 6.5 does not; the end region gives the count.
    EXPECT_EQ(g.boundaryIndex(422 + 6), 1u);
    EXPECT_EQ(g.boundaryIndex(422 + 6.5), std::nullopt);
    // 817 is where the end region begins; the last clip's start at 772 is too far away to claim
    // it.
    EXPECT_EQ(g.boundaryIndex(822 - 5), 3u);
    EXPECT_EQ(TimelineGeometry().boundaryIndex(300), 0u);

    // A point in the 1-point gap after c1 (x 421 to 422) goes to the nearer clip, the earlier one on a tie.
    EXPECT_EQ(g.clipAtPoint({300, 50})->id, "c1");
    EXPECT_EQ(g.clipAtPoint({421.8, 50})->id, "c2");
    EXPECT_EQ(g.clipAtPoint({421.5, 50})->id, "c1");
    EXPECT_EQ(g.clipAtPoint({300, 20}), nullptr);

    const auto items = g.layoutItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Interview");
    EXPECT_EQ(items[1].title, "Hello");
    // m1 spans x 122 to 221 in the media lane and t1 starts at x 222 in the text lane. The same x
    // 150 at y 120 is thus in the text lane but more than 5 points left of t1, and finds nothing.
    EXPECT_EQ(g.overlayItemAtPoint({150, 100})->id, "m1");
    EXPECT_EQ(g.overlayItemAtPoint({150, 120}), std::nullopt);
    EXPECT_EQ(g.overlayItemAtPoint({250, 120})->id, "t1");

    struct Mode {
        double x, y, width;
        const char* want;
    };
    // The rectangle's middle is y 61 and the grip offset 8, so a narrow item moves above y 53 and
    // trims below it. The last row lies left of the rectangle.
    for (const Mode& m : std::vector<Mode>{{106, 60, 20, "left"},
                                           {107, 60, 20, "move"},
                                           {119, 60, 20, "right"},
                                           {100, 40, 10, "move"},
                                           {100, 70, 10, "left"},
                                           {99, 70, 10, "left"}}) {
        SCOPED_TRACE(m.x);
        EXPECT_EQ(TimelineGeometry::dragMode(m.x, m.y, {100, 32, m.width, 58}, 8), m.want);
    }
    EXPECT_EQ(TimelineGeometry::nearestElementIndex(g.snapshot->plan().elements, 1.2), 1u);
    EXPECT_EQ(TimelineGeometry::nearestElementIndex({}, 1), std::nullopt);
}

TEST(TimelineGeometry, NewRevisionsClearDragStateAndMissingSelections) {
    TimelineGeometry g = geometry();
    g.selectedClipIDs = {"c1", "gone"};
    g.selectedWordIDs = {"e1"};
    g.selectedOverlayID = "m1";
    g.dragPreview = DragPreview{"c1", {}};
    g.dragInProgress = true;

    // A copy with the same id and revision leaves everything alone, even the id "gone" that no
    // clip has.
    auto same = std::make_shared<model::Snapshot>(*g.snapshot);
    EXPECT_FALSE(g.setSnapshot(same).transientReset);
    EXPECT_TRUE(g.dragPreview);
    EXPECT_EQ(g.selectedClipIDs.size(), 2u);

    auto next = std::make_shared<model::Snapshot>(*g.snapshot);
    next->project.revision = 4;
    // Only the overlays are removed, so m1 must drop out while c1 and e1 survive; "gone" is now
    // filtered as well.
    next->project.overlays.clear();
    const auto change = g.setSnapshot(next);
    EXPECT_TRUE(change.transientReset);
    EXPECT_FALSE(change.projectChanged);
    EXPECT_FALSE(g.dragPreview || g.dragInProgress);
    EXPECT_EQ(g.selectedClipIDs, std::set<std::string>{"c1"});
    EXPECT_EQ(g.selectedWordIDs, std::set<std::string>{"e1"});
    EXPECT_FALSE(g.selectedOverlayID);
    EXPECT_TRUE(g.setSnapshot(nullptr).projectChanged);

    // A drag preview stays until the last outstanding edit is answered.
    TimelineGeometry settling = geometry();
    settling.dragPreview = DragPreview{"c1", {}};
    settling.unsettledEdits = 2;
    EXPECT_FALSE(settling.editSettled());
    EXPECT_TRUE(settling.editSettled());
    settling.dragPreview = DragPreview{"c1", {}};
    // With no edit outstanding the call still clears the preview, and the count stops at 0.
    EXPECT_TRUE(settling.editSettled());
    EXPECT_EQ(settling.unsettledEdits, 0);
}

}  // namespace
}  // namespace tessary::app
