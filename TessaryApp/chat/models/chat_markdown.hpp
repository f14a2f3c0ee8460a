#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::app::chat_markdown {

// The small subset of markdown the local model answers in: paragraphs, headings, bullet and numbered items three
// levels deep, fenced code, and bold, italic and code spans with backslash escapes. Everything else (links,
// quotes, tables) stays literal. While a reply streams, half-typed list markers at its end are hidden and open
// spans render as if closed, so the text does not jump when the closing characters arrive. All positions and
// tests are per user-perceived character (ICU extended grapheme clusters). Texts are UTF-8.

enum class BlockKind { paragraph, heading, item, code };

// One parsed block. Paragraph and code lines are joined by U+2028 so they stay separate lines when drawn.
struct Block {
    BlockKind kind = BlockKind::paragraph;
    std::string text;
    int level = 0;       // items: 0, 1 or 2
    std::string marker;  // items: "•" or digits followed by "."
    bool gap = false;    // a blank line or a rule came between the previous block and this one

    [[nodiscard]] static Block of(BlockKind kind, std::string text, bool gap = false, int level = 0,
                                  std::string marker = {}) {
        Block block;
        block.kind = kind;
        block.text = std::move(text);
        block.level = level;
        block.marker = std::move(marker);
        block.gap = gap;
        return block;
    }
    friend bool operator==(const Block&, const Block&) = default;
};

[[nodiscard]] std::vector<Block> blocks(std::string_view text, bool streaming);

enum Traits : unsigned { plain = 0, bold = 1, italic = 2, code = 4 };

struct Run {
    std::string text;
    unsigned traits = plain;
    friend bool operator==(const Run&, const Run&) = default;
};

// A text as its user-perceived characters, each one UTF-8 string.
using Characters = std::vector<std::string>;
[[nodiscard]] Characters characters(std::string_view text);

// The inline runs of c[from, to) over the base traits, appended to `into`; empty runs are never appended.
void inlineRuns(const Characters& c, std::size_t from, std::size_t to, unsigned traits, bool streaming,
                std::vector<Run>& into);
[[nodiscard]] std::vector<Run> inlineRuns(std::string_view text, unsigned traits, bool streaming);

// A finished text as assistive technology reads it: the characters its blocks show, one block a line, an item's
// marker and a tab before its text, and the lines a block keeps apart separated by newlines.
[[nodiscard]] std::string plainText(std::string_view text);

// Where the span closes whose inside starts at `from`: the first of the closer's last `length` characters.
[[nodiscard]] std::optional<std::size_t> closingDelimiter(const Characters& c, std::size_t from, std::size_t to,
                                                          std::string_view delimiter, std::size_t length);

// The caller's look of body text; the chat rows use 13 pt, gaps 8 and 2, indent 16.
struct Style {
    double size = 13;
    double paragraphGap = 8;
    double itemGap = 2;
    double indent = 16;
};

// Where one block sits: space above it, the first line's indent, and the indent of its wrapped lines (where an
// item's tab stop lies, after its marker).
struct BlockLayout {
    double spaceBefore = 0;
    double firstLineIndent = 0;
    double headIndent = 0;
    friend bool operator==(const BlockLayout&, const BlockLayout&) = default;
};

// The layout of each block in order: the first has no space before, an item directly after an item (no gap)
// gets the item gap, everything else the paragraph gap.
[[nodiscard]] std::vector<BlockLayout> layout(const std::vector<Block>& blocks, const Style& style);

}  // namespace tessary::app::chat_markdown
