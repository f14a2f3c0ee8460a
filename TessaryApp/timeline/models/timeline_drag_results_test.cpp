#include "TessaryApp/timeline/models/timeline_drag_results.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/timeline/models/test_timeline_geometry.hpp"

namespace tessary::app::TimelineDragResults {
namespace {

using timeline_testing::fixture;
using timeline_testing::geometry;
using timeline_testing::range;

TEST(TimelineDragResults, TrimResults) {
    TimelineGeometry g = geometry();
    const auto trim = [&](const char* clip, const char* edge, double seconds) {
        const auto r = trimmedSource(g, clip, edge, g.timelineX(seconds));
        return r ? std::pair{r->start.seconds(), r->end.seconds()} : std::pair{-1.0, -1.0};
    };
    // c1 plays source 2-6 from timeline 0: the pointer at -3 s is source -1, past the original start 0.
    EXPECT_EQ(trim("c1", "left", -3), std::pair(0.0, 6.0));
    EXPECT_NEAR(trim("c1", "left", 3.999).first, 6 - 1.0 / 30, 1e-5);
    EXPECT_EQ(trim("c1", "right", 2), std::pair(2.0, 4.0));
    // The photo stretches to the right without limit; its left edge can reach 0.
    EXPECT_EQ(trim("c3", "right", 20), std::pair(0.0, 12.5));
    // A clip shorter than 1/30 s keeps its own length as the minimum.
    auto tiny = std::make_shared<model::Snapshot>(*g.snapshot);
    tiny->project.main[2].source = range(0, 0.01);
    tiny->editPlan().clips[2].source = range(0, 0.01);
    tiny->editPlan().spans[2].source = range(0, 0.01);
    tiny->editPlan().clips[2].timeline = tiny->editPlan().spans[2].timeline = range(7.5, 7.51);
    g.setSnapshot(tiny);
    EXPECT_NEAR(trim("c3", "left", 7.6).first, 0, 1e-9);
    EXPECT_FALSE(trimmedSource(g, "nothing", "left", 100));
    ASSERT_TRUE(updateTrimPreview(g, "c3", "left", g.timelineX(7.6)));
    EXPECT_DOUBLE_EQ(g.dragPreview->rect.width, 1);  // a trim preview is at least 1 point wide

    g.setSnapshot(fixture());
    ASSERT_TRUE(updateTrimPreview(g, "c1", "right", g.timelineX(2)));
    EXPECT_EQ(g.dragPreview->rect, (TimelineRect{22, 32, 199, 58}));
}

TEST(TimelineDragResults, OverlayDragResults) {
    TimelineGeometry g = geometry();
    g.dragOrigin = {g.timelineX(1.5), 100};
    // m1 (source 3-4 on c1, whose source starts at 2) moved 5 s left stops at the source start.
    const auto left = draggedOverlay(g, "m1", "move", g.timelineX(-3.5));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->anchor, range(2, 3));
    EXPECT_EQ(left->parentId, "c1");
    // Moved over c2, a media overlay keeps its parent (and stops at c1's source end).
    const auto over = draggedOverlay(g, "m1", "move", g.timelineX(5));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->parentId, "c1");
    EXPECT_EQ(over->anchor, range(5, 6));

    // The text moved onto c2 at 5 s is re-parented, its one-second length kept.
    g.dragOrigin = {g.timelineX(2.5), 120};
    const auto text = draggedOverlay(g, "t1", "move", g.timelineX(5.5));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->parentId, "c2");
    EXPECT_EQ(text->anchor, range(11, 12));
    ASSERT_TRUE(updateOverlayPreview(g, "t1", "move", g.timelineX(5.5)));
    EXPECT_EQ(g.dragPreview->rect, (TimelineRect{522, 117, 99, 20}));
    EXPECT_FALSE(draggedOverlay(g, "nothing", "move", 0));
}

// c2 plays source 10-13.5 at timeline 4-7.5 and the photo c3 source 0-0.5 at 7.5-8; the text t1 lasts a second.
TEST(TimelineDragResults, ATextMovedOntoAClipKeepsItsLengthWhereTheSourceAllows) {
    TimelineGeometry g = geometry();
    const model::Project& project = g.snapshot->project;
    const auto& clips = g.snapshot->plan().clips;
    model::Overlay longText = project.overlays[1];
    longText.anchor = range(4, 9);
    model::RenderClip unknown = clips[1];
    unknown.id = "gone";
    struct Case {
        const char* name;
        model::Overlay overlay;
        model::RenderClip clip;
        double start;
        std::optional<model::TimeRange> want;
    };
    const Case cases[] = {
        {"inside the clip", project.overlays[1], clips[1], 5, range(11, 12)},
        {"near the clip's end is pulled back to fit", project.overlays[1], clips[1], 7.2, range(12.5, 13.5)},
        {"before the clip starts at the clip's start", project.overlays[1], clips[1], 2, range(10, 11)},
        {"longer than the clip's source keeps the whole source", longText, clips[2], 7.5, range(0, 0.5)},
        {"a media overlay stays where it is", project.overlays[0], clips[1], 5, std::nullopt},
        {"a clip that is not in the project", project.overlays[1], unknown, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<model::Overlay> moved = textOverlayMovedToClip(g, c.overlay, c.clip, c.start);
        ASSERT_EQ(moved.has_value(), c.want.has_value());
        if (!moved) continue;
        EXPECT_EQ(moved->parentId, c.clip.id);
        EXPECT_EQ(moved->anchor, *c.want);
        EXPECT_EQ(moved->content, c.overlay.content);
    }
}

}  // namespace
}  // namespace tessary::app::TimelineDragResults
