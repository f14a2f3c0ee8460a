/*
 * Checks the markdown functions from the smallest unit up: characters, inline spans, blocks, plain
 * text and layout. Most tests loop over a table of inputs and expected results, with SCOPED_TRACE
 * naming the row that fails. Expected blocks and runs are compared as whole values, so a wrong
 * level, marker, gap or trait fails as surely as a wrong text. The layout test feeds on the output
 * of blocks(), so a parsing change can break it too.
 */
#include "TessaryApp/chat/models/chat_markdown.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app::chat_markdown {
namespace {

using Runs = std::vector<Run>;

// ASCII characters are taken one by one without the cluster rules: the characters are still the text's clusters
// where an ASCII character meets one that joins it, or one it joins.
TEST(ChatMarkdown, CharactersAreTheTextsClusters) {
    // The reference: it applies the cluster rules to the whole text, with no shortcut for ASCII,
    // and characters() must give the same list.
    const auto clusters = [](std::string_view text) {
        const std::u16string units = to_utf16(text);
        Characters all;
        for (int index = 0; index < static_cast<int>(units.size());) {
            const TextRange cluster = composed_character(units, index);
            all.push_back(to_utf8(std::u16string_view(units).substr(static_cast<std::size_t>(cluster.location),
                                                                    static_cast<std::size_t>(cluster.length))));
            index = cluster.location + std::max(cluster.length, 1);
        }
        return all;
    };
    struct Case {
        const char* name;
        std::string text;
        // Stated by hand, because the reference shares composed_character() with the tested code
        // and would share its mistakes.
        std::size_t count;
    };
    // In the broken UTF-8 row the five are "a", the stray byte, the space, "b" and the cut-off
    // sequence, which counts once. In the flags row four regional indicators make two characters,
    // which with "g", "o", the space and "!" gives six.
    const Case cases[] = {
        {"ASCII", "cut s1, now", 11},
        {"a mark joins the letter before it", "cafe\u0301 ok", 7},
        {"CR LF is one", "a\r\nb\r\n", 4},
        {"a lone CR", "a\rb", 3},
        {"a prepended sign joins the digit after it", "x \u06001 y", 5},
        {"flags pair up after ASCII", "go \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA!", 6},
        {"a joined emoji", "a\U0001F469\u200D\U0001F4BBb", 3},
        {"a mark at the start", "\u0301a", 2},
        {"broken UTF-8 between ASCII", "a\xff b\xe2\x82", 5},
        {"nothing", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Characters found = characters(c.text);
        EXPECT_EQ(found, clusters(c.text));
        EXPECT_EQ(found.size(), c.count);
    }
}

TEST(ChatMarkdown, InlineSpans) {
    struct Case {
        const char* text;
        bool streaming;
        Runs runs;
    };
    // The same unclosed "**open" appears with both values of streaming: literal when finished,
    // bold while it grows. In "_x_ y_z_" the underscore after "y" follows a letter and so opens
    // nothing, while the one after "x" closes because a space follows it. In "*a `*` b*" the star
    // within the backticks is passed over, and the code run carries italic as well.
    const Case cases[] = {
        {"a **b** c *d* e `f` g",
         false,
         {{"a ", plain}, {"b", bold}, {" c ", plain}, {"d", italic}, {" e ", plain}, {"f", code}, {" g", plain}}},
        {"snake_case_name", false, {{"snake_case_name", plain}}},
        {"1*2*3", false, {{"1", plain}, {"2", italic}, {"3", plain}}},
        {"\\*not\\* \\q", false, {{"*not* \\q", plain}}},
        {"**open", false, {{"**open", plain}}},
        {"**open", true, {{"open", bold}}},
        {"done **", true, {{"done ", plain}}},
        {"ends with *", true, {{"ends with ", plain}}},
        {"a `code", false, {{"a `code", plain}}},
        {"a `code *x*", true, {{"a ", plain}, {"code *x*", code}}},
        {"** spaced**", false, {{"** spaced**", plain}}},
        {"**bold *and italic***", false, {{"bold ", bold}, {"and italic", bold | italic}}},
        {"*a `*` b*", false, {{"a ", italic}, {"*", italic | code}, {" b", italic}}},
        {"_x_ y_z_", false, {{"x", italic}, {" y_z_", plain}}},
        // A flag is one character: an emphasis delimiter next to it is measured per character, not per unit.
        {"*\U0001F1E9\U0001F1EA*", false, {{"\U0001F1E9\U0001F1EA", italic}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inlineRuns(c.text, plain, c.streaming), c.runs);
    }
}

Block paragraph(std::string text, bool gap = false) { return Block::of(BlockKind::paragraph, std::move(text), gap); }
Block heading(std::string text, bool gap = false) { return Block::of(BlockKind::heading, std::move(text), gap); }
// The marker comes first here, as it does on the line, while Block::of takes it last.
Block item(std::string marker, std::string text, int level = 0, bool gap = false) {
    return Block::of(BlockKind::item, std::move(text), gap, level, std::move(marker));
}
// From here on the plain name code means this function and hides the trait of the same name, so a
// test that uses the trait unqualified has to stand above this line.
Block code(std::string text, bool gap = false) { return Block::of(BlockKind::code, std::move(text), gap); }

TEST(ChatMarkdown, Blocks) {
    struct Case {
        const char* name;
        const char* text;
        bool streaming;
        std::vector<Block> blocks;
    };
    // In the levels row the widths are 2, 4, 8 and 1, which halved give 1, 2, 4 capped to 2, and
    // 0. In the rule row "second" takes the gap of the first rule, "a" that of the second and "b"
    // that of the blank line, so "c" has none. In the row of three fence lines the second closes
    // the first, and the third opens a fence that gets no lines and adds no block.
    const Case cases[] = {
        {"every bullet character",
         "- a\n* b\n+ c\n• d",
         false,
         {item("•", "a"), item("•", "b"), item("•", "c"), item("•", "d")}},
        {"numbers, a parenthesis shown as a dot; four digits or no space are paragraphs",
         "1. one\n12) twelve\n1234. long\n-x",
         false,
         {item("1.", "one"), item("12.", "twelve"), paragraph("1234. long\u2028-x")}},
        {"levels from spaces and tabs",
         "  - a\n\t- b\n        - c\n - d",
         false,
         {item("•", "a", 1), item("•", "b", 2), item("•", "c", 2), item("•", "d", 0)}},
        {"headings of one to six, not seven or glued",
         "# One\n###### Six #\n####### Seven\n#Glued",
         false,
         {heading("One"), heading("Six #"), paragraph("####### Seven\u2028#Glued")}},
        {"a rule draws nothing but makes a gap",
         "first\n* * *\nsecond\n___\n- a\n\n- b\n- c",
         false,
         {paragraph("first"), paragraph("second", true), item("•", "a", 0, true), item("•", "b", 0, true),
          item("•", "c")}},
        {"paragraph lines stay lines, a CR is dropped",
         "one\r\ntwo  \n\nthree",
         false,
         {paragraph("one\u2028two"), paragraph("three", true)}},
        {"fences: the opening line's rest is ignored, any line starting with the marker closes",
         "```cpp\n  int x;\n```trailing\nafter",
         false,
         {code("  int x;"), paragraph("after")}},
        {"an unclosed fence is code", "text\n```\na\nb", false, {paragraph("text"), code("a\u2028b")}},
        {"an empty unclosed fence is nothing, an empty closed one is a block", "```\n```\n```", false, {code("")}},
        {"streaming hides a half-typed marker on the last line only", "text\n1.", true, {paragraph("text")}},
        {"a lone hyphen while streaming", "text\n-", true, {paragraph("text")}},
        {"the same when finished", "text\n1.", false, {paragraph("text\u20281.")}},
        {"a half-typed marker before the last line stays", "12\nmore", true, {paragraph("12\u2028more")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Block's equality covers the gap flag, so each expected block has to state it where a
        // blank line or a rule came before.
        EXPECT_EQ(blocks(c.text, c.streaming), c.blocks);
    }
}

// What a screen reader is told of a finished reply: what the row shows, without the markup.
TEST(ChatMarkdown, PlainText) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    // Two lines of one paragraph and two separate paragraphs read the same here: the first pair is
    // joined by U+2028 and the second by the newline between blocks, and both end up as one
    // newline.
    const Case cases[] = {
        {"spans lose their markers", "a **b** *c* `d`", "a b c d"},
        {"escapes are undone", "\\*not\\* \\q", "*not* \\q"},
        {"a heading is its text", "## Cuts", "Cuts"},
        {"one block a line", "one\n\ntwo", "one\ntwo"},
        {"lines of one paragraph stay lines", "one\ntwo", "one\ntwo"},
        {"items keep their marker before a tab", "- a\n2. b", "\u2022\ta\n2.\tb"},
        {"code lines stay lines", "```\nx\ny\n```", "x\ny"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainText(c.text), c.want);
    }
}

TEST(ChatMarkdown, LayoutGapsAndIndents) {
    // Gives five blocks: a paragraph, "a" at level 0, "b" at level 1, "c" with a gap, and "100."
    // back at level 0 without one.
    const std::vector<Block> parsed = blocks("Intro\n- a\n  - b\n\n- c\n100. wide", false);
    const std::vector<BlockLayout> places = layout(parsed, Style{});
    // Stops the test on a wrong count, since the lines below index up to 4.
    ASSERT_EQ(places.size(), 5U);
    EXPECT_EQ(places[0], (BlockLayout{0, 0, 0}));
    EXPECT_EQ(places[1], (BlockLayout{8, 0, 16})) << "an item after a paragraph";
    // Level 1 puts the marker at 16 and the text at 16 + 16 = 32; a change of level alone does not
    // widen the space above.
    EXPECT_EQ(places[2], (BlockLayout{2, 16, 32})) << "an item directly after an item";
    EXPECT_EQ(places[3], (BlockLayout{8, 0, 16})) << "items apart by a blank line";
    // "100." reaches the limit of three characters for a wide marker, so its text starts at 16 *
    // 1.5 = 24.
    EXPECT_EQ(places[4], (BlockLayout{2, 0, 24})) << "a marker of three characters";
}

}  // namespace
}  // namespace tessary::app::chat_markdown
