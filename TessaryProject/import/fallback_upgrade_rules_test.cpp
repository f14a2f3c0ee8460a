/*
 * Runs a table of small changes against a project whose fallback transcript is replaceable, and
 * checks the blocker that results from each. The cases that expect no blocker pin down the scope
 * of the rules: changes tied to another asset or another transcript must not count. Every case
 * also goes through require_fallback_upgradable, so the reason and the error built from it cannot
 * drift apart.
 */
#include "TessaryProject/import/fallback_upgrade_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessary::project {
namespace {

// One identified asset with one clip and the fallback model's transcript of it, nothing edited: replaceable.
model::Project upgradable_project() {
    // Used for both the clip's source and its original source, which makes the clip count as
    // untrimmed.
    const model::TimeRange whole{model::MediaTime::zero, model::MediaTime::create(10, 1).value()};
    model::Project project;
    model::Asset asset;
    asset.id = "asset-1";
    asset.contentHash = "digest-1";
    project.assets.push_back(asset);
    model::MainSegment clip;
    clip.id = "clip-1";
    clip.assetId = "asset-1";
    clip.source = whole;
    clip.originalSource = whole;
    project.main.push_back(clip);
    // Generation 1 leaves room for a later transcript, and "basic" is the model name that the test
    // passes as the fallback model.
    project.transcripts.push_back(model::Transcript{"fallback-1", "asset-1", 1, {}, "", "basic", "", "", {}});
    return project;
}

TEST(FallbackUpgradeRules, EachEditKeepsTheFallbackTranscript) {
    struct Case {
        const char* name;
        std::function<void(model::Project&)> change;
        std::optional<std::string> blocker;
    };
    // Differs from the whole range, so a clip given this as its source no longer equals its
    // originalSource.
    const model::TimeRange part{model::MediaTime::zero, model::MediaTime::create(4, 1).value()};
    const Case cases[] = {
        {"untouched", [](model::Project&) {}, std::nullopt},
        {"a later transcript of the asset",
         [](model::Project& p) {
             // Generation 2 beats 1, so the answer is "superseded" before the model name is looked
             // at.
             p.transcripts.push_back({"accurate-1", "asset-1", 2, {}, "", "accurate", "", "", {}});
         },
         "superseded"},
        {"a later transcript of another asset",
         [](model::Project& p) {
             // Generation 7 is the highest in the project, but it belongs to asset-2 and must not
             // hide asset-1's transcript.
             p.transcripts.push_back({"other-1", "asset-2", 7, {}, "", "basic", "", "", {}});
         },
         std::nullopt},
        {"made by another model", [](model::Project& p) { p.transcripts[0].model = "accurate"; },
         "not a fallback transcript"},
        {"asset without a digest", [](model::Project& p) { p.assets[0].contentHash.reset(); }, "unidentified source"},
        {"asset gone", [](model::Project& p) { p.assets.clear(); }, "unidentified source"},
        {"corrected",
         [](model::Project& p) {
             p.corrections.push_back({"c1", "fallback-1", {"w1"}, "Hi"});
         },
         "corrected"},
        {"another transcript corrected",
         [](model::Project& p) {
             // The correction names other-1, so the fallback transcript itself still counts as
             // uncorrected.
             p.corrections.push_back({"c1", "other-1", {"w1"}, "Hi"});
         },
         std::nullopt},
        {"a caption moved",
         [](model::Project& p) {
             p.captionOverrides.push_back({"k", 0.5, 0.5, std::nullopt});
         },
         "caption overrides"},
        {"words cut",
         [&](model::Project& p) {
             // Here the range belongs to the omission; the clip's own source stays whole, so the
             // reason is the edited words and not a trim.
             p.main[0].omissions.push_back({"o1", part, "fallback-1", {"w1"}});
         },
         "edited words"},
        {"a pause shortened",
         [&](model::Project& p) {
             p.main[0].pauses.push_back({"fallback-1", "p1", part});
         },
         "edited words"},
        {"trimmed", [&](model::Project& p) { p.main[0].source = part; }, "trimmed or split"},
        {"another asset's clip trimmed",
         [&](model::Project& p) {
             // A copy of the first clip that differs in asset and source, so the asset filter
             // alone keeps its trim from counting.
             model::MainSegment other = p.main[0];
             other.assetId = "asset-2";
             other.source = part;
             p.main.push_back(other);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no change carries over into the next one.
        model::Project project = upgradable_project();
        c.change(project);
        EXPECT_EQ(fallback_upgrade_blocker(project, "asset-1", "fallback-1", "basic"), c.blocker);
        const auto required = require_fallback_upgradable(project, "asset-1", "fallback-1", "basic");
        EXPECT_EQ(required.has_value(), !c.blocker);
        // Both are tested because a mismatch is reported above without ending the test, and
        // reading the error or the blocker would then be invalid.
        if (!required && c.blocker) {
            EXPECT_EQ(required.error().code, "transcript_has_edits");
            EXPECT_EQ(required.error().message, "Kept the basic transcript (" + *c.blocker + ").");
        }
    }
}

}  // namespace
}  // namespace tessary::project
