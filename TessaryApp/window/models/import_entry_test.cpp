/*
 * Checks the import-entry rules against small snapshots and path lists built in memory. Tables of
 * named cases drive the checks on routing, the skipped-originals note and the overlay warning, and
 * SCOPED_TRACE puts the case name into a failure's output. Routing results are first flattened to
 * short strings, so one comparison covers the kind of destination, its parent and its exact time.
 * The two-clip snapshot is shared by the routing cases, so their expected values depend on its
 * numbers.
 */
#include "TessaryApp/window/models/import_entry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using project::ImportDestination;

// An exact time of value/timescale seconds: seconds(403, 100) is 4.03 s. The result of create is
// dereferenced at once, so pass only pairs that form a valid time.
model::MediaTime seconds(std::int64_t value, std::int64_t timescale = 1) {
    return *model::MediaTime::create(value, timescale);
}

// One 4-second clip "c1" on the timeline playing 10 s to 14 s of its source, then a 2-second "c2".
model::Snapshot two_clips() {
    // Clip c2 starts its source at 0 while it sits at 4 s on the timeline, and c1 starts its
    // source at 10 s. With such different offsets, a routing that confused timeline time with
    // source time would give a visibly wrong number.
    model::Snapshot snapshot;
    model::RenderPlan& plan = snapshot.editPlan();
    plan.duration = seconds(6);
    model::RenderClip first{
        "c1",        "o1", "a1", {seconds(10), seconds(14)}, {seconds(10), seconds(14)}, {seconds(0), seconds(4)},
        std::nullopt};
    model::RenderClip second{
        "c2", "o2", "a1", {seconds(0), seconds(2)}, {seconds(0), seconds(2)}, {seconds(4), seconds(6)}, std::nullopt};
    plan.clips = {first, second};
    // The spans repeat the clips' source and timeline ranges, so change both together. One
    // variable serves for both entries because push_back stores a copy before the fields are
    // overwritten.
    model::RenderSpan span;
    span.segmentId = "c1";
    span.source = first.source;
    span.timeline = first.timeline;
    plan.spans.push_back(span);
    span.segmentId = "c2";
    span.source = second.source;
    span.timeline = second.timeline;
    plan.spans.push_back(span);
    return snapshot;
}

// Flattens a destination to text: "main@1" for an index, "main@end" for none,
// "overlay@parent@value/timescale", or "library" for what is left. The time stays a fraction, so
// rounding can't hide a difference; the expected strings hold it in lowest terms.
std::string describe(const ImportDestination& destination) {
    if (auto* main = std::get_if<ImportDestination::Main>(&destination.value))
        return main->index ? "main@" + std::to_string(*main->index) : "main@end";
    if (auto* overlay = std::get_if<ImportDestination::Overlay>(&destination.value))
        return "overlay@" + overlay->parentID + "@" + std::to_string(overlay->at.value()) + "/" +
               std::to_string(overlay->at.timescale());
    return "library";
}

TEST(ImportEntry, RoutesEachPlacementToItsDestination) {
    const model::Snapshot snapshot = two_clips();
    using P = IncomingPlacement;
    struct Case {
        const char* name;
        IncomingPlacement placement;
        std::size_t count;
        const model::Snapshot* snapshot;
        double playhead;
        std::string want;
    };
    // Overlay times follow from source start plus offset into the clip. At 1.5 s, c1 gives 10 +
    // 1.5 = 11.5, written 23/2; at 5.0 s, c2 gives 0 + (5 - 4) = 1. The playhead 6.0 equals the
    // plan's duration and appends, which pins the end as exclusive. The boundary case also passes
    // the time 5.0, which lies over c2, to show that the boundary wins. Two items at the playhead
    // append, yet three dropped at a timeline time still go over the clip.
    const Case cases[] = {
        {"one item over the clip at the playhead", {P::AtPlayhead{}}, 1, &snapshot, 1.5, "overlay@c1@23/2"},
        {"two items are appended whatever the playhead", {P::AtPlayhead{}}, 2, &snapshot, 1.5, "main@end"},
        {"the very end of the timeline appends", {P::AtPlayhead{}}, 1, &snapshot, 6.0, "main@end"},
        {"no project yet appends", {P::AtPlayhead{}}, 1, nullptr, 1.5, "main@end"},
        {"the second clip", {P::AtPlayhead{}}, 1, &snapshot, 5.0, "overlay@c2@1/1"},
        {"opened files append", {P::AtEnd{}}, 1, &snapshot, 1.5, "main@end"},
        {"the library pane", {P::Library{}}, 3, &snapshot, 1.5, "library"},
        {"a timeline boundary inserts", {P::Timeline{5.0, 1}}, 2, &snapshot, 0, "main@1"},
        {"a timeline time places every file there",
         {P::Timeline{2.0, std::nullopt}},
         3,
         &snapshot,
         0,
         "overlay@c1@12/1"},
        {"past the timeline's end", {P::Timeline{9.0, std::nullopt}}, 1, &snapshot, 0, "main@end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = routed_destination(c.placement, c.count, c.snapshot, c.playhead);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(describe(*got), c.want);
    }
    // A time that does not convert is an error, not a guess.
    model::Snapshot far = snapshot;
    // Stretches c1 to 2^52 s, about 4.5e15, so that the playhead 1e15 falls inside the clip and
    // can't take the append route. The source end is 10 s later to match the source start at 10 s.
    // At timescale 600000 the time would need a value near 6e20, beyond the 9.2e18 a 64-bit
    // integer holds.
    far.editPlan().clips[0].timeline.end = seconds(std::int64_t(1) << 52);
    far.editPlan().spans[0].timeline.end = seconds(std::int64_t(1) << 52);
    far.editPlan().spans[0].source.end = seconds((std::int64_t(1) << 52) + 10);
    far.editPlan().duration = seconds(std::int64_t(1) << 52);
    EXPECT_FALSE(routed_destination({P::AtPlayhead{}}, 1, &far, 1e15).has_value());
}

TEST(ImportEntry, FileNamesSortAsPeopleReadThemAndStably) {
    // The folders run in a different order from the names, so sorting by whole path would fail.
    // Clip 1, 2, 10 checks numbers by value, and "Clip 1" among lower-case names checks that case
    // is ignored.
    const std::vector<fs::path> chosen{"/m/clip 10.mov", "/n/clip 2.mov", "/o/Clip 1.mov", "/p/b.mov", "/q/B.mov"};
    EXPECT_EQ(sorted_by_file_name(chosen),
              (std::vector<fs::path>{"/p/b.mov", "/q/B.mov", "/o/Clip 1.mov", "/n/clip 2.mov", "/m/clip 10.mov"}));
    // The same two names the other way round: without this check, a sort that placed lower case
    // first would pass as well.
    const std::vector<fs::path> reversed{"/q/B.mov", "/p/b.mov"};
    EXPECT_EQ(sorted_by_file_name(reversed), reversed);  // equal names keep their order
}

TEST(ImportEntry, SetAsideOriginalsNote) {
    // Kept without a full stop because the note is the bare advice when there are only originals,
    // while the longer note adds its own.
    const std::string advice =
        "Add Insta360 recordings (.insv) in the Library with its Add Media button (+), then link the video you "
        "export from Insta360 Studio";
    struct Case {
        const char* name;
        std::vector<fs::path> chosen;
        std::optional<std::string> want;
    };
    // One and three skipped files cover "recording was" and "recordings were"; the mixed-case
    // extensions check that case doesn't matter.
    const Case cases[] = {
        {"none", {"a.mov"}, std::nullopt},
        {"only originals", {"a.insv", "b.INSV"}, advice},
        {"one of two",
         {"a.insv", "b.mov"},
         "Imported the other files; 1 Insta360 recording was skipped. " + advice + "."},
        {"three of four",
         {"a.insv", "b.insv", "c.Insv", "d.mp4"},
         "Imported the other files; 3 Insta360 recordings were skipped. " + advice + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skipped_originals_notice(c.chosen), c.want);
    }
}

TEST(ImportEntry, OverlayFitNotice) {
    // Builds three overlays in a fixed order: "old" (10 s), "text" (10 s) and "new" (3 s to 7 s,
    // so 4 s), all on one asset. The order matters, since the first media overlay that isn't
    // excluded decides. With nothing excluded that is "old", whose 10 s anchor holds a 10 s source
    // in full.
    auto snapshot_with = [](std::string kind, model::MediaTime duration) {
        model::Snapshot snapshot;
        model::Asset asset;
        asset.id = "v1";
        asset.name = "Interview.mov";
        asset.kind = std::move(kind);
        asset.duration = duration;
        snapshot.project.assets.push_back(asset);
        model::Overlay earlier;
        earlier.id = "old";
        earlier.content = model::OverlayContent::media("v1", seconds(0));
        earlier.anchor = {seconds(0), seconds(10)};
        model::Overlay text = earlier;
        text.id = "text";
        // Only the kind changes, so the overlay still carries the media reference and has to be
        // passed over by its kind.
        text.content.kind = "text";
        model::Overlay placed = earlier;
        placed.id = "new";
        placed.anchor = {seconds(3), seconds(7)};
        snapshot.project.overlays = {earlier, text, placed};
        return snapshot;
    };
    struct Case {
        const char* name;
        model::Snapshot snapshot;
        std::optional<std::string> want;
    };
    // A 10 s source leaves 6 s outside the 4 s anchor and warns; 4.03 s leaves 0.03 s, under the
    // 0.05 s allowance. The photo has the same 10 s duration as the first video, so its kind alone
    // makes the difference.
    const Case cases[] = {
        {"a 10-second video in a 4-second anchor", snapshot_with("video", seconds(10)),
         "Only the first 0:04.0 of \u201cInterview\u201d fits over this clip; the rest is left out"},
        {"a photo", snapshot_with("image", seconds(10)), std::nullopt},
        {"4.03 seconds fit within the allowance", snapshot_with("video", seconds(403, 100)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlay_fit_notice(c.snapshot, {"old"}), c.want);
    }
    // The first media overlay not excluded decides, even when it fits.
    EXPECT_EQ(overlay_fit_notice(snapshot_with("video", seconds(10)), {}), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
