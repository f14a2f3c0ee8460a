/*
 * Decides whether two sentences are the same line said again. same_line first rules out lines that
 * differ in just a number, then similar_words weighs the shared words, and near_match forgives
 * small spelling differences in what remains. The words are expected already normalised, as the
 * lists hold lower case only.
 */
#include "editcore/agent/selects/similar_words.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"

namespace tessary::agent::selects {
namespace {

// Words too common to show that two lines differ, with contractions also spelled without the
// apostrophe. The array size must follow the list: too many entries don't compile, and too few
// leave empty ones that would match an empty word.
constexpr std::array<std::string_view, 109> kStopWords = {
    "a",      "an",    "the",     "this",   "that",     "these",     "those", "some",  "any",  "all",   "i",
    "me",     "my",    "you",     "your",   "we",       "us",        "our",   "he",    "him",  "his",   "she",
    "her",    "it",    "its",     "they",   "them",     "their",     "i'm",   "im",    "i'll", "ill",   "i've",
    "ive",    "i'd",   "you're",  "youre",  "you'll",   "we're",     "were",  "we'll", "well", "we've", "it's",
    "that's", "thats", "there's", "theres", "let's",    "lets",      "don't", "dont",  "is",   "are",   "was",
    "be",     "been",  "am",      "do",     "does",     "did",       "have",  "has",   "had",  "will",  "would",
    "can",    "could", "should",  "going",  "gonna",    "to",        "of",    "in",    "on",   "at",    "for",
    "with",   "from",  "by",      "up",     "out",      "into",      "about", "and",   "or",   "but",   "so",
    "then",   "now",   "just",    "really", "actually", "basically", "also",  "too",   "very", "okay",  "ok",
    "right",  "yeah",  "oh",      "here",   "there",    "what",      "how",   "not",   "no",   "yes"};

// Words that set one item of a series apart from the next; same_line treats a change between two
// of them as a new line.
constexpr std::array<std::string_view, 24> kNumberWords = {
    "one",   "two",    "three", "four",  "five",    "six",    "seven", "eight", "nine", "ten",  "first", "second",
    "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth", "next", "last", "final", "another"};

// Whether `a` has fewer words than `b` and is the start of `b`.
bool is_start_of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The size test comes first because std::equal reads as many words from b as a has.
    return a.size() < b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool is_stop_word(std::string_view word) { return std::ranges::find(kStopWords, word) != kStopWords.end(); }

bool is_number_word(std::string_view word) {
    // Holds for an empty word too, as all_of has nothing to refuse.
    if (std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; })) return true;
    return std::ranges::find(kNumberWords, word) != kNumberWords.end();
}

// Keeps the order of a and its repeated words.
std::vector<std::string> content_words_not_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::set<std::string_view> in_b(b.begin(), b.end());
    std::vector<std::string> out;
    for (const auto& word : a)
        if (!is_stop_word(word) && !in_b.contains(word)) out.push_back(word);
    return out;
}

// Not symmetric: a is the earlier sentence, needs at least two words, and may be a broken-off
// start of b, but not the other way round.
bool similar_words(const std::vector<std::string>& a, const std::vector<std::string>& b, double threshold) {
    if (a.size() < 2 || b.empty()) return false;
    const std::set<std::string_view> distinct_a(a.begin(), a.end());
    const std::set<std::string_view> distinct_b(b.begin(), b.end());
    std::size_t common = 0;
    for (const auto& word : distinct_a) common += distinct_b.contains(word) ? 1 : 0;
    // Distinct words in either sentence. "today we bake bread" and "today we baked bread" share 3
    // of 5, which just reaches 0.6; "bake" and "baked" then pass as near matches.
    const std::size_t all = distinct_a.size() + distinct_b.size() - common;
    if (static_cast<double>(common) / static_cast<double>(all) >= threshold) {
        const auto only_a = content_words_not_in(a, b);
        const auto only_b = content_words_not_in(b, a);
        // One direction is enough, so a take that merely adds a content word still matches: the
        // other side has nothing left to explain.
        if (takes::words_match(only_a, only_b) || takes::words_match(only_b, only_a)) return true;
    }
    return is_start_of(a, b);
}

bool same_line(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() == b.size()) {
        std::size_t differing = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                ++differing;
                at = i;
            }
        // Needed because near_match would accept 1000 for 1001, making two numbered items one
        // line. The count is tested first, so at is read only when it marks a real difference.
        if (differing == 1 && is_number_word(a[at]) && is_number_word(b[at])) return false;
    }
    return similar_words(a, b, 0.6);
}

}  // namespace tessary::agent::selects

namespace tessary::agent::takes {

// Compares code points, so an accented letter stored as one code point counts as one difference,
// however many bytes it takes.
bool near_match(std::string_view a_text, std::string_view b_text) {
    const std::u32string a = utf8::decode(a_text);
    const std::u32string b = utf8::decode(b_text);
    const std::u32string& shorter = a.size() <= b.size() ? a : b;
    const std::u32string& longer = a.size() <= b.size() ? b : a;
    const std::size_t s = shorter.size();
    const std::size_t l = longer.size();
    std::size_t prefix = 0;
    while (prefix < s && shorter[prefix] == longer[prefix]) ++prefix;
    // Three shared letters are enough if at most one letter of the shorter word is left over. The
    // longer word may run on freely, so "bake" matches "bakery".
    if (prefix > 2 && prefix + 1 >= s) return true;
    // Short words differ too much by a single letter, so from here on at least four letters are
    // required.
    if (s <= 3 || l - s > 1) return false;
    if (prefix == s) return true;  // no differing position within the shorter word
    // Same length: one replaced letter is allowed, as in "bread" and "broad", where the rest after
    // position 2 agrees.
    if (l == s)
        return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(prefix) + 1, shorter.end(),
                          longer.begin() + static_cast<std::ptrdiff_t>(prefix) + 1);
    // One extra letter in the longer word: "bead" matches "bread" once the "r" is skipped.
    return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(prefix), shorter.end(),
                      longer.begin() + static_cast<std::ptrdiff_t>(prefix) + 1);
}

// True for an empty words list, false when words has entries and others has none.
bool words_match(const std::vector<std::string>& words, const std::vector<std::string>& others) {
    return std::ranges::all_of(words, [&](const std::string& word) {
        return std::ranges::any_of(others, [&](const std::string& other) { return near_match(word, other); });
    });
}

}  // namespace tessary::agent::takes
