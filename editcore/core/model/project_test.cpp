/*
 * Checks the defaults of a new project and the mapping between outputs, presets and names. The
 * project test builds two projects so their ids can be compared; the preset test runs a table in
 * which an empty expectation marks outputs that match no preset.
 */
#include "editcore/core/model/project.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tessary::timeline {
namespace {

TEST(Project, UntitledHoldsTheDefaultsAndAFreshVersion4Id) {
    Project a = Project::untitled();
    Project b = Project::untitled();
    EXPECT_EQ(a.schema_version, 1u);
    EXPECT_EQ(a.title, "Untitled");
    EXPECT_EQ(a.revision, 0u);
    EXPECT_TRUE(a.assets.empty() && a.main.empty() && a.overlays.empty() && a.transcripts.empty());
    EXPECT_TRUE(a.corrections.empty() && a.caption_overrides.empty() && a.caption_breaks.empty());
    EXPECT_TRUE(a.asset_titles.empty() && a.asset_colors.empty());
    EXPECT_EQ(a.caption_settings, (CaptionSettings{true, 64, 0.5, 0.82, 0.84}));
    EXPECT_EQ(a.output, (Output{1080, 1920, 30, 48000}));
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the digits
    // whose top two bits are 10.
    EXPECT_TRUE(
        std::regex_match(a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << a.id;
    EXPECT_NE(a.id, b.id);
    // Once the ids agree, whole-value equality shows that the id was the only difference.
    b.id = a.id;
    EXPECT_EQ(a, b);
}

TEST(Output, Preset) {
    struct Case {
        const char* name;
        Output output;
        std::optional<OutputPreset> want;
    };
    const Case cases[] = {
        {"portrait", {1080, 1920, 30, 48000}, OutputPreset::portrait},
        {"vertical45", {1080, 1350, 30, 48000}, OutputPreset::vertical45},
        {"square", {1080, 1080, 30, 48000}, OutputPreset::square},
        {"landscape", {1920, 1080, 30, 48000}, OutputPreset::landscape},
        {"landscape at 25 fps", {1920, 1080, 25, 48000}, std::nullopt},
        {"portrait at 44100 Hz", {1080, 1920, 30, 44100}, std::nullopt},
        {"unknown size", {720, 1280, 30, 48000}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.output.preset(), c.want);
        // Only a matched preset can be turned back into an output and taken through its name.
        if (c.want) {
            EXPECT_EQ(Output::of(*c.want), c.output);
            EXPECT_EQ(output_preset_named(wire_name(*c.want)), c.want);
        }
    }
    // Names are compared exactly, so a capital letter is enough to miss.
    EXPECT_EQ(output_preset_named("Portrait"), std::nullopt);
}

}  // namespace
}  // namespace tessary::timeline
