/*
 * Checks the badge lists, their wording and the count of badges that fit, against exact expected
 * values. The list tests start from a plain clip or a hand-built overlay and change a few fields,
 * so an unexpected badge shows up as clearly as a lacking one. Whole lists are compared, which
 * fixes symbol, text and order together.
 */
#include "TessaryApp/kit/models/clip_adjustment.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Kind = ClipAdjustment::Kind;

// The baseline with no badge at all, as the "plain clip" row confirms. The fields are set
// explicitly, so the tests do not depend on the defaults of RenderSpan.
model::RenderSpan plain_span() {
    model::RenderSpan span;
    span.showVideo = true;
    span.playAudio = true;
    span.volume = 1;
    span.transform = ClipAdjustment::defaultTransform();
    return span;
}

model::Asset asset(bool hasAudio) {
    model::Asset a;
    a.id = "A";
    a.hasAudio = hasAudio;
    return a;
}

TEST(ClipAdjustment, ClipList) {
    struct Case {
        const char* name;
        std::function<void(model::RenderSpan&)> change;
        std::optional<model::Asset> asset;
        std::vector<ClipAdjustment> want;
    };
    // Volume 1.0004 lies within the tolerance of 0.0005 and gives nothing, while 0.004 is shown as
    // "Volume 0%" with the bare speaker. Silent media suppresses both the sound and the volume
    // badge, but an absent asset does not.
    const Case cases[] = {
        {"plain clip", [](auto&) {}, asset(true), {}},
        {"volume 70%", [](auto& s) { s.volume = 0.7; }, asset(true), {{Kind::volume, "speaker.wave.2", "Volume 70%"}}},
        {"volume 30%", [](auto& s) { s.volume = 0.3; }, asset(true), {{Kind::volume, "speaker.wave.1", "Volume 30%"}}},
        {"volume nearly silent",
         [](auto& s) { s.volume = 0.004; },
         asset(true),
         {{Kind::volume, "speaker", "Volume 0%"}}},
        {"volume within the tolerance", [](auto& s) { s.volume = 1.0004; }, asset(true), {}},
        {"sound off at half volume",
         [](auto& s) { s.playAudio = false, s.volume = 0.5; },
         asset(true),
         {{Kind::sound, "speaker.slash", "Sound off (volume 50%)"}}},
        {"sound off over silent media", [](auto& s) { s.playAudio = false, s.volume = 0.5; }, asset(false), {}},
        {"volume over silent media", [](auto& s) { s.volume = 0.5; }, asset(false), {}},
        {"missing asset counts as sound",
         [](auto& s) { s.playAudio = false; },
         std::nullopt,
         {{Kind::sound, "speaker.slash", "Sound off"}}},
        {"everything, in order",
         [](auto& s) {
             // The volume stays at 1, so the sound badge has no volume in brackets, and with sound
             // off there can be no volume badge either. That leaves four badges for this row.
             s.playAudio = false, s.showVideo = false, s.transform.x = 0.3;
             s.transform.sphere = model::SphericalView{-12.4, 0, 0, 90};
         },
         asset(true),
         {{Kind::sound, "speaker.slash", "Sound off"},
          {Kind::picture, "eye.slash", "Picture hidden"},
          {Kind::framing, "crop", "Framing: 20% left"},
          {Kind::sphere, "rotate.3d", "360° view: yaw \u221212, pitch 0, 90° field of view"}}},
        {"following the subject is not framing", [](auto& s) { s.transform.reframe = "subject"; }, asset(true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh span for each row keeps one row's change from reaching the next.
        model::RenderSpan span = plain_span();
        c.change(span);
        EXPECT_EQ(ClipAdjustment::adjustmentsForClip(span, c.asset), c.want);
    }
}

TEST(ClipAdjustment, OverlayList) {
    model::Overlay text;
    text.content = model::OverlayContent::textContent("Hi", 40, 0.8, model::MediaTime::zero, 1);
    text.showVideo = false;
    text.playAudio = true;
    text.volume = 0.5;  // a text has no sound: no volume badge
    // Without an asset an overlay counts as having sound, so what keeps the volume badge away here
    // is that the overlay is a text.
    EXPECT_EQ(
        ClipAdjustment::adjustmentsForOverlay(text, std::nullopt),
        (std::vector<ClipAdjustment>{{Kind::picture, "eye.slash", "Text hidden"},
                                     {Kind::typewriter, "wand.and.stars", "Typewriter: 1 character per second"}}));
    text.showVideo = true;
    // 14.6 is rounded to 15 before the wording is chosen, which also brings in the plural.
    text.content.typewriterCps = 14.6;
    EXPECT_EQ(ClipAdjustment::tooltip(ClipAdjustment::adjustmentsForOverlay(text, std::nullopt)),
              "Typewriter: 15 characters per second");

    model::Overlay media;
    media.content = model::OverlayContent::media("A", model::MediaTime::zero);
    media.showVideo = false;
    media.playAudio = false;  // a media overlay never gets a sound badge
    media.volume = 0.3;
    media.transform = ClipAdjustment::defaultTransform();
    media.transform.x = 0.1;  // nor a framing one
    // The volume of 0.3 is not reported while playAudio is off; switching it on below adds the
    // volume after the picture entry.
    EXPECT_EQ(ClipAdjustment::adjustmentsForOverlay(media, asset(true)),
              (std::vector<ClipAdjustment>{{Kind::picture, "eye.slash", "Picture hidden"}}));
    media.playAudio = true;
    EXPECT_EQ(ClipAdjustment::tooltip(ClipAdjustment::adjustmentsForOverlay(media, asset(true))),
              "Picture hidden, Volume 30%");
}

TEST(ClipAdjustment, FramingAndSphereSummaries) {
    struct Case {
        const char* name;
        model::Transform transform;
        std::optional<std::string> want;
    };
    // The default placement is x 0.5, y 0.5, so 0.75 and 0.25 read as 25% right and 25% up. The
    // values 0.503 and 0.5004 sit on either side of the 0.0005 tolerance, and both round to zero
    // percent.
    const Case cases[] = {
        {"moved left", {0.3, 0.5, 1, "fill", {}, {}}, "Framing: 20% left"},
        {"moved right and up", {0.75, 0.25, 1, "fill", {}, {}}, "Framing: 25% right, 25% up"},
        {"nudged below a whole percent", {0.503, 0.5, 1, "fill", {}, {}}, "Framing: nudged"},
        {"within the tolerance", {0.5004, 0.5, 1, "fill", {}, {}}, std::nullopt},
        {"fit and scaled", {0.5, 0.5, 1.25, "fit", {}, {}}, "Framing: fit to frame, scale 125%"},
        {"another fit fills", {0.5, 0.5, 1, "stretch", {}, {}}, "Framing: fill frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipAdjustment::framingSummary(c.transform, ClipAdjustment::defaultTransform()), c.want);
    }
    EXPECT_EQ(ClipAdjustment::sphereSummary(-12.4, 0, 0, 90), "360° view: yaw \u221212, pitch 0, 90° field of view");
    // Halves round away from zero: 10.5 gives 11 and 75.5 gives 76. Pitch -0.4 must come out as a
    // plain 0, and roll appears because it is not zero, unlike in the line above.
    EXPECT_EQ(ClipAdjustment::sphereSummary(10.5, -0.4, -3, 75.5),
              "360° view: yaw 11, pitch 0, roll \u22123, 76° field of view");
}

TEST(ClipAdjustment, VisibleBadgeCount) {
    struct Case {
        int count;
        double width;
        std::pair<int, bool> want;
    };
    // Three badges need exactly 50 points, so the first row fits without a spare point. At 40 one
    // badge and the mark remain; 6 holds the mark alone and 5 not even that. Two badges need 32,
    // so at 30 one of them gives way to the mark.
    const Case cases[] = {
        {3, 50, {3, false}},
        {3, 40, {1, true}},
        {3, 5, {0, false}},
        {3, 6, {0, true}},
        {2, 30, {1, true}},
        {0, 100, {0, false}},
        {3, -1, {0, false}},
        {3, std::numeric_limits<double>::infinity(), {0, false}},
        {3, std::nan(""), {0, false}},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the inputs themselves label a failure.
        SCOPED_TRACE(std::to_string(c.count) + " badges in " + std::to_string(c.width));
        EXPECT_EQ(ClipAdjustment::visibleBadgeCount(c.count, c.width), c.want);
    }
}

TEST(ClipAdjustment, KindsByRawValue) {
    // Six kinds with raw values from 0 to 5: the checks below take the last valid value and the
    // first one beyond each end.
    EXPECT_EQ(ClipAdjustment::allKinds().size(), 6u);
    EXPECT_EQ(ClipAdjustment::kindFromRaw(5), Kind::typewriter);
    EXPECT_EQ(ClipAdjustment::kindFromRaw(6), std::nullopt);
    EXPECT_EQ(ClipAdjustment::kindFromRaw(-1), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
