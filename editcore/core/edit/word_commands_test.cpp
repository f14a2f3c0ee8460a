/*
 * Runs the transcript commands on small projects and compares the result with a project changed by
 * hand, or checks the error code and message. The helpers at the top build commands, expected
 * omissions and long transcripts, so a test states little more than ids and times. Most cases sit
 * in tables for run_cases; tests that chain several commands call run directly and feed one result
 * into the next. Times are exact fractions, which lets midpoints be compared for equality.
 */
#include "editcore/core/edit/word_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Project;

// The id of the unit that shows the atom in the compiled plan; empty when none does.
std::string unit_of(const Project& project, std::string_view atom_id) {
    // Compiles afresh instead of using a cache, and value() throws if the compile fails.
    const compile::RenderPlan plan = compile::compile(project).value();
    for (const compile::Placed<compile::ProjectedWord> unit : plan.words()) {
        // Only units showing this atom alone match, so a unit that merges several atoms is passed
        // over.
        if (unit->atom_ids.size() == 1 && unit->atom_ids[0] == atom_id) return unit->id;
    }
    return {};
}

// The default occurrence is the one the first clip of the test project belongs to.
Command cut_words(std::vector<std::string> atom_ids, std::string occurrence = "c1-occurrence") {
    return Command{Command::CutWords{std::move(occurrence), std::move(atom_ids)}};
}

Command correct(std::vector<std::string> atom_ids, std::string text) {
    return Command{Command::CorrectWords{"c1-occurrence", std::move(atom_ids), std::move(text)}};
}

// Rebuilds the id from the same parts as cut_word, for a single atom in clip c1 and transcript t1.
// A change to the parts or their order there must be repeated here, or the expected ids no longer
// match.
timeline::Omission omission(std::string atom_id, time::TimeRange source) {
    return {derive_id("cut", {"c1", "t1", atom_id, source.start.fraction_text(), source.end.fraction_text()}),
            source,
            "t1",
            {atom_id}};
}

// Words x0 .. x(n-1), one second each and without pauses between them, from 1 s on.
Project many_words(int count) {
    Project project = base_project();
    std::vector<timeline::Atom> atoms;
    // Word i covers i + 1 to i + 2, so x1 covers 2..3. The words touch, so a run of them can be
    // selected without naming any pause.
    for (int i = 0; i < count; ++i) atoms.push_back(word("x" + std::to_string(i), span(i + 1, i + 2)));
    project.transcripts[0].atoms = std::move(atoms);
    return project;
}

// Uses the naming of many_words, so the ids match its first atoms.
std::vector<std::string> first_words(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("x" + std::to_string(i));
    return ids;
}

TEST(WordCommands, CutWords) {
    // Splits the clip at 3/2, inside w1 at 1..2, so each half shows a fragment of it. The copy is
    // taken before the left half is shortened, or the right half would end at 3/2 as well. Both
    // keep the same occurrence, which makes the atom ambiguous.
    auto split_in_w1 = [](Project& p) {
        timeline::MainSegment right = p.main[0];
        right.id = "c2";
        right.source.start = right.original_source.start = at(3, 2);
        p.main[0].source.end = p.main[0].original_source.end = at(3, 2);
        p.main.push_back(right);
    };
    // A row with an expected change is a success; a row with nullptr there names the error code
    // and message instead.
    const CommandCase cases[] = {
        {"one word", nullptr, cut_words({"w1"}),
         [](Project& p) { p.main[0].omissions = {omission("w1", span(1, 2))}; }},
        {"words with the pause between them", nullptr, cut_words({"w3", "p1", "w2"}),
         [](Project& p) {
             // The ids were given as w3, p1, w2, yet the omissions are expected in order of source
             // start.
             p.main[0].omissions = {omission("w2", span(2, 3)), omission("w3", span(5, 6))};
             // The pause plays 3..5, so cutting it leaves an empty range at its midpoint 4.
             p.main[0].pauses = {{"t1", "p1", span(4, 4)}};
         }},
        {"a gap in the selection", nullptr, cut_words({"w1", "w3"}), nullptr, "invalid_selection",
         "Select a contiguous visible range, including its pause units"},
        {"words without the pause between them", nullptr, cut_words({"w2", "w3"}), nullptr, "invalid_selection",
         "Select a contiguous visible range, including its pause units"},
        {"no atoms", nullptr, cut_words({}), nullptr, "invalid_selection", "Select at least one timed unit"},
        {"repeated atom", nullptr, cut_words({"w1", "w1"}), nullptr, "invalid_selection",
         "Duplicate selected atom IDs"},
        {"unknown atom", nullptr, cut_words({"w1", "zz"}), nullptr, "unknown_atom",
         "Selected atom is not visible in this occurrence"},
        {"another occurrence", nullptr, cut_words({"w1"}, "other"), nullptr, "unknown_atom",
         "Selected atom is not visible in this occurrence"},
        {"already cut", [](Project& p) { p.main[0].omissions = {omission("w1", span(1, 2))}; }, cut_words({"w1"}),
         nullptr, "unknown_atom", "Selected atom is not visible in this occurrence"},
        {"a word shown in two fragments", split_in_w1, cut_words({"w1"}), nullptr, "ambiguous_selection",
         "An atom has multiple displayed fragments; use cut_units with their visible unit IDs"},
    };
    run_cases(cases);
}

TEST(WordCommands, CutUnits) {
    // The commands below need unit ids, which come from the compiled plan and not from the
    // transcript.
    const Project project = base_project();
    const std::string w1 = unit_of(project, "w1");
    const std::string p1 = unit_of(project, "p1");
    // unit_of returns an empty string when it finds nothing; stopping here keeps the cases from
    // running with an empty id.
    ASSERT_FALSE(w1.empty());
    ASSERT_FALSE(p1.empty());
    const CommandCase cases[] = {
        {"a word and a pause", nullptr, Command{Command::CutUnits{{p1, w1}}},
         [](Project& p) {
             // The pause is named before the word in the command, but each edit lands in its own
             // list, so that order does not show.
             p.main[0].omissions = {omission("w1", span(1, 2))};
             p.main[0].pauses = {{"t1", "p1", span(4, 4)}};
         }},
        {"a shortened pause is cut at the middle of what plays",
         [](Project& p) {
             // An earlier edit leaves 3..7/2 of the pause playing.
             p.main[0].pauses = {{"t1", "p1", {at(3), at(7, 2)}}};
         },
         Command{Command::CutUnits{{p1}}},
         [](Project& p) {
             // The middle of 3..7/2 is 3 + 1/4 = 13/4; the middle of the whole pause would be 4.
             p.main[0].pauses = {{"t1", "p1", {at(13, 4), at(13, 4)}}};
         }},
        {"none", nullptr, Command{Command::CutUnits{{}}}, nullptr, "invalid_selection",
         "Select between one and 100000 visible timed units"},
        {"repeated", nullptr, Command{Command::CutUnits{{w1, w1}}}, nullptr, "invalid_selection",
         "Duplicate selected unit IDs"},
        {"unknown", nullptr, Command{Command::CutUnits{{w1, "word-zz"}}}, nullptr, "unknown_unit",
         "A selected timed unit is not visible in the current project"},
    };
    run_cases(cases);
}

TEST(WordCommands, CutRestoreCutGivesTheSameId) {
    Project project = base_project();
    Project cut = run(project, {cut_words({"w2"})}).value();
    ASSERT_EQ(cut.main[0].omissions.size(), 1u);
    const std::string id = cut.main[0].omissions[0].id;
    Project restored = run(cut, {Command{Command::RestoreCut{"c1", id}}}).value();
    // Comparing whole projects shows that the restore leaves nothing of the cut behind.
    EXPECT_EQ(restored, project);
    // The first cut named the word by atom, this one by unit. Equal ids show that both ways reach
    // the same omission.
    Project again = run(restored, {Command{Command::CutUnits{{unit_of(restored, "w2")}}}}).value();
    EXPECT_EQ(again.main[0].omissions[0].id, id);
}

TEST(WordCommands, RestoreCut) {
    // Two clips share one occurrence, but only c1 has the omission. This separates a lookup by
    // clip from one by occurrence.
    auto two_clips_with_a_cut = [](Project& p) {
        p.main[0].source = p.main[0].original_source = span(0, 30);
        p.main[0].omissions = {omission("w1", span(1, 2))};
        timeline::MainSegment second = clip("c2", "a1", span(30, 60));
        second.occurrence_id = p.main[0].occurrence_id;
        p.main.push_back(second);
    };
    // The same valid id is used with c1, with c2 and with a clip that does not exist, so the clip
    // alone decides the outcome.
    const std::string id = omission("w1", span(1, 2)).id;
    const CommandCase cases[] = {
        {"its own clip", two_clips_with_a_cut, Command{Command::RestoreCut{"c1", id}},
         [](Project& p) { p.main[0].omissions.clear(); }},
        {"another clip's omission", two_clips_with_a_cut, Command{Command::RestoreCut{"c2", id}}, nullptr,
         "unknown_cut", "This clip has no omission with that ID"},
        {"unknown clip", nullptr, Command{Command::RestoreCut{"zz", id}}, nullptr, "unknown_placement",
         "Unknown placement: zz"},
    };
    run_cases(cases);
}

// Fixes the clip to c1; the case with an unknown clip spells out its command for that reason.
Command pause_edge(PauseEdge edge, time::MediaTime at, std::string atom = "p1", std::string transcript = "t1") {
    return Command{Command::SetPauseEdge{"c1", std::move(transcript), std::move(atom), edge, at}};
}

TEST(WordCommands, SetPauseEdge) {
    // Leaves the pause empty at 4, the state that follows when the whole pause is cut.
    auto shortened = [](Project& p) { p.main[0].pauses = {{"t1", "p1", span(4, 4)}}; };
    // Adds a second transcript for the same asset, after which an edit that names t1 is expected
    // to be refused as stale.
    auto superseded = [](Project& p) { p.transcripts.push_back(transcript("t2", "a1", 2, {pause("q1", span(3, 5))})); };
    const CommandCase cases[] = {
        {"right edge of a whole pause", nullptr, pause_edge(PauseEdge::right, at(4)),
         [](Project& p) {
             // Only the right edge moves, from 5 to 4; the left one stays at the pause's start
             // because there was no earlier edit.
             p.main[0].pauses = {{"t1", "p1", span(3, 4)}};
         }},
        {"left edge back to the pause's start", shortened, pause_edge(PauseEdge::left, at(3)),
         [](Project& p) {
             // Starting from 4..4, the left edge returns to 3 while the right edge stays at 4, so
             // the earlier edit is the base and not the full pause 3..5.
             p.main[0].pauses = {{"t1", "p1", span(3, 4)}};
         }},
        {"both edges together", nullptr, pause_edge(PauseEdge::left, at(5)),
         [](Project& p) {
             // The left edge meets the right one at 5, and an empty range at the very end of the
             // pause is accepted.
             p.main[0].pauses = {{"t1", "p1", span(5, 5)}};
         }},
        {"left past the end", shortened, pause_edge(PauseEdge::left, at(9, 2)), nullptr, "invalid_pause_edge",
         "Pause edges must remain ordered within the original pause source"},
        {"outside the pause", nullptr, pause_edge(PauseEdge::right, at(6)), nullptr, "invalid_pause_edge",
         "Pause edges must remain ordered within the original pause source"},
        {"a word atom", nullptr, pause_edge(PauseEdge::left, at(1), "w1"), nullptr, "unknown_pause",
         "Pause atom does not exist in this clip's current transcript"},
        {"a superseded transcript", superseded, pause_edge(PauseEdge::left, at(3)), nullptr, "stale_transcript",
         "Edit refers to a missing or superseded transcript"},
        {"a pause outside the clip", [](Project& p) { p.main[0].source = p.main[0].original_source = span(6, 60); },
         pause_edge(PauseEdge::left, at(3)), nullptr, "unknown_pause", "Pause does not intersect this clip"},
        {"unknown clip", nullptr, Command{Command::SetPauseEdge{"zz", "t1", "p1", PauseEdge::left, at(3)}}, nullptr,
         "unknown_placement", "Unknown placement: zz"},
    };
    run_cases(cases);
}

TEST(WordCommands, CorrectWords) {
    // The atom ids are joined by a null character. The explicit length 5 is needed because a
    // string built from the bare literal would stop after w1.
    const timeline::Correction two{
        derive_id("correction", {"t1", std::string("w1\0w2", 5)}), "t1", {"w1", "w2"}, "Hi there"};
    // The first case selects w2 before w1 and still expects the atoms, and the id derived from
    // them, in transcript order.
    const CommandCase cases[] = {
        {"two words", nullptr, correct({"w2", "w1"}, "Hi there"), [&](Project& p) { p.corrections = {two}; }},
        {"hidden", nullptr, correct({"w1"}, ""),
         [](Project& p) {
             // An empty text is a valid correction and is stored as such, not treated as a reset.
             p.corrections = {{derive_id("correction", {"t1", "w1"}), "t1", {"w1"}, ""}};
         }},
        {"an overlapping correction is replaced",
         [](Project& p) {
             // The old correction covers w1 only, the new one w1 and w2; the expected list holds
             // just the new one.
             p.corrections = {{derive_id("correction", {"t1", "w1"}), "t1", {"w1"}, "Hi"}};
         },
         correct({"w1", "w2"}, "Hi there"), [&](Project& p) { p.corrections = {two}; }},
        {"selecting one word of a correction selects all of it", [&](Project& p) { p.corrections = {two}; },
         correct({"w2"}, "Hello"), [&](Project& p) { p.corrections[0].text = "Hello"; }},
        {"a word and a pause", nullptr, correct({"w2", "p1"}, "x"), nullptr, "invalid_correction",
         "Correct only complete words in one uninterrupted source passage"},
        {"a line break", nullptr, correct({"w1"}, "a\nb"), nullptr, "invalid_correction",
         "Replacement must be empty (hidden in captions) or up to 160 grapheme clusters of text without line "
         "breaks; use Cut to remove speech"},
        {"a gap in the selection", nullptr, correct({"w1", "w3"}, "x"), nullptr, "invalid_selection",
         "Select a contiguous visible range, including its pause units"},
    };
    run_cases(cases);
}

TEST(WordCommands, CorrectionLimitsAndCuts) {
    // Thirty words leave room to test one step past the limit, so the refusal at 25 is not caused
    // by missing atoms.
    const Project project = many_words(30);
    Result<Project> corrected = run(project, {correct(first_words(24), "All of it")});
    ASSERT_TRUE(corrected.has_value()) << corrected.error().message;
    // Exactly 24 atoms are accepted, which pins the limit as inclusive.
    EXPECT_EQ(corrected->corrections[0].atom_ids, first_words(24));
    expect_failure(run(project, {correct(first_words(25), "All of it")}), "invalid_correction",
                   "A correction may cover at most 24 original atoms");

    // With x1 gone, x0 and x2 are neighbours in the plan, so the selection counts as unbroken. The
    // source gap of 1 s against a reel gap of 0 is what refuses the correction.
    Project cut = run(project, {cut_words({"x1"})}).value();
    expect_failure(run(cut, {correct({"x0", "x2"}, "joined")}), "invalid_correction",
                   "A correction cannot cross a media cut");
}

TEST(WordCommands, ResetWords) {
    // Two separate corrections, so a reset that removes too much or too little would show.
    auto corrected = [](Project& p) {
        p.corrections = {{derive_id("correction", {"t1", "w1"}), "t1", {"w1"}, "Hi"},
                         {derive_id("correction", {"t1", "w3"}), "t1", {"w3"}, "there"}};
    };
    // The first case names w3 and w2 and expects only the last correction, the one for w3, to go;
    // w2 has none, which is no error.
    const CommandCase cases[] = {
        {"removes covering corrections", corrected, Command{Command::ResetWords{"t1", {"w3", "w2"}}},
         [](Project& p) { p.corrections.pop_back(); }},
        {"words without corrections", nullptr, Command{Command::ResetWords{"t1", {"w2"}}}, [](Project&) {}},
        {"unknown transcript", nullptr, Command{Command::ResetWords{"zz", {"w1"}}}, nullptr, "unknown_transcript",
         "Transcript does not exist"},
        {"an atom not in the transcript", corrected, Command{Command::ResetWords{"t1", {"w1", "zz"}}}, nullptr,
         "unknown_atom", "Select existing transcript atoms to reset"},
        {"no atoms", nullptr, Command{Command::ResetWords{"t1", {}}}, nullptr, "unknown_atom",
         "Select existing transcript atoms to reset"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
