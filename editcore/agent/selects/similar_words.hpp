#pragma once

#include <string>
#include <string_view>
#include <vector>

// Word tests that decide whether two sentences say the same line (a repeated take): shared by length
// fitting's earlier takes and the rough reel's take groups. Words are compared as normalised word keys.
namespace tessary::agent::selects {

// The 109 stop words that carry no content (a, an, the, ..., yes), lower case with straight apostrophes.
[[nodiscard]] bool is_stop_word(std::string_view word);

// Number and ordinal words (one to ten, first to tenth, next, last, final, another), and words of ASCII digits
// only (the empty word included). Lower case only.
[[nodiscard]] bool is_number_word(std::string_view word);

// The words of `a`, in order with repeats, that are not stop words and do not occur in `b`.
[[nodiscard]] std::vector<std::string> content_words_not_in(const std::vector<std::string>& a,
                                                            const std::vector<std::string>& b);

// True when an earlier sentence `a` and a later one `b` say the same thing: enough distinct words shared
// (at least `threshold` of all of them) and the content words only one of them says all near spellings of
// the other's; or `a` is a shorter start of `b` (a take broken off). False when `a` has fewer than two words
// or `b` none.
[[nodiscard]] bool similar_words(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                 double threshold);

// The same line, except that two equally long sentences that differ only in one number or ordinal word say
// different things ("the first point", "the second point").
[[nodiscard]] bool same_line(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace tessary::agent::selects

namespace tessary::agent::takes {

// Two words nearly match: they agree up to at most the last character of the shorter one (a common prefix
// of 3 or more), or, both longer than 3 characters and at most one apart in length, they differ by one
// substitution or one insertion.
[[nodiscard]] bool near_match(std::string_view a, std::string_view b);

// True when every word of `words` has a near match among `others` (also for no words).
[[nodiscard]] bool words_match(const std::vector<std::string>& words, const std::vector<std::string>& others);

}  // namespace tessary::agent::takes
