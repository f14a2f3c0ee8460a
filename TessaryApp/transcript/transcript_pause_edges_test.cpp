// Dragging a pause's edge without a window: where the edge goes as the pointer moves, in source seconds.

#include <gtest/gtest.h>

#include "TessaryApp/transcript/transcript_pause_edges.hpp"

namespace tessary::app {
namespace {

// Times are counted in 600ths of a second, so 2.25 s becomes 1350 exactly; the cast would drop a
// finer fraction.
model::MediaTime seconds(double s) { return *model::MediaTime::create(static_cast<std::int64_t>(s * 600), 600); }

// A pause heard from 2 s to 3 s of its source, which may grow to 1.5 s … 3.5 s.
model::TranscriptElement pause(bool bounded = true) {
    model::TranscriptElement e;
    e.id = "p1";
    e.kind = "pause";
    e.source = {seconds(2), seconds(3)};
    if (bounded) e.pauseBounds = model::TimeRange{seconds(1.5), seconds(3.5)};
    return e;
}

// Each case runs a fresh drag from x 100 on a pause of 2 to 3 s. A dx of 20 gives 2 + 20/80 =
// 2.25; a dx of -100 asks for 0.75 and is held at 1.5.
TEST(TranscriptPauseEdges, ADraggedEdgeFollows80PointsASecondInsideItsBounds) {
    const struct Case {
        const char* name;
        const char* edge;
        double dx;
        double value;
    } cases[] = {
        {"the start follows the pointer", "left", 20, 2.25},
        {"the start stops at the end", "left", 200, 3.0},
        {"the start stops where the pause may begin", "left", -100, 1.5},
        {"the end follows the pointer", "right", -40, 2.5},
        {"the end stops where the pause may end", "right", 200, 3.5},
        {"the end stops at the start", "right", -200, 2.0},
        {"no move leaves the edge", "right", 0, 3.0},
    };
    // With no snapshot, seeking returns at once and no edit is requested, so the edge arithmetic
    // is tested alone. Both objects are held by reference and must outlive the edges.
    const editor::SnapshotPtr none;
    const TranscriptCallbacks callbacks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptPauseEdges edges(none, callbacks);
        edges.beginDrag(pause(), c.edge, 100);
        EXPECT_TRUE(edges.dragTo(100 + c.dx));
        ASSERT_TRUE(edges.drag());
        EXPECT_DOUBLE_EQ(edges.drag()->value, c.value);
        EXPECT_TRUE(edges.endDrag(100 + c.dx));
        EXPECT_FALSE(edges.drag()) << "letting go ends the drag";
        EXPECT_FALSE(edges.endDrag(100)) << "and there is none to end after";
    }
}

// 80 points would move the edge by 1 s, but without bounds follow refuses and the dragged value
// stays at 2.0; value, with nothing pending, reads the pause's own source.
TEST(TranscriptPauseEdges, APauseWithoutBoundsKeepsItsEdges) {
    const editor::SnapshotPtr none;
    const TranscriptCallbacks callbacks;
    TranscriptPauseEdges edges(none, callbacks);
    edges.beginDrag(pause(false), "left", 100);
    EXPECT_FALSE(edges.dragTo(180));
    EXPECT_DOUBLE_EQ(edges.drag()->value, 2.0);
    EXPECT_DOUBLE_EQ(edges.value(pause(false), "left"), 2.0);
    EXPECT_DOUBLE_EQ(edges.value(pause(false), "right"), 3.0);
}

}  // namespace
}  // namespace tessary::app
