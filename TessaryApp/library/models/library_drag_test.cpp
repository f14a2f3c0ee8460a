/*
 * Pins down three pieces of the library that need no window: the JSON record a dragged source
 * travels as, the time range a drop yields, and the reading of a 360° view typed as text. Most
 * tests run a table of inputs with the result wanted, where an empty optional or an error text
 * stands for a refusal. SCOPED_TRACE names the failing row, since the rows of a table share one
 * assertion.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "TessaryApp/editor/library_placement.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"
#include "TessaryApp/library/models/library_sphere_view.hpp"

namespace tessary::app {
namespace {

// A time of value/timescale seconds, so t(1, 2) is half a second. The result of create is
// dereferenced unchecked, so pass only values it accepts.
model::MediaTime t(std::int64_t value, std::int64_t timescale = 1) {
    return *model::MediaTime::create(value, timescale);
}

TEST(LibraryAssetDrag, ReadsWhatItWritesAndRefusesBrokenRecords) {
    const LibraryAssetDrag whole{"P", "A", std::nullopt};
    const LibraryAssetDrag part{"P", "A", model::TimeRange{t(2), t(4)}};
    // The exact text is fixed here: the keys come in alphabetical order and a whole source writes
    // no range key at all. The ranged record is checked only by reading back what it wrote.
    EXPECT_EQ(whole.json(), R"({"assetId":"A","projectId":"P"})");
    EXPECT_EQ(LibraryAssetDrag::read(whole.json()), whole);
    EXPECT_EQ(LibraryAssetDrag::read(part.json()), part);
    struct Case {
        const char* json;
        std::optional<LibraryAssetDrag> want;
    };
    // A null range and an unknown key still read as the whole source. A missing or non-text id, a
    // timescale of 0, a range that is not an object, cut-off text and a top-level array are each
    // refused entirely, not read in part.
    const Case cases[] = {
        {R"({"projectId":"P","assetId":"A","range":null})", whole},
        {R"({"projectId":"P","assetId":"A","extra":[1]})", whole},
        {R"({"projectId":"P","assetId":"A","range":{"start":{"value":1,"timescale":2},"end":{"value":3,"timescale":1}}})",
         LibraryAssetDrag{"P", "A", model::TimeRange{t(1, 2), t(3)}}},
        {R"({"projectId":"P"})", std::nullopt},
        {R"({"assetId":"A"})", std::nullopt},
        {R"({"projectId":7,"assetId":"A"})", std::nullopt},
        {R"({"projectId":"P","assetId":"A","range":{"start":{"value":1,"timescale":0},"end":{"value":3,"timescale":1}}})",
         std::nullopt},
        {R"({"projectId":"P","assetId":"A","range":"all"})", std::nullopt},
        {R"({"projectId":"P","assetId":)", std::nullopt},
        {R"(["P","A"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(LibraryAssetDrag::read(c.json), c.want);
    }
}

TEST(LibraryDropRange, WholeSourcesAndDraggedRanges) {
    model::Asset video;
    video.kind = "video";
    video.duration = t(10);
    // The copy keeps the 10 second duration, so the wanted range of 0 to 5 shows that a still's
    // length does not come from the asset.
    model::Asset photo = video;
    photo.kind = "image";
    using Range = std::optional<model::TimeRange>;
    struct Case {
        const char* name;
        const model::Asset& asset;
        Range dragged;
        Range want;
    };
    // The end of a range may equal the duration but not pass it: 10000001/1000000 is 10.000001
    // seconds, a millionth too far, and is refused without being clipped. A still refuses any
    // dragged range tried here, even 0 to 1, which lies within its 5 seconds.
    const Case cases[] = {
        {"a video whole", video, std::nullopt, model::TimeRange{t(0), t(10)}},
        {"a still lasts 5 seconds", photo, std::nullopt, model::TimeRange{t(0), t(5)}},
        {"a part of a video", video, model::TimeRange{t(2), t(4)}, model::TimeRange{t(2), t(4)}},
        {"up to the very end", video, model::TimeRange{t(9), t(10)}, model::TimeRange{t(9), t(10)}},
        {"past the end", video, model::TimeRange{t(9), t(10000001, 1000000)}, std::nullopt},
        {"empty", video, model::TimeRange{t(3), t(3)}, std::nullopt},
        {"backwards", video, model::TimeRange{t(4), t(2)}, std::nullopt},
        {"before the start", video, model::TimeRange{t(-1), t(2)}, std::nullopt},
        {"a still with a range", photo, model::TimeRange{t(0), t(1)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor::library_drop_range(c.asset, c.dragged), c.want);
    }
}

TEST(TypedSphereView, TextsBoundsAndMessages) {
    const std::string direction = "Direction must be between −180° and 180°.";
    const std::string tilt = "Tilt must be between −90° and 90°.";
    const std::string angle = "View angle must be between 1° and 179°.";
    struct Case {
        TypedSphereView typed;
        std::expected<model::SphericalView, std::string> want;
    };
    using model::SphericalView;
    // The limits themselves are allowed, spaces and a line break around a number are ignored, and
    // 1e1 reads as 10. Text that is no number gives the same message as a number out of bounds.
    // Fields are checked in the order direction, tilt, angle, so 500 with 91 reports the direction
    // alone.
    const Case cases[] = {
        {{}, SphericalView{0, 0, 0, 75}},
        {{"180", "90", "1"}, SphericalView{180, 90, 0, 1}},
        {{"-180", "-90", "179"}, SphericalView{-180, -90, 0, 179}},
        {{"-30.25", "12.5", " 75\n"}, SphericalView{-30.25, 12.5, 0, 75}},
        {{"1e1", "0", "75"}, SphericalView{10, 0, 0, 75}},
        {{"180.5", "0", "75"}, std::unexpected(direction)},
        {{"", "0", "75"}, std::unexpected(direction)},
        {{"−30", "0", "75"}, std::unexpected(direction)},  // a typographic minus is no sign
        {{"inf", "0", "75"}, std::unexpected(direction)},
        {{"12 degrees", "0", "75"}, std::unexpected(direction)},
        {{"500", "91", "75"}, std::unexpected(direction)},  // the first failure only
        {{"0", "91", "75"}, std::unexpected(tilt)},
        {{"0", "nan", "75"}, std::unexpected(tilt)},
        {{"0", "0", "0.5"}, std::unexpected(angle)},
        {{"0", "0", "179.5"}, std::unexpected(angle)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.yaw + " / " + c.typed.pitch + " / " + c.typed.fov);
        EXPECT_EQ(c.typed.view(), c.want);
    }
    EXPECT_FALSE(TypedSphereView{}.changed());
    // 75.0 equals the default angle as a number but still counts as changed, so what counts is the
    // text typed, not its value.
    EXPECT_TRUE((TypedSphereView{"0", "0", "75.0"}.changed()));
}

TEST(TypedSphereView, DegreesText) {
    // Whole numbers are written without a decimal point, needed decimals stay, and a tiny
    // remainder is rounded away, so 1.0004 becomes 1.
    const std::pair<double, const char*> cases[] = {{0, "0"},           {75, "75"},    {12.5, "12.5"},
                                                    {-30.25, "-30.25"}, {1.0004, "1"}, {100, "100"}};
    for (const auto& [degrees, text] : cases) EXPECT_EQ(degrees_text(degrees), text) << degrees;
    EXPECT_EQ(degrees_from(" 75 ", 75), 75);
    // Empty text gives no value even with 0 as the second argument, so that argument is not a
    // fallback.
    EXPECT_EQ(degrees_from("", 0), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
