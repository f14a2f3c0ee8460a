#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"

// Readers of the short words with which operations name what they act on: sentences (s3, 3, a sentence
// id), counts from either end (first2, last3), times of the edited video (from60, before30, 12-18), clips
// (c2) and text positions (top). Each gives a value or one English sentence telling the agent how to write
// the word; "not this form" (an empty optional) lets a caller try its next reader. Nothing changes state.
namespace tessary::agent::targets {

// A reader's refusal: the sentence to show the agent.
using Message = std::string;

// The sentences that start at `seconds` or later.
struct From {
    double seconds = 0;
    friend bool operator==(const From&, const From&) = default;
};
// The sentences that end by `seconds`.
struct Before {
    double seconds = 0;
    friend bool operator==(const Before&, const Before&) = default;
};
// The sentences spoken between `start` and `end` (start < end).
struct Range {
    double start = 0;
    double end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};
using TimeTarget = std::variant<From, Before, Range>;

// A count of sentences from the start or the end.
struct FirstLast {
    bool is_last = false;
    std::uint64_t count = 1;
    friend bool operator==(const FirstLast&, const FirstLast&) = default;
};

// The first "-" or en dash (U+2013) of a text: its byte position and byte length; none without either.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> first_dash(std::string_view text);

// The clip whose alias is exactly `name`, else "No clip <name>; clips are <aliases>".
[[nodiscard]] std::expected<const view::ViewClip*, Message> find_clip(const std::vector<view::ViewClip>& clips,
                                                                      std::string_view name);

// The index into `sentences` of the sentence a word names: a sentence id ("sentence-..."), an alias (s3,
// S3, 's3'), a bare number (3 reads as s3), or an alias prefix followed only by letters (s3 finds s3b).
[[nodiscard]] std::expected<std::size_t, Message> parse_sentence_id(
    const std::vector<const view::ViewSentence*>& sentences, std::string_view word);
// The same among the sentences of the clips, in view order, without listing them: the sentence named.
[[nodiscard]] std::expected<const view::ViewSentence*, Message> parse_sentence_id(
    const std::vector<view::ViewClip>& clips, std::string_view word);

// first, last, firstN, last-N, first_N; none when the word is not of this form.
[[nodiscard]] std::expected<std::optional<FirstLast>, Message> parse_first_last(std::string_view word);

// The first or last `count` of the live keys, in video order; a message when there are fewer.
[[nodiscard]] std::expected<std::vector<view::SentenceKey>, Message> first_last_ids(
    const std::vector<view::SentenceKey>& live_keys, bool is_last, std::uint64_t count);

// Seconds written as 12, 12.5, 5e1, 12s, 12 sec, 12 seconds or 1:30; none for anything else, a negative or
// a non-finite value.
[[nodiscard]] std::optional<double> parse_seconds(std::string_view text);

// from60, after 30, before30, from30-60, from 30 to 60, or a bare range 12-18; none when the word is not
// a time target.
[[nodiscard]] std::expected<std::optional<TimeTarget>, Message> parse_time_target(std::string_view word);

// The time targets among the comma-separated pieces of a text; other pieces are skipped silently.
[[nodiscard]] std::vector<TimeTarget> time_pieces(std::string_view text);

}  // namespace tessary::agent::targets

namespace tessary::agent::text {

// The vertical position a word names: top 0.2, center (centre, middle) 0.5, bottom 0.7; else
// "position must be top, center or bottom, not <word>".
[[nodiscard]] std::expected<double, std::string> parse_position(std::string_view word);

}  // namespace tessary::agent::text
