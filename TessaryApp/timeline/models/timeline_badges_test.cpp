/*
 * Checks the gain lines and the badge layout that a rebuild derives from a hand-built project. Two
 * helpers supply a segment without adjustments and an asset with or without sound; the tests
 * change just the fields they are about, rebuild, then query the same object. None of them passes
 * plan clips, so what they find comes from the project's segments and assets alone.
 */
#include "TessaryApp/timeline/models/timeline_badges.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// A clip whose audio plays and picture shows at full volume, framed plainly: no adjustment of its own.
model::MainSegment plain_segment(std::string id, std::string assetID) {
    model::MainSegment segment;
    segment.id = std::move(id);
    segment.assetId = std::move(assetID);
    segment.showVideo = true;
    segment.playAudio = true;
    segment.volume = 1;
    // RebuildForgetsTheEarlierProject expects no adjustment at all from this segment, so the
    // transform has to equal the one ClipAdjustment itself calls default.
    segment.transform = ClipAdjustment::defaultTransform();
    return segment;
}

// hasAudio counts beside the segment's own playAudio: a source without it gives no gain line even
// at volume 0.5.
model::Asset asset_with_audio(std::string id, bool hasAudio) {
    model::Asset asset;
    asset.id = std::move(id);
    asset.kind = "video";
    asset.hasAudio = hasAudio;
    return asset;
}

TEST(TimelineBadges, GainLineOnlyWhereAudibleVolumeDiffersFromFull) {
    struct Case {
        const char* name;
        double volume;
        bool playAudio;
        const char* assetID;  // "sound", "mute" (no audio track) or an id the project lacks
        // Empty means no entry in gains(), which differs from 0.0, the entry of a silent clip.
        std::optional<double> gain;
    };
    // The tolerance ends between 1.0004 (no entry) and 1.0006 (an entry), and gains are capped, so
    // 1.0006 and 1.8 both come out as 1.0.
    const Case cases[] = {
        {"full volume", 1, true, "sound", std::nullopt},
        {"within half a thousandth", 1.0004, true, "sound", std::nullopt},
        {"just past it, louder sits at the top", 1.0006, true, "sound", 1.0},
        {"half", 0.5, true, "sound", 0.5},
        {"louder than full", 1.8, true, "sound", 1.0},
        {"silent", 0, true, "sound", 0.0},
        {"sound off", 0.5, false, "sound", std::nullopt},
        {"source without audio", 0.5, true, "mute", std::nullopt},
        {"missing source counts as having sound", 0.5, true, "gone", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Project project;
        project.assets = {asset_with_audio("sound", true), asset_with_audio("mute", false)};
        model::MainSegment segment = plain_segment("clip", c.assetID);
        segment.volume = c.volume;
        segment.playAudio = c.playAudio;
        project.main = {segment};
        TimelineBadges badges;
        badges.rebuild(project, {});
        const auto found = badges.gains().find("clip");
        // An absent entry becomes an empty optional, so one comparison covers both whether the
        // line exists and how high it sits.
        EXPECT_EQ(found == badges.gains().end() ? std::nullopt : std::optional(found->second), c.gain);
    }
}

TEST(TimelineBadges, RebuildForgetsTheEarlierProject) {
    model::Project project;
    project.assets = {asset_with_audio("sound", true)};
    model::MainSegment hidden = plain_segment("clip", "sound");
    hidden.showVideo = false;
    hidden.volume = 0.25;
    project.main = {hidden};
    TimelineBadges badges;
    badges.rebuild(project, {});
    // Both sizes count clip ids, not single adjustments. They are asserted first because the
    // emptiness checks below would prove nothing if this rebuild had found nothing.
    ASSERT_EQ(badges.adjustments().size(), 1u);
    ASSERT_EQ(badges.gains().size(), 1u);

    // Same id, now neutral: a rebuild that merely overwrote entries it had new values for would
    // leave the old ones behind.
    project.main = {plain_segment("clip", "sound")};
    badges.rebuild(project, {});
    EXPECT_TRUE(badges.adjustments().empty());
    EXPECT_TRUE(badges.gains().empty());
    EXPECT_EQ(badges.colorIndex("clip"), 0);
}

// Two adjustments (sound off, picture hidden) on a clip or overlay laid out at x 100, y 10 with varying widths.
TEST(TimelineBadges, BadgesFitTheItemWidthWithAnOverflowMark) {
    struct Expected {
        TimelineRect rect;
        std::optional<std::string> symbol;
        std::size_t adjustments;
    };
    struct Case {
        const char* name;
        bool overlay;
        double width;
        std::vector<Expected> badges;
    };
    // Badges are 14 points wide with 4 between them, the mark is 6. At width 60 the row ends at
    // 160 - 9 = 151 and starts at 151 - 14 - 4 - 14 = 119. At 45 a badge and the mark take 24
    // points, from 112 to 136. At 10 the mark just fits between insets of 2 (10 - 4 = 6); at 8
    // only 4 points remain.
    const Case cases[] = {
        {"clip: both fit, ending 9 points in",
         false,
         60,
         {{{119, 37, 14, 14}, "speaker.slash", 1}, {{137, 37, 14, 14}, "eye.slash", 1}}},
        {"clip: one fits, the mark holds the other",
         false,
         45,
         {{{112, 37, 14, 14}, "speaker.slash", 1}, {{130, 41, 6, 6}, std::nullopt, 1}}},
        {"clip: none fits, the mark sits in the middle", false, 40, {{{117, 41, 6, 6}, std::nullopt, 2}}},
        {"clip: narrow, inset 2", false, 20, {{{107, 41, 6, 6}, std::nullopt, 2}}},
        {"clip: at 10 points the mark still fits", false, 10, {{{102, 41, 6, 6}, std::nullopt, 2}}},
        {"clip: too narrow for the mark", false, 8, {}},
        {"overlay: both fit in half the width",
         true,
         100,
         {{{159, 13, 14, 14}, "speaker.slash", 1}, {{177, 13, 14, 14}, "eye.slash", 1}}},
        {"overlay: only the mark", true, 40, {{{125, 17, 6, 6}, std::nullopt, 2}}},
        {"overlay: 25 points or less shows none", true, 25, {}},
    };
    model::Project project;
    project.assets = {asset_with_audio("sound", true)};
    model::MainSegment segment = plain_segment("item", "sound");
    segment.playAudio = false;
    segment.showVideo = false;
    project.main = {segment};
    TimelineBadges badges;
    badges.rebuild(project, {});
    ASSERT_EQ(badges.adjustments().at("item").size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overlay badges are centred in this height: 10 + (20 - 14) / 2 = 13 for a badge and 10 +
        // (20 - 6) / 2 = 17 for the mark.
        const TimelineRect rect{100, 10, c.width, 20};
        const std::vector<TimelineBadge> got =
            c.overlay ? badges.overlayBadges("item", rect) : badges.clipBadges("item", rect);
        // Has to end the test on a mismatch, since the loop below indexes both vectors up to the
        // size of got.
        ASSERT_EQ(got.size(), c.badges.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ownerID, "item");
            EXPECT_EQ(got[i].rect, c.badges[i].rect) << i;
            EXPECT_EQ(got[i].symbol, c.badges[i].symbol) << i;
            EXPECT_EQ(got[i].adjustments.size(), c.badges[i].adjustments) << i;
        }
        EXPECT_TRUE(badges.clipBadges("other", rect).empty());
    }
}

}  // namespace
}  // namespace tessary::app
