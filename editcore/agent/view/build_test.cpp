/*
 * Checks views of a small garden project, first against literal expectations and then against one
 * another: a view built from scratch is the reference that a view derived from an earlier one must
 * equal. A project state is compiled to a plan, the plan is built into a view, and the derived
 * build gets the new state together with the older project and view. The later tests also hand on
 * the ViewSources filled by the previous build, so project, view and sources must describe the
 * same state whenever they are passed together.
 */
#include "editcore/agent/view/project_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "editcore/agent/view/test_view_projects.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/plan_cache.hpp"

namespace tessary::agent::view {
namespace {

using namespace testing;

TEST(ViewWordKey, ComparesWordsLikeAReader) {
    struct Case {
        const char* word;
        const char* key;
    };
    // Inner punctuation stays while the edges go, so "(U.S.)" loses its last dot but keeps the
    // first. The last case needs full rather than one-to-one lower-casing, because U+0130 becomes
    // two code points, i and a combining dot.
    const Case cases[] = {{"Don\u2019t,", "don't"},           {"(U.S.)", "u.s"}, {"\u2014", ""}, {"Well\u2026", "well"},
                          {"\u00c9T\u00c9", "\u00e9t\u00e9"}, {"", ""},          {"42%", "42"},  {"\u0130", "i\u0307"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(word_key(c.word), c.key);
    }
}

TEST(ViewBuild, GardenClipsSentencesAndUnits) {
    const auto view = view_of(garden_project(), garden_edits());
    ASSERT_EQ(view.clips.size(), 2u);
    const auto& garden = view.clips[0];
    EXPECT_EQ(garden.name, "Garden");
    ASSERT_EQ(garden.sentences.size(), 3u);
    const auto& first = garden.sentences[0].units;
    // The size is asserted, which ends the test on a mismatch, because the lines below index up to
    // unit 9.
    ASSERT_EQ(first.size(), 11u);
    EXPECT_TRUE(std::holds_alternative<CutUnit>(first[3]));
    EXPECT_TRUE(std::holds_alternative<PauseUnit>(first[5]));
    EXPECT_TRUE(std::holds_alternative<BreakUnit>(first[6])) << "the break stands before the word it starts";
    // std::get throws when the unit is of another kind, so this line also checks that unit 9 is a
    // word.
    const auto& hidden = std::get<WordUnit>(first[9]);
    EXPECT_TRUE(is_hidden(hidden));
    EXPECT_EQ(hidden.spoken, "these");
    EXPECT_EQ(garden.sentences[1].alias, "s2") << "a sentence cut whole keeps its alias";
    const auto& roses = view.clips[1];
    EXPECT_TRUE(roses.image);
    EXPECT_TRUE(roses.sentences.empty());
    EXPECT_EQ(roses.name, "Roses");
}

TEST(ViewBuild, ClipNamesAndAliases) {
    auto project = garden_project();
    project.main.push_back(clip("c2", "a1", span(0, 5)));
    project.main.push_back(clip("c3", "a3", span(0, 5)));
    project.asset_titles.insert_or_assign("a3", "Buzzing");
    // The dot at the front starts no extension. Were it taken for one, the name would come out
    // empty.
    project.assets[0].name = ".hidden";
    const auto view = view_of(project);
    ASSERT_EQ(view.clips.size(), 3u);
    EXPECT_EQ(view.clips[0].name, ".hidden");
    EXPECT_EQ(view.clips[1].name, ".hidden");
    EXPECT_EQ(view.clips[1].alias, "c2");
    EXPECT_EQ(view.clips[2].name, "Buzzing") << "the title the user gave wins";
}

TEST(ViewBuild, HeaderFields) {
    auto project = garden_project();
    const auto view = view_of(project);
    EXPECT_EQ(view.texts.size(), 1u);
    EXPECT_EQ(view.revision, 7u);
    EXPECT_EQ(view.preset, timeline::OutputPreset::portrait);
    // The view made above holds copies, so the new output preset shows only in a view made again.
    project.output = timeline::Output::of(timeline::OutputPreset::landscape);
    EXPECT_EQ(view_of(project).preset, timeline::OutputPreset::landscape);
}

TEST(ViewBuild, TextAcrossClipsIsOneEntry) {
    auto edits = garden_edits();
    timeline::OverlayContent content;
    timeline::OverlayContent::Text words;
    words.text = "Across";
    words.typewriter_cps = 10;
    content.value = words;
    // The text runs from 7 to 10 s over the border of the two clips and so ends up as two
    // overlays. The view must show them as one entry of 10 - 7 = 3 s.
    edits.push_back(Command{Command::AddText{"x9", span(7, 10), content, timeline::Transform{}}});
    const auto view = view_of(garden_project(), edits);
    ASSERT_EQ(view.texts.size(), 2u);
    // Texts are ordered by start, so the added one comes second, after the text the project
    // already had.
    const auto& across = view.texts[1];
    EXPECT_EQ(across.text, "Across");
    EXPECT_EQ(across.overlay_ids.size(), 2u) << "the part in the second clip continues the first";
    EXPECT_DOUBLE_EQ(across.start, 7);
    EXPECT_DOUBLE_EQ(across.seconds, 3);
}

// A project state and the view made of it from scratch.
struct Built {
    timeline::Project project;
    compile::RenderPlan plan;
    ProjectView view;
};

// ASSERT macros need a function returning void, so a failed compile is recorded with EXPECT and an
// empty Built is returned. The caller goes on with that empty state.
Built built_of(timeline::Project project) {
    auto plan = compile::compile(project);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
    if (!plan) return {};
    // The view must be built before the return moves the project and plan away. It refers to
    // neither afterwards.
    auto view = build(project, *plan);
    return Built{std::move(project), std::move(*plan), std::move(view)};
}

// Every clip of a built view says whether its sentences are all of its own occurrence, however the view was made.
void expect_occurrences_told(const ProjectView& view) {
    // one_occurrence is no part of what a clip shows, so two views can compare equal while this
    // flag differs. It therefore needs a check of its own.
    for (const ViewClip& clip : view.clips) {
        SCOPED_TRACE(clip.alias);
        // all_of is true for an empty range, so a clip without sentences, such as an image, must
        // have the flag set.
        EXPECT_EQ(clip.one_occurrence, std::ranges::all_of(clip.sentences, [&](const ViewSentence& sentence) {
                      return sentence.occurrence_id == clip.occurrence_id;
                  }));
    }
}

// The view of `now` made from `earlier`'s view must be the one made from scratch, whatever aliases the earlier
// view carries, and also when its clips were changed in ways the plan can tell.
void expect_same_view_from(const Built& earlier, const Built& now) {
    expect_occurrences_told(now.view);
    EXPECT_EQ(build(now.project, now.plan, earlier.project, earlier.view), now.view);
    expect_occurrences_told(build(now.project, now.plan, earlier.project, earlier.view));
    // The aliases c99 and s99z stand in no fresh view here, so one carried over by mistake makes
    // the comparison fail.
    ProjectView renamed = earlier.view;
    for (auto& clip : renamed.clips) {
        clip.alias = "c99";
        for (auto& sentence : clip.sentences) sentence.alias = "s99z";
    }
    EXPECT_EQ(build(now.project, now.plan, earlier.project, renamed), now.view) << "other aliases";
    for (std::size_t k = 0; k < earlier.view.clips.size(); ++k) {
        // The changes below call front() and back(), which are undefined on an empty vector.
        if (earlier.view.clips[k].sentences.empty()) continue;
        SCOPED_TRACE("changed clip " + std::to_string(k));
        auto changed = [&](auto change) {
            ProjectView view = earlier.view;
            change(view.clips[k].sentences);
            // No ViewSources are passed, so the build can notice the changed clip only by
            // comparing its contents with the plan. The change is made on a copy, which leaves the
            // earlier view whole for the next one.
            return build(now.project, now.plan, earlier.project, std::move(view));
        };
        // The four changes are a missing last unit, a repeated sentence, an added break and a
        // sentence index that is off by one. None of them touches the projects or the plan, and
        // the result must still be the fresh view.
        EXPECT_EQ(changed([](auto& sentences) { sentences.back().units.pop_back(); }), now.view);
        EXPECT_EQ(changed([](auto& sentences) { sentences.push_back(sentences.back()); }), now.view);
        EXPECT_EQ(changed([](auto& sentences) { sentences.front().units.push_back(BreakUnit{}); }), now.view);
        EXPECT_EQ(changed([](auto& sentences) { sentences.front().index += 1; }), now.view);
    }
}

TEST(ViewBuild, AViewMadeFromAnEarlierOneEqualsAFreshOne) {
    // The garden clip is shown twice (its second occurrence from 4 s on), so sentences are divided and clips
    // after an edit move on the timeline.
    auto start = *edit::apply_commands(garden_project(), garden_edits());
    // The third argument is the timescale: 40 and 95 over 10 give 4 s to 9.5 s of the asset.
    start.main.push_back(clip("c3", "a1", span(40, 95, 10)));
    struct Step {
        const char* name;
        Command command;
    };
    // The steps build on one another, so their order matters: the reset undoes the correction of
    // w15 just before it, and the volume of c2 is set before c2 is removed.
    const Step steps[] = {
        {"cut in the first clip", Command{Command::CutWords{"c1-occurrence", {"w12", "w13"}}}},
        {"cut in the last clip", Command{Command::CutWords{"c3-occurrence", {"w16"}}}},
        {"correction", Command{Command::CorrectWords{"c3-occurrence", {"w15"}, "sunshine"}}},
        {"correction reset", Command{Command::ResetWords{"t1", {"w15"}}}},
        {"caption break", Command{Command::SetCaptionBreak{"t1", "w14", true}}},
        {"reorder", Command{Command::Reorder{"c3", 0}}},
        {"split", Command{Command::Split{"c1", at(3), "c1b"}}},
        {"pause edge", Command{Command::SetPauseEdge{"c1", "t1", "p1", edit::PauseEdge::right, at(25, 10)}}},
        {"volume", Command{Command::SetVolume{"c2", 0.5}}},
        {"trim", Command{Command::Trim{"c3", span(50, 90, 10)}}},
        {"remove", Command{Command::Remove{"c2"}}},
        {"title", Command{Command::Rename{"Gardens"}}},
    };
    Built earlier = built_of(start);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto edited = edit::apply_commands(earlier.project, std::vector<Command>{step.command});
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        Built now = built_of(std::move(*edited));
        expect_same_view_from(earlier, now);
        // The way back matters too, as after an undo: the later view serves as the earlier one, so
        // clips and words reappear that it does not have.
        expect_same_view_from(now, earlier);
        earlier = std::move(now);
    }
    // A hidden word's plan element does not show its transcript text, which its spoken text still is.
    auto respoken = earlier.project;
    // The text is set directly in the project, without a command. The build has to find the
    // difference by comparing the transcripts of the two projects.
    auto atom = std::ranges::find(respoken.transcripts.front().atoms.edit(), "w8", &timeline::Atom::id);
    ASSERT_NE(atom, respoken.transcripts.front().atoms.edit().end());
    atom->text = "those";
    const Built now = built_of(std::move(respoken));
    expect_same_view_from(earlier, now);
    expect_same_view_from(now, earlier);
}

// Plans made one from the other share the pieces and sentence records of the clips an edit kept, which a view made
// with what the earlier view was made from takes over, placed again where those clips moved: it must still be the
// view made from scratch, under the plan's own labels whatever aliases the earlier view carries.
TEST(ViewBuild, AViewOfAPlanThatKeptClipsEqualsAFreshOne) {
    auto start = *edit::apply_commands(garden_project(), garden_edits());
    start.main.push_back(clip("c3", "a1", span(40, 95, 10)));
    start.main.push_back(clip("c4", "a1", span(0, 40, 10)));
    const Command steps[] = {
        Command{Command::CutWords{"c1-occurrence", {"w2"}}},
        Command{Command::CutWords{"c1-occurrence", {"w12", "w13"}}},
        Command{Command::SetVolume{"c2", 0.5}},
        Command{Command::CutWords{"c3-occurrence", {"w16"}}},
        Command{Command::SetCaptionBreak{"t1", "w14", true}},
        Command{Command::Reorder{"c4", 0}},
        Command{Command::Remove{"c2"}},
    };
    // One cache serves all the steps, since plans share pieces only when the later is compiled
    // with what the cache kept of the former.
    compile::PlanCache cache;
    timeline::Project project = start;
    std::shared_ptr<const compile::RenderPlan> plan = cache.compile(project).value();
    ViewSources sources;
    ProjectView view = build(project, *plan, &sources);
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        auto edited = edit::apply_commands(project, std::vector<Command>{steps[k]});
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        std::shared_ptr<const compile::RenderPlan> next = cache.compile(*edited).value();
        // Checking the cached plan first keeps a fault of the cache from showing up as a fault of
        // the view.
        ASSERT_EQ(*next, compile::compile(*edited).value());
        // aliases_from_labels stays false in these sources, so the build may not keep the aliases
        // it finds. It has to replace s99z with aliases made from the plan's labels.
        for (auto& clip : view.clips)
            for (auto& sentence : clip.sentences) sentence.alias = "s99z";
        ViewSources next_sources;
        // The old sources are read while the new ones are written, hence two objects. The project
        // variable still holds the state before this step, which is the one the moved view was
        // built from.
        ProjectView made = build(*edited, *next, project, std::move(view), &sources, &next_sources);
        EXPECT_EQ(made, build(*edited, compile::compile(*edited).value()));
        expect_occurrences_told(made);
        // All four advance together. Sources or a project from another step would vouch for clips
        // that the view does not hold.
        project = std::move(*edited);
        plan = std::move(next);
        view = std::move(made);
        sources = std::move(next_sources);
    }
}

// A view reads a plan laid out clip by clip by position; a plan laid out otherwise (sentence records in runs that do
// not follow the clips or not in the clips' order, pieces that are not one per clip) is read by segment. Either way it
// is the same view, fresh or made from an earlier one.
TEST(ViewBuild, APlanLaidOutOtherwiseGivesTheSameView) {
    auto project = *edit::apply_commands(garden_project(), garden_edits());
    project.main.push_back(clip("c3", "a1", span(40, 95, 10)));
    project.main.push_back(clip("c4", "a1", span(0, 40, 10)));
    const compile::RenderPlan plan = compile::compile(project).value();
    const std::vector<compile::RenderSentence> records = plan.sentences.values();
    ASSERT_GE(records.size(), 3u);
    // The second case splits the records after the first one. That cuts through a clip only if the
    // first two records belong to the same segment.
    ASSERT_EQ(records[0].segment_id, records[1].segment_id);
    struct Case {
        const char* name;
        std::function<void(compile::RenderPlan&)> lay_out;
    };
    const Case cases[] = {
        {"the sentence records in one run", [&](compile::RenderPlan& p) { p.sentences = records; }},
        {"a clip's records split over two runs",
         [&](compile::RenderPlan& p) {
             p.sentences = std::vector(records.begin(), records.begin() + 1);
             p.sentences.append(std::vector(records.begin() + 1, records.end()));
         }},
        {"the records of the last clip first",
         [&](compile::RenderPlan& p) {
             std::vector<compile::RenderSentence> moved = records;
             std::ranges::stable_partition(
                 moved, [&](const compile::RenderSentence& r) { return r.segment_id == project.main.back().id; });
             // If nothing moved, the case would repeat the ordinary layout. Inside a lambda ASSERT
             // leaves just the lambda, not the test.
             ASSERT_NE(moved, records);
             p.sentences = moved;
         }},
        {"a piece more than there are clips",
         [](compile::RenderPlan& p) {
             // An empty piece at the end makes one piece more than there are clips, so a piece's
             // position no longer tells its clip.
             p.append_piece(std::make_shared<const compile::PieceUnits>(compile::UnitRecords{}), p.duration);
         }},
    };
    ViewSources sources;
    const ProjectView fresh = build(project, plan, &sources);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compile::RenderPlan laid_out = plan;
        c.lay_out(laid_out);
        EXPECT_EQ(build(project, laid_out), fresh);
        // build takes the sources by a non-const pointer, so each case works on its own copy.
        ViewSources copied = sources;
        EXPECT_EQ(build(project, laid_out, project, fresh, &copied), fresh);
        // The inner build runs first and overwrites the copied sources with those of the
        // rearranged plan. The outer one then reads them as the earlier sources while returning to
        // the ordinary layout.
        EXPECT_EQ(build(project, plan, project, build(project, laid_out, &copied), &copied), fresh);
    }
}

}  // namespace
}  // namespace tessary::agent::view
