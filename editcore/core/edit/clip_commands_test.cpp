/*
 * Runs the append, split, remove, reorder, trim, flag, volume and transform commands on small
 * projects. Most tests are tables: each case gives an optional change to the starting project, one
 * command, and then either the same edit made by hand or the error code and message it must fail
 * with. The split and colour tests run a command directly and look at single fields of the result,
 * because one split changes clips, omissions, pauses and overlays together. Refusals cover both
 * checks made by a command itself and rules of the whole project, which report invalid_project.
 */
#include "editcore/core/edit/clip_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::MainSegment;
using timeline::Project;

// The clip `append` makes of the whole of `asset` over `source`.
MainSegment appended(std::string id, const timeline::Asset& asset, time::TimeRange source) {
    // The occurrence id is built exactly as in the append helper below, so a case that appends
    // "c2" expects "o-c2" in both places. Sound follows the asset, so a silent source gives a clip
    // with play_audio off.
    MainSegment segment = clip(id, asset.id.str(), source);
    segment.occurrence_id = "o-" + id;
    segment.play_audio = asset.has_audio;
    segment.transform.fit = timeline::Fit::fill;
    return segment;
}

Command append(timeline::Asset asset, std::string id, std::optional<std::uint64_t> index = std::nullopt,
               std::optional<time::MediaTime> still = std::nullopt) {
    // The id is copied, not moved, because the same expression reads it again to build the
    // occurrence id.
    return Command{Command::Append{std::move(asset), id, "o-" + id, index, still}};
}

TEST(ClipCommands, Append) {
    // Same id as the asset already in the project but a different name, which is enough for the
    // append to be refused as a conflict.
    timeline::Asset renamed = video_asset("a1");
    renamed.name = "Changed";
    // A missing still length means 5 s, but a length of zero is refused and not read as missing.
    // With one clip present, index 1 equals the size and appends, while index 2 is refused. In the
    // last case c1 is given the occurrence "o-c2" beforehand, so the appended clip of the same
    // asset lands in that occurrence over source time c1 already covers.
    const CommandCase cases[] = {
        {"image without a length shows 5 s", nullptr, append(image_asset("i1"), "c2"),
         [](Project& p) {
             p.assets.push_back(image_asset("i1"));
             p.main.push_back(appended("c2", image_asset("i1"), span(0, 5)));
         }},
        {"image with a length", nullptr, append(image_asset("i1"), "c2", std::nullopt, at(3, 2)),
         [](Project& p) {
             // at(3, 2) is the fraction 3/2, so the still is shown for one and a half seconds from
             // source time 0.
             p.assets.push_back(image_asset("i1"));
             p.main.push_back(appended("c2", image_asset("i1"), {at(0), at(3, 2)}));
         }},
        {"image with zero length", nullptr, append(image_asset("i1"), "c2", std::nullopt, at(0)), nullptr,
         "invalid_range", "A media range must be nonnegative and have positive length"},
        {"video with a still length", nullptr, append(video_asset("a2"), "c2", std::nullopt, at(1)), nullptr,
         "invalid_command", "stillDuration is only valid for an image"},
        {"index at the end", nullptr, append(video_asset("a2", 10), "c2", 1),
         [](Project& p) {
             p.assets.push_back(video_asset("a2", 10));
             p.main.push_back(appended("c2", video_asset("a2", 10), span(0, 10)));
         }},
        {"index at the front", nullptr, append(video_asset("a2", 10), "c2", 0),
         [](Project& p) {
             p.assets.push_back(video_asset("a2", 10));
             p.main.insert(p.main.begin(), appended("c2", video_asset("a2", 10), span(0, 10)));
         }},
        {"index past the end", nullptr, append(video_asset("a2"), "c2", 2), nullptr, "invalid_index",
         "Insertion index is outside the main sequence"},
        {"changed registered asset", nullptr, append(renamed, "c2"), nullptr, "asset_conflict",
         "An existing asset ID cannot refer to changed source metadata"},
        {"duplicate clip id", nullptr, append(video_asset("a2"), "c1"), nullptr, "invalid_project",
         "Duplicate placement ID: c1"},
        {"same occurrence again overlaps itself", [](Project& p) { p.main[0].occurrence_id = "o-c2"; },
         append(video_asset("a1"), "c2"), nullptr, "invalid_project",
         "An occurrence cannot overlap its own original source domain; use a new occurrence to duplicate"},
    };
    run_cases(cases);
}

TEST(ClipCommands, AppendPinsColoursOnlyWhenNeeded) {
    Project project = base_project();
    project.main[0].source = project.main[0].original_source = span(0, 30);
    // Adding a new asset after the existing clip pins nothing, and the project stays at schema
    // version 1.
    Project other = run(project, {append(video_asset("a2", 10), "c2")}).value();
    EXPECT_TRUE(other.asset_colors.empty());
    EXPECT_EQ(other.schema_version, 1u);

    // Inserting at index 0 is what triggers the pinning here. It also raises the schema version to
    // 5, so both values must change together.
    Project again = run(other, {append(video_asset("a1"), "c3", 0)}).value();
    // Pinned before the insertion: the asset first met keeps colour 0, the second colour 1.
    EXPECT_EQ(again.asset_colors, (timeline::AssetColors{{"a1", 0}, {"a2", 1}}));
    EXPECT_EQ(again.schema_version, 5u);
}

// A clip c1 from 0 s to 10 s with a media overlay from 3 s to 6 s, a cut of w1 and a shortened pause p1.
Project split_fixture() {
    Project project = base_project();
    project.assets.push_back(video_asset("a2"));
    // Both ranges are shortened, so the halves of a later split divide a domain that ends at 10 s.
    project.main[0].source = project.main[0].original_source = span(0, 10);
    project.main[0].omissions.push_back({"cut-w2", span(2, 3), "t1", {"w2"}});
    project.main[0].pauses.push_back({"t1", "p1", span(3, 4)});
    // The overlay's media begins at 10 s of its own source, which differs from the anchor start of
    // 3 s. A test can therefore tell an advanced source start from a copied anchor time.
    project.overlays.push_back(media_overlay("m1", "c1", span(3, 6), "a2", at(10)));
    return project;
}

TEST(ClipCommands, SplitDividesClipEditsAndOverlays) {
    // The split at 3.5 s runs through the kept part of the pause and through the overlay, but
    // after the omission, which ends at 3 s.
    Project project = run(split_fixture(), {Command{Command::Split{"c1", at(7, 2), "c2"}}}).value();
    ASSERT_EQ(project.main.size(), 2u);
    const MainSegment& left = project.main[0];
    const MainSegment& right = project.main[1];
    EXPECT_EQ(left.source, (time::TimeRange{at(0), at(7, 2)}));
    // The recoverable domain is cut along with the played range. Both halves keep one occurrence,
    // and clips of one occurrence must not overlap in their original source, so neither half may
    // keep the whole domain.
    EXPECT_EQ(left.original_source, left.source);
    EXPECT_EQ(right.id, "c2");
    EXPECT_EQ(right.occurrence_id, left.occurrence_id);
    EXPECT_EQ(right.original_source, (time::TimeRange{at(7, 2), at(10)}));
    EXPECT_EQ(left.omissions.size(), 1u);
    EXPECT_TRUE(right.omissions.empty());
    // The pause [3,5) is shared: the left keeps [3,7/2) of its retained [3,4), the right is clamped to 7/2.
    EXPECT_EQ(left.pauses, (std::vector<timeline::PauseEdit>{{"t1", "p1", {at(3), at(7, 2)}}}));
    EXPECT_EQ(right.pauses, (std::vector<timeline::PauseEdit>{{"t1", "p1", {at(7, 2), at(4)}}}));

    ASSERT_EQ(project.overlays.size(), 2u);
    EXPECT_EQ(project.overlays[0].id, "m1");
    EXPECT_EQ(project.overlays[0].anchor, (time::TimeRange{at(3), at(7, 2)}));
    // The id is derived from the old overlay id, the new parent and the start written as a
    // fraction, so the same split gives the same id each time.
    EXPECT_EQ(project.overlays[1].id, derive_id("overlay", {"m1", "c2", "7/2"}));
    EXPECT_EQ(project.overlays[1].parent_id, "c2");
    EXPECT_EQ(project.overlays[1].anchor, (time::TimeRange{at(7, 2), at(6)}));
    // The second piece starts 1/2 s into the old anchor (7/2 - 3), so its media starts at 10 + 1/2
    // = 21/2.
    EXPECT_EQ(project.overlays[1].content.media().source_start, at(21, 2));
}

TEST(ClipCommands, SplitDropsASliverOfAnOverlay) {
    struct Case {
        const char* name;
        time::MediaTime at;
        std::string_view kept_parent;
    };
    // The overlay covers 3 s to 6 s. A split at 5.97 s leaves 0.03 s of it on the right, and one
    // at 3.01 s leaves 0.01 s on the left. Each remainder is dropped, and the longer piece
    // survives under the clip on its side.
    const Case cases[] = {{"right sliver", at(597, 100), "c1"}, {"left sliver", at(301, 100), "c2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = run(split_fixture(), {Command{Command::Split{"c1", c.at, "c2"}}}).value();
        ASSERT_EQ(project.overlays.size(), 1u);
        EXPECT_EQ(project.overlays[0].id, "m1");  // kept alone, it keeps its id
        EXPECT_EQ(project.overlays[0].parent_id, c.kept_parent);
    }
}

TEST(ClipCommands, SplitText) {
    Project project = split_fixture();
    project.overlays[0] = text_overlay("t-1", "c1", span(3, 6));
    project = run(project, {Command{Command::Split{"c1", at(4), "c2"}}}).value();
    ASSERT_EQ(project.overlays.size(), 2u);
    EXPECT_EQ(project.overlays[0].content.text().elapsed, at(0));
    // A text has no media start to advance, so its elapsed animation time moves instead: the piece
    // starts at 4 s, one second after the anchor start of 3 s.
    EXPECT_EQ(project.overlays[1].content.text().elapsed, at(1));
}

TEST(ClipCommands, SplitRefusals) {
    // The split point must lie strictly inside the clip, so both its start at 0 s and its end at
    // 60 s are refused. Otherwise one half would be empty.
    const CommandCase cases[] = {
        {"at the start", nullptr, Command{Command::Split{"c1", at(0), "c2"}}, nullptr, "invalid_split",
         "Move the playhead inside the clip to split it."},
        {"at the end", nullptr, Command{Command::Split{"c1", at(60), "c2"}}, nullptr, "invalid_split",
         "Move the playhead inside the clip to split it."},
        {"unknown clip", nullptr, Command{Command::Split{"zz", at(1), "c2"}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
        {"new id in use", nullptr, Command{Command::Split{"c1", at(1), "c1"}}, nullptr, "invalid_project",
         "Duplicate placement ID: c1"},
    };
    run_cases(cases);
}

TEST(ClipCommands, RemoveReorderTrim) {
    auto two_clips = [](Project& p) {
        p.main[0].source = p.main[0].original_source = span(0, 30);
        MainSegment second = clip("c2", "a1", span(30, 60));
        // Sharing an occurrence is allowed here because the two source domains only touch at 30 s
        // and do not overlap.
        second.occurrence_id = p.main[0].occurrence_id;
        p.main.push_back(second);
        p.overlays.push_back(text_overlay("t-1", "c1", span(1, 2)));
        p.overlays.push_back(text_overlay("t-2", "c2", span(31, 32)));
    };
    auto with_image = [](Project& p) {
        p.assets.push_back(image_asset("i1"));
        p.main.push_back(clip("c2", "i1", span(0, 5)));
        p.main.back().play_audio = false;
    };
    // Reorder counts positions with the moved clip taken out, so a lone clip accepts 0 but not 1.
    // Trimming a video changes only the played range and must stay within the original domain,
    // while trimming an image widens that domain too. An empty range on the unknown clip "zz"
    // reports the range error, which shows that the range is checked before the lookup.
    const CommandCase cases[] = {
        {"remove a clip and its overlays", two_clips, Command{Command::Remove{"c1"}},
         [](Project& p) {
             p.main.erase(p.main.begin());
             // Only t-1 hangs on c1, so it goes with the clip and t-2 stays on c2.
             p.overlays.erase(p.overlays.begin());
         }},
        {"remove an overlay", two_clips, Command{Command::Remove{"t-2"}}, [](Project& p) { p.overlays.pop_back(); }},
        {"remove unknown", nullptr, Command{Command::Remove{"zz"}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
        {"reorder to the front", two_clips, Command{Command::Reorder{"c2", 0}},
         [](Project& p) { std::swap(p.main[0], p.main[1]); }},
        {"reorder the only clip to 0", nullptr, Command{Command::Reorder{"c1", 0}}, [](Project&) {}},
        {"reorder the only clip to 1", nullptr, Command{Command::Reorder{"c1", 1}}, nullptr, "invalid_index",
         "Reorder index is outside the sequence after removal"},
        {"trim a video", nullptr, Command{Command::Trim{"c1", span(5, 50)}},
         [](Project& p) { p.main[0].source = span(5, 50); }},
        {"trim a video past its domain", nullptr, Command{Command::Trim{"c1", span(0, 61)}}, nullptr, "invalid_project",
         "Clip source must fit its recoverable original source domain"},
        {"trim an image widens its domain", with_image, Command{Command::Trim{"c2", span(0, 20)}},
         [](Project& p) { p.main[1].source = p.main[1].original_source = span(0, 20); }},
        {"trim an empty range before the lookup", nullptr, Command{Command::Trim{"zz", span(3, 3)}}, nullptr,
         "invalid_range", "A media range must be nonnegative and have positive length"},
        {"trim an unknown clip", nullptr, Command{Command::Trim{"zz", span(1, 3)}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
    };
    run_cases(cases);
}

TEST(ClipCommands, FlagsVolumeTransform) {
    auto with_overlay = [](Project& p) { p.overlays.push_back(media_overlay("m1", "c1", span(1, 2), "a1")); };
    timeline::Transform moved;
    moved.x = 0.25;
    moved.scale = 2;
    timeline::Transform huge;
    // Just above the largest accepted scale of 16.
    huge.scale = 16.5;
    timeline::Transform sphere;
    sphere.sphere = timeline::SphericalView{};
    // Not-a-number compares false with both bounds, so a check written only as "below 0 or above
    // 1" would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The volume case on "zz" expects the range error and not the unknown placement, which fixes
    // the order of the two checks.
    const CommandCase cases[] = {
        {"flags of a clip", nullptr, Command{Command::SetFlags{"c1", false, false}},
         [](Project& p) { p.main[0].show_video = p.main[0].play_audio = false; }},
        {"flags of an overlay", with_overlay, Command{Command::SetFlags{"m1", false, true}},
         [](Project& p) { p.overlays[0].show_video = false, p.overlays[0].play_audio = true; }},
        {"flags unknown", nullptr, Command{Command::SetFlags{"zz", true, true}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
        {"volume of an overlay", with_overlay, Command{Command::SetVolume{"m1", 0.5}},
         [](Project& p) { p.overlays[0].volume = 0.5; }},
        {"volume too loud, before the lookup", nullptr, Command{Command::SetVolume{"zz", 1.5}}, nullptr,
         "invalid_project", "Volume must be finite and within [0,1]"},
        {"volume not a number", nullptr, Command{Command::SetVolume{"c1", nan}}, nullptr, "invalid_project",
         "Volume must be finite and within [0,1]"},
        {"transform of a clip", nullptr, Command{Command::SetTransform{"c1", moved}},
         [&](Project& p) { p.main[0].transform = moved; }},
        {"transform too large", nullptr, Command{Command::SetTransform{"c1", huge}}, nullptr, "invalid_project",
         "Picture position must be finite and scale must be in (0,16]"},
        {"sphere on a flat asset", nullptr, Command{Command::SetTransform{"c1", sphere}}, nullptr, "invalid_project",
         "A spherical view requires an equirectangular video asset"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
