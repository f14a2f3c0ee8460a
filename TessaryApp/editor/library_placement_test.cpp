/*
 * Checks which commands, or which error code, a placement yields for several sources and
 * destinations, then looks inside some of those commands and at the placement key. The helpers
 * build a small project anew on each call, so no case can affect another. Commands are compared as
 * a joined list of their types, which lets one expected string stand for success or failure.
 */
#include "TessaryApp/editor/library_placement.hpp"

#include <gtest/gtest.h>

#include "platform/json/json_value.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor {
namespace {

using project::ImportDestination;

// Dereferences the creation result directly, so it is meant for values known to be valid.
model::MediaTime seconds(std::int64_t value) { return *model::MediaTime::create(value, 1); }

// Each asset lasts 10 s unless the caller changes it, and its name and path are derived from the
// id. The path is only text here; no file is created.
model::Asset asset(std::string id, std::string kind, std::int64_t width, std::int64_t height,
                   std::optional<std::string> projection = std::nullopt) {
    model::Asset a;
    a.id = std::move(id);
    a.name = a.id + ".mov";
    a.kind = std::move(kind);
    a.locator = {"external", "/media/" + a.name};
    a.duration = seconds(10);
    a.width = width;
    a.height = height;
    a.projection = std::move(projection);
    return a;
}

// A landscape project with one 20-second clip "c1" and the library's sources.
model::Project project() {
    model::Project p;
    p.id = "p1";
    p.output = {1920, 1080, 30, 48000};
    p.assets = {asset("base", "video", 1920, 1080), asset("photo", "image", 800, 600),
                asset("portrait", "video", 1080, 1920), asset("sphere", "video", 3840, 1920, "equirectangular"),
                asset("original", "video", 3840, 1920, "insta360_dual_fisheye")};
    // Lengthened from the default 10 s so that the source covers the 20 s clip below.
    p.assets[0].duration = seconds(20);
    model::MainSegment segment;
    segment.id = "c1";
    segment.occurrenceId = "o1";
    segment.assetId = "base";
    // Both ranges are equal, so the clip starts out untrimmed and a drop at 4 s lies well inside
    // it.
    segment.source = segment.originalSource = {seconds(0), seconds(20)};
    p.main.push_back(segment);
    return p;
}

// The command types in order, and the named field of the last command as JSON.
std::string types(const std::vector<model::CommandDictionary>& commands) {
    std::string text;
    // The comma goes before every type but the first, so an empty list gives an empty string.
    for (const auto& command : commands) text += (text.empty() ? "" : ",") + command.at("type").as_string();
    return text;
}

TEST(LibraryPlacement, CommandsForEachSourceAndDestination) {
    const model::SphericalView view{30, -10, 0, 75};
    struct Case {
        const char* name;
        LibraryPlacement placement;
        std::string want;  // command types, or the error code
    };
    const auto main = ImportDestination::main();
    // The drop is at 4 s of "c1"; with a 10 s source the wanted end is 14 s, still inside the 20 s
    // clip.
    const auto over = ImportDestination::overlay("c1", seconds(4));
    // The rows for the main sequence carry clip and occurrence ids, and the overlay rows an
    // overlay id instead. The camera original and the missing source expect the same code because
    // one check covers both.
    const Case cases[] = {
        {"a still image is one append", {"photo", {seconds(0), seconds(5)}, {}, main, "clip-1", "occ-1", {}}, "append"},
        {"a video range appends and trims",
         {"base", {seconds(2), seconds(4)}, {}, main, "clip-1", "occ-1", {}},
         "append,trim"},
        {"a 360 view turns the clip",
         {"sphere", {seconds(0), seconds(10)}, view, main, "clip-1", "occ-1", {}},
         "append,trim,set_transform"},
        {"an overlay", {"portrait", {seconds(0), seconds(10)}, {}, over, "", "", "overlay-1"}, "add_overlay"},
        {"the library places nothing",
         {"base", {seconds(0), seconds(1)}, {}, ImportDestination::library(), "", "", {}},
         ""},
        {"a camera original",
         {"original", {seconds(0), seconds(10)}, {}, main, "clip-1", "occ-1", {}},
         "needs_preparation"},
        {"a source no longer there",
         {"gone", {seconds(0), seconds(10)}, {}, main, "clip-1", "occ-1", {}},
         "needs_preparation"},
        {"a parent clip deleted meanwhile",
         {"portrait", {seconds(0), seconds(10)}, {}, ImportDestination::overlay("c9", seconds(4)), "", "", "overlay-1"},
         "invalid_overlay_drop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto commands = library_placement_commands(c.placement, project());
        // An error is compared by its code and a success by its types. The library row therefore
        // expects an empty string, which stands for a successful result with no commands.
        EXPECT_EQ(commands ? types(*commands) : commands.error().code, c.want);
    }
}

TEST(LibraryPlacement, WhatTheCommandsCarry) {
    // Index 2 is accepted although the project has a single clip: the placement code refuses only
    // negative indexes and passes others on in the command.
    auto still = library_placement_commands(
        {"photo", {seconds(0), seconds(5)}, {}, ImportDestination::main(2), "clip-1", "occ-1", {}}, project());
    // Stops the test here on failure, since front() below needs a result with at least one
    // command.
    ASSERT_TRUE(still.has_value());
    const model::CommandDictionary& append = still->front();
    EXPECT_EQ(append.at("index"), platform::JsonValue(std::int64_t(2)));
    // The still's 0 to 5 s range must arrive as a duration of 5 s.
    EXPECT_EQ(append.at("stillDuration"), model::to_json(seconds(5)));
    EXPECT_EQ(append.at("segmentId").as_string(), "clip-1");

    // A portrait video over a landscape clip is enlarged to the output's width; a sphere keeps scale 1.
    auto over = [](const char* id) {
        auto commands = library_placement_commands(
            {id, {seconds(0), seconds(10)}, {}, ImportDestination::overlay("c1", seconds(4)), "", "", "overlay-1"},
            project());
        EXPECT_TRUE(commands.has_value());
        // EXPECT_TRUE does not stop the lambda, so a failed placement returns an empty JSON value
        // instead of dereferencing an error.
        return commands ? commands->front().at("overlay") : platform::JsonValue();
    };
    const platform::JsonValue portrait = over("portrait");
    // Only the direction is checked, so the test does not depend on the exact factor.
    EXPECT_GT(portrait.find("transform")->find("scale")->as_double(), 1.0);
    EXPECT_EQ(portrait.find("transform")->find("fit")->as_string(), "fit");
    EXPECT_EQ(over("sphere").find("transform")->find("scale")->as_double(), 1.0);

    // No index is given, hence "end"; the times appear as value and timescale, so 2 s reads "2/1".
    EXPECT_EQ(placement_key({"a1", {seconds(2), seconds(4)}, {}, ImportDestination::main(), "", "", {}}),
              "reel@end|a1|2/1-4/1");
    EXPECT_EQ(
        placement_key({"a1", {seconds(0), seconds(1)}, {}, ImportDestination::overlay("c1", seconds(3)), "", "", {}}),
        "overlay@c1@3/1|a1|0/1-1/1");
}

}  // namespace
}  // namespace tessary::editor
