#pragma once

// The timeline strip's rules over a small plan, for the tests of the geometry and the rules that read it.

#include <memory>
#include <string>
#include <utility>

#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"

namespace tessary::app::timeline_testing {

inline model::MediaTime at(double seconds) {
    return model::MediaTime::fromSeconds(seconds, editor::kEditTimescale).value();
}
inline model::TimeRange range(double start, double end) { return {at(start), at(end)}; }

// Two clips of one video and a photo clip at 100 points per second (800 points of room over 8 s):
// c1 plays source 2-6 at 0-4, c2 source 10-13.5 at 4-7.5, c3 (the photo) 0-0.5 at 7.5-8. A media overlay on
// c1 at 1-2, a text at 2-3; transcript elements and two touching caption cues.
inline std::shared_ptr<model::Snapshot> fixture() {
    auto snapshot = std::make_shared<model::Snapshot>();
    model::Project& project = snapshot->project;
    project.id = "P";
    project.revision = 3;
    model::Asset video;
    video.id = "v";
    video.kind = "video";
    video.name = "Interview.mov";
    model::Asset photo;
    photo.id = "img";
    photo.kind = "image";
    project.assets = {video, photo};
    const auto segment = [](std::string id, std::string asset, model::TimeRange source, model::TimeRange original) {
        model::MainSegment s;
        s.id = std::move(id);
        s.assetId = std::move(asset);
        s.source = source;
        s.originalSource = original;
        return s;
    };
    project.main = {segment("c1", "v", range(2, 6), range(0, 10)), segment("c2", "v", range(10, 13.5), range(10, 20)),
                    segment("c3", "img", range(0, 0.5), range(0, 0.5))};
    const auto overlay = [](std::string id, model::TimeRange anchor, std::string kind) {
        model::Overlay o;
        o.id = std::move(id);
        o.parentId = "c1";
        o.anchor = anchor;
        o.content.kind = std::move(kind);
        return o;
    };
    project.overlays = {overlay("m1", range(3, 4), "video"), overlay("t1", range(4, 5), "text")};
    project.overlays[0].content.assetId = "v";
    project.overlays[1].content.text = "Hello";

    model::RenderPlan& plan = snapshot->editPlan();
    plan.duration = at(8);
    const auto clip = [](std::string id, model::TimeRange source, model::TimeRange timeline) {
        model::RenderClip c;
        c.id = std::move(id);
        c.source = source;
        c.timeline = timeline;
        return c;
    };
    plan.clips = {clip("c1", range(2, 6), range(0, 4)), clip("c2", range(10, 13.5), range(4, 7.5)),
                  clip("c3", range(0, 0.5), range(7.5, 8))};
    for (const model::RenderClip& c : plan.clips) {
        model::RenderSpan span;
        span.segmentId = c.id;
        span.source = c.source;
        span.timeline = c.timeline;
        plan.spans.push_back(span);
    }
    model::RenderOverlay placed;
    placed.overlayId = "m1";
    placed.timeline = range(1, 2);
    plan.overlays = {placed};
    model::RenderText shown;
    shown.overlayId = "t1";
    shown.timeline = range(2, 3);
    plan.texts = {shown};
    const auto element = [](std::string id, std::string kind, model::TimeRange timeline) {
        model::TranscriptElement e;
        e.id = std::move(id);
        e.kind = std::move(kind);
        e.timeline = timeline;
        return e;
    };
    plan.elements = {element("e1", "word", range(0, 1)), element("e2", "pause", range(1, 1.5)),
                     element("e3", "word", range(1.5, 2.5)), element("e4", "word", range(2.5, 4))};
    model::CaptionCue first;
    first.id = "q1";
    first.timeline = range(0, 2);
    model::CaptionCue second;
    second.id = "q2";
    second.timeline = range(2, 4);
    plan.captions = {first, second};
    return snapshot;
}

// The fixture in a scroll view 878 points wide, scrolled to the start.
inline TimelineGeometry geometry() {
    TimelineGeometry g;
    g.viewport = TimelineViewport{878, 150, 0};
    g.setSnapshot(fixture());
    return g;
}

}  // namespace tessary::app::timeline_testing
