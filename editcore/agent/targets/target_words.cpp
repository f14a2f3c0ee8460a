/*
 * Turns the words of a target into typed values: a count from either end, a time or time range, or
 * the place of a sentence or clip in the view. The count and time readers have three outcomes: a
 * value, nothing when the text is some other kind of word, and a message when it starts like a
 * count or time but can't be read. The resolver relies on this to try count, then time, then
 * sentence id, stopping at the first message. Nothing is kept between calls, and returned pointers
 * refer into the clips passed in.
 */
#include "editcore/agent/targets/target_words.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/try.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::targets {
namespace {

using agent::detail::fold_ascii;
using tessary::text::trim_white_space;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view skip_leading(std::string_view text, std::string_view skipped) {
    while (!text.empty() && skipped.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    return text;
}

// A decimal floating-point number filling the whole text.
std::optional<double> read_decimal(std::string_view text) {
    double value = 0;
    // The number must reach the end of the text, so "12x" fails. A minus sign or "inf" would pass
    // here, which is why callers check for a leading digit first.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Gives the byte position and byte length of the earliest dash. An en dash is three bytes in
// UTF-8, so one after "s5" gives 2 and 3, and the second half starts at byte 5.
std::optional<std::pair<std::size_t, std::size_t>> first_dash(std::string_view text) {
    const auto hyphen = text.find('-');
    const auto en_dash = text.find("\u2013");
    if (hyphen == std::string_view::npos && en_dash == std::string_view::npos) return std::nullopt;
    if (en_dash == std::string_view::npos || (hyphen != std::string_view::npos && hyphen < en_dash))
        return std::pair{hyphen, std::size_t{1}};
    return std::pair{en_dash, std::size_t{3}};
}

std::expected<const view::ViewClip*, Message> find_clip(const std::vector<view::ViewClip>& clips,
                                                        std::string_view name) {
    std::string aliases;
    for (const auto& clip : clips) {
        // The name must match exactly; letter case isn't folded here.
        if (clip.alias == name) return &clip;
        aliases += (aliases.empty() ? "" : ", ") + clip.alias;
    }
    return std::unexpected("No clip " + std::string(name) + "; clips are " + aliases);
}

namespace {

// The place among `count` sentences of the one `word` names, as parse_sentence_id reads it; `sentence(i)` gives the
// i-th, each asked for in order in each pass.
template <class Nth>
std::expected<std::size_t, Message> sentence_named(std::size_t count, const Nth& sentence, std::string_view word) {
    std::string key = fold_ascii(agent::detail::strip_quotes(trim_white_space(word)));
    if (key.size() > 8 && key.starts_with("sentence-")) {
        for (std::size_t i = 0; i < count; ++i)
            if (sentence(i).sentence_id == key) return i;
        return std::unexpected("No sentence " + key + " in this view. Run tessary view again for current ids.");
    }
    if (!key.empty() && is_digit(key.front())) key = "s" + key;
    // The exact pass finishes before the looser one starts, so "s3" can't be taken by an earlier
    // "s3a".
    for (std::size_t i = 0; i < count; ++i)
        if (sentence(i).alias == key) return i;
    // Otherwise the first alias that adds only letters to the key is taken: "s3" finds "s3a", but
    // not "s30".
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view alias = sentence(i).alias;
        if (alias.starts_with(key) && alias.size() > key.size() &&
            std::ranges::all_of(alias.substr(key.size()), [](char c) { return c >= 'a' && c <= 'z'; }))
            return i;
    }
    return std::unexpected("No sentence " + key + ". Sentences are s1 to s" + std::to_string(count) + ".");
}

// The sentences of the clips in view order, read in order without a list of them: the clip of the last one asked
// for is where the next is looked for first.
class ClipSentences {
public:
    explicit ClipSentences(const std::vector<view::ViewClip>& clips) : m_clips(clips) {
        for (const auto& clip : clips) m_count += clip.sentences.size();
    }
    [[nodiscard]] std::size_t size() const { return m_count; }
    // `i` must be below size(), since the loop has no other bound. With clips of 5 and 1
    // sentences, place 5 moves m_first to 5 and returns item 0 of the second clip; clips without
    // sentences are stepped over the same way.
    const view::ViewSentence& operator()(std::size_t i) const {
        if (i < m_first) m_clip = m_first = 0;
        while (i - m_first >= m_clips[m_clip].sentences.size()) m_first += m_clips[m_clip++].sentences.size();
        return m_clips[m_clip].sentences[i - m_first];
    }

private:
    const std::vector<view::ViewClip>& m_clips;
    std::size_t m_count = 0;
    // Mutable because lookups through a const reference move this position, so one object can't
    // serve several threads at once.
    mutable std::size_t m_clip = 0;   // the clip of the last sentence asked for
    mutable std::size_t m_first = 0;  // the place of its first sentence
};

}  // namespace

// Returns the place rather than the sentence because a range needs both its ends as positions.
std::expected<std::size_t, Message> parse_sentence_id(const std::vector<const view::ViewSentence*>& sentences,
                                                      std::string_view word) {
    return sentence_named(
        sentences.size(), [&](std::size_t i) -> const view::ViewSentence& { return *sentences[i]; }, word);
}

std::expected<const view::ViewSentence*, Message> parse_sentence_id(const std::vector<view::ViewClip>& clips,
                                                                    std::string_view word) {
    const ClipSentences sentences(clips);
    const std::size_t index = TRY(sentence_named(sentences.size(), sentences, word));
    return &sentences(index);
}

std::expected<std::optional<FirstLast>, Message> parse_first_last(std::string_view word) {
    const std::string t = fold_ascii(trim_white_space(word));
    if (t.size() <= 3) return std::nullopt;
    std::string_view w;
    // The keyword alone means one sentence. A word that starts with "last" or "first" gives a
    // value or a message, never nothing, so "lastly" is refused here instead of being tried as a
    // sentence id.
    if (t.starts_with("last")) {
        if (t == "last") return FirstLast{true, 1};
        w = "last";
    } else if (t.size() == 4) {
        return std::nullopt;
    } else if (t.starts_with("first")) {
        if (t == "first") return FirstLast{false, 1};
        w = "first";
    } else {
        return std::nullopt;
    }
    const std::string kw(w);
    const std::string_view rest = skip_leading(std::string_view(t).substr(w.size()), " -_");
    if (rest.empty()) return std::unexpected("Write " + kw + "N with a count, such as \"" + kw + "2\"");
    if (!std::ranges::all_of(rest, is_digit))
        return std::unexpected(std::string(word) + " is not a target; write " + kw + "N with a count, such as \"" + kw +
                               "2\"");
    std::uint64_t count = 0;
    // The text is digits only by now, so the one way to fail is a count beyond 64 bits.
    if (std::from_chars(rest.data(), rest.data() + rest.size(), count).ec != std::errc{})
        return std::unexpected(std::string(word) + " is too large");
    if (count == 0) return std::unexpected(kw + "0 names no sentences; use " + kw + "1 or more");
    return FirstLast{w == "last", count};
}

std::expected<std::vector<view::SentenceKey>, Message> first_last_ids(const std::vector<view::SentenceKey>& live_keys,
                                                                      bool is_last, std::uint64_t count) {
    const std::string w = is_last ? "last" : "first";
    // The signed conversion and the iterator arithmetic below both rely on the count being within
    // the list. "last2" of five keys copies places 3 and 4, in list order.
    if (count > live_keys.size())
        return std::unexpected(w + std::to_string(count) + " needs " + std::to_string(count) +
                               " sentences in the video, but it has " + std::to_string(live_keys.size()));
    const auto n = static_cast<std::ptrdiff_t>(count);
    return is_last ? std::vector<view::SentenceKey>(live_keys.end() - n, live_keys.end())
                   : std::vector<view::SentenceKey>(live_keys.begin(), live_keys.begin() + n);
}

std::optional<double> parse_seconds(std::string_view text) {
    std::string_view t = trim_white_space(text);
    // Longer endings go first because "seconds" also ends in "s"; cutting just that letter from "5
    // seconds" would leave text that isn't a number.
    if (t.size() > 6 && t.ends_with("seconds"))
        t.remove_suffix(7);
    else if (t.size() > 2 && t.ends_with("sec"))
        t.remove_suffix(3);
    else if (t.ends_with("s"))
        t.remove_suffix(1);
    const std::string_view u = trim_white_space(t);
    std::optional<double> value;
    // Minutes and seconds: "1:30.5" is 1 * 60 + 30.5 = 90.5. Seconds must be below 60, so "1:75"
    // is refused, and a second colon makes the rest unreadable as a number.
    if (const auto colon = u.find(':'); colon != std::string_view::npos) {
        std::string_view minutes = u.substr(0, colon);
        const std::string_view rest = u.substr(colon + 1);
        if (minutes.empty() || rest.empty() || !is_digit(rest.front())) return std::nullopt;
        if (minutes.front() == '+') minutes.remove_prefix(1);
        std::uint32_t whole = 0;
        if (minutes.empty() || !std::ranges::all_of(minutes, is_digit) ||
            std::from_chars(minutes.data(), minutes.data() + minutes.size(), whole).ec != std::errc{})
            return std::nullopt;
        const auto part = read_decimal(rest);
        if (!part || !(*part >= 0 && *part < 60)) return std::nullopt;
        value = static_cast<double>(whole) * 60 + *part;
    } else {
        if (u.empty() || !is_digit(u.front())) return std::nullopt;
        value = read_decimal(u);
    }
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

std::expected<std::optional<TimeTarget>, Message> parse_time_target(std::string_view word) {
    std::string t = fold_ascii(agent::detail::strip_quotes(trim_white_space(word)));
    if (t.empty()) return std::nullopt;
    // A bare range is rewritten to the "from" form when both sides are times: "2-6" becomes
    // "from2-6". In "3-s5" the right side isn't a time, so the text is left to be read as sentence
    // ids.
    if (is_digit(t.front()))
        if (const auto dash = first_dash(t)) {
            const auto left = std::string_view(t).substr(0, dash->first);
            const auto right = std::string_view(t).substr(dash->first + dash->second);
            if (parse_seconds(left) && parse_seconds(right)) t = "from" + t;
        }
    if (t.size() < 4) return std::nullopt;
    std::string keyword;
    if (t.starts_with("from"))
        keyword = "from";
    else if (t.size() == 4)
        return std::nullopt;
    else if (t.starts_with("after"))
        keyword = "after";
    else if (t.size() >= 6 && t.starts_with("before"))
        keyword = "before";
    else
        return std::nullopt;
    // The hyphen isn't skipped here as it is for counts, because it separates the ends of a range;
    // "from-5" has an empty left end and is refused.
    const std::string_view rest = skip_leading(std::string_view(t).substr(keyword.size()), " :=_");
    const auto message_a = [&] {
        return std::string(word) + " is not a target; write " + keyword +
               " and a time in seconds of the edited video, such as \"" +
               (keyword == "before" ? "before30" : "from60") + "\"";
    };
    if (keyword == "before") {
        const auto x = rest.empty() ? std::nullopt : parse_seconds(rest);
        if (!x) return std::unexpected(message_a());
        if (*x <= 0) return std::unexpected("before0 names no sentences; use a time after the start");
        return TimeTarget{Before{*x}};
    }
    if (rest.empty()) return std::unexpected(message_a());
    std::optional<std::pair<std::size_t, std::size_t>> split;
    // " to " needs its spaces and is looked for before a dash: in "2 to 6" it starts at byte 1 and
    // is four bytes long, so the right half starts at byte 5.
    if (const auto to = rest.find(" to "); to != std::string_view::npos)
        split = std::pair{to, std::size_t{4}};
    else
        split = first_dash(rest);
    if (!split) {
        const auto x = parse_seconds(rest);
        if (!x) return std::unexpected(message_a());
        return TimeTarget{From{*x}};
    }
    const auto a = parse_seconds(rest.substr(0, split->first));
    const auto b = parse_seconds(rest.substr(split->first + split->second));
    if (!a || !b) return std::unexpected(message_a());
    // The start must be strictly earlier; equal times are refused too.
    if (*a < *b) return TimeTarget{Range{*a, *b}};
    return std::unexpected(keyword + view::seconds_text(*a) + "-" + view::seconds_text(*b) +
                           " ends before it starts; write the earlier time first");
}

// Pieces that aren't times, or are broken ones, are passed over in silence: "s3,from60,after"
// gives a single From of 60. Order and repeats are kept.
std::vector<TimeTarget> time_pieces(std::string_view text) {
    std::vector<TimeTarget> out;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = trim_white_space(text.substr(0, comma));
        if (auto target = parse_time_target(piece); target && *target) out.push_back(**target);
        // This must return before the prefix is removed: npos + 1 wraps to 0, so nothing would be
        // removed and the loop wouldn't end.
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace tessary::agent::targets

namespace tessary::agent::text {

// Letter case and surrounding white space don't matter, so " Top " gives 0.2. An empty word is
// refused rather than given a default.
std::expected<double, std::string> parse_position(std::string_view word) {
    const std::string w = agent::detail::fold_ascii(tessary::text::trim_white_space(word));
    if (w == "top") return 0.2;
    if (w == "center" || w == "centre" || w == "middle") return 0.5;
    if (w == "bottom") return 0.7;
    return std::unexpected("position must be top, center or bottom, not " + w);
}

}  // namespace tessary::agent::text
