/*
 * Checks the edit made from a finished preview drag and, separately, the rule that decides whether
 * a project's assets need collecting. The tables run each case under a trace of its name, so a
 * failure tells which row broke. Commands are compared through their dictionary entries, with
 * nested settings and transforms compared as the JSON the model itself writes.
 */
#include "TessaryApp/preview/models/preview_edits.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/asset_collection_rule.hpp"

namespace tessary::app {
namespace {

using platform::JsonValue;

TEST(PreviewEdits, CaptionResize) {
    // The long edge is the height here, so the 1920 expected for the huge scale shows that the cap
    // is not simply the width.
    const model::Output portrait{1080, 1920, 30, 48000};
    struct Case {
        const char* name;
        double fontSize;
        double scale;
        double want;
    };
    const Case cases[] = {
        {"shrinks to the floor of 16", 64, 0.1, 16},
        {"never below a size already under 16", 10, 0.5, 10},
        {"grows to the output's long edge", 64, 100, 1920},
        {"ordinary resize", 40, 1.5, 60},
        {"scale 1 keeps the size", 64, 1, 64},
        {"scale 0 keeps the size", 64, 0, 64},
        {"negative scale keeps the size", 64, -2, 64},
        {"NaN keeps the size", 64, std::numeric_limits<double>::quiet_NaN(), 64},
        {"infinity keeps the size", 64, std::numeric_limits<double>::infinity(), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison of doubles holds because each result is the input size, a clamp bound
        // or an exact product such as 40 * 1.5 = 60.
        EXPECT_EQ(resized_caption_font_size(c.fontSize, c.scale, portrait), c.want);
    }
}

TEST(PreviewEdits, CommandOfAFinishedDrag) {
    model::Project project;
    project.output = {1920, 1080, 30, 48000};
    project.captionSettings = {true, 64, 0.5, 0.85, 0.8};
    // The scale of 0.5 takes the caption size from 64 to 32, between the floor of 16 and the cap
    // of 1920, so no clamp hides the multiplication.
    const model::Transform moved{0.25, 0.4, 0.5, "fit", std::nullopt, std::nullopt};

    const model::CommandDictionary captions = preview_transform_command(PreviewSelection::captions(), moved, project);
    EXPECT_EQ(captions.at("type"), JsonValue("set_captions"));
    // Position from the drag, size scaled, the rest of the settings unchanged.
    EXPECT_EQ(captions.at("settings"), model::to_json(model::CaptionSettings{true, 32, 0.25, 0.4, 0.8}));

    // Clips and overlays share one command type and differ only in the id passed through; their
    // scale stays inside the transform.
    for (const PreviewSelection& selection : {PreviewSelection::clip("S1"), PreviewSelection::overlay("O1")}) {
        SCOPED_TRACE(selection.id);
        const model::CommandDictionary command = preview_transform_command(selection, moved, project);
        EXPECT_EQ(command.at("type"), JsonValue("set_transform"));
        EXPECT_EQ(command.at("id"), JsonValue(selection.id));
        EXPECT_EQ(command.at("transform"), model::to_json(moved));
    }
}

// The path also serves as the id, and has to be copied there before it is moved into the locator.
model::Asset edit_asset(std::optional<std::string> hash, std::string kind, std::string path) {
    model::Asset a;
    a.id = path;
    a.contentHash = std::move(hash);
    a.locator = {std::move(kind), std::move(path)};
    return a;
}

TEST(AssetsNeedCollecting, Rule) {
    const model::Asset collected = edit_asset("abc", "relative", "assets/abc.mov");
    const model::Asset external = edit_asset("def", "external", "/home/me/talk.mov");
    struct Case {
        const char* name;
        std::vector<model::Asset> assets;
        bool want;
    };
    // A collected asset is relative and sits at assets/ under its content hash, as in "abc" at
    // assets/abc.mov. One asset that breaks this is enough for true, but an asset without a hash
    // makes the answer false even beside an external one.
    const Case cases[] = {
        {"no assets", {}, false},
        {"all collected", {collected}, false},
        {"one external", {collected, external}, true},
        {"relative but outside assets/", {edit_asset("abc", "relative", "media/abc.mov")}, true},
        {"in assets/ under another name", {edit_asset("abc", "relative", "assets/talk.mov")}, true},
        {"an asset without a hash blocks collecting",
         {external, edit_asset(std::nullopt, "external", "/x.mov")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assetsNeedCollecting(c.assets), c.want);
    }
}

}  // namespace
}  // namespace tessary::app
