// Where the preview shows the canvas and a selection's outline, measured without a window or a composition.
#include "TessaryApp/preview/preview_geometry.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Selection = PreviewSelection;

// The 1 makes value a count of whole seconds.
model::MediaTime at_seconds(std::int64_t value) { return model::MediaTime::create(value, 1).value(); }

model::Asset sized_asset(std::string id, std::int64_t width, std::int64_t height,
                         std::optional<std::string> projection) {
    model::Asset asset;
    asset.id = std::move(id);
    asset.width = width;
    asset.height = height;
    asset.projection = std::move(projection);
    return asset;
}

// A 1920 x 1080 output: clip "s1" (a 640 x 480 asset, fitted) over the first second, and overlay "p" (a 360-degree
// asset, which is measured as the canvas) over the first two, a quarter size at (0.75, 0.75).
model::Snapshot two_layer_snapshot() {
    model::Snapshot snapshot;
    model::Project& project = snapshot.project;
    project.id = "project";
    project.output = model::Output{1920, 1080, 30, 48000};
    // The captions test expects the position x 0.5, y 0.8 from these settings.
    project.captionSettings = model::CaptionSettings{true, 40, 0.5, 0.8, 0.8};
    // Both shapes differ from the 16:9 output, so a wrong choice of source shows. At a quarter
    // size "pano" measures 240 x 135 as the canvas but would measure 240 x 120 by its own 4000 x
    // 2000.
    project.assets = {sized_asset("a", 640, 480, std::nullopt), sized_asset("pano", 4000, 2000, "equirectangular")};
    model::MainSegment segment;
    segment.id = "s1";
    segment.assetId = "a";
    segment.transform = {0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    project.main = {segment};
    model::Overlay overlay;
    overlay.id = "p";
    overlay.parentId = "s1";
    overlay.content.kind = "video";
    overlay.content.assetId = "pano";
    overlay.transform = {0.75, 0.75, 0.25, "fit", std::nullopt, std::nullopt};
    overlay.showVideo = true;
    // A hidden overlay over the whole frame, topmost: a press goes through it.
    model::Overlay hidden = overlay;
    hidden.id = "q";
    hidden.showVideo = false;
    hidden.transform = {0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    // The hidden overlay comes last, so overlayHitOrder offers it first and hit has to skip it to
    // reach "p".
    project.overlays = {overlay, hidden};
    // The plan is filled by hand and must agree with the project: selectionRect takes a clip's
    // asset and transform from the project but its time on show from the plan.
    model::RenderPlan& plan = snapshot.editPlan();
    plan.output = project.output;
    plan.assets = project.assets;
    plan.clips = {model::RenderClip{"s1",
                                    "s1",
                                    "a",
                                    {at_seconds(0), at_seconds(1)},
                                    {at_seconds(0), at_seconds(1)},
                                    {at_seconds(0), at_seconds(1)},
                                    {}}};
    // These outlast the clip by a second, so at playhead 1.5 an overlay is on show with no clip
    // beneath it.
    plan.overlays = {model::RenderOverlay{"p1",
                                          "p",
                                          "s1",
                                          "pano",
                                          {at_seconds(0), at_seconds(2)},
                                          {at_seconds(0), at_seconds(2)},
                                          true,
                                          false,
                                          0,
                                          overlay.transform},
                     model::RenderOverlay{"q1",
                                          "q",
                                          "s1",
                                          "pano",
                                          {at_seconds(0), at_seconds(2)},
                                          {at_seconds(0), at_seconds(2)},
                                          false,
                                          false,
                                          0,
                                          hidden.transform}};
    plan.duration = at_seconds(2);
    return snapshot;
}

// No composition is passed, so the canvas comes from the snapshot or, without one, from the
// portrait default.
TEST(PreviewGeometry, LetterboxesTheCanvasAtTheOutputsAspectTimesTheZoom) {
    const model::Snapshot shown = two_layer_snapshot();
    struct Case {
        const char* name;
        const model::Snapshot* snapshot;
        QSizeF view;
        double zoom;
        QSizeF canvas;
        QRectF video;
    };
    // In the first row the height is min(1920 * 1000 / 1080, 1000) = 1000, the width 1080 * 1000 /
    // 1920 = 562.5 and the left edge (1000 - 562.5) / 2 = 218.75. In the half zoom row 540 becomes
    // 270 and 960 becomes 480, so the corner moves in to (240, 365).
    const Case cases[] = {
        {"nothing shown: a portrait canvas, bars left and right",
         nullptr,
         {1000, 1000},
         1,
         {1080, 1920},
         {218.75, 0, 562.5, 1000}},
        {"landscape output in a tall view: bars above and below",
         &shown,
         {960, 1000},
         1,
         {1920, 1080},
         {0, 230, 960, 540}},
        {"landscape output in a wide view: bars left and right",
         &shown,
         {2000, 540},
         1,
         {1920, 1080},
         {520, 0, 960, 540}},
        {"half zoom stays centred", &shown, {960, 1000}, 0.5, {1920, 1080}, {240, 365, 480, 270}},
        {"the view's exact aspect fills it", &shown, {960, 540}, 1, {1920, 1080}, {0, 0, 960, 540}},
    };
    for (const Case& c : cases) {
        const PreviewGeometry geometry(c.snapshot, nullptr, c.view, c.zoom, 0);
        EXPECT_EQ(geometry.canvasSize(), c.canvas) << c.name;
        EXPECT_EQ(geometry.videoRect(), c.video) << c.name;
    }
}

TEST(PreviewGeometry, AnEmptyViewStillGetsAPointHighCanvas) {
    // A view not yet laid out has no size; the canvas never shrinks below one point, so no division by zero.
    const QRectF video = PreviewGeometry(nullptr, nullptr, {0, 0}, 1, 0).videoRect();
    // The portrait default makes the canvas 0.5625 wide at this height; centring it in an empty
    // view puts its top left corner at (-0.28125, -0.5).
    EXPECT_EQ(video.height(), 1);
    EXPECT_EQ(video.center(), QPointF(0, 0));
}

// With no composition, clips and media overlays are still outlined from the snapshot, while
// captions have no layout to measure.
TEST(PreviewGeometry, OutlinesTheSelectionOnShowAtThePlayhead) {
    const model::Snapshot shown = two_layer_snapshot();
    // Covering 960 x 540 with 640 x 480 takes the ratio 1.5, so the outline is 960 x 720 and its
    // top lies at 270 - 360 = -90.
    const model::Transform fill{0.5, 0.5, 1, "fill", std::nullopt, std::nullopt};
    // The fitted 720 x 540 halves to 360 x 270 around the point (240, 270), which puts the corner
    // at (60, 135).
    const model::Transform leftHalf{0.25, 0.5, 0.5, "fit", std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        Selection selection;
        // Empty where the stored transform should be used.
        std::optional<model::Transform> live;
        // In seconds. The clip ends at 1 and the overlay at 2; the row at exactly 2 checks that
        // the end is excluded.
        double playhead;
        double zoom;
        // Empty where the selection is expected to have no outline. The overlay's is a quarter of
        // 960 x 540, centred at (720, 405), so its corner is (600, 337.5).
        std::optional<QRectF> outline;
    };
    // The view is 960 x 540, so at zoom 1 the video is the whole view.
    const Case cases[] = {
        {"a 4:3 clip fitted: pillarboxed", Selection::clip("s1"), std::nullopt, 0.5, 1, QRectF(120, 0, 720, 540)},
        {"filled: overflows above and below", Selection::clip("s1"), fill, 0.5, 1, QRectF(0, -90, 960, 720)},
        {"a live transform replaces the stored one", Selection::clip("s1"), leftHalf, 0.5, 1,
         QRectF(60, 135, 360, 270)},
        {"half zoom shrinks it about the centre", Selection::clip("s1"), std::nullopt, 0.5, 0.5,
         QRectF(300, 135, 360, 270)},
        {"a clip not at the playhead has none", Selection::clip("s1"), std::nullopt, 1.5, 1, std::nullopt},
        {"an unknown clip has none", Selection::clip("s9"), std::nullopt, 0.5, 1, std::nullopt},
        {"a 360-degree overlay is measured as the canvas", Selection::overlay("p"), std::nullopt, 1.5, 1,
         QRectF(600, 337.5, 240, 135)},
        {"an overlay past its end has none", Selection::overlay("p"), std::nullopt, 2, 1, std::nullopt},
        {"captions need the composition's layout", Selection::captions(), std::nullopt, 0.5, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const PreviewGeometry geometry(&shown, nullptr, {960, 540}, c.zoom, c.playhead);
        EXPECT_EQ(geometry.selectionRect(c.selection, c.live), c.outline) << c.name;
    }
}

TEST(PreviewGeometry, TakesTheCaptionsPositionFromTheSettingsEvenWhileLive) {
    const model::Snapshot shown = two_layer_snapshot();
    const PreviewGeometry geometry(&shown, nullptr, {960, 540}, 1, 0);
    // Differs from the settings in position, scale and fit, so any live value leaking into the
    // captions' transform fails the comparison.
    const model::Transform live{0.1, 0.2, 3, "fill", std::nullopt, std::nullopt};
    const model::Transform settings{0.5, 0.8, 1, "fit", std::nullopt, std::nullopt};
    EXPECT_EQ(geometry.currentTransform(Selection::captions(), live), settings);
    EXPECT_EQ(geometry.currentTransform(Selection::overlay("p"), live), live);
    // Index 0 is "p"; the hidden "q" follows it.
    EXPECT_EQ(geometry.currentTransform(Selection::overlay("p"), std::nullopt), shown.project.overlays[0].transform);
    // No segment has this id, and without a live transform there is nothing to fall back on.
    EXPECT_EQ(geometry.currentTransform(Selection::clip("s9"), std::nullopt), std::nullopt);
    // Without a snapshot the captions have no position, while a gesture's live transform still shows.
    const PreviewGeometry empty(nullptr, nullptr, {960, 540}, 1, 0);
    EXPECT_EQ(empty.currentTransform(Selection::captions(), live), std::nullopt);
    EXPECT_EQ(empty.currentTransform(Selection::clip("s1"), live), live);
    EXPECT_EQ(empty.currentTransform(Selection::clip("s1"), std::nullopt), std::nullopt);
}

// The hidden overlay spans the whole video in each row, so a hit that failed to skip it would
// return "q" for the points on the video.
TEST(PreviewGeometry, APressSelectsTheTopmostShownThingUnderIt) {
    const model::Snapshot shown = two_layer_snapshot();
    // Centred at (240, 135), the moved overlay covers x 120 to 360 and y 67.5 to 202.5: it holds
    // (200, 100) and has left (700, 400).
    const PreviewLive topLeft{Selection::overlay("p"), {0.25, 0.25, 0.25, "fit", std::nullopt, std::nullopt}};
    struct Case {
        const char* name;
        QPointF point;
        double playhead;
        // Names the overlay alone, so the clip is still measured as stored.
        std::optional<PreviewLive> live;
        std::optional<Selection> hit;
    };
    // The clip's outline is (120, 0, 720, 540) of the 960 x 540 video; the overlay's (600, 337.5, 240, 135).
    const Case cases[] = {
        {"the overlay lies over the clip", {700, 400}, 0.5, std::nullopt, Selection::overlay("p")},
        {"the clip inside its outline", {200, 270}, 0.5, std::nullopt, Selection::clip("s1")},
        {"the clip anywhere on the video", {50, 270}, 0.5, std::nullopt, Selection::clip("s1")},
        {"off the video", {-5, 270}, 0.5, std::nullopt, std::nullopt},
        {"a live move leaves the old place to the clip", {700, 400}, 0.5, topLeft, Selection::clip("s1")},
        {"and takes the overlay to the new one", {200, 100}, 0.5, topLeft, Selection::overlay("p")},
        {"no clip at the playhead", {200, 270}, 1.5, std::nullopt, std::nullopt},
        {"the overlay outlasts the clip", {700, 400}, 1.5, std::nullopt, Selection::overlay("p")},
    };
    // The view has the output's aspect at zoom 1, so the points are in the same coordinates as the
    // outlines above.
    for (const Case& c : cases) {
        const PreviewGeometry geometry(&shown, nullptr, {960, 540}, 1, c.playhead);
        EXPECT_EQ(geometry.hit(c.point, c.live), c.hit) << c.name;
    }
    // The point is inside the default portrait canvas, which spans x 328.125 to 631.875 here, so
    // it is the absent snapshot that leaves nothing to select.
    EXPECT_EQ(PreviewGeometry(nullptr, nullptr, {960, 540}, 1, 0.5).hit({480, 270}, std::nullopt), std::nullopt);
}

TEST(PreviewGeometry, HitsTextOverlaysBeforeOthersTopmostFirst) {
    model::Snapshot snapshot;
    // Text and other kinds alternate, so neither plain reversal nor grouping alone gives the
    // expected order. "image" checks that each kind but text falls in the second group.
    for (const auto& [id, kind] : {std::pair{"t1", "text"}, {"v1", "video"}, {"t2", "text"}, {"v2", "image"}}) {
        model::Overlay overlay;
        overlay.id = id;
        overlay.content.kind = kind;
        snapshot.project.overlays.push_back(overlay);
    }
    std::vector<std::string> order;
    // The geometry is a temporary, but the pointers lead into snapshot, which outlives the loop.
    for (const model::Overlay* overlay : PreviewGeometry(&snapshot, nullptr, {960, 540}, 1, 0).overlayHitOrder())
        order.push_back(overlay->id);
    // Plain reversal would give v2, t2, v1, t1; the text overlays move to the front and each group
    // stays last to first.
    EXPECT_EQ(order, (std::vector<std::string>{"t2", "t1", "v2", "v1"}));
    EXPECT_TRUE(PreviewGeometry(nullptr, nullptr, {960, 540}, 1, 0).overlayHitOrder().empty());
}

}  // namespace
}  // namespace tessary::app
