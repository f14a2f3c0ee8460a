/*
 * Splits a reply into blocks line by line, turns the text of a block into styled runs, and works
 * out spacing and indents for a list of blocks. Both parsers first cut their input with
 * characters(), so indexes into a line count clusters, not bytes. blocks() leaves inline markers
 * in the text of its blocks; inlineRuns() resolves them in a second step, as plainText() shows.
 * Nothing is kept between calls: each call parses its whole input, and the streaming flag only
 * changes how an unfinished end is treated.
 */
#include "TessaryApp/chat/models/chat_markdown.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app::chat_markdown {
namespace {

using std::size_t;

// Three bytes in UTF-8; plainText() steps over exactly that many when it turns the separator back
// into a newline.
constexpr std::string_view kLineSeparator = "\u2028";

// The first scalar of a character: its combining marks do not change what kind of character it is.
UChar32 scalar(const std::string& character) {
    // U8_NEXT reads a byte before it checks the length. The 0 returned here is neither whitespace,
    // letter nor number, so the tests below all say no.
    if (character.empty()) return 0;
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(character.data(), i, static_cast<std::int32_t>(character.size()), c);
    return c;
}

bool isWhitespace(const std::string& c) { return u_isUWhiteSpace(scalar(c)); }
bool isLetter(const std::string& c) { return u_isalpha(scalar(c)); }
// Wider than 0 to 9: letter numbers and fractions count too, so "½. cup" is a numbered item.
bool isNumber(const std::string& c) {
    const auto type = u_charType(scalar(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool isLetterOrNumber(const std::string& c) { return isLetter(c) || isNumber(c); }
bool isSpaceOrTab(const std::string& c) { return c == " " || c == "\t"; }

std::string joined(const Characters& c, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += c[i];
    return text;
}

// Separators go between lines only, so no lines and one empty line both give an empty text.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kLineSeparator;
        text += lines[i];
    }
    return text;
}

// The characters without leading and trailing spaces and tabs.
Characters trimmed(const Characters& c, size_t from = 0) {
    // Clamping keeps a start past the end from making an invalid iterator; the result is then
    // empty.
    size_t start = std::min(from, c.size());
    size_t end = c.size();
    while (start < end && isSpaceOrTab(c[start])) ++start;
    while (end > start && isSpaceOrTab(c[end - 1])) --end;
    return {c.begin() + static_cast<std::ptrdiff_t>(start), c.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Only the first three characters count, so a longer run of backticks or trailing text still opens
// or closes a fence.
bool startsWithFence(const Characters& t) { return t.size() >= 3 && t[0] == "`" && t[1] == "`" && t[2] == "`"; }

// Expects a trimmed line. Says whether the line may yet grow into a list or heading marker, so
// that it can be held back until the next characters decide.
bool isPartialListMarker(const Characters& t) {
    const std::string whole = joined(t, 0, t.size());
    if (whole == "-" || whole == "*" || whole == "+" || whole == "#" || whole == "##" || whole == "###") return true;
    // Must come before back(), which needs an element, and before the last test, which would hold
    // for an empty line.
    if (t.empty()) return false;
    // Four characters are three digits and the closing sign, the longest number item() accepts:
    // "123." is held back, "1234." is not.
    if (t.size() <= 4 && (t.back() == "." || t.back() == ")") &&
        std::all_of(t.begin(), t.end() - 1, [](const std::string& c) { return isNumber(c); }))
        return true;
    return t.size() <= 3 && std::ranges::all_of(t, [](const std::string& c) { return isNumber(c); });
}

// Whitespace is dropped first, so "* * *" and "***" are the same rule, while "-*-" fails because
// its characters differ.
bool isRule(const Characters& t) {
    Characters rest;
    std::ranges::copy_if(t, std::back_inserter(rest), [](const std::string& c) { return !isWhitespace(c); });
    if (rest.size() <= 2) return false;
    if (rest[0] != "-" && rest[0] != "*" && rest[0] != "_") return false;
    return std::ranges::all_of(rest, [&](const std::string& c) { return c == rest[0]; });
}

std::optional<std::string> heading(const Characters& t) {
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == "#") ++hashes;
    // On a trimmed line a space after the hashes means that text follows, so a heading never comes
    // out empty. The count of hashes is not passed on.
    if (hashes == 0 || hashes > 6 || hashes >= t.size() || t[hashes] != " ") return std::nullopt;
    const Characters text = trimmed(t, hashes + 1);
    return joined(text, 0, text.size());
}

// Takes the untrimmed line, since the level comes from its leading spaces and tabs. Returns
// nothing when the line is no item, and blocks() then treats it as paragraph text.
std::optional<Block> item(const Characters& line) {
    int width = 0;
    size_t k = 0;
    for (; k < line.size() && isSpaceOrTab(line[k]); ++k) width += line[k] == "\t" ? 4 : 1;
    // Two columns make a level and a tab counts as four: three spaces give 3 / 2 = 1, and six
    // spaces give 3, which is capped at 2.
    Block block = Block::of(BlockKind::item, {}, false, std::min(width / 2, 2));
    size_t textStart = 0;
    if (k + 1 < line.size() && (line[k] == "-" || line[k] == "*" || line[k] == "+" || line[k] == "•") &&
        line[k + 1] == " ") {
        block.marker = "•";
        textStart = k + 2;
    } else {
        size_t digits = 0;
        while (k + digits < line.size() && digits < 4 && isNumber(line[k + digits])) ++digits;
        const size_t after = k + digits;
        // The length test comes before the reads of line[after] and line[after + 1]. For "12)
        // twelve" digits is 2 and after is 2, the marker becomes "12." and the text starts at 4.
        if (digits == 0 || digits > 3 || after + 1 >= line.size() || (line[after] != "." && line[after] != ")") ||
            line[after + 1] != " ")
            return std::nullopt;
        block.marker = joined(line, k, after) + ".";
        textStart = after + 2;
    }
    const Characters text = trimmed(line, textStart);
    // A marker followed only by spaces is not an item.
    if (text.empty()) return std::nullopt;
    block.text = joined(text, 0, text.size());
    return block;
}

}  // namespace

Characters characters(std::string_view text) {
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass for
    // ASCII.
    const auto ascii = [&](size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
    // Two ASCII characters side by side always break between them, CR LF aside: no ASCII character joins what
    // comes before or after it. Such a character is its own, and only the stretches between them go through the
    // cluster rules; a stretch begins after a break, so its clusters are the ones of the whole text.
    const auto breaksBefore = [&](size_t i) {
        // Needs i to be at least 1. The end of the text counts as a break, which stops the search
        // for the end of a stretch.
        return i >= text.size() || (ascii(i - 1) && ascii(i) && !(text[i - 1] == '\r' && text[i] == '\n'));
    };
    Characters result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (ascii(i) && breaksBefore(i + 1)) {
            result.emplace_back(1, text[i]);
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (!breaksBefore(end)) ++end;
        const std::u16string units = to_utf16(text.substr(i, end - i));
        int index = 0;
        while (index < static_cast<int>(units.size())) {
            const TextRange cluster = composed_character(units, index);
            result.push_back(to_utf8(std::u16string_view(units).substr(static_cast<size_t>(cluster.location),
                                                                       static_cast<size_t>(cluster.length))));
            // At least one unit forward, so a cluster of length zero cannot hold the loop in
            // place.
            index = cluster.location + std::max(cluster.length, 1);
        }
        i = end;
    }
    return result;
}

std::vector<Block> blocks(std::string_view text, bool streaming) {
    std::vector<std::string_view> lines;
    // A text ending in a newline yields an empty last line, so in streaming a lone "-" is no
    // longer held back once its newline has arrived.
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    std::vector<Block> out;
    std::vector<std::string> paragraph;
    // Set means inside a fence, even while it has no lines yet.
    std::optional<std::vector<std::string>> fence;
    bool gap = false;
    // Adds the pending paragraph with the gap before it; the gap is then used up.
    const auto addParagraph = [&] {
        if (paragraph.empty()) return;
        out.push_back(Block::of(BlockKind::paragraph, joinedLines(paragraph), gap));
        paragraph.clear();
        gap = false;
    };

    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        // trimmed() removes only spaces and tabs, so a CR left here would keep a blank line from
        // counting as empty.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const Characters c = characters(line);
        const Characters t = trimmed(c);
        // Tested before everything else: blank lines, rules and list markers inside a fence are
        // code.
        if (fence) {
            if (startsWithFence(t)) {
                out.push_back(Block::of(BlockKind::code, joinedLines(*fence), gap));
                gap = false;
                fence.reset();
            } else {
                // The raw line, not the trimmed one, so code keeps its indentation.
                fence->emplace_back(line);
            }
            continue;
        }
        if (startsWithFence(t)) {
            // What follows the marker on the opening line (a language name) is not shown.
            addParagraph();
            fence.emplace();
            continue;
        }
        if (t.empty()) {
            addParagraph();
            // Set after addParagraph(), which clears the flag. Blank lines before the first block
            // leave no gap.
            if (!out.empty()) gap = true;
            continue;
        }
        if (streaming && n + 1 == lines.size() && isPartialListMarker(t)) continue;
        // Has to come before item(), which would read "* * *" as a bullet with the text "* *".
        if (isRule(t)) {
            addParagraph();
            gap = true;
        } else if (const auto title = heading(t)) {
            addParagraph();
            out.push_back(Block::of(BlockKind::heading, *title, gap));
            gap = false;
        } else if (auto listItem = item(c)) {
            addParagraph();
            // Read only after addParagraph(), because a pending paragraph takes the gap: in
            // "a\n\nb\n- c" the gap belongs to "b" and the item has none.
            listItem->gap = gap;
            out.push_back(std::move(*listItem));
            gap = false;
        } else {
            paragraph.push_back(joined(t, 0, t.size()));
        }
    }
    addParagraph();
    // An unclosed fence appears once it has a line, whereas a closed one is added even when empty.
    if (fence && !fence->empty()) out.push_back(Block::of(BlockKind::code, joinedLines(*fence), gap));
    return out;
}

std::optional<size_t> closingDelimiter(const Characters& c, size_t from, size_t to, std::string_view delimiter,
                                       size_t length) {
    size_t i = from;
    while (i < to) {
        if (c[i] == "\\") {
            i += 2;
        } else if (c[i] == "`") {
            // Delimiters inside a code span do not close emphasis, so the span is skipped whole;
            // if it has no end, the search gives up.
            size_t j = i + 1;
            while (j < to && c[j] != "`") ++j;
            if (j >= to) return std::nullopt;
            i = j + 1;
        } else if (c[i] == delimiter) {
            size_t r = 1;
            while (i + r < to && c[i + r] == delimiter) ++r;
            const bool intraword = delimiter == "_" && i + r < to && isLetterOrNumber(c[i + r]);
            // The closer must follow a non-space character inside the span. A run of three or more
            // can close two spans: in "**bold *and italic***" the run starts at 18, so the outer
            // closer is at 18 + 3 - 2 = 19, and the star at 18 stays inside to close the italic.
            if (i > from && !isWhitespace(c[i - 1]) && !intraword && (r == length || (r >= 3 && r >= length)))
                return i + r - length;
            i += r;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

void inlineRuns(const Characters& c, size_t from, size_t to, unsigned traits, bool streaming, std::vector<Run>& into) {
    std::string buffer;
    const auto append = [&](std::string text, unsigned runTraits) {
        // Dropping empty texts here lets flush() be called at any point, and makes a pair of
        // backticks with nothing between them show nothing.
        if (!text.empty()) into.push_back({std::move(text), runTraits});
    };
    const auto flush = [&] { append(std::exchange(buffer, {}), traits); };
    static constexpr std::array<std::string_view, 8> kEscaped{"*", "_", "`", "\\", "#", "-", "+", "."};

    size_t i = from;
    while (i < to) {
        const std::string& ch = c[i];
        // Before any other character, or at the end, the backslash stays as text.
        if (ch == "\\" && i + 1 < to && std::ranges::find(kEscaped, c[i + 1]) != kEscaped.end()) {
            buffer += c[i + 1];
            i += 2;
            continue;
        }
        if (ch == "`") {
            size_t j = i + 1;
            while (j < to && c[j] != "`") ++j;
            if (j < to) {
                flush();
                // The inside is taken literally, escapes included, and keeps the emphasis around
                // it.
                append(joined(c, i + 1, j), traits | code);
                i = j + 1;
                continue;
            }
            if (streaming) {
                flush();
                append(joined(c, i + 1, to), traits | code);
                return;
            }
            buffer += ch;
            ++i;
            continue;
        }
        if (ch == "*" || ch == "_") {
            // "***x***" opens as bold with e = 2; the closer is found at 5, and the inner call
            // over [2, 5) sees "*x*" and adds italic.
            const size_t length = i + 1 < to && c[i + 1] == ch ? 2 : 1;
            const unsigned trait = length == 2 ? bold : italic;
            const size_t e = i + length;
            bool ordinary = true;
            if (e >= to) {
                if (streaming) {
                    // A delimiter still being typed at the end is not shown.
                    flush();
                    return;
                }
            } else if (isWhitespace(c[e])) {
            } else if (ch == "_" && i > from && isLetterOrNumber(c[i - 1])) {
                // No emphasis inside words for underscores: snake_case names stay as written.
            } else if (const auto k = closingDelimiter(c, e, to, ch, length)) {
                flush();
                // The closer is known, so the inside is complete and streaming is off for it. The
                // flush before it keeps the runs in text order.
                inlineRuns(c, e, *k, traits | trait, false, into);
                i = *k + length;
                ordinary = false;
            } else if (streaming) {
                flush();
                inlineRuns(c, e, to, traits | trait, true, into);
                return;
            }
            if (ordinary) {
                // A delimiter that opens nothing is added whole, so the second star of "** " is
                // not tried again as an italic opener.
                buffer += joined(c, i, e);
                i = e;
            }
            continue;
        }
        buffer += ch;
        ++i;
    }
    flush();
}

std::vector<Run> inlineRuns(std::string_view text, unsigned traits, bool streaming) {
    const Characters c = characters(text);
    std::vector<Run> runs;
    inlineRuns(c, 0, c.size(), traits, streaming, runs);
    return runs;
}

std::vector<BlockLayout> layout(const std::vector<Block>& blocks, const Style& style) {
    std::vector<BlockLayout> result;
    result.reserve(blocks.size());
    for (size_t n = 0; n < blocks.size(); ++n) {
        const Block& block = blocks[n];
        BlockLayout place;
        if (n > 0) {
            const bool listContinues =
                blocks[n - 1].kind == BlockKind::item && block.kind == BlockKind::item && !block.gap;
            place.spaceBefore = listContinues ? style.itemGap : style.paragraphGap;
        }
        if (block.kind == BlockKind::item) {
            const double level = style.indent * block.level;
            // A long number needs more room before the text than a bullet does.
            const bool wideMarker = characters(block.marker).size() >= 3;
            place.firstLineIndent = level;
            // With an indent of 16, "12." at level 1 starts at 16 and its text at 16 * 1.5 + 16 =
            // 40; "1." has two characters, and its text starts at 32.
            place.headIndent = (wideMarker ? style.indent * 1.5 : style.indent) + level;
        }
        result.push_back(place);
    }
    return result;
}

std::string plainText(std::string_view text) {
    std::string shown;
    for (const Block& block : blocks(text, false)) {
        if (!shown.empty()) shown += '\n';
        if (block.kind == BlockKind::item) shown += block.marker + "\t";
        for (const Run& run : inlineRuns(block.text, plain, false)) shown += run.text;
    }
    std::string result;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // compare() shortens the range near the end, so it never reads past it. The two added
        // bytes and the loop's own step pass the three of U+2028.
        if (shown.compare(i, 3, "\u2028") == 0) {
            result += '\n';
            i += 2;
        } else {
            result += shown[i];
        }
    }
    return result;
}

}  // namespace tessary::app::chat_markdown
