// What of the library pane goes on the reel, with no project session: a search result's Place (its own range, or
// the whole source, a photo 5 s), the refusals that beep, and what the drags of a tile and a result carry.

#include <gtest/gtest.h>

#include <QMimeData>

#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/library/library_view.hpp"

namespace tessary::app {
namespace {

model::MediaTime whole_seconds(std::int64_t s) { return *model::MediaTime::create(s, 1); }

// Each source lasts 60 seconds, images too, so a photo placed as 0 to 5 shows that its stored
// duration was not used.
project::LibraryItem library_source(std::string id, std::string kind, std::string state = "ready",
                                    std::optional<std::string> projection = std::nullopt) {
    project::LibraryItem item;
    item.asset.id = std::move(id);
    item.asset.name = item.asset.id + (kind == "image" ? ".png" : ".mp4");
    item.asset.kind = std::move(kind);
    item.asset.duration = whole_seconds(60);
    item.asset.projection = std::move(projection);
    item.state = std::move(state);
    return item;
}

// The hit's range, 12 to 14, differs from its wider placement, 11 to 15, so an expected 11 to 15
// proves that the placement travelled and not the bare range.
project::LibrarySearchResult said_in(std::string assetID) {
    project::LibrarySearchHit hit;
    hit.assetId = std::move(assetID);
    hit.range = {whole_seconds(12), whole_seconds(14)};
    hit.placement = {whole_seconds(11), whole_seconds(15)};
    return project::LibrarySearchResult::says(hit);
}

// What onUse was given, without the view, which these tests do not check.
struct PlacedSource {
    std::string assetID;
    model::TimeRange range;
};

class LibraryPlacementTest : public ::testing::Test {
protected:
    LibraryPlacementTest() {
        // Two sources can be placed and three cannot, each for its own reason: a missing file, a
        // changed file, and a projection that marks a camera original even though its state is
        // ready.
        pane.setItems({library_source("talk", "video"), library_source("beach", "image"),
                       library_source("gone", "video", "missing"), library_source("changed", "video", "sourceChanged"),
                       library_source("raw", "video", "ready", "insta360_dual_fisheye")});
        pane.onUse = [this](const std::string& id, const model::TimeRange& range,
                            const std::optional<model::SphericalView>&) {
            placed.push_back({id, range});
        };
        pane.onBeep = [this] { ++beeps; };
        // Reads the member at each call, so a test that clears project changes what the pane is
        // told from then on.
        pane.currentProjectID = [this] { return project; };
    }

    LibraryView pane;
    std::vector<PlacedSource> placed;
    int beeps = 0;
    std::optional<std::string> project = "p1";
};

TEST_F(LibraryPlacementTest, AResultGoesOnTheReelWithItsRangeOrWholeElseBeeps) {
    // Each row offers the same placement of 11 to 15, and wholeVideo chooses between that and the
    // source's full span: for talk, false gives 11 to 15 and true gives 0 to 60.
    const struct Case {
        const char* name;
        std::string assetID;
        bool wholeVideo;
        std::optional<model::TimeRange> placed;  // none: a beep
    } cases[] = {
        {"a sentence with its widened range", "talk", false, model::TimeRange{whole_seconds(11), whole_seconds(15)}},
        {"the whole video", "talk", true, model::TimeRange{whole_seconds(0), whole_seconds(60)}},
        {"a photo whole lasts 5 seconds", "beach", true, model::TimeRange{whole_seconds(0), whole_seconds(5)}},
        {"a missing file", "gone", false, std::nullopt},
        {"a changed file", "changed", true, std::nullopt},
        {"a camera original", "raw", false, std::nullopt},
        {"a source the pane does not list", "elsewhere", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so what the previous row recorded is cleared first.
        placed.clear();
        beeps = 0;
        pane.placement().placeResult(said_in(c.assetID), c.wholeVideo);
        EXPECT_EQ(beeps, c.placed ? 0 : 1);
        // This has to stop the test on a mismatch, because front() below is undefined on an empty
        // vector.
        ASSERT_EQ(placed.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(placed.front().assetID, c.assetID);
            EXPECT_EQ(placed.front().range, *c.placed);
        }
    }
}

TEST_F(LibraryPlacementTest, ATileDragsItsWholeSourceAndAResultItsOwnRange) {
    // A null drag and data without a library record both come back empty, so one check covers
    // either. The record is returned as a value and outlives the temporary drag data.
    const auto carried = [](const std::unique_ptr<QMimeData>& data) {
        return data ? library_drag(data.get()) : std::nullopt;
    };
    const std::optional<LibraryAssetDrag> tile = carried(pane.placement().dragSource("talk"));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->projectId, "p1");
    EXPECT_EQ(tile->range, std::nullopt) << "a tile carries the whole source";
    const std::optional<LibraryAssetDrag> result = carried(pane.placement().dragItem(said_in("talk")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->range, (model::TimeRange{whole_seconds(11), whole_seconds(15)}))
        << "a result carries its own range";

    EXPECT_FALSE(carried(pane.placement().dragSource("gone"))) << "a missing file does not drag";
    EXPECT_FALSE(carried(pane.placement().dragItem(said_in("raw")))) << "nor does a camera original";
    // The same source dragged at the start of this test, so the cleared project alone accounts for
    // the refusal.
    project.reset();
    EXPECT_FALSE(carried(pane.placement().dragSource("talk"))) << "nothing drags without a project";
    // Covers the three refusals above together, since nothing resets the count within this test.
    EXPECT_EQ(beeps, 0) << "a refused drag is silent";
}

}  // namespace
}  // namespace tessary::app
