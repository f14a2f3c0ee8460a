/*
 * Joins sub-word pieces into words in two passes. The first gathers text, raw times and the lowest
 * confidence, with one flag carrying a word boundary from token to token; the second clamps the
 * numbers, which has to wait because a word's end depends on the next word's start.
 */
#include "speech-helper/parakeet_words.hpp"

#include "base/utf8.hpp"
#include "speech-helper/detail/unicode_text.hpp"

#include <cmath>

namespace tessary::speech_helper::ParakeetWords {
namespace {

bool is_boundary(char32_t c) { return c == U'\u2581' || detail::is_white_space_or_newline(c); }

// Only "<|" is matched as a prefix: "<|en|>" is skipped, while "<b>" is kept as text.
bool is_skipped(const std::string& text) {
    return text.empty() || text == "<blank>" || text == "<pad>" || text == "<unk>" || text.starts_with("<|");
}

// Whether the first grapheme is made of boundary scalars only (a combining mark after it makes it more).
bool first_grapheme_is_boundary(const std::u32string& text) {
    if (text.empty() || !is_boundary(text[0])) return false;
    return text.size() == 1 || !detail::extends_grapheme(text[1]);
}

// No check for combining marks is needed: a trailing mark would itself be the last scalar, and it
// is no boundary.
bool last_grapheme_is_boundary(const std::u32string& text) { return !text.empty() && is_boundary(text.back()); }

struct Partial {
    std::string text;
    double start;
    double end;
    double lowest;
};

}  // namespace

platform::JsonValue Word::json() const {
    return platform::JsonValue::Object{{"word", word}, {"start", start}, {"end", end}, {"probability", probability}};
}

std::vector<Word> group(const std::vector<Token>& tokens, double duration) {
    std::vector<Partial> partials;
    bool pendingBoundary = true;
    for (const Token& token : tokens) {
        // Skipping comes before the flag is touched, so a "<blank>" between "▁" and "go" does not
        // lose the boundary.
        if (is_skipped(token.text)) continue;
        const std::u32string text = tessary::utf8::decode(token.text);
        if (first_grapheme_is_boundary(text)) pendingBoundary = true;
        // Only the ends are trimmed; a boundary inside a piece stays in the word's text.
        std::size_t first = 0, last = text.size();
        while (first < last && is_boundary(text[first])) ++first;
        while (last > first && is_boundary(text[last - 1])) --last;
        if (first == last) continue;  // a boundary-only token: the pending boundary carries over
        const std::string trimmed = tessary::utf8::encode(std::u32string_view(text).substr(first, last - first));
        if (pendingBoundary || partials.empty()) {
            partials.push_back({trimmed, token.start, token.end, token.confidence});
        } else {
            Partial& word = partials.back();
            word.text += trimmed;
            if (token.end > word.end) word.end = token.end;  // a NaN compares false: the word keeps its end
            // If the first confidence is NaN, no later one replaces it, and the probability
            // becomes 0 below.
            if (token.confidence < word.lowest) word.lowest = token.confidence;
        }
        pendingBoundary = last_grapheme_is_boundary(text);
    }

    std::vector<Word> words;
    words.reserve(partials.size());
    for (std::size_t i = 0; i < partials.size(); ++i) {
        const Partial& partial = partials[i];
        double start = std::isnan(partial.start) || partial.start < 0 ? 0 : partial.start;
        if (start > duration) start = duration;
        double end = partial.end;
        if (end > duration) end = duration;
        // With a duration of 2.0, a word from 1.5 to 2.4 is first cut to 2.0, then to 1.8 if the
        // next one starts there.
        if (i + 1 < partials.size() && partials[i + 1].start < end) end = partials[i + 1].start;
        // Must come last: if the next word starts at 1.2, the cut puts the end before 1.5, and
        // this makes the word zero-length instead of negative.
        if (std::isnan(end) || end < start) end = start;
        double probability = std::isnan(partial.lowest) || partial.lowest < 0 ? 0 : partial.lowest;
        if (probability > 1) probability = 1;
        words.push_back({partial.text, start, end, probability});
    }
    return words;
}

}  // namespace tessary::speech_helper::ParakeetWords
