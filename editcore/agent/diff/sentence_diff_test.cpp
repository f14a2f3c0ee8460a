/*
 * Feeds edited say lines to diff_view and compares the unit indexes, retyped words, pause lengths
 * and refusals it returns with expected ones. Most cases start from one fixed sentence whose units
 * cover spoken words, a cut word, a two-atom word, a pause, a break and a hidden word, so an index
 * in an expectation means a position in that sentence's unit list. The remaining tests vary the
 * pause length, use a sentence made of nothing but cut words, or build thousands of words to
 * measure the size of the alignment table.
 */
#include "editcore/agent/diff/sentence_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/model/test_project.hpp"

namespace tessary::agent::diff {
namespace {

using timeline::testing::span;

// Builds a spoken unit. At least one atom is needed, because the element id comes from the first
// one. With no spoken form the text doubles as it; an empty text with a spoken form, as for
// "these", makes the hidden word that the view writes in braces.
view::ViewUnit word(std::string text, std::vector<std::string> atoms, std::string spoken = {}) {
    view::WordUnit unit;
    unit.element_id = "e-" + atoms.front();
    // Reads text before the next line moves it away; swapping the two would leave the spoken form
    // unspecified.
    unit.spoken = spoken.empty() ? text : spoken;
    unit.text = std::move(text);
    unit.atom_ids = std::move(atoms);
    unit.transcript_id = "t1";
    unit.occurrence_id = "o1";
    unit.segment_id = "c1";
    return unit;
}

// The pause always starts at 10 s of the source, so 800 gives 10.0 to 10.8 s. The bounds of 9 to
// 12 s leave room around it, and a length above 2000 would run past them.
view::ViewUnit pause(std::int64_t milliseconds) {
    view::PauseUnit unit;
    unit.element_id = "e-p1";
    unit.atom_id = "p1";
    unit.source = span(10'000, 10'000 + milliseconds, 1000);
    unit.bounds = span(9'000, 12'000, 1000);
    return unit;
}

// "Welcome to ~~um~~ New York (0.8s) | we planted {these} roses."
view::ViewSentence garden_sentence(std::int64_t pause_milliseconds = 800) {
    view::ViewSentence sentence;
    sentence.alias = "s1";
    view::CutUnit um;
    um.cut_id = "cut-1";
    um.text = "um";
    // Expectations count from 0 through this list, and cut words, pauses and breaks take an index
    // too: Welcome 0, to 1, um 2, New York 3, the pause 4, the break 5, we 6, planted 7, these 8,
    // roses. 9. Inserting a unit shifts the expected numbers after it.
    sentence.units = {word("Welcome", {"w1"}),
                      word("to", {"w2"}),
                      um,
                      word("New York", {"w5", "w6"}, "new york"),
                      pause(pause_milliseconds),
                      view::BreakUnit{},
                      word("we", {"w7"}),
                      word("planted", {"w8"}),
                      word("", {"w9"}, "these"),
                      word("roses.", {"w10"})};
    return sentence;
}

// Must stay the written form of garden_sentence() with its default pause: the first case sends it
// back and expects an empty diff.
constexpr std::string_view kGarden = "Welcome to ~~um~~ New York (0.8s) | we planted {these} roses.";

TEST(SentenceDiff, ChangesOfOneSentence) {
    struct Case {
        const char* name;
        std::string_view text;
        // Fields a case leaves out are empty, and the loop compares them as well, so each case
        // also checks that no other kind of change is reported.
        SentenceDiff want;
    };
    // In the group case "in Paris" replaces units 1 and 3 with the cut "um" between them: the
    // whole text lands on unit 1, while unit 3 gets one empty string for each of its two atoms. In
    // the moved break case the new break stands before "these", hence on at 8, and the old one
    // goes off at 5.
    const Case cases[] = {
        {"unchanged", kGarden, {}},
        {"a deleted word is cut", "Welcome ~~um~~ New York (0.8s) | we planted {these} roses.", {.cut = {1}}},
        {"a word wrapped in ~~ is cut", "Welcome ~~to um~~ New York (0.8s) | we planted {these} roses.", {.cut = {1}}},
        {"unwrapped cut words come back",
         "Welcome to um New York (0.8s) | we planted {these} roses.",
         {.restore = {2}}},
        {"a retyped word",
         "welcome to ~~um~~ New York (0.8s) | we planted {these} roses.",
         {.retyped = {{0, {"welcome"}}}}},
        {"one word of a two-word unit",
         "Welcome to ~~um~~ New Yorkshire (0.8s) | we planted {these} roses.",
         {.retyped = {{3, {"New", "Yorkshire"}}}}},
        {"punctuation joins the word before",
         "Welcome , to ~~um~~ New York (0.8s) | we planted {these} roses.",
         {.retyped = {{0, {"Welcome,"}}}}},
        {"a replacement over two units is a group",
         "Welcome in Paris (0.8s) | we planted {these} roses.",
         {.groups = {{1, 3}}, .retyped = {{1, {"in Paris"}}, {3, {"", ""}}}}},
        {"a word typed between two joins the earlier",
         "Welcome to ~~um~~ New York (0.8s) | we really planted {these} roses.",
         {.retyped = {{6, {"we really"}}}}},
        {"words typed at the start join the first",
         "Hello there Welcome to ~~um~~ New York (0.8s) | we planted {these} roses.",
         {.retyped = {{0, {"Hello there Welcome"}}}}},
        {"(b) is a word, not a pause",
         "Welcome to (b) ~~um~~ New York (0.8s) | we planted {these} roses.",
         {.retyped = {{1, {"to (b)"}}}}},
        {"unhidden words",
         "Welcome to ~~um~~ New York (0.8s) | we planted these roses.",
         {.retyped = {{8, {"these"}}}}},
        {"hidden words", "Welcome to ~~um~~ New York (0.8s) | we planted {these} {roses.}", {.hide = {9}}},
        {"a pause inside braces stays a pause",
         "Welcome to ~~um~~ {New York (0.8s)} | we planted {these} roses.",
         {.hide = {3}}},
        {"a deleted hidden word is cut", "Welcome to ~~um~~ New York (0.8s) | we planted roses.", {.cut = {8}}},
        {"a pause within the tolerance", "Welcome to ~~um~~ New York (0.82s) | we planted {these} roses.", {}},
        {"a longer pause", "Welcome to ~~um~~ New York (2s) | we planted {these} roses.", {.pauses = {{4, 2.0}}}},
        {"a deleted pause", "Welcome to ~~um~~ New York | we planted {these} roses.", {.pauses = {{4, 0.0}}}},
        {"a new pause is ignored", "Welcome (1s) to ~~um~~ New York (0.8s) | we planted {these} roses.", {}},
        {"new cut words match nothing",
         "Welcome to ~~um~~ New York ~~new words~~ (0.8s) | we planted {these} roses.",
         {}},
        {"a moved break",
         "Welcome to ~~um~~ New York (0.8s) we planted | {these} roses.",
         {.breaks_on = {8}, .breaks_off = {5}}},
        {"a break at the end adds nothing",
         "Welcome to ~~um~~ New York (0.8s) we planted {these} roses. |",
         {.breaks_off = {5}}},
        {"a break before a cut word adds nothing",
         "Welcome to | ~~um~~ New York (0.8s) | we planted {these} roses.",
         {}},
    };
    const view::ViewSentence sentence = garden_sentence();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto diff = diff_view(sentence, c.text);
        // Reading the diff needs a value, so a refusal ends the whole test here, later cases
        // included. The expectations below carry on after a mismatch and show every field that
        // differs.
        ASSERT_TRUE(diff.has_value()) << diff.error();
        EXPECT_EQ(diff->cut, c.want.cut);
        EXPECT_EQ(diff->restore, c.want.restore);
        EXPECT_EQ(diff->retyped, c.want.retyped);
        EXPECT_EQ(diff->groups, c.want.groups);
        EXPECT_EQ(diff->hide, c.want.hide);
        EXPECT_EQ(diff->pauses, c.want.pauses);
        EXPECT_EQ(diff->breaks_on, c.want.breaks_on);
        EXPECT_EQ(diff->breaks_off, c.want.breaks_off);
    }
}

// The view writes a pause of 0.75 s as (0.8s), 0.05000000000000004 s away: sent back unchanged, it must not
// ask for a new length. Lengths that write otherwise still count.
TEST(SentenceDiff, PausesCompareAsWritten) {
    struct Case {
        std::int64_t milliseconds;
        std::string_view written;
        std::optional<double> want;
    };
    // 0.7 and 0.8 both lie about 0.05 from 0.75, yet just 0.7 is a change, because 0.75 is itself
    // written as 0.8. The rows for 850, 650 and 1250 ms pin the same rule where rounding to tenths
    // goes down, up and down.
    const Case cases[] = {
        {750, "(0.8s)", std::nullopt},  {850, "(0.8s)", std::nullopt}, {650, "(0.7s)", std::nullopt},
        {1250, "(1.2s)", std::nullopt}, {750, "(0.7s)", 0.7},          {750, "(0.9s)", 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.milliseconds) + " ms written " + std::string(c.written));
        const std::string text =
            "Welcome to ~~um~~ New York " + std::string(c.written) + " | we planted {these} roses.";
        auto diff = diff_view(garden_sentence(c.milliseconds), text);
        ASSERT_TRUE(diff.has_value()) << diff.error();
        // Index 4 is the pause in garden_sentence(). The map is compared whole, so a change
        // reported for another unit fails too.
        if (c.want)
            EXPECT_EQ(diff->pauses, (std::map<std::size_t, double>{{4, *c.want}}));
        else
            EXPECT_TRUE(diff->pauses.empty());
    }
}

TEST(SentenceDiff, Refusals) {
    // A sentence with no spoken word left: typed words have no neighbour to join, so "Hello" after
    // the cut passage must be refused.
    view::ViewSentence all_cut;
    all_cut.alias = "s4";
    view::CutUnit gone;
    gone.text = "So anyway.";
    all_cut.units = {gone};
    struct Case {
        // Held by reference, so the sentences have to be named locals that outlive the table.
        const view::ViewSentence& sentence;
        std::string_view text;
        std::string want;
    };
    const view::ViewSentence garden = garden_sentence();
    // The second text closes with a single tilde, which does not count as the closing mark. Each
    // message begins with the alias of the sentence it is about.
    const Case cases[] = {
        {garden, "Welcome {to", "s1: A { has no closing }"},
        {garden, "Welcome ~~to~ um", "s1: A ~~ has no closing ~~"},
        {all_cut, "~~So anyway.~~ Hello", "s4: words can only be added next to spoken words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto diff = diff_view(c.sentence, c.text);
        ASSERT_FALSE(diff.has_value());
        EXPECT_EQ(diff.error(), c.want);
    }
}

// The alignment needs a table of (old + 1) x (new + 1) counts: a say line of a million words against a long
// sentence is refused with a bounded table, while a normal sentence, or a long line equal at its start,
// compares.
TEST(SentenceDiff, AlignmentStaysBounded) {
    view::ViewSentence sentence;
    sentence.alias = "s9";
    std::string text;
    // Every word is distinct, so a word can match in one place only.
    for (int i = 0; i < 3000; ++i) {
        sentence.units.push_back(word("w" + std::to_string(i), {"a" + std::to_string(i)}));
        text += "w" + std::to_string(i) + " ";
    }
    std::size_t cells = 0;
    auto unchanged = diff_view(sentence, text, &cells);
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
    EXPECT_EQ(cells, 1u);  // equal from the start: no table at all

    // The leading "x" removes the equal start that let the first comparison go without a table.
    // The line then has 1 + 3000 + 6000 = 9001 words, and a full table would take 9002 x 3001,
    // about 27 million cells.
    std::string hostile = "x " + text;
    for (int i = 0; i < 6000; ++i) hostile += "more ";
    auto refused = diff_view(sentence, hostile, &cells);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        refused.error().starts_with("s9: the say line has 9001 words and marks against the 3000 of its "
                                    "sentence, too many to compare"))
        << refused.error();

    // Dropping three characters removes "w0 ", so both sides have 3000 words and differ in the
    // first alone. This must still fit within the limit and come back as a retyping of unit 0.
    auto retyped = diff_view(sentence, "x " + text.substr(3), &cells);  // the first word retyped
    ASSERT_TRUE(retyped.has_value()) << retyped.error();
    EXPECT_LE(cells, kMaxAlignmentCells);
    EXPECT_EQ(retyped->retyped.at(0), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace tessary::agent::diff
