/*
 * Checks the mappings between caret positions, runs and timeline times on small documents built
 * from literal units. Each test spells out a short text, so every expected number can be counted
 * by hand: a run starts after the separator that follows its neighbour, and a pause or cut passage
 * takes one U+FFFC character. Expectations come in two groups, the layout itself (text, ranges,
 * timed stops) and the queries answered from it (carets, times, coverage, sentences, plain text).
 * A change to separators or placeholders shifts nearly all of these numbers together.
 */
#include "TessaryApp/transcript/models/transcript_document.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using DocumentKind = TranscriptDocument::Kind;
using Unit = TranscriptDocument::Unit;

// Units share clip "s1" unless told otherwise; passing "s2" is what puts a line feed instead of a
// space before a word.
Unit word(std::u16string text, double start, double end, std::string segment = "s1") {
    return {DocumentKind::word, std::move(text), start, end, std::move(segment)};
}
// The text is there to be left out: if it ever reached the document, the string comparisons below
// would show it.
Unit placeholder(DocumentKind kind, double start, double end, std::string segment = "s1") {
    return {kind, u"ignored", start, end, std::move(segment)};
}

TEST(TranscriptDocument, EmptyAnswersEveryQuery) {
    const TranscriptDocument& d = TranscriptDocument::empty();
    EXPECT_TRUE(d.string().empty());
    EXPECT_TRUE(d.runs().empty());
    EXPECT_TRUE(d.timedStops().empty());
    // One position before, at and after the only valid one, so out-of-range input is covered along
    // with the empty text.
    for (int i : {-1, 0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.runIndex(i), std::nullopt);
        EXPECT_EQ(d.validCaret(i), 0);
        EXPECT_EQ(d.time(i), 0);
        EXPECT_EQ(d.sentenceRange(i), std::nullopt);
    }
    EXPECT_EQ(d.index(3.0), 0);
    EXPECT_EQ(d.timedRunIndex(3.0), std::nullopt);
    EXPECT_EQ(d.plainText({0, 1}), u"");
}

TEST(TranscriptDocument, BuildsTextRunsAndTimedStops) {
    const TranscriptDocument d({word(u"a", 0, 1), placeholder(DocumentKind::pause, 1, 2), word(u"b", 2, 3),
                                placeholder(DocumentKind::deleted, 3, 4), word(u"c", 5, 4, "s2"),
                                word(u"", 6, 7, "s2")});
    EXPECT_EQ(d.string(), u"a \uFFFC b \uFFFC\nc ");
    ASSERT_EQ(d.runs().size(), 6u);
    // Pairs of location and length. The empty word still owns a run: "c" ends at 9, its separator
    // fills 9, so the empty run sits at 10 with length 0.
    const TextRange want[] = {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 0}};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.runs()[i].range, want[i]) << i;
    EXPECT_EQ(d.runs()[4].end, 5) << "an end before the start is raised to the start";
    // The cut passage and the backward word are not timed.
    EXPECT_EQ(d.timedStops(), (std::vector<int>{0, 1, 2, 5}));
}

TEST(TranscriptDocument, RunIndexAndValidCaret) {
    // "ab cd" then a cut passage ending the text: "ab cd \uFFFC".
    const TranscriptDocument d({word(u"ab", 0, 1), word(u"cd", 1, 2), placeholder(DocumentKind::deleted, 2, 3)});
    struct Case {
        int index;
        std::optional<int> run;
        int caret;
    };
    // Index 2 is the space after "ab" and still belongs to run 0. At 6 and 7 the caret is in the
    // cut passage with nothing kept after it, so the search turns back to 5, the end of "cd".
    const Case cases[] = {{-1, std::nullopt, 0}, {0, 0, 0}, {2, 0, 2}, {3, 1, 3}, {5, 1, 5}, {6, 2, 5}, {7, 2, 5},
                          {8, std::nullopt, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(d.runIndex(c.index), c.run);
        EXPECT_EQ(d.validCaret(c.index), c.caret);
    }
}

TEST(TranscriptDocument, TimesAndIndices) {
    const TranscriptDocument d({word(u"four", 1, 2), placeholder(DocumentKind::pause, 2, 3),
                                placeholder(DocumentKind::deleted, 3, 4), word(u"x", 4, 5)});
    // Two of the four letters of a word lasting from 1 to 2 seconds: 1 + 2/4 = 1.5.
    EXPECT_DOUBLE_EQ(d.time(2), 1.5);
    EXPECT_DOUBLE_EQ(d.time(5), 2.0) << "a placeholder gives its start at its location";
    EXPECT_DOUBLE_EQ(d.time(6), 3.0) << "and its end after it";
    EXPECT_DOUBLE_EQ(d.time(40), 5.0) << "past the text: the last kept run's end";
    EXPECT_EQ(d.index(0.5), 0);
    // Here 2.5 falls in the pause, the first timed run ending later, so the caret goes to its
    // start at 5.
    EXPECT_EQ(d.index(2.5), 5);
    EXPECT_EQ(d.index(4.5), 9);
    EXPECT_EQ(d.index(5.0), 10) << "at the last end: the end of the last kept run";
    EXPECT_EQ(d.timedRunIndex(1.2), 0);
    // Time 2.0 is both the word's end and the pause's start; the end is exclusive, so the pause
    // has it.
    EXPECT_EQ(d.timedRunIndex(2.0), 1);
    EXPECT_EQ(d.timedRunIndex(3.5), std::nullopt);
}

TEST(TranscriptDocument, CaretMotion) {
    // "ab \uFFFC cd \uFFFC ef": a pause at 3 and a cut passage at 9.
    const TranscriptDocument d({word(u"ab", 0, 1), placeholder(DocumentKind::pause, 1, 2), word(u"cd", 2, 3),
                                placeholder(DocumentKind::deleted, 3, 4), word(u"ef", 4, 5)});
    ASSERT_EQ(d.string(), u"ab \uFFFC cd \uFFFC ef");
    EXPECT_EQ(d.caretStep(2, true), 4) << "forward from the word before a pause lands after it";
    EXPECT_EQ(d.caretStep(5, false), 3) << "back from the word after it lands before it";
    // "cd" ends at 7 and the cut passage's run goes from 8 to 9, so the next caret free of it is
    // 10, where "ef" starts. With edges allowed, the stop is at 8.
    EXPECT_EQ(d.nextCaret(7, true, false), 10) << "a plain arrow never stops at a cut passage";
    EXPECT_EQ(d.nextCaret(7, true, true), 8);
    EXPECT_EQ(d.nextCaret(12, true, false), std::nullopt);
    EXPECT_EQ(d.nextCaret(0, false, false), std::nullopt);
    EXPECT_EQ(d.wordBoundary(1, true, false), 2);
    // The cut passage's end at 9 is passed over and the end of "ef" is taken; the next line counts
    // it and stops there.
    EXPECT_EQ(d.wordBoundary(7, true, false), 12);
    EXPECT_EQ(d.wordBoundary(7, true, true), 9);
    EXPECT_EQ(d.wordBoundary(10, false, false), 5);
}

TEST(TranscriptDocument, ComposedCharactersAreNeverSplit) {
    // An emoji with a skin tone (four UTF-16 units) and a letter with a combining accent.
    const std::u16string emoji = u"\U0001F44D\U0001F3FD";
    // The emoji takes positions 0 to 4 and the accented letter 4 to 6, which leaves 0, 4 and 6 as
    // the stops for motion.
    const TranscriptDocument d({word(emoji + u"e\u0301", 0, 1)});
    EXPECT_EQ(d.nextCaret(0, true, false), 4);
    EXPECT_EQ(d.nextCaret(4, true, false), 6);
    EXPECT_EQ(d.nextCaret(6, false, false), 4);
    EXPECT_EQ(d.validCaret(2), 2) << "inside a word every index is a valid caret; motion keeps clusters whole";
}

TEST(TranscriptDocument, RunIndicesCoverage) {
    const TranscriptDocument d({word(u"hello,", 0, 1), word(u"world", 1, 2)});
    struct Case {
        const char* name;
        TextRange range;
        std::vector<int> covered;
        std::vector<int> partly;
    };
    // "hello," takes 0 to 6 and "world" 7 to 12. A word counts as covered once its letters are in
    // the range, so {0, 5} covers the first without its comma, while {1, 5} misses the "h" and {7,
    // 4} misses the "d".
    const Case cases[] = {
        {"empty range", {0, 0}, {}, {}},
        {"leaves out a trailing comma", {0, 5}, {0}, {}},
        {"leaves out the first letter", {1, 5}, {}, {0}},
        {"leaves out the last letter", {7, 4}, {}, {1}},
        {"spans both", {0, 12}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptDocument::Coverage got = d.runIndices(c.range);
        EXPECT_EQ(got.covered, c.covered);
        EXPECT_EQ(got.partlyCovered, c.partly);
    }
}

TEST(TranscriptDocument, SentenceRange) {
    const TranscriptDocument d({word(u"\u201CHi.\u201D", 0, 1), word(u"Then", 1, 2),
                                placeholder(DocumentKind::pause, 2, 3), word(u"we", 3, 4), word(u"go", 4, 5),
                                word(u"next", 5, 6, "s2")});
    // "“Hi.” Then \uFFFC we go\nnext"
    EXPECT_EQ(d.sentenceRange(0), (TextRange{0, 5})) << "the closing mark is trimmed before the test";
    // Starts at "Then" (6) and ends after "go" (18). No full stop closes this sentence: the change
    // from "s1" to "s2" does.
    EXPECT_EQ(d.sentenceRange(7), (TextRange{6, 12})) << "pauses inside stay, the clip boundary stops it";
    EXPECT_EQ(d.sentenceRange(21), (TextRange{19, 4}));
}

TEST(TranscriptDocument, PlainText) {
    const TranscriptDocument d({word(u"alpha", 0, 1), placeholder(DocumentKind::pause, 1, 2), word(u"beta", 2, 3),
                                word(u"gamma", 3, 4, "s2")});
    // "alpha \uFFFC beta\ngamma"
    EXPECT_EQ(d.plainText({0, 18}), u"alpha beta\ngamma");
    // Positions 1 to 4 cut into the word at both ends, and just the selected letters come out.
    EXPECT_EQ(d.plainText({1, 3}), u"lph");
    EXPECT_EQ(d.plainText({0, 40}), u"") << "a range past the text gives nothing";
}

}  // namespace
}  // namespace tessary::app
