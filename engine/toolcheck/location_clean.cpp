/*
 * Reduces a place phrase to the words that name the place. Quotation marks go first, then
 * relative-clause glue is replaced on the blank-padded text, and last the phrase is split into
 * words so that its tail can be cut. The order matters, since the glue patterns rely on single
 * blanks around words and the tail rules on whole words.
 */
#include "engine/toolcheck/location_clean.hpp"

#include <array>
#include <utility>
#include <vector>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Tried from top to bottom, longer patterns before those they contain. If " located at " ran
// first, "Cafe which is located at Main St" would become "Cafe which is Main St" before the full
// pattern was tried.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kClauseGlue{{
    {" which is located at ", " "},
    {" that is located at ", " "},
    {" is located at ", " at "},
    {" located at ", " "},
    {" which is at ", " "},
    {" that is at ", " "},
    {" which is ", " "},
    {" that is ", " "},
    {" is located ", " "},
    {" located ", " "},
}};
constexpr std::array<std::string_view, 18> kTrailingWords{"in",  "at",      "on",    "a",    "the",  "an",
                                                          "is",  "and",     "of",    "by",   "to",   "or",
                                                          "for", "located", "which", "that", "near", "with"};

// A word byte after an apostrophe: a letter, a digit or a high byte that does not start a punctuation sequence.
[[nodiscard]] bool word_byte_follows(std::string_view text, size_t i) {
    if (i >= text.size()) {
        return false;
    }
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    const char c = text[i];
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
        return true;
    }
    if (!is_high_byte(c)) {
        return false;
    }
    // These two-byte sequences are the Latin-1 signs and punctuation, from the no-break space on;
    // the test on 0xE2 below does the same for general punctuation such as dashes and curly
    // quotes.
    if (byte(i) == 0xC2 && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF) {
        return false;
    }
    return !(byte(i) == 0xE2 && i + 2 < text.size() && (byte(i + 1) == 0x80 || byte(i + 1) == 0x81));
}

[[nodiscard]] bool is_curly_quote_at(std::string_view text, size_t i) {
    const std::string_view rest = text.substr(i);
    return rest.starts_with("\xE2\x80\x98") || rest.starts_with("\xE2\x80\x99") || rest.starts_with("\xE2\x80\x9C") ||
           rest.starts_with("\xE2\x80\x9D");
}

}  // namespace

std::string clean_location_phrase(std::string_view phrase) {
    // The blank at each end lets a pattern match at the very start or end of the phrase.
    std::string text = " ";
    for (size_t i = 0; i < phrase.size(); ++i) {
        const char c = phrase[i];
        if (c == '"') {
            continue;
        }
        if (is_curly_quote_at(phrase, i)) {
            // The mark is three bytes long; the loop's own step takes the third.
            i += 2;
            continue;
        }
        if (c == '\'') {
            // An apostrophe stays only between two word bytes: "Joe's" keeps it, "'Joe'" loses
            // both.
            const bool before = i > 0 && (is_ascii_letter(phrase[i - 1]) || is_ascii_digit(phrase[i - 1]) ||
                                          is_high_byte(phrase[i - 1]));
            if (!before || !word_byte_follows(phrase, i + 1)) {
                continue;
            }
        }
        text.push_back(c);
    }
    text.push_back(' ');

    for (const auto& [pattern, replacement] : kClauseGlue) {
        std::string lowered = ascii_lower(text);
        size_t found = 0;
        while ((found = lowered.find(pattern, found)) != std::string::npos) {
            text.replace(found, pattern.size(), replacement);
            // Matches are found in the lowered copy but replaced in the cased text, so the copy is
            // rebuilt to keep the offsets of both equal.
            lowered = ascii_lower(text);
            found += replacement.size();
        }
    }

    std::vector<std::string> words = split_whitespace(text);
    const auto trimmed_lower = [](const std::string& word) { return ascii_lower(trim_chars(word, ",.")); };
    // Cut before the loop below, so that a word exposed by it can go too: "Cafe in on the map"
    // becomes "Cafe in", then "Cafe".
    if (words.size() > 2) {
        const size_t n = words.size();
        const std::string a = trimmed_lower(words[n - 3]);
        const std::string b = trimmed_lower(words[n - 2]);
        const std::string c = trimmed_lower(words[n - 1]);
        if (a == "on" && (b == "the" || b == "a") && (c == "map" || c == "maps")) {
            words.resize(n - 3);
        }
    }
    while (!words.empty() && word_in(trim_chars(words.back(), ",."), kTrailingWords)) {
        words.pop_back();
    }
    return trim_chars(join_words(words), " ,.;:!?");
}

}  // namespace tessary::engine
