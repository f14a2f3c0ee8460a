#include "editcore/agent/targets/resolve.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <set>
#include <utility>

#include "base/try.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::targets {
namespace {

using Keys = std::vector<view::SentenceKey>;
using Resolved = std::expected<Keys, std::string>;

// Time targets meet sentence edges within this many seconds, so a sentence that starts at 59.96 s counts as
// starting at 60 s.
constexpr double kTolerance = 0.05;

// The pieces between the separator byte, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (const auto piece : std::views::split(text, separator)) out.emplace_back(piece.begin(), piece.end());
    return out;
}

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

void append(Keys& out, const Keys& keys) { out.insert(out.end(), keys.begin(), keys.end()); }

// The first or last N live sentences for a count target, or the reader's message.
Resolved first_last(const plan::Plan& plan, const FirstLast& target) {
    return first_last_ids(plan.live_sentences(), target.is_last, target.count);
}

// The refusal for a clip, text or media-overlay alias given where a sentence is meant; none for other words.
std::optional<std::string> wrong_kind(const view::ProjectView& view, std::string_view word) {
    const std::string id = agent::detail::fold_ascii(strip_quotes(tessary::text::trim_white_space(word)));
    const auto has = [&](const auto& items) {
        return std::ranges::any_of(items, [&](const auto& item) { return item.alias == id; });
    };
    if (has(view.clips))
        return id + " is a clip, not a sentence. For a whole clip use set_clip(\"" + id +
               "\", { sound: false }) to mute it, set_clip(\"" + id +
               "\", { picture: false }) to hide its video, move_clip to move it or remove to delete it.";
    if (has(view.texts)) return id + " is an on-screen text, not a sentence. Use edit_text or remove.";
    if (has(view.overlays)) return id + " is a media overlay, not a sentence. Use remove.";
    return std::nullopt;
}

// The view's sentences in order, listed only when first asked for: a target naming one sentence finds it without.
class ListedSentences {
public:
    explicit ListedSentences(const view::ProjectView& view) : m_view(view) {}
    [[nodiscard]] const view::ProjectView& view() const { return m_view; }
    const std::vector<const view::ViewSentence*>& operator*() {
        if (!m_listed) m_listed = view::all_sentences(m_view.clips);
        return *m_listed;
    }

private:
    const view::ProjectView& m_view;
    std::optional<std::vector<const view::ViewSentence*>> m_listed;
};

// A sentence id, or two joined by a dash naming every sentence between their positions, both included.
Resolved sentence_ids(ListedSentences& listed, std::string_view word) {
    const std::string folded = agent::detail::fold_ascii(word);
    const auto dash = folded.size() > 8 && folded.starts_with("sentence-") ? std::nullopt : first_dash(word);
    if (!dash) {
        auto sentence = parse_sentence_id(listed.view().clips, word);
        if (!sentence) return std::unexpected(std::move(sentence.error()));
        return Keys{view::key_of(**sentence)};
    }
    const std::vector<const view::ViewSentence*>& sentences = *listed;
    auto from = parse_sentence_id(sentences, word.substr(0, dash->first));
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = parse_sentence_id(sentences, word.substr(dash->first + dash->second));
    if (!to) return std::unexpected(std::move(to.error()));
    Keys out;
    for (std::size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i)
        out.push_back(view::key_of(*sentences[i]));
    return out;
}

// The words of a piece that is neither a count nor a time target, read one by one.
Resolved words_of_piece(const plan::Plan& plan, ListedSentences& sentences, std::string_view piece) {
    const view::ProjectView& view = sentences.view();
    std::vector<std::string_view> words;
    for (auto word : split_at(piece, ' '))
        if (!word.empty()) words.push_back(word);
    Keys out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        auto count = parse_first_last(word);
        if (!count || *count) {
            // "last 2" inside a list reads as the word last and a stray number: say how to write it instead.
            if (i + 1 < words.size() && is_digits(words[i + 1])) {
                const std::string joined = std::string(word) + std::string(words[i + 1]);
                return std::unexpected("Write \"" + joined +
                                       "\" without a space when it is part of a list, as in \"s3," + joined + "\"");
            }
            if (!count) return std::unexpected(std::move(count.error()));
            append(out, TRY(first_last(plan, **count)));
            continue;
        }
        auto time = parse_time_target(word);
        if (!time) return std::unexpected(std::move(time.error()));
        if (*time) {
            append(out, TRY(resolve_time(plan, **time)));
            continue;
        }
        if (auto refusal = wrong_kind(view, word)) return std::unexpected(std::move(*refusal));
        append(out, TRY(sentence_ids(sentences, word)));
    }
    return out;
}

}  // namespace

std::string strip_quotes(std::string_view text) { return std::string(agent::detail::strip_quotes(text)); }

bool is_all(std::string_view text) {
    const std::string_view trimmed = tessary::text::trim_white_space(text);
    return trimmed.size() == 3 && agent::detail::fold_ascii(trimmed) == "all";
}

Resolved resolve(const plan::Plan& plan, const view::ProjectView& view, std::string_view target) {
    const std::string_view trimmed = tessary::text::trim_white_space(target);
    if (is_all(trimmed)) return unique_keys(view::all_sentences(view.clips));
    ListedSentences sentences(view);
    // Pieces are read one at a time and each sentence kept once, where it first appears: a target of
    // millions of pieces holds neither all its pieces nor all their sentences.
    Keys out;
    std::set<view::SentenceKey> seen;
    const auto keep = [&](const Keys& keys) {
        for (const auto& key : keys)
            if (seen.insert(key).second) out.push_back(key);
    };
    for (const auto raw : std::views::split(trimmed, ',')) {
        const std::string_view piece = tessary::text::trim_white_space(std::string_view(raw.begin(), raw.end()));
        if (piece.empty()) continue;
        auto count = parse_first_last(piece);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count) {
            keep(TRY(first_last(plan, **count)));
            continue;
        }
        auto time = parse_time_target(piece);
        if (!time) return std::unexpected(std::move(time.error()));
        if (*time) {
            keep(TRY(resolve_time(plan, **time)));
            continue;
        }
        keep(TRY(words_of_piece(plan, sentences, piece)));
    }
    if (out.empty()) return std::unexpected("Name a sentence such as \"s3\"");
    return out;
}

Resolved resolve_time(const plan::Plan& plan, const TimeTarget& target) {
    const Keys& live = plan.live_sentences();
    const std::vector<plan::Span>& spans = plan.live_spans();
    if (live.empty() || spans.empty()) return std::unexpected("No sentence is still in the video");
    const auto named = [&](const plan::Span& span) {
        if (const auto* from = std::get_if<From>(&target)) return span.start >= from->seconds - kTolerance;
        if (const auto* before = std::get_if<Before>(&target))
            return span.start < before->seconds - kTolerance && span.end <= before->seconds + kTolerance;
        const auto& range = std::get<Range>(target);
        return span.start >= range.start - kTolerance && span.start < range.end - kTolerance &&
               span.end <= range.end + kTolerance;
    };
    Keys out;
    for (std::size_t i = 0; i < live.size() && i < spans.size(); ++i)
        if (named(spans[i])) out.push_back(live[i]);
    if (!out.empty()) return out;
    const auto s = [](double seconds) { return view::seconds_text(seconds); };
    std::string nothing;
    if (const auto* from = std::get_if<From>(&target))
        nothing = "No sentence starts at or after " + s(from->seconds) + " s";
    else if (const auto* before = std::get_if<Before>(&target))
        nothing = "No sentence ends by " + s(before->seconds) + " s";
    else
        nothing = "No sentence is spoken entirely between " + s(std::get<Range>(target).start) + " s and " +
                  s(std::get<Range>(target).end) + " s";
    return std::unexpected(nothing + "; sentences start from " + s(spans.front().start) + " s to " +
                           s(spans[std::min(live.size(), spans.size()) - 1].start) + " s, and the video is " +
                           s(plan.video_length()) + " s");
}

}  // namespace tessary::agent::targets
