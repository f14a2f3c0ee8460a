#include "editcore/core/compile/compile.hpp"

#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "editcore/core/compile/detail/unit_ids.hpp"
#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/compile/test_plan.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::compile {
namespace {

using namespace timeline;
using namespace timeline::testing;
using tessary::compile::testing::compiled;
using tessary::compile::testing::FlatPlan;

// A version-6 project of one 60 s video whose transcript has a one-second word w<i> from i s to i+1 s,
// with one clip playing `clip_source`.
Project speech_project(time::TimeRange clip_source = span(0, 10)) {
    Project project = empty_project();
    project.schema_version = 6;
    project.revision = 7;
    project.assets = {video_asset("a", 60)};
    std::vector<Atom> atoms;
    for (int i = 0; i < 30; ++i)
        atoms.push_back(word("w" + std::to_string(i), span(i, i + 1), "word" + std::to_string(i)));
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.main = {clip("c1", "a", clip_source)};
    return project;
}

Omission omission(std::string id, int first_word, int end_word) {
    Omission result{std::move(id), span(first_word, end_word), "t1", {}};
    for (int i = first_word; i < end_word; ++i) result.atom_ids.push_back("w" + std::to_string(i));
    return result;
}

TEST(Compile, EmptyMainKeepsAssetsRevisionAndOutput) {
    Project project = speech_project();
    project.main.clear();
    project.output = Output::of(OutputPreset::square);
    FlatPlan plan = compiled(project);
    EXPECT_EQ(plan.duration, time::MediaTime{});
    EXPECT_EQ(plan.revision, 7u);
    EXPECT_EQ(plan.output, project.output);
    EXPECT_EQ(plan.assets, project.assets);
    EXPECT_TRUE(plan.clips.empty() && plan.spans.empty() && plan.words.empty() && plan.elements.empty() &&
                plan.sentences.empty() && plan.overlays.empty() && plan.texts.empty() && plan.captions.empty());
}

TEST(Compile, ClipTimelineSkipsRemovedMaterial) {
    Project project = speech_project();
    project.main[0].omissions = {omission("o1", 4, 6)};
    MainSegment gone = clip("c2", "a", span(20, 22));
    gone.omissions = {omission("o2", 20, 22)};
    project.main.push_back(gone);
    project.main.push_back(clip("c3", "a", span(25, 27)));
    FlatPlan plan = compiled(project);

    ASSERT_EQ(plan.clips.size(), 3u);
    EXPECT_EQ(plan.clips[0].timeline, span(0, 8));
    EXPECT_EQ(plan.clips[0].source, span(0, 10));
    EXPECT_EQ(plan.clips[1].timeline, span(8, 8)) << "a wholly omitted clip takes no time";
    EXPECT_EQ(plan.clips[2].timeline, span(8, 10));
    EXPECT_EQ(plan.duration, at(10));

    ASSERT_EQ(plan.spans.size(), 3u);
    EXPECT_EQ(plan.spans[0].source, span(0, 4));
    EXPECT_EQ(plan.spans[0].timeline, span(0, 4));
    EXPECT_EQ(plan.spans[1].source, span(6, 10));
    EXPECT_EQ(plan.spans[1].timeline, span(4, 8));
    EXPECT_EQ(plan.spans[2].segment_id, "c3");
    EXPECT_EQ(plan.spans[0].id, edit::derive_id("span", {"c1", "0/1", "4/1"}));
    EXPECT_EQ(plan.spans[1].id, edit::derive_id("span", {"c1", "6/1", "10/1"}));
}

TEST(Compile, ClipColorsFollowTheProjectsColours) {
    Project project = speech_project();
    project.assets.push_back(video_asset("b", 60));
    project.assets.push_back(video_asset("c", 60));
    project.main = {clip("c1", "a", span(0, 2)), clip("c2", "b", span(0, 2)), clip("c3", "c", span(0, 2))};
    project.asset_colors = {{"b", 0}};
    FlatPlan plan = compiled(project);
    ASSERT_EQ(plan.clips.size(), 3u);
    EXPECT_EQ(plan.clips[0].color_index, 1);
    EXPECT_EQ(plan.clips[1].color_index, 0);
    EXPECT_EQ(plan.clips[2].color_index, 2);
}

TEST(Compile, EquirectangularSpansGetADefaultView) {
    Project project = speech_project();
    project.assets[0].projection = Projection::equirectangular;
    project.transcripts.clear();
    MainSegment viewed = clip("c2", "a", span(20, 22));
    viewed.transform.sphere = SphericalView{.yaw = 10, .pitch = 0, .roll = 0, .vertical_fov = 60};
    project.main.push_back(viewed);
    FlatPlan plan = compiled(project);
    ASSERT_EQ(plan.spans.size(), 2u);
    ASSERT_TRUE(plan.spans[0].transform.sphere.has_value());
    EXPECT_EQ(*plan.spans[0].transform.sphere, (SphericalView{.yaw = 0, .pitch = 0, .roll = 0, .vertical_fov = 75}));
    EXPECT_EQ(plan.spans[1].transform.sphere, viewed.transform.sphere) << "a chosen view is kept";
    EXPECT_FALSE(project.main[0].transform.sphere.has_value());
}

TEST(Compile, OverlaysAreCutToTheirParentsSpans) {
    Project project = speech_project();
    project.assets.push_back(image_asset("img"));
    project.assets.push_back(video_asset("b", 60));
    project.main[0].omissions = {omission("o1", 4, 6)};
    project.main.insert(project.main.begin(), clip("c0", "b", span(0, 3)));
    Overlay caption = text_overlay("x1", "c1", span(2, 8));
    caption.content.text().elapsed = at(1, 2);
    caption.content.text().font_size = 1500;
    caption.content.text().typewriter_cps = 15;
    Overlay still = media_overlay("m1", "c1", span(7, 9), "img", at(4));
    Overlay movie = media_overlay("m2", "c1", span(3, 7), "b", at(20));
    Overlay early = text_overlay("x0", "c0", span(1, 2), "First");
    project.overlays = {caption, still, movie, early};
    project.output = Output::of(OutputPreset::square);
    FlatPlan plan = compiled(project);

    // c1 plays source 0-4 at 3-7 and source 6-10 at 7-11.
    ASSERT_EQ(plan.texts.size(), 3u);
    EXPECT_EQ(plan.texts[0].overlay_id, "x0");
    const RenderText& before = plan.texts[1];
    const RenderText& after = plan.texts[2];
    EXPECT_EQ(before.source, span(2, 4));
    EXPECT_EQ(before.timeline, span(5, 7));
    EXPECT_EQ(before.elapsed_at_start, at(1, 2));
    EXPECT_EQ(after.source, span(6, 8));
    EXPECT_EQ(after.timeline, span(7, 9));
    EXPECT_EQ(after.elapsed_at_start, at(9, 2)) << "the omitted stretch counts in the text's own time";
    EXPECT_NE(before.id, after.id);
    EXPECT_EQ(before.id, edit::derive_id("overlay-span", {"x1", "2/1", "4/1"}));
    EXPECT_EQ(before.font_size, 1080) << "at most the longer side of the output";
    EXPECT_EQ(before.typewriter_cps, 15);
    EXPECT_EQ(before.graphemes, (std::vector<std::string>{"H", "e", "l", "l", "o"}));

    // Sorted by timeline start although m1 comes first in the project; m2 skips the omitted stretch.
    ASSERT_EQ(plan.overlays.size(), 3u);
    EXPECT_EQ(plan.overlays[0].overlay_id, "m2");
    EXPECT_EQ(plan.overlays[0].source, span(20, 21));
    EXPECT_EQ(plan.overlays[0].timeline, span(6, 7));
    EXPECT_EQ(plan.overlays[1].overlay_id, "m2");
    EXPECT_EQ(plan.overlays[1].source, span(23, 24));
    EXPECT_EQ(plan.overlays[1].timeline, span(7, 8));
    EXPECT_EQ(plan.overlays[2].overlay_id, "m1");
    EXPECT_EQ(plan.overlays[2].source, span(0, 2)) << "a still always starts at zero";
    EXPECT_EQ(plan.overlays[2].timeline, span(8, 10));
}

TEST(Compile, OverlayOnRemovedMaterialGivesNoPiece) {
    Project project = speech_project();
    project.main[0].omissions = {omission("o1", 4, 6)};
    project.overlays = {text_overlay("x1", "c1", span(4, 6))};
    EXPECT_TRUE(compiled(project).texts.empty());
}

TEST(Compile, TimelinePositionCountsKeptTimeBeforeThePoint) {
    const std::vector<time::TimeRange> kept = {span(0, 4), span(6, 10)};
    struct Case {
        const char* name;
        time::MediaTime point;
        time::MediaTime want;
    };
    const Case cases[] = {{"before all", at(0), at(3)},
                          {"inside the first", at(2), at(5)},
                          {"in the removed stretch", at(5), at(7)},
                          {"at the second's start", at(6), at(7)},
                          {"inside the second", at(13, 2), at(15, 2)},
                          {"after all", at(12), at(11)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timeline_position(at(3), kept, c.point), c.want);
    }
}

TEST(Compile, FailsWithoutAPlan) {
    Project invalid = speech_project();
    invalid.main[0].asset_id = "missing";
    Result<RenderPlan> plan = compile(invalid);
    ASSERT_FALSE(plan.has_value());
    EXPECT_NE(plan.error().code, "");

    // 1 + 1/2^52 s of one clip, then a word at 1/3^33 s into the next: the word's timeline start needs a
    // timescale beyond the safe range.
    Project overflow = speech_project();
    overflow.transcripts.clear();
    overflow.assets.push_back(video_asset("b", 60));
    const std::int64_t fine = 4503599627370496;  // 2^52
    const std::int64_t odd = 5559060566555523;   // 3^33
    overflow.main = {clip("c1", "a", {at(0), at(fine + 1, fine)}), clip("c2", "b", span(0, 10))};
    overflow.transcripts = {transcript("tb", "b", 1, {word("x", {at(1, odd), at(1)})})};
    plan = compile(overflow);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(),
              CoreError::create("time_overflow", "Exact time is outside the supported safe-integer range"));
}

// A cache shares a clip's units between plans and places them anew when the clip moves: near the limits of
// exact time, each plan (or error) it gives equals the whole compile's, whichever clip a step moves.
TEST(PlanCache, PlacesSharedClipsAsWholeCompilesDo) {
    const std::int64_t fine = 4503599627370496;  // 2^52
    const std::int64_t odd = 5559060566555523;   // 3^33
    const std::int64_t binary = 1073741824;      // 2^30
    const std::int64_t ternary = 1162261467;     // 3^19: with 2^30, beyond the safe range together
    auto two_clips = [](time::TimeRange first, std::vector<Atom> second_words) {
        Project project = speech_project();
        project.transcripts.clear();
        project.assets.push_back(video_asset("b", 60));
        project.main = {clip("c1", "a", first), clip("c2", "b", span(0, 10))};
        project.transcripts = {transcript("tb", "b", 1, std::move(second_words))};
        return project;
    };
    const std::vector<Atom> thin = {word("x", {at(1, odd), at(1)})};
    const std::vector<Atom> mixed = {word("x", {at(1, binary), at(1)}),
                                     word("y", {at(2 * ternary + 1, ternary), at(3)})};
    struct Case {
        std::string name;
        std::vector<Project> steps;  // given to one cache in turn
    };
    const std::vector<Case> cases = {
        {"a moved word's place needs a timescale beyond the range, then fits again",
         {two_clips(span(0, 1), thin), two_clips({at(0), at(fine + 1, fine)}, thin), two_clips(span(0, 2), thin)}},
        {"it does not fit from the first plan on",
         {two_clips({at(0), at(fine + 1, fine)}, thin), two_clips(span(0, 1), thin)}},
        {"timescales too many to bound together, each time fitting where it moves",
         {two_clips(span(0, 1), mixed), two_clips(span(0, 3), mixed), two_clips({at(0), at(1, 7)}, mixed),
          two_clips(span(0, 1), mixed)}},
        {"and a place where one of them does not fit",
         {two_clips(span(0, 1), mixed), two_clips({at(0), at(1, binary * 4)}, mixed), two_clips(span(0, 1), mixed)}},
    };
    // A cache that keeps its plans, and one started from each project without a plan, as a session holding
    // none starts every call: a look-up compiles its clips, the compile after it takes them over.
    for (const bool started : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (started ? ", started from each step before" : ""));
            PlanCache cache;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const Result<RenderPlan> whole = compile(c.steps[i]);
                if (started) {
                    const Project& before = c.steps[i == 0 ? 0 : i - 1];
                    if (validate::validate_project(before)) cache.start_from(std::make_shared<const Project>(before));
                    const auto words = cache.words(c.steps[i], [](const ProjectedWord&) { return true; });
                    ASSERT_EQ(words.has_value(), whole.has_value());
                    if (whole)
                        EXPECT_EQ(*words, FlatPlan(*whole).words);
                    else
                        EXPECT_EQ(words.error(), whole.error());
                }
                const auto cached = cache.compile(c.steps[i]);
                ASSERT_EQ(cached.has_value(), whole.has_value()) << (whole ? cached.error().code : whole.error().code);
                if (whole) {
                    EXPECT_EQ(**cached, *whole);
                    EXPECT_EQ(FlatPlan(**cached).words, FlatPlan(*whole).words);
                } else {
                    EXPECT_EQ(cached.error(), whole.error());
                }
            }
        }
    }
}

// A look-up that may want a word of any clip, as a cut of chosen units makes, finds the words a whole compile holds
// from a packed cache. The first one of a request makes records only of the clip holding a wanted word (the others
// keep printing from their frozen form); one after it in the same request finds the same.
TEST(PlanCache, LooksUpEveryPackedClipWithoutMakingTheirRecords) {
    Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 30)};
    std::vector<Atom> atoms;
    for (int i = 0; i < 30; ++i) atoms.push_back(word("w" + std::to_string(i), span(i, i + 1)));
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.main = {clip("c1", "a", span(0, 10)), clip("c2", "a", span(10, 20)), clip("c3", "a", span(20, 30))};
    const Result<RenderPlan> whole = compile(project);
    ASSERT_TRUE(whole) << whole.error().message;
    const std::vector<ProjectedWord> all = FlatPlan(*whole).words;
    ASSERT_EQ(all.size(), 30u);
    const std::string wanted = all[14].id;  // in the second clip
    const auto is_wanted = [&](const ProjectedWord& word) { return word.id == wanted; };

    PlanCache cache;
    ASSERT_TRUE(cache.compile(project));
    for (const int looks : {1, 2}) {
        SCOPED_TRACE(std::to_string(looks) + " look-ups in the request");
        cache.pack();
        for (int look = 0; look < looks; ++look) {
            const auto found = cache.words(project, is_wanted);
            ASSERT_TRUE(found) << found.error().message;
            EXPECT_EQ(*found, std::vector<ProjectedWord>{all[14]});
        }
        const auto plan = cache.compile(project);
        ASSERT_TRUE(plan);
        if (looks == 1) {
            for (const PlanPiece& piece : (*plan)->pieces)
                EXPECT_NE(piece.units->still_frozen(), nullptr) << "no records made of a clip looked through";
        }
        EXPECT_EQ(FlatPlan(**plan).words, all);  // reading them makes their records
    }
}

// An index of a clip's unit ids never answers "absent" for an id the clip holds, asked alone or among others, at
// every number of units about a block's (16) and its powers of two; and it tells most ids the clip lacks apart.
TEST(UnitIds, NeverMissesAHeldIdAndTellsMostOthersApart) {
    constexpr std::size_t kSizes[] = {0, 1, 15, 16, 17, 31, 33, 255, 257, 4096, 5000};
    for (const std::size_t size : kSizes) {
        SCOPED_TRACE("units " + std::to_string(size));
        std::vector<ProjectedWord> words(size);
        for (std::size_t i = 0; i < size; ++i) words[i].id = "w" + std::to_string(i * 7919 % 100'003);
        const detail::UnitIds index(words);
        std::size_t missed = 0;
        for (const ProjectedWord& word : words) {
            const std::unordered_set<std::string_view> alone{word.id};
            const std::unordered_set<std::string_view> among{word.id, "absent-1", "absent-2"};
            missed += !index.may_hold_any(detail::ChosenIds(alone)) || !index.may_hold_any(detail::ChosenIds(among));
        }
        EXPECT_EQ(missed, 0u);
        std::vector<std::string> absent;
        for (std::size_t i = 0; i < 20'000; ++i) absent.push_back("x" + std::to_string(i));
        std::size_t passed = 0;
        for (const std::string& id : absent)
            passed += index.may_hold_any(detail::ChosenIds(std::unordered_set<std::string_view>{id}));
        EXPECT_LE(passed, absent.size() / 200) << "ids the clip lacks taken for held ones";
        EXPECT_FALSE(index.may_hold_any(detail::ChosenIds(std::unordered_set<std::string_view>{}))) << "no id asked";
    }
}

// A look-up of chosen units by id finds what a whole compile holds with those ids, in plan order, whether the
// clips holding them were kept, compiled by the look-up or by a compile after the first, packed or in a plan the
// cache still holds, shared by two clips or beside a clip of no units; a clip whose index holds none of them is not
// read, and an id no unit has is found nowhere. A second look-up of the request reads the clips the first compiled.
TEST(PlanCache, FindsChosenUnitsThroughEachClipsIndexOfIds) {
    // 40 one-second words with a pause after every fifth, over four clips of ten seconds and more.
    Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 60)};
    std::vector<Atom> atoms;
    std::int64_t t = 0;
    for (int i = 0; i < 40; ++i) {
        atoms.push_back(word("w" + std::to_string(i), span(t, t + 1)));
        t += 1;
        if (i % 5 == 4) {
            atoms.push_back(pause("p" + std::to_string(i), span(t, t + 1)));
            t += 1;
        }
    }
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.main = {clip("c1", "a", span(0, 12)), clip("c2", "a", span(12, 24)), clip("c3", "a", span(24, 36)),
                    clip("c4", "a", span(36, 48))};
    Project cut = project;
    cut.main[1].omissions = {Omission{"o1", span(13, 15), "t1", {"w11", "w12"}}};
    // c2 grown over the first half of c3 (their units shared), and a clip past the last word, of no units.
    Project grown = project;
    grown.main[1].source = grown.main[1].original_source = span(12, 30);
    grown.main.push_back(clip("c5", "a", span(48, 60)));

    // The ids of the whole compile's units of `project` at these positions, and what the look-up must find.
    const auto units_of = [](const Project& of) {
        const Result<RenderPlan> whole = compile(of);
        EXPECT_TRUE(whole) << whole.error().message;
        return whole ? FlatPlan(*whole).words : std::vector<ProjectedWord>{};
    };
    const std::vector<ProjectedWord> all = units_of(project);
    const std::vector<ProjectedWord> all_cut = units_of(cut);
    const std::vector<ProjectedWord> all_grown = units_of(grown);
    ASSERT_EQ(all.size(), 48u);
    ASSERT_EQ(all_grown.size(), 48u + 6u);  // w20-w24 and p24 twice
    struct Case {
        std::string name;
        std::vector<std::string> ids;
        const Project* looked = nullptr;  // the project looked up in, `project` when null
        bool packed = false;
        bool handed_over = true;        // the cache let go of its plan, as a session's does
        const Project* then = nullptr;  // compiled after `project`, before the look-up
    };
    const auto ids_at = [&](std::initializer_list<std::size_t> positions) {
        std::vector<std::string> ids;
        for (const std::size_t position : positions) ids.push_back(all[position].id);
        return ids;
    };
    // The ids of the units of `grown` showing these atoms: an atom two clips show is a unit of each (an occurrence
    // never overlaps itself, so each has its own id).
    const auto grown_ids = [&](std::initializer_list<std::string_view> atom_ids) {
        std::vector<std::string> ids;
        for (const ProjectedWord& unit : all_grown)
            if (std::ranges::find(atom_ids, unit.atom_ids.front()) != atom_ids.end()) ids.push_back(unit.id);
        return ids;
    };
    const std::vector<std::string> shared = grown_ids({"w22"});
    ASSERT_EQ(shared.size(), 2u);
    std::vector<std::string> every_id;
    for (const ProjectedWord& unit : all) every_id.push_back(unit.id);
    // The grown clip's last unit, alone: its index is over two blocks (18 units).
    const auto last_of_c2 = std::ranges::find(all_grown | std::views::reverse, "c2", &ProjectedWord::segment_id);
    std::vector<std::string> every_grown_id;
    for (const ProjectedWord& unit : all_grown) every_grown_id.push_back(unit.id);
    const Case cases[] = {
        {"words of one clip", ids_at({20, 21, 22})},
        {"a word and a pause in two clips, asked in reverse", ids_at({40, 5})},
        {"every unit", every_id},
        {"an id no unit has, beside one", {all[3].id, "word-none"}},
        {"in a clip the look-up compiles and a kept one", {all_cut[9].id, all_cut[30].id}, &cut},
        {"packed clips", ids_at({2, 33}), nullptr, true},
        {"the plan still kept", ids_at({2, 33}), nullptr, false, false},
        {"units a recompiled clip took in, shared with the next", grown_ids({"w17", "w22", "p24"}), &grown, false, true,
         &grown},
        {"the last of them alone", {last_of_c2->id}, &grown, false, true, &grown},
        {"the same, packed", grown_ids({"w22", "w35"}), &grown, true, true, &grown},
        {"units shared by clips the look-up compiles, beside one of none", grown_ids({"w22", "w39"}), &grown},
        {"every unit, beside a clip of none", every_grown_id, &grown, false, true, &grown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project& looked = c.looked != nullptr ? *c.looked : project;
        const std::vector<ProjectedWord>& units = &looked == &cut ? all_cut : &looked == &grown ? all_grown : all;
        const PlanCache::IdSet ids(c.ids.begin(), c.ids.end());
        std::vector<ProjectedWord> want;
        for (const ProjectedWord& unit : units)
            if (ids.contains(unit.id)) want.push_back(unit);
        ASSERT_FALSE(want.empty()) << "a case asks for units the project has";

        PlanCache cache;
        cache.set_keeps_pieces_apart(c.handed_over);
        auto plan = cache.compile(std::make_shared<const Project>(project));
        ASSERT_TRUE(plan) << plan.error().message;
        if (c.then != nullptr) {
            (void)cache.hand_over(std::move(*plan));
            plan = cache.compile(std::make_shared<const Project>(*c.then));
            ASSERT_TRUE(plan) << plan.error().message;
        }
        (void)cache.hand_over(std::move(*plan));
        if (c.packed) cache.pack();
        for (int look = 1; look <= 2; ++look) {
            SCOPED_TRACE("look-up " + std::to_string(look));
            const auto found = cache.words_with_ids(looked, ids);
            ASSERT_TRUE(found) << found.error().message;
            EXPECT_EQ(*found, want);
        }
        // The compile after the look-up takes over what it compiled and gives the whole compile's plan.
        const auto next = cache.compile(looked);
        ASSERT_TRUE(next);
        EXPECT_EQ(FlatPlan(**next).words, units);
    }
}

// A clip that changes is compiled again from its form in the plan before, taking over the units whose inputs did not
// change: each plan equals the whole compile's, unit for unit, whatever part of a unit's inputs a step changes (the
// part of an atom it plays, where its span lies, its text, its pause's room, its clip's occurrence, its clip's place
// among the clips), and whether the compile or a look-up before it compiles the clip again.
TEST(PlanCache, AChangedClipTakesOverOnlyUnchangedUnits) {
    // Words of one second, a pause of two after the fourth, and one after the eighth that the clip plays half of.
    Project base = empty_project();
    base.schema_version = 6;
    base.assets = {video_asset("a", 60)};
    base.transcripts = {
        transcript("t1", "a", 1,
                   {word("w0", span(0, 1), "Hello"), word("w1", span(1, 2), "there."), word("w2", span(2, 3), "How"),
                    word("w3", span(3, 4), "are"), pause("p1", span(4, 6)), word("w4", span(6, 7), "you"),
                    word("w5", span(7, 8), "today?"), word("w6", span(8, 9), "Fine,"),
                    word("w7", span(9, 10), "thanks."), pause("p2", span(10, 11)), word("w8", span(11, 12), "Bye."),
                    word("w9", span(12, 13), "Now"), word("w10", span(13, 14), "go.")})};
    base.main = {clip("c1", "a", {at(0), at(21, 2)}), clip("c2", "a", span(11, 14))};
    const auto with = [&](auto change) {
        Project project = base;
        change(project);
        return project;
    };
    const auto cut = [](std::string id, time::TimeRange source, std::vector<std::string> atoms) {
        return Omission{std::move(id), source, "t1", timeline::IdList(atoms)};
    };
    const Project cut_w2_w3 = with([&](Project& p) { p.main[0].omissions = {cut("o1", span(2, 4), {"w2", "w3"})}; });
    const Project cut_w4 = with([&](Project& p) { p.main[0].omissions = {cut("o2", span(6, 7), {"w4"})}; });
    struct Case {
        std::string name;
        std::vector<Project> steps;  // after `base`, given to one cache in turn
    };
    const std::vector<Case> cases = {
        {"a cut moves the words after it; its restore joins the spans again", {cut_w2_w3, base}},
        {"a cut into a word plays the rest of it as another unit, a further cut less of it",
         {with([&](Project& p) {
              p.main[0].omissions = {cut("o1", {at(5, 2), at(4)}, {"w2", "w3"})};
          }),
          with([&](Project& p) {
              p.main[0].omissions = {cut("o1", {at(11, 4), at(4)}, {"w2", "w3"})};
          }),
          base}},
        {"a word played whole as part of a correction cut through",
         {with([&](Project& p) { p.main[0].omissions = {cut("o1", span(3, 4), {"w3"})}; }), with([&](Project& p) {
              p.main[0].omissions = {cut("o1", span(3, 4), {"w3"})};
              p.corrections = {Correction{"k1", "t1", {"w2", "w3"}, "How're"}};
          })}},
        {"a cut before a span moves it from the same source instant",
         {cut_w4, with([&](Project& p) {
              p.main[0].omissions = {cut("o2", span(6, 7), {"w4"}), cut("o3", span(2, 3), {"w2"})};
          })}},
        {"a correction's text changed over the same words",
         {with([](Project& p) {
              p.corrections = {Correction{"k1", "t1", {"w2", "w3"}, "How're"}};
          }),
          with([](Project& p) {
              p.corrections = {Correction{"k1", "t1", {"w2", "w3"}, "Howre"}};
          })}},
        {"a pause shortened, taken out, its point moved",
         {with([](Project& p) {
              p.main[0].pauses = {{"t1", "p1", {at(9, 2), at(11, 2)}}};
          }),
          with([](Project& p) {
              p.main[0].pauses = {{"t1", "p1", {at(5), at(5)}}};
          }),
          with([](Project& p) {
              p.main[0].pauses = {{"t1", "p1", {at(11, 2), at(11, 2)}}};
          })}},
        {"a deleted passage the clip's new start cuts into",
         {cut_w2_w3, with([&](Project& p) {
              p.main[0].omissions = {cut("o1", span(2, 4), {"w2", "w3"})};
              p.main[0].source.start = at(3);
          })}},
        {"the clips swapped, then the one now second cut",
         {with([](Project& p) { std::swap(p.main[0], p.main[1]); }), with([&](Project& p) {
              p.main[0].omissions = {cut("o1", span(2, 4), {"w2", "w3"})};
              std::swap(p.main[0], p.main[1]);
          })}},
        {"the clip's occurrence renamed", {with([](Project& p) { p.main[0].occurrence_id = "c1-again"; })}},
        {"the clip's domain widened over its last pause",
         {with([](Project& p) { p.main[0].original_source = span(0, 12); })}},
    };
    for (const bool looked_up : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (looked_up ? ", looked up first" : ""));
            PlanCache cache;
            ASSERT_TRUE(cache.compile(base));
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i + 1));
                const Result<RenderPlan> whole = compile(c.steps[i]);
                ASSERT_TRUE(whole) << whole.error().message;
                const FlatPlan want(*whole);
                if (looked_up) {
                    const auto words = cache.words(c.steps[i], [](const ProjectedWord&) { return true; });
                    ASSERT_TRUE(words) << words.error().message;
                    EXPECT_EQ(*words, want.words);
                }
                const auto plan = cache.compile(c.steps[i]);
                ASSERT_TRUE(plan) << plan.error().message;
                const FlatPlan got{RenderPlan(**plan)};
                EXPECT_EQ(got.spans, want.spans);
                EXPECT_EQ(got.words, want.words);
                EXPECT_EQ(got.elements, want.elements);
                EXPECT_EQ(**plan, *whole);
            }
        }
    }
}

// The clips' colours a cache takes over from the plan before follow the assets of the clips, in their order, and the
// colours the project stores: each plan's equal the whole compile's.
TEST(PlanCache, ClipColoursFollowTheClipsAssets) {
    Project base = empty_project();
    base.schema_version = 6;
    base.assets = {video_asset("a", 60), video_asset("b", 60)};
    base.main = {clip("c1", "a", span(0, 5)), clip("c2", "b", span(0, 5)), clip("c3", "a", span(5, 10))};
    const auto with = [&](auto change) {
        Project project = base;
        change(project);
        return project;
    };
    const std::vector<std::pair<std::string, Project>> steps = {
        {"a clip trimmed", with([](Project& p) { p.main[2].source = span(5, 9); })},
        {"a colour stored", with([](Project& p) {
             p.asset_colors = AssetColors{{"b", 5}};
         })},
        {"the clips of the two assets swapped", with([](Project& p) { std::swap(p.main[0], p.main[1]); })},
        {"a clip of the other asset", with([](Project& p) { p.main[1].asset_id = "a"; })},
        {"as at first", base},
    };
    PlanCache cache;
    ASSERT_TRUE(cache.compile(base));
    for (const auto& [name, project] : steps) {
        SCOPED_TRACE(name);
        const Result<RenderPlan> whole = compile(project);
        ASSERT_TRUE(whole) << whole.error().message;
        const auto plan = cache.compile(project);
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ((*plan)->clips, whole->clips);
    }
}

TEST(Compile, IsDeterministic) {
    Project project = speech_project();
    project.main[0].omissions = {omission("o1", 4, 6)};
    project.overlays = {text_overlay("x1", "c1", span(2, 8))};
    EXPECT_EQ(compiled(project), compiled(project));
}

}  // namespace
}  // namespace tessary::compile
