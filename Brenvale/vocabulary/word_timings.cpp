/*
 * Turns recogniser tokens into timed words, and finds where given words lie in a transcript.
 * makeWordTimings is a single forward scan that closes a word when the next one starts. alignWords
 * is a depth-first search over user-perceived characters; it works with character indices and
 * converts them to byte offsets at the end, in the form substring accepts. Both prefer an absent
 * range to a doubtful one, so callers must handle missing values.
 */
#include "Brenvale/vocabulary/word_timings.hpp"

#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

// One character but three bytes in UTF-8, which is why it is cut off by its size and not by one.
constexpr std::string_view kMarker = "\u2581";

// Text made up of spaces and tabs gives an empty string, which makeWordTimings takes as no word.
std::string trim_spaces_and_tabs(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

constexpr std::u32string_view kLeadingQuotes = U"\u0022\u201C\u00AB\u2039\u300C\u300E";
constexpr std::u32string_view kTrailingQuotes = U"\u0022\u201D\u00BB\u203A\u300D\u300F";
// The full stop is also in kWordSymbols: at the end of a word it is trimmed, elsewhere it counts
// as part of it. "!" and "?" are in neither set, so a word ending in one gets no range.
constexpr std::u32string_view kTrailingTimingPunctuation = U"\u002E\u002C\u003B\u2026\u3002\u3001\uFF1B";
constexpr std::u32string_view kWordSymbols = U"#.@%&*/\\_-`'\u2019^";

// The text cut into user-perceived characters with the byte offset where each begins (and one past the end).
struct Characters {
    std::vector<std::string> text;
    // One entry longer than text, so offsets[e] is a valid end even for the last character.
    std::vector<std::size_t> offsets;
};

// For "né", with a two-byte é, the offsets are 0, 1 and 3.
Characters characters_of(std::string_view text) {
    Characters out;
    out.text = graphemes(text);
    std::size_t at = 0;
    for (const std::string& character : out.text) {
        out.offsets.push_back(at);
        at += character.size();
    }
    out.offsets.push_back(at);
    return out;
}

// The first code point decides, so a letter followed by combining marks still counts. The
// character must not be empty.
bool is_letter_or_digit(const std::string& character) {
    const char32_t first = code_points(character).front();
    return (U_GET_GC_MASK(static_cast<UChar32>(first)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A cluster of several code points gives U+0000, which is in none of the sets, so a quote carrying
// a combining mark is not trimmed.
char32_t single(const std::string& character) {
    const std::vector<char32_t> points = code_points(character);
    return points.size() == 1 ? points.front() : U'\0';
}

}  // namespace

// Positions count all tokens, skipped ones included, so a tokenRange indexes the caller's list
// directly.
std::vector<WordTiming> makeWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0;
    double end = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    float lowest = std::numeric_limits<float>::infinity();
    bool contiguous = true;
    bool skippedSinceKept = false;
    // Closes the word gathered so far; with nothing gathered, as at the first token, it does
    // nothing. The range is half-open: tokens 3 and 4 give 3 to 5. A lowest value still at
    // infinity means no usable confidence and becomes absent.
    auto emit = [&] {
        std::string trimmed = trim_spaces_and_tabs(text);
        if (trimmed.empty()) return;
        words.push_back({std::move(trimmed), start, end,
                         contiguous ? std::optional(IndexRange{first, last + 1}) : std::nullopt,
                         std::isfinite(lowest) ? std::optional(lowest) : std::nullopt});
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenTiming& token = tokens[i];
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            // A skipped token matters when the same word goes on after it. "▁he", "<blank>", "llo"
            // gives "hello" without a range, but "▁he", "llo", "<blank>", "▁you" keeps 0 to 2 for
            // "hello".
            skippedSinceKept = true;
            continue;
        }
        const bool marked = token.token.starts_with(kMarker) || token.token.starts_with(' ');
        // An unmarked token also starts a word when no text is held: at the very beginning, or
        // after a token that was just the mark. In the second case the word takes its times and
        // first position from the token with the text.
        if (marked || text.empty()) {
            emit();
            text = token.token.starts_with(kMarker) ? token.token.substr(kMarker.size())
                   : token.token.starts_with(' ')   ? token.token.substr(1)
                                                    : token.token;
            start = token.startTime;
            end = token.endTime;
            first = static_cast<std::int64_t>(i);
            // NaN must not be stored here: no later comparison with it would be true, and the real
            // confidences would be lost.
            lowest = std::isnan(token.confidence) ? std::numeric_limits<float>::infinity() : token.confidence;
            contiguous = true;
        } else {
            text += token.token;
            end = token.endTime;
            if (token.confidence < lowest) lowest = token.confidence;  // NaN never lowers it
            if (skippedSinceKept) contiguous = false;
        }
        last = static_cast<std::int64_t>(i);
        skippedSinceKept = false;
    }
    emit();
    return words;
}

// Three ways to qualify, in order: the first code point is a letter or number, the whole character
// is one listed symbol, or it is built from math or currency symbols plus marks. "€" and "+" pass,
// "!" does not, and marks without a symbol do not either.
bool isWordCharacter(std::string_view character) {
    const std::vector<char32_t> points = code_points(character);
    if (points.empty()) return false;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(points.front()));
    if ((mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
    if (points.size() == 1 && contains(kWordSymbols, points.front())) return true;
    bool symbol = false;
    for (char32_t c : points) {
        const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((category & U_GC_M_MASK) != 0) continue;
        if ((category & (U_GC_SM_MASK | U_GC_SC_MASK)) == 0) return false;
        symbol = true;
    }
    return symbol;
}

std::optional<std::string> substring(std::string_view text, IndexRange range) {
    if (range.lowerBound < 0 || range.upperBound < range.lowerBound ||
        range.upperBound > static_cast<std::int64_t>(text.size()))
        return std::nullopt;
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte begins a code point. The
    // end of the text is tested first because there is no byte to read there. In "né" the
    // positions 0, 1 and 3 pass and 2 does not.
    auto boundary = [&](std::int64_t at) {
        return at == static_cast<std::int64_t>(text.size()) || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    if (!boundary(range.lowerBound) || !boundary(range.upperBound)) return std::nullopt;
    return std::string(text.substr(range.lowerBound, range.upperBound - range.lowerBound));
}

// Searches with an explicit stack, one frame per word placed plus one for the next word. It goes
// on after the first alignment, because a second one makes the result ambiguous: the word "-" in
// "- -" fits twice, so its range is absent.
std::vector<std::optional<IndexRange>> alignWords(const std::vector<std::string>& words, std::string_view text) {
    const std::size_t count = words.size();
    if (count == 0) return {};
    std::vector<std::optional<IndexRange>> none(count);
    if (std::ranges::any_of(words, [](const std::string& word) { return word.empty(); })) return none;
    const Characters chars = characters_of(text);
    const std::size_t end = chars.text.size();
    // The last character at which the next word may begin: punctuation and spaces may be skipped,
    // a letter or digit may not. After "hello" in "hello, world" the cursor is 5 and the limit 7,
    // so starts 5, 6 and 7 are tried. A limit equal to end means no letter or digit is left over.
    auto limitFrom = [&](std::size_t at) {
        while (at < end && !is_letter_or_digit(chars.text[at])) ++at;
        return at;
    };
    // A literal match of the word beginning at character p: the character after its last.
    auto matchAt = [&](const std::string& word, std::size_t p) -> std::optional<std::size_t> {
        const std::size_t begin = chars.offsets[p];
        if (text.substr(begin, word.size()) != word) return std::nullopt;
        const auto found = std::ranges::find(chars.offsets, begin + word.size());
        if (found == chars.offsets.end()) return std::nullopt;  // ends inside a character
        return static_cast<std::size_t>(found - chars.offsets.begin());
    };
    struct Frame {
        std::size_t wordIndex;
        std::size_t cursor;
        std::size_t limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };
    // Pairs of word index and cursor from which no alignment can be reached. Without them,
    // repeated words and punctuation could make the search explore the same tails again and again.
    std::set<std::pair<std::size_t, std::size_t>> dead;
    std::vector<std::pair<std::size_t, std::size_t>> path;
    std::vector<std::pair<std::size_t, std::size_t>> solution;
    int alignments = 0;
    std::vector<Frame> stack{{0, 0, limitFrom(0), 0, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.wordIndex == count) {
            if (frame.limit == end) {
                if (alignments == 0) {
                    solution = path;
                    alignments = 1;
                } else {
                    alignments = 2;
                }
            }
            stack.pop_back();
            // The path holds one entry less than the stack, since the first frame was reached
            // without placing a word.
            if (!path.empty()) path.pop_back();
            if (alignments == 2) return none;
            continue;
        }
        if (!frame.next || *frame.next >= end) {
            // A state is dead when no alignment was found since it was entered. One that did lead
            // to an alignment stays open, so that reaching it by another path still reveals the
            // ambiguity.
            if (alignments == frame.alignmentsAtEntry) dead.emplace(frame.wordIndex, frame.cursor);
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const std::size_t p = *frame.next;
        // The next start is stored before the push below, because push_back may move the frames
        // and leave this reference dangling.
        frame.next = p < frame.limit ? std::optional(p + 1) : std::nullopt;
        const std::optional<std::size_t> matched = matchAt(words[frame.wordIndex], p);
        if (!matched || dead.contains({frame.wordIndex + 1, *matched})) continue;
        path.emplace_back(p, *matched);
        const Frame next{frame.wordIndex + 1, *matched, limitFrom(*matched), *matched, alignments};
        stack.push_back(next);
    }
    if (alignments != 1) return none;
    std::vector<std::optional<IndexRange>> ranges;
    for (auto [s, e] : solution) {
        // Quotes in front, quotes and trailing punctuation behind are not part of the word.
        std::optional<IndexRange> range;
        while (s < e && contains(kLeadingQuotes, single(chars.text[s]))) ++s;
        bool absent = s >= e;
        // For “Hello,” in curly quotes the front quote goes first, then the closing quote and the
        // comma, leaving Hello. A word such as "..." would lose all its characters and becomes
        // absent.
        while (!absent && (contains(kTrailingQuotes, single(chars.text[e - 1])) ||
                           contains(kTrailingTimingPunctuation, single(chars.text[e - 1])))) {
            if (e - 1 == s) {
                absent = true;
                break;
            }
            --e;
        }
        if (!absent && isWordCharacter(chars.text[s]) && isWordCharacter(chars.text[e - 1]))
            range =
                IndexRange{static_cast<std::int64_t>(chars.offsets[s]), static_cast<std::int64_t>(chars.offsets[e])};
        ranges.push_back(range);
    }
    return ranges;
}

}  // namespace tessary::brenvale::VocabularyRescorer
