/*
 * Checks the word operations (cutting sentences and phrases, cutting fillers, keeping, restoring,
 * changing captions) against small spoken projects whose timings can be worked out by hand. A test
 * usually builds a Fixture, takes a view from its plan, turns sentence aliases into keys, runs one
 * operation, and compares the message, the committed commands and the words still said. Operations
 * that commit change the plan, so a later step in the same test works on what the earlier one left
 * and needs a refreshed view. Where a plan has commands, they are usually replayed through a new
 * edit session at the end, to show that the edit core reaches the same project as the plan did.
 */
#include "editcore/agent/edits/words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "editcore/agent/edits/words_detail.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/run/runner.hpp"
#include "editcore/core/compile/compile.hpp"

namespace tessary::agent::words {
namespace {

using edit::Command;
using namespace plan::testing;
using words_detail::word_units;

// One clip "A" of asset a1 (transcript t1), one sentence per text: each word 0.3 s long, a pause of 0.5 s
// after every sentence. Word ids w<s>_<w>, pause ids p<s>, from 1.
timeline::Project spoken(const std::vector<std::string>& sentences) {
    // Times are counted in tenths of a second, so the arithmetic stays in integers and boundaries
    // can be compared exactly. A first sentence of four words plays 0-1.2 s with its pause at
    // 1.2-1.7 s, and the second sentence starts at 1.7 s.
    auto project = empty_project();
    project.revision = 3;
    std::vector<timeline::Atom> atoms;
    std::int64_t tenths = 0;
    for (std::size_t s = 1; s <= sentences.size(); ++s) {
        // Splitting on white space leaves punctuation attached to its word, so "there," is one
        // atom. The cases about kept commas and full stops depend on that.
        std::istringstream words(sentences[s - 1]);
        int w = 0;
        for (std::string text; words >> text;) {
            atoms.push_back(
                word("w" + std::to_string(s) + "_" + std::to_string(++w), span(tenths, tenths + 3, 10), text));
            tenths += 3;
        }
        // The last sentence gets a pause too, so cutting any whole sentence takes its words plus
        // one pause unit.
        atoms.push_back(pause("p" + std::to_string(s), span(tenths, tenths + 5, 10)));
        tenths += 5;
    }
    // The integer division drops the part second and the added 1 more than makes up for it, so the
    // asset is longer than the clip: 76 tenths give an asset of 8 s for 7.6 s of speech.
    project.assets.push_back(video_asset("a1", tenths / 10 + 1));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    // The clip starts at source time 0 and plays everything, so before any cut a time in the video
    // equals the same time in the source. Expected pause edges can therefore be written straight
    // from the boundary that was asked for.
    project.main.push_back(clip("A", "a1", span(0, tenths, 10)));
    return project;
}

// The word "roses" is said once in each of s2 to s5, with differing case and punctuation, and not
// in s1. The counts, the ranges such as "s2-s5" and the pause times in the tests below all follow
// from these exact texts, so changing a word here shifts many expectations.
const timeline::Project kTalk = spoken(
    {"Hello there, my friend.", "We planted roses today.", "The roses grow.", "Roses need sun.", "We love roses!"});

// A plan over the project, after `setup` has been applied to it.
struct Fixture {
    // Kept beside the plan because the replay through the edit core has to begin from the very
    // project the plan's commands were made for.
    timeline::Project start;
    plan::Plan plan;
};
// The setup is committed on a plan of its own and only the resulting project is carried over. The
// returned plan therefore starts with no commands, and tests can count commands() without
// subtracting the setup.
Fixture fixture(timeline::Project project, std::vector<Command> setup = {}) {
    if (!setup.empty()) {
        auto session = edit::Session::create(project);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does
        // not compile in a function that returns one.
        EXPECT_TRUE(session.has_value());
        auto plan = plan::Plan::create(session->snapshot().value());
        EXPECT_TRUE(plan->commit(std::move(setup)).has_value());
        project = plan->snapshot().project;
    }
    auto plan = plan::Plan::create(snapshot_of(project));
    EXPECT_TRUE(plan.has_value());
    return {project, std::move(*plan)};
}

// What the captions of the view say, sentence by sentence: "s1: Hello there | s2: ..." (live words only).
std::string said(const view::ProjectView& view) {
    std::string out;
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences) {
            // A cut word is no longer a WordUnit and drops out. A word whose caption is hidden is
            // still one, with empty text, and still adds its separating space: hiding "need" in s4
            // reads "Roses  sun." with two spaces.
            std::string words;
            for (const auto& unit : sentence.units)
                if (const auto* word = std::get_if<view::WordUnit>(&unit))
                    words += (words.empty() ? "" : " ") + word->text;
            // A sentence with nothing left to say is skipped together with its alias, so a fully
            // cut sentence vanishes from the expected text instead of showing as "s2: ".
            if (words.empty()) continue;
            out += (out.empty() ? "" : " | ") + sentence.alias + ": " + words;
        }
    return out;
}

// The keys come out in the order of the aliases asked for, not in view order. An alias the view
// does not have adds nothing and raises no failure, so a mistyped alias in a test quietly shortens
// the list.
Sentences keys(const view::ProjectView& view, const std::vector<std::string>& aliases) {
    Sentences out;
    for (const auto& alias : aliases)
        for (const auto* sentence : view::all_sentences(view.clips))
            if (sentence->alias == alias) out.push_back(view::key_of(*sentence));
    return out;
}

// The named sentences, or none (the whole transcript).
std::optional<Sentences> scope_of(const view::ProjectView& view,
                                  const std::optional<std::vector<std::string>>& aliases) {
    // No list and an empty list mean different things to the operations: none searches the whole
    // transcript, an empty one searches no sentence at all.
    if (!aliases) return std::nullopt;
    return keys(view, *aliases);
}

// The plan's final request, applied by the edit core to the request's project, gives the plan's state.
void expect_edit_core_agrees(const Fixture& f) {
    // A failed ASSERT in here leaves only this helper; the calling test records the failure and
    // carries on. That is why the tests call it as a last step.
    auto session = edit::Session::create(f.start);
    ASSERT_TRUE(session.has_value());
    // A refused operation commits nothing, so there is no request to replay and the check passes
    // without comparing projects.
    if (f.plan.commands().empty()) return;
    auto applied = session->apply(f.plan.final_request("agent-edit-test"));
    ASSERT_TRUE(applied.has_value()) << applied.error().code << ": " << applied.error().message;
    auto project = applied->project;
    project.revision = f.plan.snapshot().project.revision;  // one request against the plan's chunks
    EXPECT_EQ(project, f.plan.snapshot().project);
}

TEST(Words, CutWholeSentences) {
    // "We" is cut in the setup, so s2 starts this test with three live words and one passage that
    // is already cut.
    auto f = fixture(kTalk, {Command{Command::CutWords{"A-occurrence", {"w2_1"}}}});
    const auto view = f.plan.refresh();
    auto cut = cut_whole(f.plan, view, keys(view, {"s2", "s4"}), {});
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(*cut, "Cut s2, s4.");
    ASSERT_EQ(f.plan.commands().size(), 1u);
    // Words and playing pauses of both sentences; the passage cut before is left out.
    const auto& units = std::get<Command::CutUnits>(f.plan.commands()[0].value).unit_ids;
    // Three live words and a pause from s2, then three words and a pause from s4, make 8 units.
    // Naming the cut word again would make it 9.
    EXPECT_EQ(units.size(), 3u + 1 + 3 + 1);
    EXPECT_EQ(said(f.plan.refresh()), "s1: Hello there, my friend. | s3: The roses grow. | s5: We love roses!");

    // The keys are still taken from the first view, since a key holds an occurrence and an index
    // rather than anything a cut changes. Cutting the same sentence a second time succeeds with
    // its own message and commits nothing, so the command count stays at 1.
    auto again = cut_whole(f.plan, f.plan.refresh(), keys(view, {"s2"}), {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "s2 already cut.");
    EXPECT_EQ(f.plan.commands().size(), 1u);
    expect_edit_core_agrees(f);
}

// Sentences are found by their key in every clip that may hold them: a clip that says all its sentences are of its
// own occurrence is passed by for other occurrences, one that does not say so is read whole.
TEST(Words, NamedSentencesInEveryClipThatMayHoldThem) {
    const auto sentence = [](const char* alias, const char* occurrence, std::uint32_t index) {
        view::ViewSentence made;
        made.alias = alias;
        made.occurrence_id = occurrence;
        made.index = index;
        return made;
    };
    const auto clip = [](const char* occurrence, bool one_occurrence, std::vector<view::ViewSentence> sentences) {
        view::ViewClip made;
        made.occurrence_id = occurrence;
        made.one_occurrence = one_occurrence;
        made.sentences = std::move(sentences);
        return made;
    };
    // The view is put together by hand to get layouts that one spoken clip would not give: clip
    // "b" holds a sentence of occurrence "a", and the last two clips show two parts of one divided
    // sentence, s6a and s6b, under the same key a/3.
    view::ProjectView view;
    view.clips = {clip("a", true, {sentence("s1", "a", 0), sentence("s2", "a", 1)}),
                  clip("b", false, {sentence("s3", "b", 0), sentence("s4", "a", 2)}),
                  clip("c", true, {sentence("s5", "c", 0)}), clip("a", true, {sentence("s6a", "a", 3)}),
                  clip("a", true, {sentence("s6b", "a", 3)})};
    struct Case {
        Sentences keys;
        std::vector<std::string> aliases;
    };
    // The lookup of a/2 is the one that fails if clips are skipped by their occurrence id alone:
    // its sentence sits in clip "b", whose one_occurrence is false, so that clip has to be read.
    // The key c/1 names an index that its clip does not have and finds nothing.
    const Case cases[] = {
        {{{"a", 1}}, {"s2"}},
        {{{"a", 2}}, {"s4"}},                  // in a clip of another occurrence that does not say it has one
        {{{"a", 3}}, {"s6a", "s6b"}},          // shown in two clips of the occurrence
        {{{"c", 0}, {"a", 0}}, {"s1", "s5"}},  // in view order
        {{{"c", 1}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::string asked;
        for (const auto& key : c.keys) asked += key.occurrence_id + "/" + std::to_string(key.index) + " ";
        SCOPED_TRACE("asked for " + asked);
        std::vector<std::string> found;
        for (const auto* named : words_detail::named_sentences(view, c.keys)) found.push_back(named->alias);
        EXPECT_EQ(found, c.aliases);
    }
}

TEST(Words, CutWholeMovesTheEdgeOfABoundaryPause) {
    // s1 plays 0-1.2 s, its pause 1.2-1.7; s2 1.7-2.9, pause 2.9-3.4; s3 3.4-4.3.
    struct Case {
        const char* name;
        std::vector<std::string> named;
        targets::TimeTarget target;
        std::optional<Command::SetPauseEdge> edge;
        std::string said;
    };
    // From 3.2 falls in p2, which plays 2.9-3.4 s and belongs to s2. Since s3 after it is cut, the
    // right edge moves to 3.2 s, written 16/5, and 2.9-3.2 s still plays. Before 1.5 falls in p1
    // of the cut s1, so the left edge moves to 3/2 and 1.5-1.7 s stays. A boundary at 3.37 is past
    // 3.35, the last point that counts as inside p2, so no edge moves.
    const Case cases[] = {
        {"from inside the pause before the named sentence keeps its left part",
         {"s3", "s4", "s5"},
         targets::From{3.2},
         Command::SetPauseEdge{"A", "t1", "p2", edit::PauseEdge::right, at(16, 5)},
         "s1: Hello there, my friend. | s2: We planted roses today."},
        {"before inside the named sentence's own pause keeps its right part",
         {"s1"},
         targets::Before{1.5},
         Command::SetPauseEdge{"A", "t1", "p1", edit::PauseEdge::left, at(3, 2)},
         "s2: We planted roses today. | s3: The roses grow. | s4: Roses need sun. | s5: We love roses!"},
        {"a boundary within 0.05 s of the pause's end cuts whole",
         {"s3", "s4", "s5"},
         targets::From{3.37},
         std::nullopt,
         "s1: Hello there, my friend. | s2: We planted roses today."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(kTalk);
        const auto view = f.plan.refresh();
        auto cut = cut_whole(f.plan, view, keys(view, c.named), {c.target});
        ASSERT_TRUE(cut.has_value()) << cut.error();
        EXPECT_EQ(said(f.plan.refresh()), c.said);
        const auto& commands = f.plan.commands();
        ASSERT_FALSE(commands.empty());
        // The unit cut is committed ahead of the edge moves, so it is the first command whether or
        // not an edge moves.
        const auto& cut_ids = std::get<Command::CutUnits>(commands.front().value).unit_ids;
        if (c.edge) {
            ASSERT_EQ(commands.size(), 2u);
            EXPECT_EQ(std::get<Command::SetPauseEdge>(commands[1].value), *c.edge);
            // A pause that keeps a part must not be among the cut units as well, or the whole of
            // it would go. This matters for p1 in the second case: it belongs to the named s1 and
            // would be cut with that sentence if it were not left out.
            for (const auto& pause : pause_units(view)) {
                if (pause.atom_id == c.edge->atom_id) {
                    EXPECT_EQ(std::count(cut_ids.begin(), cut_ids.end(), pause.element_id), 0);
                }
            }
        }
        expect_edit_core_agrees(f);
    }
}

TEST(Words, CutWholeRangeKeepsBothOuterPauseParts) {
    // Both boundaries of one range land in pauses on either side of s2: 1.5 s in p1 (1.2-1.7 s)
    // and 3.2 s in p2 (2.9-3.4 s). The start keeps what comes before it and the end keeps what
    // comes after it, so the two pauses move opposite edges.
    auto f = fixture(kTalk);
    const auto view = f.plan.refresh();
    ASSERT_TRUE(cut_whole(f.plan, view, keys(view, {"s2"}), {targets::Range{1.5, 3.2}}).has_value());
    const auto& commands = f.plan.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(std::get<Command::SetPauseEdge>(commands[1].value),
              (Command::SetPauseEdge{"A", "t1", "p1", edit::PauseEdge::right, at(3, 2)}));
    EXPECT_EQ(std::get<Command::SetPauseEdge>(commands[2].value),
              (Command::SetPauseEdge{"A", "t1", "p2", edit::PauseEdge::left, at(16, 5)}));
    // What goes is the 1.2 s of words in s2, the last 0.2 s of p1 (1.5-1.7) and the first 0.3 s of
    // p2 (2.9-3.2).
    EXPECT_NEAR(f.plan.refresh().duration, view.duration - 1.2 - 0.2 - 0.3, 1e-9);
    expect_edit_core_agrees(f);
}

TEST(Words, CutWholeRefusesABoundaryPastADayOfSource) {
    // The clip plays 99998.5-100001.5 s of its source: "Hello." 0-0.5 s, a pause 0.5-2.5 s, "Bye." 2.5-3 s, so
    // from1.5 falls at source 100000 s, which no exact time of a boundary may be.
    auto project = empty_project();
    project.assets.push_back(video_asset("a1", 100002));
    project.transcripts.push_back(
        transcript("t1", "a1", 1,
                   {word("w1", span(999985, 999990, 10), "Hello."), pause("p1", span(999990, 1000010, 10)),
                    word("w2", span(1000010, 1000015, 10), "Bye.")}));
    project.main.push_back(clip("A", "a1", span(999985, 1000015, 10)));
    auto f = fixture(project);
    const auto view = f.plan.refresh();
    // The source time is the boundary less the pause's start in the video plus its start in the
    // source: 1.5 - 0.5 + 99999 = 100000. The conversion fails while the edge moves are still
    // being collected, before any commit, so the plan is left without commands.
    auto cut = cut_whole(f.plan, view, keys(view, {"s2"}), {targets::From{1.5}});
    EXPECT_EQ(cut ? *cut : cut.error(), "100000 is not a usable time in seconds");
    EXPECT_TRUE(f.plan.commands().empty());
}

TEST(Words, MatchPhrase) {
    // Matching only reads, so the view is built directly from the compiled project and no plan is
    // involved.
    const auto project = spoken({"So la la la la.", "Hello there, MY friend!"});
    const auto view = view::build(project, compile::compile(project).value());
    struct Case {
        const char* name;
        std::string phrase;
        std::optional<std::vector<std::string>> scope;
        std::vector<std::string> want;  // per match: alias and the atoms of its words
    };
    // The four "la" are w1_2 to w1_5. A search that jumped past each hit would find two pairs; the
    // expected three show that the next match may start on the second word of the one before.
    const Case cases[] = {
        {"overlapping matches of one repeated word",
         "la la",
         std::nullopt,
         {"s1 w1_2 w1_3", "s1 w1_3 w1_4", "s1 w1_4 w1_5"}},
        {"case and punctuation do not matter", "my, Friend", std::nullopt, {"s2 w2_3 w2_4"}},
        {"only the named sentences", "la", std::vector<std::string>{"s2"}, {}},
        {"an empty list visits none", "hello", std::vector<std::string>{}, {}},
        {"a phrase of punctuation has no words", "?!", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scope = scope_of(view, c.scope);
        std::vector<std::string> got;
        for (const auto& match : match_phrase(view, scope, c.phrase)) {
            std::string text = match.alias;
            // One atom id per unit is enough here because no caption has been corrected; a
            // corrected caption can stand for several atoms in one unit.
            for (const auto& word : word_units(match.units)) text += " " + word.atom_ids.front();
            got.push_back(text);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(Words, ChooseOccurrence) {
    // The matches carry aliases but no units, as the choice and its messages are expected to rest
    // on the aliases and the number of matches alone.
    const std::vector<PhraseMatch> two{{"s2", {}, {}}, {"s5", {}, {}}};
    struct Case {
        const char* name;
        std::vector<PhraseMatch> matches;
        std::optional<std::uint64_t> nth;
        std::string want;  // the chosen alias, or the message
    };
    // The nth counts from 1, so 2 picks s5 while 0 and 3 are both out of range for two matches.
    // Without nth, a single match is taken and two are refused. The refusal does not list the
    // aliases after the place here, because the list would repeat the same "s2, s5".
    const Case cases[] = {
        {"none",
         {},
         std::nullopt,
         "\"roses\" isn't in s2, s5, so nothing changed. If those words aren't in the transcript, don't use other "
         "words in their place: tell the person you couldn't find \"roses\"."},
        {"one", {two[1]}, std::nullopt, "s5"},
        {"nth picks", two, 2, "s5"},
        {"nth zero", two, 0, "\"roses\" occurs 2 time(s) in s2, s5; nth 0 is out of range."},
        {"nth beyond", two, 3, "\"roses\" occurs 2 time(s) in s2, s5; nth 3 is out of range."},
        {"ambiguous", two, std::nullopt,
         "\"roses\" occurs 2 times in s2, s5. Name the sentence, add nearby words, or pass nth."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_occurrence(c.matches, c.nth, "roses", "s2, s5");
        EXPECT_EQ(chosen ? chosen->alias : chosen.error(), c.want);
    }
}

// A phrase found in a few of thousands of named sentences: the refusal names where it occurs, and a long list
// of sentences takes a few words, not one alias per sentence.
TEST(Words, OccurrenceMessagesStayShort) {
    std::vector<std::string> every;
    for (int i = 1; i <= 3000; ++i) every.push_back("s" + std::to_string(i));
    std::vector<std::string> scattered;
    // The odd numbers from 1 to 59 give 30 aliases with no two in a row. Nothing can be joined
    // into a range, so 12 are written and 18 are only counted.
    for (int i = 1; i <= 60; i += 2) scattered.push_back("s" + std::to_string(i));
    struct Case {
        const char* name;
        std::vector<std::string> aliases;
        std::string want;
    };
    // "s02" breaks the run between s1 and s3 although its number would fit, and "t5" breaks the
    // one between s4 and s6. Joining them would name sentences by aliases that nobody gave. In the
    // second case s9 and s10 stay listed because a range takes at least four.
    const Case cases[] = {
        {"three in a row stay listed", {"s1", "s2", "s3"}, "s1, s2, s3"},
        {"four in a row are a range", {"s1", "s2", "s3", "s4", "s9", "s10"}, "s1-s4, s9, s10"},
        {"every sentence", every, "s1-s3000"},
        {"not numbered alike", {"s1", "s02", "s3", "s4", "t5", "s6"}, "s1, s02, s3, s4, t5, s6"},
        {"scattered past twelve", scattered, "s1, s3, s5, s7, s9, s11, s13, s15, s17, s19, s21, s23 and 18 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(words_detail::compact_aliases(c.aliases), c.want);
    }
    // Three matches in two sentences: the count is of occurrences, while s7 is written once. The
    // aliases appear this time because they say more than the place that was searched.
    const std::vector<PhraseMatch> two{{"s3", {}, {}}, {"s7", {}, {}}, {"s7", {}, {}}};
    EXPECT_EQ(choose_occurrence(two, std::nullopt, "roses", "s1-s3000").error(),
              "\"roses\" occurs 3 times in s1-s3000, in s3, s7. Name the sentence, add nearby words, or pass nth.");
}

TEST(Words, CutPhrase) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> scope;  // none: the whole transcript
        std::string phrase;
        std::optional<std::uint64_t> nth;
        std::string want;  // message or failure
        std::string said;
    };
    // What the untouched project says, which is the expected text for each case here that must be
    // refused.
    const std::string all =
        "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses grow. | "
        "s4: Roses need sun. | s5: We love roses!";
    // A phrase that occurs more than once is refused unless nth is given, and the refusal carries
    // a target that can be used as it is, "s2,s3,s5". Unlike the message of choose_occurrence,
    // this one lists the aliases even when they equal the place. For "tulips" an nth of 1 makes no
    // difference: with no match at all the answer is "isn't in", not "out of range".
    const Case cases[] = {
        {"words across punctuation and case", std::vector<std::string>{"s1"}, "THERE my", std::nullopt,
         "Cut \"THERE my\" in s1.",
         "s1: Hello friend. | s2: We planted roses today. | s3: The roses grow. | s4: Roses need sun. | s5: We love "
         "roses!"},
        {"the last word of a sentence with its pause", std::vector<std::string>{"s3"}, "grow", std::nullopt,
         "Cut \"grow\" in s3.",
         "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses | s4: Roses need sun. | s5: We "
         "love roses!"},
        {"twice in the named sentences", std::vector<std::string>{"s2", "s3", "s5"}, "roses", std::nullopt,
         "\"roses\" occurs 3 times in s2, s3, s5, in s2, s3, s5. To cut the sentences that say it, cut target "
         "\"s2,s3,s5\" with no phrase; to cut only these words, name the sentence, add nearby words, or pass nth.",
         all},
        {"nth two cuts only the second", std::vector<std::string>{"s2", "s5"}, "roses", 2, "Cut \"roses\" in s5.",
         "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses grow. | s4: Roses need sun. | "
         "s5: We love"},
        {"nth out of range", std::vector<std::string>{"s2", "s5"}, "roses", 3,
         "\"roses\" occurs 2 time(s) in s2, s5; nth 3 is out of range.", all},
        {"not found names the place", std::vector<std::string>{"s1", "s3"}, "tulips", std::nullopt,
         "\"tulips\" isn't in s1, s3, so nothing changed. If those words aren't in the transcript, don't use other "
         "words in their place: tell the person you couldn't find \"tulips\".",
         all},
        {"not found in the whole transcript", std::nullopt, "tulips", 1,
         "\"tulips\" isn't in the transcript, so nothing changed. If those words aren't in the transcript, don't use "
         "other words in their place: tell the person you couldn't find \"tulips\".",
         all},
        {"whole transcript, one match", std::nullopt, "need sun", std::nullopt, "Cut \"need sun\" in s4.",
         "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses grow. | s4: Roses | s5: We love "
         "roses!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(kTalk);
        const auto view = f.plan.refresh();
        const auto scope = scope_of(view, c.scope);
        auto cut = cut_phrase(f.plan, view, scope, c.phrase, c.nth);
        EXPECT_EQ(cut ? *cut : cut.error(), c.want);
        EXPECT_EQ(said(f.plan.refresh()), c.said);
        // However many words and pauses a phrase spans, its cut is one command; a refusal leaves
        // the plan empty.
        EXPECT_EQ(f.plan.commands().size(), cut ? 1u : 0u);
        expect_edit_core_agrees(f);
    }
}

TEST(Words, CutFillers) {
    // s2's two words are corrected into one caption "uh uh"; s3's into "um and".
    const auto project = spoken({"Um, well like I said.", "so so fine.", "a b c.", "Like, UM, okay."});
    const std::vector<Command> setup{Command{Command::CorrectWords{"A-occurrence", {"w2_1", "w2_2"}, "uh uh"}},
                                     Command{Command::CorrectWords{"A-occurrence", {"w3_1", "w3_2"}, "um and"}}};
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string want;
        std::string said;
    };
    // Units are counted, not words: the caption "uh uh" is one unit, so "Um,", "uh uh" and "UM,"
    // make 3. "um and" stays because a caption goes only when all its words are fillers. A given
    // list replaces the default set: with "um" and "Like," the cut takes two words in s1 and two
    // in s4, and "uh uh" stays.
    const Case cases[] = {
        {"default set, a caption of one filler twice",
         {},
         "Cut 3 filler word(s).",
         "s1: well like I said. | s2: fine. | s3: um and c. | s4: Like, okay."},
        {"custom list normalised",
         {"um", "Like,"},
         "Cut 4 filler word(s).",
         "s1: well I said. | s2: uh uh fine. | s3: um and c. | s4: okay."},
        {"none found",
         {"hmm"},
         "No filler words found.",
         "s1: Um, well like I said. | s2: uh uh fine. | s3: um and c. | s4: Like, UM, okay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(project, setup);
        auto cut = cut_fillers(f.plan, f.plan.refresh(), c.words);
        EXPECT_EQ(cut ? *cut : cut.error(), c.want);
        EXPECT_EQ(said(f.plan.refresh()), c.said);
        expect_edit_core_agrees(f);
    }
}

// The fillers a call finds are kept with the plan's view: a later call on the same video answers the same, a
// call after a change of the video looks again, and another word list has its own answer.
TEST(Words, RepeatedCutFillersSeesEachChange) {
    auto f = fixture(spoken({"Um, well like I said.", "Like, UM, okay."}), {});
    // The "hmm" call changes nothing, so the next call looks at the same video, and an answer kept
    // without its word list would wrongly say that nothing was found. After the restore the two
    // fillers are back, so the empty answer from before it must not be used again.
    const std::pair<std::string_view, std::string_view> calls[] = {
        {"cut_fillers([\"hmm\"])", "No filler words found."},
        {"cut_fillers()", "Cut 2 filler word(s)."},
        {"cut_fillers()", "No filler words found."},
        {"restore(\"all\")", "Restored 2 cut passage(s)."},
        {"cut_fillers()", "Cut 2 filler word(s)."},
        {"cut_fillers([\"like\"])", "Cut 2 filler word(s)."},
        {"cut_fillers([\"like\"])", "No filler words found."},
    };
    for (const auto& [call, want] : calls) EXPECT_EQ(plan::testing::run_call(f.plan, call), want) << call;
    EXPECT_EQ(said(f.plan.refresh()), "s1: well I said. | s2: okay.");
}

TEST(Words, KeepOnlyAndRestore) {
    // The live word w2_3 lies between the two cut ones, so s2 holds two separate cut passages and
    // restoring it takes two commands.
    auto f = fixture(kTalk, {Command{Command::CutWords{"A-occurrence", {"w2_2"}}},
                             Command{Command::CutWords{"A-occurrence", {"w2_4"}}}});
    auto view = f.plan.refresh();
    const auto s2 = keys(view, {"s2"});

    auto nothing = restore(f.plan, view, keys(view, {"s1"}));
    EXPECT_EQ(nothing ? *nothing : nothing.error(), "Nothing was cut there.");
    auto restored = restore(f.plan, view, s2);
    EXPECT_EQ(restored ? *restored : restored.error(), "Restored 2 cut passage(s).");
    EXPECT_EQ(said(f.plan.refresh()),
              "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses "
              "grow. | s4: Roses need sun. | s5: We love roses!");

    // Needs a fresh view, because the restore has just changed which words of s2 are live. The
    // sentence key from the first view still fits.
    auto kept = keep_only(f.plan, f.plan.refresh(), s2);
    EXPECT_EQ(kept ? *kept : kept.error(), "Cut every other sentence.");
    EXPECT_EQ(said(f.plan.refresh()), "s2: We planted roses today.");
    // With all five sentences named there is nothing left over, so no command is added even though
    // four of them are already cut.
    auto all = keep_only(f.plan, f.plan.refresh(), keys(view, {"s1", "s2", "s3", "s4", "s5"}));
    EXPECT_EQ(all ? *all : all.error(), "Nothing else to cut.");
    EXPECT_EQ(f.plan.commands().size(), 3u);  // two restores, one cut
    expect_edit_core_agrees(f);
}

TEST(Words, Fix) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> scope;  // none: everywhere
        std::string from;
        std::string to;
        std::string want;
        std::optional<Command> command;  // the first committed
        std::string said;
    };
    const std::string all =
        "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses grow. | "
        "s4: Roses need sun. | s5: We love roses!";
    // The replacement takes over the marks after the last replaced word: "there," becomes "then,"
    // and "friend." becomes "pal.". Spaces around " pal " are trimmed in the caption, but the
    // message repeats the text as given. An empty replacement takes no mark. Letter case is not
    // carried over, so "Roses" in s4 becomes "tulips".
    const Case cases[] = {
        {"a word keeps its comma", std::vector<std::string>{"s1"}, "there", "then",
         "Captions now read \"then\" in s1 (the audio is unchanged).",
         Command{Command::CorrectWords{"A-occurrence", {"w1_2"}, "then,"}},
         "s1: Hello then, my friend. | s2: We planted roses today. | s3: The roses grow. | s4: Roses need sun. | s5: "
         "We love roses!"},
        {"two words into one", std::vector<std::string>{"s1"}, "my friend", " pal ",
         "Captions now read \" pal \" in s1 (the audio is unchanged).",
         Command{Command::CorrectWords{"A-occurrence", {"w1_3", "w1_4"}, "pal."}},
         "s1: Hello there, pal. | s2: We planted roses today. | s3: The roses grow. | s4: Roses need sun. | s5: We "
         "love roses!"},
        {"everywhere fixes every occurrence", std::nullopt, "roses", "tulips",
         "Captions now read \"tulips\" in s2-s5 (the audio is unchanged).",
         Command{Command::CorrectWords{"A-occurrence", {"w2_3"}, "tulips"}},
         "s1: Hello there, my friend. | s2: We planted tulips today. | s3: The tulips grow. | s4: tulips need sun. | "
         "s5: We love tulips!"},
        {"two in the named sentences asks for more words", std::vector<std::string>{"s2", "s3"}, "roses", "x",
         "\"roses\" occurs 2 times in s2, s3. Name the sentence, add nearby words, or pass nth.", std::nullopt, all},
        {"not there", std::vector<std::string>{"s1"}, "roses", "x",
         "\"roses\" isn't in s1, so nothing changed. If those words aren't in the transcript, don't use other words "
         "in their place: tell the person you couldn't find \"roses\".",
         std::nullopt, all},
        {"nothing found everywhere", std::nullopt, "tulips", "x",
         "\"tulips\" isn't in the transcript, so nothing changed. If those words aren't in the transcript, don't use "
         "other words in their place: tell the person you couldn't find \"tulips\".",
         std::nullopt, all},
        {"empty replacement hides", std::vector<std::string>{"s4"}, "need", "",
         "Captions now read \"\" in s4 (the audio is unchanged).",
         Command{Command::CorrectWords{"A-occurrence", {"w4_2"}, ""}},
         "s1: Hello there, my friend. | s2: We planted roses today. | s3: The roses grow. | s4: Roses  sun. | s5: We "
         "love roses!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(kTalk);
        const auto view = f.plan.refresh();
        const auto scope = scope_of(view, c.scope);
        // A case without a scope runs with everywhere set, which is what lets several matches be
        // fixed at once; with named sentences a second match is refused instead.
        auto fixed = fix(f.plan, view, scope, !c.scope, c.from, c.to);
        EXPECT_EQ(fixed ? *fixed : fixed.error(), c.want);
        if (c.command) {
            ASSERT_FALSE(f.plan.commands().empty());
            // Only the first command is compared, since fixing everywhere commits one correction
            // per match: four of them for "roses", in s2 to s5.
            EXPECT_EQ(f.plan.commands().front(), *c.command);
        } else {
            EXPECT_TRUE(f.plan.commands().empty());
        }
        EXPECT_EQ(said(f.plan.refresh()), c.said);
        expect_edit_core_agrees(f);
    }
}

TEST(Words, FixBackToTheSpokenWordsResets) {
    auto f = fixture(kTalk, {Command{Command::CorrectWords{"A-occurrence", {"w2_3", "w2_4"}, "big roses today."}}});
    const auto view = f.plan.refresh();
    // The corrected caption is one unit of several words: the words around the fixed ones stay.
    auto fixed = fix(f.plan, view, keys(view, {"s2"}), false, "BIG", "small");
    EXPECT_EQ(fixed ? *fixed : fixed.error(), "Captions now read \"small\" in s2 (the audio is unchanged).");
    // The command names both atoms although only "big" was replaced, because the caption is a
    // single unit over w2_3 and w2_4 and has to be written again as a whole.
    EXPECT_EQ(f.plan.commands().back(),
              (Command{Command::CorrectWords{"A-occurrence", {"w2_3", "w2_4"}, "small roses today."}}));

    // The phrase is given without its full stop. The mark is carried over from "today.", so the
    // new text is "roses today.", exactly what the two atoms say.
    auto reset = fix(f.plan, f.plan.refresh(), keys(view, {"s2"}), false, "small roses today", "roses today");
    ASSERT_TRUE(reset.has_value()) << reset.error();
    // Text equal to the spoken words is committed as a reset instead of a correction that happens
    // to match them. A reset is addressed by transcript, where a correction names the clip's
    // occurrence.
    EXPECT_EQ(f.plan.commands().back(), (Command{Command::ResetWords{"t1", {"w2_3", "w2_4"}}}));
    EXPECT_EQ(said(f.plan.refresh()).substr(0, 60), "s1: Hello there, my friend. | s2: We planted roses today. | ");
    expect_edit_core_agrees(f);
}

TEST(Words, HideCaption) {
    auto f = fixture(kTalk);
    const auto view = f.plan.refresh();
    auto hidden = hide_caption(f.plan, view, keys(view, {"s3"}), false, "roses");
    EXPECT_EQ(hidden ? *hidden : hidden.error(), "\"roses\" is hidden from captions and still plays.");
    // Hiding is a correction to empty text, not a cut, which is why the duration checked next must
    // not change.
    EXPECT_EQ(f.plan.commands(), (std::vector<Command>{Command{Command::CorrectWords{"A-occurrence", {"w3_2"}, ""}}}));
    EXPECT_NEAR(f.plan.refresh().duration, view.duration, 1e-9);
    expect_edit_core_agrees(f);
}

TEST(Words, CutAtoms) {
    auto f = fixture(kTalk);
    const auto view = f.plan.refresh();
    // The set reaches over two sentences on purpose. An atom is cut only if it is in this set and
    // its sentence is named, so the first call must leave w2_1 alone.
    const std::set<std::string, std::less<>> atoms{"w1_1", "p1", "w2_1", "p2"};
    ASSERT_TRUE(cut_atoms(f.plan, view, keys(view, {"s1"}), atoms, false).has_value());
    ASSERT_TRUE(cut_atoms(f.plan, f.plan.refresh(), keys(view, {"s2"}), atoms, true).has_value());
    // None of the listed atoms belongs to s3, and the call still succeeds without committing, so
    // the plan holds two commands and not three.
    ASSERT_TRUE(cut_atoms(f.plan, f.plan.refresh(), keys(view, {"s3"}), atoms, true).has_value());  // nothing
    ASSERT_EQ(f.plan.commands().size(), 2u);
    // With the last argument false p1 stays although it is listed, leaving w1_1 as the only unit.
    // With true the second call takes w2_1 and p2.
    EXPECT_EQ(std::get<Command::CutUnits>(f.plan.commands()[0].value).unit_ids.size(), 1u);
    EXPECT_EQ(std::get<Command::CutUnits>(f.plan.commands()[1].value).unit_ids.size(), 2u);
    EXPECT_EQ(said(f.plan.refresh()).substr(0, 54), "s1: there, my friend. | s2: planted roses today. | s3:");
    expect_edit_core_agrees(f);
}

TEST(Words, PhraseAcrossAPause) {
    // "my" and "friend." of one sentence with a pause between them.
    auto project = empty_project();
    project.assets.push_back(video_asset("a1", 10));
    project.transcripts.push_back(transcript("t1", "a1", 1,
                                             {word("w1", span(0, 3, 10), "Hello"), word("w2", span(3, 6, 10), "my"),
                                              pause("p", span(6, 12, 10)), word("w3", span(12, 15, 10), "friend.")}));
    project.main.push_back(clip("A", "a1", span(0, 15, 10)));
    auto f = fixture(project);
    const auto view = f.plan.refresh();

    // A caption correction cannot span a pause in the edit core: a retype is refused with how to write it,
    // nothing committed.
    auto fixed = fix(f.plan, view, std::nullopt, true, "my friend", "pal");
    ASSERT_FALSE(fixed.has_value());
    EXPECT_EQ(fixed.error(),
              "\"my friend\" is said across a pause in s1, and captions change only where words run without one. "
              "Change each part on its own: fix(\"s1\", \"my\", \"...\") and fix(\"s1\", \"friend.\", \"...\").");
    EXPECT_TRUE(f.plan.commands().empty());

    // Hiding it is refused the same way, naming the hide_caption calls of each part.
    auto hidden = hide_caption(f.plan, view, std::nullopt, true, "my friend");
    ASSERT_FALSE(hidden.has_value());
    EXPECT_TRUE(hidden.error().ends_with(
        "Change each part on its own: hide_caption(\"s1\", \"my\") and hide_caption(\"s1\", \"friend.\")."))
        << hidden.error();
    EXPECT_TRUE(f.plan.commands().empty());
    {
        // Run on a separate plan so that the first one stays without commands for the cut below.
        // The second call passes "friend." with its full stop, as the refusal wrote it; matching
        // ignores punctuation, so the suggested text can be used unchanged.
        auto g = fixture(project);  // the calls it names succeed
        EXPECT_EQ(run_call(g.plan, "hide_caption(\"s1\", \"my\")"), "\"my\" is hidden from captions and still plays.");
        EXPECT_EQ(run_call(g.plan, "hide_caption(\"s1\", \"friend.\")"),
                  "\"friend.\" is hidden from captions and still plays.");
        expect_edit_core_agrees(g);
    }

    // A cut has no such limit: the phrase that could not be retyped or hidden in one go is cut in
    // one go, pause included.
    auto cut = cut_phrase(f.plan, view, std::nullopt, "my friend", std::nullopt);
    EXPECT_EQ(cut ? *cut : cut.error(), "Cut \"my friend\" in s1.");
    EXPECT_EQ(said(f.plan.refresh()), "s1: Hello");
    // Only "Hello" is left, 0-0.3 s. If the pause of 0.6 s between "my" and "friend." had
    // survived, the duration would be 0.9 s.
    EXPECT_NEAR(f.plan.refresh().duration, 0.3, 1e-9);
    expect_edit_core_agrees(f);
}

TEST(Words, ThroughTheOperationRunner) {
    // Calls as an agent writes them: targets resolve against the video at the start of the request.
    auto f = fixture(kTalk);
    auto text = [](std::string value) { return parse::Value{std::move(value)}; };
    // The target resolves to the sentences s3 to s5 plus the time 3.2 itself, which lies in the
    // pause after s2. The message names the sentences only; the moved edge shows in the commands.
    auto cut = ops::run_op(f.plan, "cut", {text("from3.2")});
    EXPECT_EQ(cut ? *cut : cut.error(), "Cut s3, s4, s5.");
    // "roses" was also said in s3 to s5, but those words have been cut by the step before, so only
    // s2 is corrected.
    auto fixed = ops::run_op(f.plan, "fix", {text("all"), text("roses"), text("tulips")});
    EXPECT_EQ(fixed ? *fixed : fixed.error(), "Captions now read \"tulips\" in s2 (the audio is unchanged).");
    auto fillers = ops::run_op(f.plan, "cutFillers", {});
    EXPECT_EQ(fillers ? *fillers : fillers.error(), "No filler words found.");
    EXPECT_EQ(said(f.plan.refresh()), "s1: Hello there, my friend. | s2: We planted tulips today.");
    // The cut gives two commands, the units and then the pause edge, and the fix gives one; the
    // filler call finds nothing and adds none.
    ASSERT_EQ(f.plan.commands().size(), 3u);
    EXPECT_EQ(std::get<Command::SetPauseEdge>(f.plan.commands()[1].value),
              (Command::SetPauseEdge{"A", "t1", "p2", edit::PauseEdge::right, at(16, 5)}));
    expect_edit_core_agrees(f);
}

}  // namespace
}  // namespace tessary::agent::words
