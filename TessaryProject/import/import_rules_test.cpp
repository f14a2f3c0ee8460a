/*
 * Checks the import rules on values built in memory, with no files involved. Small builders supply
 * times, assets and overlays, and the overlay anchors run through a table in which each case names
 * either the expected range or the expected error code. Notice texts are compared in full and then
 * fed to the headline parser, so wording and parsing are tested together.
 */
#include "TessaryProject/import/import_rules.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

// A time that cannot be created makes value() throw, which fails the test at once.
model::MediaTime seconds(std::int64_t value, std::int64_t timescale = 1) {
    return model::MediaTime::create(value, timescale).value();
}

model::Asset asset_of(std::string kind, model::MediaTime duration, std::int64_t width = 1920,
                      std::int64_t height = 1080) {
    model::Asset asset;
    asset.id = "asset-x";
    asset.kind = std::move(kind);
    asset.duration = duration;
    asset.width = width;
    asset.height = height;
    return asset;
}

// The default kind counts as a non-text overlay, the sort that blocks images; passing "text" makes
// one they ignore.
model::Overlay overlay_on(std::string parent, model::MediaTime start, model::MediaTime end,
                          std::string kind = "media") {
    model::Overlay overlay;
    overlay.parentId = std::move(parent);
    overlay.anchor = {start, end};
    overlay.content.kind = std::move(kind);
    return overlay;
}

TEST(ImportRules, SelectionLimitsAndNotices) {
    EXPECT_EQ(tooManyFiles(0), (StoreError{"invalid_import", "Choose at least one file to import."}));
    // 129 is the first count above the limit of 128.
    EXPECT_EQ(tooManyFiles(129).message, "Import up to 128 files at a time. 129 were selected; nothing was imported.");
    EXPECT_EQ(omittedWordsNotice(0, true), std::nullopt);
    EXPECT_EQ(omittedWordsNotice(1, false),
              "1 word couldn\u2019t be timed, so it\u2019s left out of the text. The audio is unchanged.");
    const std::string three = omittedWordsNotice(3, true).value();
    EXPECT_EQ(three,
              "Captions ready. 3 words couldn\u2019t be timed, so they\u2019re left out of the text. The audio "
              "is unchanged.");
    EXPECT_EQ(omittedWordsHeadline(three), "Captions ready \u00b7 3 words left out");
    EXPECT_EQ(omittedWordsHeadline(*omittedWordsNotice(1, false)), "1 word left out");
    // A count in letters fails the digit pattern; the next line fails earlier, because its
    // straight apostrophe does not match the curly one in the marker.
    EXPECT_EQ(omittedWordsHeadline("three words couldn\u2019t be timed, so they\u2019re left out."), std::nullopt);
    EXPECT_EQ(omittedWordsHeadline("3 words couldn't be timed, so they're left out."), std::nullopt);
}

TEST(ImportRules, OverlayAnchors) {
    model::MainSegment segment;
    segment.id = "clip-1";
    segment.source = {seconds(0), seconds(60)};
    const model::Asset image = asset_of("image", seconds(0));
    const model::Asset video = asset_of("video", seconds(30));
    // Only the first overlay may affect an image on clip-1. The text overlay and the one on clip-2
    // cover most of the drop times below, so failing to skip them would show up as collisions.
    const std::vector<model::Overlay> overlays = {overlay_on("clip-1", seconds(12), seconds(20)),
                                                  overlay_on("clip-1", seconds(5), seconds(40), "text"),
                                                  overlay_on("clip-2", seconds(0), seconds(60))};
    struct Case {
        const char* name;
        const model::Asset& asset;
        model::MediaTime at;
        // Empty means the drop must fail with `code`; otherwise `code` is unused.
        std::optional<model::TimeRange> anchor;
        std::string code = {};
    };
    // The times sit on the edges of the rule. 39/2 is 19.5, just inside the overlay from 12 to 20,
    // while 20 is already free. An image at 58 would end at 63 and is cut to 60, and 1/3 plus 5
    // must be exactly 16/3.
    const std::vector<Case> cases = {
        {"image before an overlay is cut at it", image, seconds(10), model::TimeRange{seconds(10), seconds(12)}},
        {"image at the overlay's start collides", image, seconds(12), std::nullopt, "overlay_collision"},
        {"image inside the overlay collides", image, seconds(39, 2), std::nullopt, "overlay_collision"},
        {"image at the overlay's end", image, seconds(20), model::TimeRange{seconds(20), seconds(25)}},
        {"image near the clip's end", image, seconds(58), model::TimeRange{seconds(58), seconds(60)}},
        {"video ignores overlays", video, seconds(10), model::TimeRange{seconds(10), seconds(40)}},
        {"video is cut at the clip's end", video, seconds(50), model::TimeRange{seconds(50), seconds(60)}},
        {"start accepted", video, seconds(0), model::TimeRange{seconds(0), seconds(30)}},
        {"end refused", video, seconds(60), std::nullopt, "invalid_overlay_drop"},
        {"exact thirds", image, seconds(1, 3), model::TimeRange{seconds(1, 3), seconds(16, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto anchor = overlayAnchor(c.asset, c.at, segment, overlays);
        if (c.anchor) {
            // A failed ASSERT leaves the whole test, so later cases do not run; the trace names
            // the case that stopped it.
            ASSERT_TRUE(anchor) << anchor.error().code;
            EXPECT_EQ(*anchor, *c.anchor);
        } else {
            ASSERT_FALSE(anchor);
            EXPECT_EQ(anchor.error().code, c.code);
        }
    }
}

TEST(ImportRules, OverlayWidthScale) {
    // A square picture in a 16:9 output needs 1920 / 1080.
    EXPECT_DOUBLE_EQ(overlayWidthScale(asset_of("image", seconds(0), 1000, 1000), {1920, 1080, 30, 48000}),
                     1.7777777777777777);
    // The raw factor is about 0.32 here and is raised to 1; the zero width on the next line
    // returns 1 before any division.
    EXPECT_EQ(overlayWidthScale(asset_of("image", seconds(0), 1920, 1080), {1080, 1920, 30, 48000}), 1.0);
    EXPECT_EQ(overlayWidthScale(asset_of("image", seconds(0), 0, 1080), {1920, 1080, 30, 48000}), 1.0);
}

}  // namespace
}  // namespace tessary::project
