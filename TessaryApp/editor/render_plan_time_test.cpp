#include "TessaryApp/editor/render_plan_time.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tessary::editor {
namespace {

using model::Asset;
using model::MainSegment;
using model::Overlay;
using model::OverlayContent;
using model::RenderPlan;

model::MediaTime plan_time(double seconds) { return *model::MediaTime::fromSeconds(seconds, kEditTimescale); }
model::TimeRange time_range(double start, double end) { return {plan_time(start), plan_time(end)}; }

model::RenderClip clip(std::string id, model::TimeRange source, model::TimeRange timeline) {
    model::RenderClip c;
    c.id = std::move(id);
    c.source = source;
    c.timeline = timeline;
    return c;
}

model::RenderSpan plan_span(std::string segment, model::TimeRange source, model::TimeRange timeline) {
    model::RenderSpan s;
    s.segmentId = std::move(segment);
    s.source = source;
    s.timeline = timeline;
    return s;
}

MainSegment segment(model::TimeRange source) {
    MainSegment s;
    s.source = source;
    return s;
}

Asset plan_asset(std::string kind, double duration) {
    Asset a;
    a.kind = std::move(kind);
    a.duration = plan_time(duration);
    return a;
}

Overlay plan_overlay(model::TimeRange anchor, OverlayContent content) {
    Overlay o;
    o.id = "o";
    o.anchor = anchor;
    o.content = std::move(content);
    return o;
}

// Segment "a" plays source 10–14 and 16–20 (a cut in between) at timeline 0–4 and 4–8; segment "b" follows.
RenderPlan time_plan() {
    RenderPlan p;
    p.duration = plan_time(12);
    p.clips = {clip("a", time_range(10, 20), time_range(0, 8)), clip("b", time_range(0, 4), time_range(8, 12)),
               clip("empty", time_range(0, 0), time_range(12, 12))};
    p.spans = {plan_span("a", time_range(10, 14), time_range(0, 4)),
               plan_span("a", time_range(16, 20), time_range(4, 8))};
    return p;
}

TEST(RenderPlanTime, ClipAt) {
    const RenderPlan p = time_plan();
    EXPECT_EQ(clip_at(p, 8.0)->id, "b");   // a clip's end belongs to the next clip
    EXPECT_EQ(clip_at(p, 12.0)->id, "b");  // at the end: the last non-empty clip
    EXPECT_EQ(clip_at(p, 12.002), nullptr);
}

TEST(RenderPlanTime, SourceAndTimelineMapping) {
    const RenderPlan p = time_plan();
    EXPECT_DOUBLE_EQ(*source_time(p, "a", 5), 17);
    EXPECT_DOUBLE_EQ(*source_time(p, "a", -1), 9);  // before the first span, by the same distance
    EXPECT_DOUBLE_EQ(*source_time(p, "a", 9), 21);
    EXPECT_DOUBLE_EQ(*source_time(p, "b", 9), 0);  // no spans: the clip's source start
    EXPECT_EQ(source_time(p, "missing", 1), std::nullopt);

    EXPECT_DOUBLE_EQ(*timeline_time(p, "a", 5), 0);   // before the first span
    EXPECT_DOUBLE_EQ(*timeline_time(p, "a", 15), 4);  // in the cut gap: the next span's start
    EXPECT_DOUBLE_EQ(*timeline_time(p, "a", 17), 5);
    EXPECT_DOUBLE_EQ(*timeline_time(p, "a", 30), 8);  // after the last span
    EXPECT_DOUBLE_EQ(*timeline_time(p, "b", 2), 8);
}

TEST(RenderPlanTime, ClampOverlayRange) {
    const MainSegment parent = segment(time_range(0, 20));
    const Asset video = plan_asset("video", 10);
    const Overlay clip = plan_overlay(time_range(5, 9), OverlayContent::media("a1", plan_time(2)));

    // The media begins 2 s before the anchor start: an earlier start stops there.
    auto moved = *clampOverlayRange(clip, parent, video, 1, 9);
    EXPECT_EQ(moved.anchor, time_range(3, 9));
    EXPECT_EQ(moved.content.sourceStart, plan_time(0));

    // A start dragged to within 1/30 s of the end stops 1/30 s before it.
    moved = *clampOverlayRange(clip, parent, video, 8.99, 9);
    EXPECT_NEAR(moved.anchor.start.seconds(), 9 - kMinimumOverlayLength, 1e-6);

    // The end cannot pass the end of the media (anchor 5 + 10 − 2 = 13).
    EXPECT_EQ(clampOverlayRange(clip, parent, video, 5, 18)->anchor.end, plan_time(13));

    // A still picture is limited only by its segment.
    const Asset still = plan_asset("image", 0);
    EXPECT_EQ(clampOverlayRange(clip, parent, still, -4, 25)->anchor, time_range(0, 20));

    OverlayContent words;
    words.kind = "text";
    const Overlay text = plan_overlay(time_range(5, 9), words);
    EXPECT_EQ(clampOverlayRange(text, parent, std::nullopt, 7, 9)->content.elapsed, plan_time(2));
    EXPECT_EQ(clampOverlayRange(text, parent, std::nullopt, 3, 9)->content.elapsed, plan_time(0));

    EXPECT_FALSE(clampOverlayRange(text, parent, std::nullopt, 5, NAN).has_value());
}

}  // namespace
}  // namespace tessary::editor
