/*
 * Supplies byte-level text tools for the request checks: case folding, splitting, trimming, quote
 * extraction and two coarse language tests. Text is handled as bytes, and UTF-8 sequences are
 * recognised only where punctuation has to be told from word characters. split_words depends on
 * separator_length and is_word_byte_at for that, and looks_non_english counts over the words it
 * returns. extract_quoted_phrases runs find_mark with a different test for each kind of mark. The
 * functions keep no state between calls.
 */
#include "engine/toolcheck/request_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tessary::engine {
namespace {

// German, French, Spanish, Italian, Dutch and Polish words that English requests do not use.
constexpr std::array<std::string_view, 55> kNonEnglishMarkers{
    "das",     "der",   "die",  "den", "dem", "ein",         "eine",    "kein",  "nicht",  "und",      "mach",
    "schalte", "bitte", "auf",  "aus", "le",  "la",          "les",     "une",   "ouvre",  "allume",   "eteins",
    "ferme",   "avec",  "dans", "sil", "el",  "los",         "las",     "abre",  "apaga",  "enciende", "cierra",
    "por",     "para",  "il",   "lo",  "gli", "spegni",      "accendi", "apri",  "chiudi", "per",      "het",
    "een",     "doe",   "zet",  "uit", "aan", "alsjeblieft", "zgas",    "wlacz", "otworz", "prosze",   "swiatlo"};

// "dont " keeps its space so that words such as "donte" do not count.
constexpr std::array<std::string_view, 10> kNegationPhrases{"don't",      "dont ",        "do not",  "never",
                                                            "no longer",  "must not",     "mustn't", "shouldn't",
                                                            "should not", "make sure not"};

// Matched as beginnings of the text after a negation, so "worrying" counts as "worry".
constexpr std::array<std::string_view, 5> kPoliteIdiomWords{"mind", "forget", "hesitate", "worry", "disturb"};

[[nodiscard]] bool is_whitespace_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Length of the separator sequence at i: 2 for C2 A0..BF, 3 for E2 80 xx and E2 81 xx, 0 otherwise. A lead byte
// too close to the end to start such a sequence is no separator.
[[nodiscard]] size_t separator_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // U+00A0 to U+00BF, which takes in the no-break space and the inverted question mark; "é"
    // starts with C3 and stays part of its word.
    if (byte(i) == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF) {
        return 2;
    }
    if (byte(i) == 0xE2 && i + 2 < text.size() && (byte(i + 1) == 0x80 || byte(i + 1) == 0x81)) {
        return 3;
    }
    return 0;
}

// Works on single bytes: the later bytes of a UTF-8 character are high bytes but never C2 or E2,
// so an accented letter passes as a whole.
[[nodiscard]] bool is_word_byte_at(std::string_view text, size_t i) {
    const char c = text[i];
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
        return true;
    }
    return is_high_byte(c) && separator_length(text, i) == 0;
}

[[nodiscard]] bool starts_at(std::string_view text, size_t i, std::string_view part) {
    return i <= text.size() && text.substr(i).starts_with(part);
}

// Length of a double quotation mark at i (straight, or curly left or right), 0 when none.
[[nodiscard]] size_t double_mark_at(std::string_view text, size_t i) {
    if (text[i] == '"') {
        return 1;
    }
    return starts_at(text, i, "\xE2\x80\x9C") || starts_at(text, i, "\xE2\x80\x9D") ? 3 : 0;
}

// The first mark at or after `from` whose length `mark_at` gives as non-zero: its position and length (length 0
// when there is none).
template <class MarkAt>
[[nodiscard]] std::pair<size_t, size_t> find_mark(std::string_view text, size_t from, MarkAt mark_at) {
    for (size_t i = from; i < text.size(); ++i) {
        if (const size_t length = mark_at(i); length > 0) {
            return {i, length};
        }
    }
    return {text.size(), 0};
}

}  // namespace

// The length never changes, so offsets into the lowered copy also fit the original;
// restore_letter_case depends on this.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower_char(c);
    }
    return out;
}

bool word_in(std::string_view word, std::span<const std::string_view> list) {
    return std::ranges::find(list, word) != list.end();
}

// True for an empty text, so callers that need a digit must test the length too, as is_year_word
// does.
bool all_ascii_digits(std::string_view text) { return std::ranges::all_of(text, is_ascii_digit); }

// The spaces stop matches inside words: " on " is not found in " front door ", though "on" is.
std::string space_around(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(' ');
    out.append(text);
    out.push_back(' ');
    return out;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += word;
    }
    return out;
}

// "Living-Room", "living_room" and "living room" all become "livingroom". Bytes are dropped, so
// offsets do not carry back to the original.
std::string normalize_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '-' && c != '_') {
            out.push_back(ascii_lower_char(c));
        }
    }
    return out;
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_whitespace_separator(text[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !is_whitespace_separator(text[i])) {
            ++i;
        }
        if (i > start) {
            pieces.emplace_back(text.substr(start, i - start));
        }
    }
    return pieces;
}

std::vector<WordSpan> split_words(std::string_view text) {
    std::vector<WordSpan> words;
    size_t i = 0;
    while (i < text.size()) {
        // A separator is skipped whole; stepping one byte into it would land on a high byte that
        // passes for part of a word.
        if (const size_t separator = separator_length(text, i); separator > 0) {
            i += separator;
            continue;
        }
        if (!is_word_byte_at(text, i)) {
            ++i;
            continue;
        }
        // An apostrophe joins only if a word byte follows: "don't" is one word, while "dogs' food"
        // gives "dogs" and "food".
        const size_t start = i;
        while (i < text.size()) {
            if (is_word_byte_at(text, i)) {
                ++i;
            } else if (text[i] == '\'' && i + 1 < text.size() && is_word_byte_at(text, i + 1)) {
                ++i;
            } else if (starts_at(text, i, "\xE2\x80\x99") && i + 3 < text.size() && is_word_byte_at(text, i + 3)) {
                // The curly apostrophe lies in the separator range, so is_word_byte_at refuses it
                // and it needs this branch; its three bytes are passed in one step.
                i += 3;
            } else {
                break;
            }
        }
        words.push_back(WordSpan{std::string(text.substr(start, i - start)), start, i});
    }
    return words;
}

std::string trim_chars(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

// Both passes read the whole text, so a single-quoted phrase inside a double-quoted one is
// returned as well, after all the double-quoted ones.
std::vector<std::string> extract_quoted_phrases(std::string_view text) {
    std::vector<std::string> phrases;
    const auto double_mark = [&](size_t i) { return double_mark_at(text, i); };
    // Double quotes: an unclosed, empty or final mark ends this pass for good.
    size_t position = 0;
    for (;;) {
        const auto [open, open_length] = find_mark(text, position, double_mark);
        const size_t start = open + open_length;
        if (open_length == 0 || start >= text.size()) {
            break;
        }
        // Any double mark closes any other, straight or curly, as double_mark does not tell left
        // from right.
        const auto [close, close_length] = find_mark(text, start, double_mark);
        if (close_length == 0 || close == start) {
            break;
        }
        phrases.emplace_back(text.substr(start, close - start));
        position = close + close_length;
    }
    // Single quotes: a mark after a letter is an apostrophe; a phrase followed by a letter was no phrase.
    const auto single_open = [&](size_t i) -> size_t {
        if (i > 0 && is_ascii_letter(text[i - 1])) {
            return 0;
        }
        return text[i] == '\'' ? 1 : starts_at(text, i, "\xE2\x80\x98") ? 3 : 0;
    };
    const auto single_close = [&](size_t i) -> size_t {
        return text[i] == '\'' ? 1 : starts_at(text, i, "\xE2\x80\x99") ? 3 : 0;
    };
    position = 0;
    for (;;) {
        const auto [open, open_length] = find_mark(text, position, single_open);
        const size_t start = open + open_length;
        if (open_length == 0 || start >= text.size()) {
            break;
        }
        const auto [close, close_length] = find_mark(text, start, single_close);
        if (close_length == 0) {
            break;
        }
        const size_t after = close + close_length;
        if ((after < text.size() && is_ascii_letter(text[after])) || close == start) {
            // Only the opening mark is given up, and the mark that failed to close may open the
            // next phrase: in ''abc' the first two marks enclose nothing, then the second and
            // third give abc.
            position = start;
            continue;
        }
        phrases.emplace_back(text.substr(start, close - start));
        position = after;
    }
    return phrases;
}

// One marker is not enough, since "die" or "per" also turns up in English; "die Lampe" has one,
// "mach die Lampe an" has two.
bool looks_non_english(std::string_view text) {
    std::array<bool, kNonEnglishMarkers.size()> seen{};
    int32_t distinct = 0;
    for (const WordSpan& word : split_words(text)) {
        const std::string lowered = ascii_lower(word.text);
        const auto* found = std::ranges::find(kNonEnglishMarkers, std::string_view(lowered));
        if (found == kNonEnglishMarkers.end()) {
            continue;
        }
        // Indexed by place in the marker list, so a repeated word counts once.
        auto& marker_seen = seen[static_cast<size_t>(found - kNonEnglishMarkers.begin())];
        if (!marker_seen) {
            marker_seen = true;
            if (++distinct == 2) {
                return true;
            }
        }
    }
    return false;
}

bool has_genuine_negation(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    const std::string_view view(lowered);
    for (const std::string_view phrase : kNegationPhrases) {
        size_t position = 0;
        while ((position = view.find(phrase, position)) != std::string_view::npos) {
            // The search goes on after a polite idiom: in "don't worry, just don't lock it" the
            // first hit is passed over and the second returns true.
            position += phrase.size();
            // "dont " has already taken one space and the other phrases none; skipping what is
            // left puts the next word at the front of rest.
            while (position < view.size() && view[position] == ' ') {
                ++position;
            }
            const std::string_view rest = view.substr(position);
            if (std::ranges::none_of(kPoliteIdiomWords,
                                     [&](std::string_view idiom) { return rest.starts_with(idiom); })) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tessary::engine
