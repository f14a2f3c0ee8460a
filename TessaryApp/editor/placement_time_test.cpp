/*
 * Checks the frame search with hand-made ranges, then the frame count at its rounding limits, then
 * the two lookups that draw ranges from a render plan. The plan comes from a helper, and its cut,
 * second segment and hidden text each expose a lookup that fails to filter them out.
 */
#include "TessaryApp/editor/placement_time.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessary::editor {
namespace {

using model::MediaTime;
using model::TimeRange;

MediaTime placement_time(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }
// Table bounds are in whole milliseconds, the finest step this timescale holds.
MediaTime s(double seconds) { return *MediaTime::fromSeconds(seconds, 1000); }
TimeRange placed_span(double start, double end) { return {s(start), s(end)}; }

TEST(PlacementTime, FrameAlignedTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        MediaTime end;
        double preferred;
        std::optional<MediaTime> want;
    };
    // The reel is 10 s, or 300 frames, except in the last case. A playhead at 15 s is frame 450,
    // beyond the reel, so the answer falls back to frame 30 at 1 s although the range reaches 20
    // s. A range from 10 s would need frame 300, one past the last. The range from -1 s is dropped
    // whole, not cut down to start at 0.
    const Case cases[] = {
        {"playhead inside", {placed_span(1.5, 3)}, s(10), 2.0, placement_time(2, 1)},
        {"playhead floored to its frame", {placed_span(1.5, 3)}, s(10), 2.049, placement_time(61, 30)},
        {"earliest range when outside",
         {placed_span(1.01, 2), placed_span(0.2, 0.3)},
         s(10),
         0.5,
         placement_time(6, 30)},
        {"no frame starts inside a short range", {placed_span(2.99, 2.995)}, s(10), 0, std::nullopt},
        {"skips to the next range", {placed_span(2.99, 2.995), placed_span(4, 5)}, s(10), 0, placement_time(4, 1)},
        {"empty list", {}, s(10), 1, std::nullopt},
        {"negative start ignored", {placed_span(-1, 2)}, s(10), 1, std::nullopt},
        {"reversed range ignored", {placed_span(3, 2)}, s(10), 2.5, std::nullopt},
        {"NaN playhead", {placed_span(0, 2)}, s(10), nan, std::nullopt},
        {"infinite playhead", {placed_span(0, 2)}, s(10), inf, std::nullopt},
        {"negative playhead counts as 0", {placed_span(0, 2)}, s(10), -4, placement_time(0, 1)},
        {"playhead past the reel's end", {placed_span(1, 20)}, s(10), 15, placement_time(1, 1)},
        {"range starting at the reel's end", {placed_span(10, 12)}, s(10), 0, std::nullopt},
        {"empty reel", {placed_span(0, 1)}, MediaTime::zero, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality must go by value: the first case builds 60/30 and expects 2/1.
        EXPECT_EQ(frameAlignedTime(c.ranges, c.end, c.preferred), c.want);
    }
}

// A frame is 1600 samples, so 1601 is the smallest whole count that needs two.
TEST(PlacementTime, ReelFrameCountRoundsUpToAFrame) {
    EXPECT_EQ(reel_frame_count(placement_time(1, 1)), 30);
    EXPECT_EQ(reel_frame_count(placement_time(1601, 48000)), 2);          // a partial last frame still counts
    EXPECT_EQ(reel_frame_count(placement_time(1, 96001)), std::nullopt);  // less than half a sample
    EXPECT_EQ(reel_frame_count(placement_time(1, 96000)), 1);             // half a sample rounds away from zero
}

model::RenderPlan plan() {
    model::RenderPlan p;
    p.duration = s(10);
    // Segment S shows source 0–4 at 0–4, then (after a cut) source 6–8 at 4–6; segment T fills 6–10.
    model::RenderSpan a, b, c;
    a.segmentId = "S", a.source = placed_span(0, 4), a.timeline = placed_span(0, 4);
    b.segmentId = "S", b.source = placed_span(6, 8), b.timeline = placed_span(4, 6);
    c.segmentId = "T", c.source = placed_span(0, 4), c.timeline = placed_span(6, 10);
    p.spans = {a, b, c};
    model::RenderText text;
    text.overlayId = "O", text.timeline = placed_span(7, 8), text.showVideo = true;
    // Lies earlier than the visible appearance, so a lookup ignoring showVideo would answer 2.5 s
    // for a playhead at 2.5 s instead of 7 s.
    model::RenderText hidden;
    hidden.overlayId = "O", hidden.timeline = placed_span(2, 3), hidden.showVideo = false;
    model::RenderOverlay media;
    media.overlayId = "M", media.timeline = placed_span(5, 6), media.showVideo = true;
    p.texts = {hidden, text};
    p.overlays = {media};
    return p;
}

TEST(PlacementTime, SourceRangesAndOverlays) {
    const model::RenderPlan p = plan();
    struct Case {
        const char* name;
        std::optional<MediaTime> got;
        std::optional<MediaTime> want;
    };
    // Source 3 to 7 of S is shown as 3 to 4 and 6 to 7, which lie at 3 to 4 and 4 to 5 on the
    // timeline; a playhead at 9 s is in neither and falls back to 3 s. Source 4.5 to 5.5 lies
    // wholly in the cut. Source 1 to 2 of T lands at 7 to 8; without the segment check, S would
    // answer 1 s.
    const Case cases[] = {
        {"source shown twice, playhead in the second", placementTime("S", placed_span(3, 7), p, 4.5),
         placement_time(9, 2)},
        {"source shown twice, playhead in the first", placementTime("S", placed_span(3, 7), p, 3.5),
         placement_time(7, 2)},
        {"source shown twice, playhead elsewhere", placementTime("S", placed_span(3, 7), p, 9), placement_time(3, 1)},
        {"source cut out of the reel", placementTime("S", placed_span(4.5, 5.5), p, 0), std::nullopt},
        {"another segment", placementTime("T", placed_span(1, 2), p, 0), placement_time(7, 1)},
        {"visible text overlay", revealTime("O", p, 2.5), placement_time(7, 1)},
        {"media overlay under the playhead", revealTime("M", p, 5.5), placement_time(11, 2)},
        {"unknown overlay", revealTime("X", p, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
}  // namespace tessary::editor
