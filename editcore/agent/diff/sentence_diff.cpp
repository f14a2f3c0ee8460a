#include "editcore/agent/diff/sentence_diff.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::diff {
namespace {

// A pause whose written length is this close to the current one is left alone.
constexpr double kPauseTolerance = 0.05;

enum class Kind : std::uint8_t { word, pause, line_break };
enum class Mark : std::uint8_t { plain, cut, hidden };

struct OldToken {
    Kind kind = Kind::word;
    bool cut = false;     // a word of a cut passage
    bool hidden = false;  // a live word hidden from the captions
    std::string key;
    std::string raw;
    std::size_t unit = 0;
    std::size_t word_index = 0;  // among the unit's shown words
};

struct NewToken {
    Kind kind = Kind::word;
    Mark mark = Mark::plain;
    std::string key;
    std::string raw;
    double seconds = 0;
    bool punctuation = false;  // a word of no letter or digit
};

// The key a piece of words is compared by: its word key, or for a piece of only punctuation the piece
// itself, marked so that it never equals a word's key. A transcript word that is only punctuation is
// then matched by the same punctuation written back, and by nothing else.
std::string token_key(std::string_view piece) {
    std::string key = view::word_key(piece);
    if (key.empty()) key = "\x1f" + std::string(piece);
    return key;
}

bool is_punctuation(std::string_view piece) { return view::word_key(piece).empty(); }

std::vector<OldToken> old_tokens(const view::ViewSentence& sentence) {
    std::vector<OldToken> tokens;
    for (std::size_t unit = 0; unit < sentence.units.size(); ++unit) {
        const auto& value = sentence.units[unit];
        if (const auto* word = std::get_if<view::WordUnit>(&value)) {
            const bool hidden = view::is_hidden(*word);
            auto pieces = view::whitespace_words(words::element_text(*word));
            for (std::size_t i = 0; i < pieces.size(); ++i)
                tokens.push_back({Kind::word, false, hidden, token_key(pieces[i]), std::move(pieces[i]), unit, i});
        } else if (const auto* cut = std::get_if<view::CutUnit>(&value)) {
            for (auto& piece : view::whitespace_words(cut->text))
                tokens.push_back({Kind::word, true, false, token_key(piece), std::move(piece), unit, 0});
        } else {
            tokens.push_back({std::holds_alternative<view::PauseUnit>(value) ? Kind::pause : Kind::line_break,
                              false,
                              false,
                              {},
                              {},
                              unit,
                              0});
        }
    }
    return tokens;
}

// The words of `text` as tokens with the mark, each written piece with its escapes resolved. A piece of
// punctuation is a token of its own, so that a transcript word of only punctuation matches it; one that
// matches nothing joins the nearest earlier word (see Differ::gap).
void push_words(std::string_view text, Mark mark, std::vector<NewToken>& tokens) {
    for (auto& written : view::whitespace_words(text)) {
        std::string piece = view::unescape_notation(written);
        const bool punctuation = is_punctuation(piece);
        std::string key = token_key(piece);
        tokens.push_back({Kind::word, mark, std::move(key), std::move(piece), 0, punctuation});
    }
}

// The first `what` at or after `from` that no backslash escapes, else npos.
std::size_t unescaped_find(std::string_view text, std::string_view what, std::size_t from) {
    for (std::size_t at = text.find(what, from); at != std::string_view::npos; at = text.find(what, at + 1))
        if (!view::is_escaped(text, at)) return at;
    return std::string_view::npos;
}

// "(0.8s)" and the like: the seconds of a pause written between the parentheses, else none.
std::optional<double> pause_seconds(std::string_view inner) {
    inner = tessary::text::trim_white_space(inner);
    if (!inner.ends_with('s')) return std::nullopt;
    inner.remove_suffix(1);
    return ops::parse_decimal(tessary::text::trim_white_space(inner));
}

// The inside of { ... }: hidden words, and the pauses written among them, which stay pauses (a pause has no
// caption to hide).
void push_hidden(std::string_view text, std::vector<NewToken>& tokens) {
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
            continue;
        }
        if (text[at] != '(') continue;
        const std::size_t close = text.find(')', at + 1);
        if (close == std::string_view::npos) break;
        const auto seconds = pause_seconds(text.substr(at + 1, close - at - 1));
        if (!seconds) continue;
        push_words(text.substr(start, at - start), Mark::hidden, tokens);
        tokens.push_back({Kind::pause, Mark::plain, {}, {}, *seconds});
        start = close + 1;
        at = close;
    }
    push_words(text.substr(start), Mark::hidden, tokens);
}

std::expected<std::vector<NewToken>, std::string> new_tokens(std::string_view text) {
    std::vector<NewToken> tokens;
    std::size_t buffer_start = 0;
    std::size_t position = 0;
    const auto flush = [&](std::size_t end) {
        push_words(text.substr(buffer_start, end - buffer_start), Mark::plain, tokens);
    };
    // Every delimiter is ASCII, which never occurs inside a multi-byte UTF-8 sequence, so bytes serve. A
    // backslash makes the character after it a plain one.
    while (position < text.size()) {
        const char c = text[position];
        if (c == '\\') {
            position += 2;
        } else if (c == '{') {
            const std::size_t close = unescaped_find(text, "}", position + 1);
            if (close == std::string_view::npos) return std::unexpected("A { has no closing }");
            flush(position);
            push_hidden(text.substr(position + 1, close - position - 1), tokens);
            position = buffer_start = close + 1;
        } else if (c == '~' && position + 1 < text.size() && text[position + 1] == '~') {
            const std::size_t close = unescaped_find(text, "~~", position + 2);
            if (close == std::string_view::npos) return std::unexpected("A ~~ has no closing ~~");
            flush(position);
            push_words(text.substr(position + 2, close - position - 2), Mark::cut, tokens);
            position = buffer_start = close + 2;
        } else if (c == '(') {
            const std::size_t close = text.find(')', position + 1);
            const auto seconds = close == std::string_view::npos
                                     ? std::nullopt
                                     : pause_seconds(text.substr(position + 1, close - position - 1));
            if (!seconds) {
                ++position;
                continue;
            }
            flush(position);
            tokens.push_back({Kind::pause, Mark::plain, {}, {}, *seconds});
            position = buffer_start = close + 1;
        } else if (c == '|') {
            flush(position);
            tokens.push_back({Kind::line_break, Mark::plain, {}, {}, 0});
            position = buffer_start = position + 1;
        } else {
            ++position;
        }
    }
    flush(text.size());
    return tokens;
}

bool same(const OldToken& a, const NewToken& b) { return a.kind == b.kind && a.key == b.key; }

bool is_visible_live(const OldToken& token) { return token.kind == Kind::word && !token.cut && !token.hidden; }

double pause_length(const view::ViewSentence& sentence, std::size_t unit) {
    const auto& pause = std::get<view::PauseUnit>(sentence.units[unit]);
    return view::seconds_of(pause.source.end) - view::seconds_of(pause.source.start);
}

// A written pause counts as changed when it is at least the tolerance away and does not write the same as
// the current length: the view rounds lengths to tenths, so a length sent back unchanged always reads as
// unchanged.
bool pause_changed(double current, double written) {
    if (std::isnan(written)) return false;
    if (std::abs(current - written) < kPauseTolerance) return false;
    return view::pause_length_text(current) != view::pause_length_text(written);
}

struct Pair {
    std::size_t i = 0;
    std::size_t j = 0;
};

class Differ {
public:
    Differ(const view::ViewSentence& sentence, std::vector<OldToken> old, std::vector<NewToken> fresh)
        : m_sentence(sentence), m_old(std::move(old)), m_new(std::move(fresh)) {}

    std::string& entry(const OldToken& token) {
        (void)element_tokens(m_diff.retyped, m_sentence, token.unit);  // fills the unit's list on first use
        return m_diff.retyped.at(token.unit).at(token.word_index);
    }

    void matched(const Pair& pair) {
        const OldToken& old = m_old[pair.i];
        const NewToken& fresh = m_new[pair.j];
        if (old.kind == Kind::pause) {
            if (pause_changed(pause_length(m_sentence, old.unit), fresh.seconds))
                m_diff.pauses[old.unit] = fresh.seconds;
            return;
        }
        if (old.kind != Kind::word) return;
        if (old.cut) {
            if (fresh.mark == Mark::plain) m_diff.restore.insert(old.unit);
            return;
        }
        switch (fresh.mark) {
        case Mark::plain:
            if (old.hidden || old.raw != fresh.raw) entry(old) = fresh.raw;
            break;
        case Mark::cut: m_diff.cut.insert(old.unit); break;
        case Mark::hidden:
            if (!old.hidden) m_diff.hide.insert(old.unit);
            break;
        }
    }

    // The old and new tokens strictly between two boundaries; indexes are one past the real ones so that
    // the start boundary (-1, -1) is (0, 0).
    std::expected<void, std::string> gap(std::size_t old_begin, std::size_t old_end, std::size_t new_begin,
                                         std::size_t new_end, std::size_t before, std::size_t after) {
        // The plain words written in the gap; a piece of punctuation joins the word before it.
        std::vector<std::string> written;
        bool only_punctuation = true;
        for (std::size_t j = new_begin; j < new_end; ++j) {
            const NewToken& token = m_new[j];
            if (token.kind != Kind::word || token.mark != Mark::plain) continue;
            if (token.punctuation && !written.empty())
                written.back() += token.raw;
            else
                written.push_back(token.raw);
            only_punctuation = only_punctuation && token.punctuation;
        }
        std::vector<const OldToken*> spoken;
        for (std::size_t i = old_begin; i < old_end; ++i) {
            const OldToken& old = m_old[i];
            if (old.kind == Kind::pause)
                m_diff.pauses[old.unit] = 0;
            else if (old.kind == Kind::line_break)
                m_diff.breaks_off.insert(old.unit);
            else if (old.hidden && written.empty())
                m_diff.cut.insert(old.unit);
            else if (is_visible_live(old))
                spoken.push_back(&old);
        }
        if (!spoken.empty() && written.empty()) {
            for (const auto* old : spoken) m_diff.cut.insert(old->unit);
            return {};
        }
        const std::string words = agent::detail::join(written, " ");
        if (!spoken.empty()) {
            std::set<std::size_t> units;
            for (const auto* old : spoken) {
                units.insert(old->unit);
                entry(*old).clear();
            }
            entry(*spoken.front()) = words;
            if (units.size() >= 2) m_diff.groups.push_back(std::move(units));
            return {};
        }
        if (written.empty()) return {};
        // An insertion joins the nearest visible spoken word before the gap, else the nearest after it;
        // punctuation alone joins the word before it, or is dropped when there is none.
        for (std::size_t i = before; i-- > 0;)
            if (is_visible_live(m_old[i])) {
                std::string& text = entry(m_old[i]);
                const bool attached = is_punctuation(written.front());
                text = std::string(tessary::text::trim_white_space(text + (attached ? "" : " ") + words));
                return {};
            }
        if (only_punctuation) return {};
        for (std::size_t i = after; i < m_old.size(); ++i)
            if (is_visible_live(m_old[i])) {
                std::string& text = entry(m_old[i]);
                text = std::string(tessary::text::trim_white_space(words + " " + text));
                return {};
            }
        return std::unexpected("words can only be added next to spoken words");
    }

    std::expected<SentenceDiff, std::string> run(std::size_t* cells) {
        const std::size_t n = m_old.size();
        const std::size_t m = m_new.size();
        // Equal tokens at the start align one to one whatever follows, so only the rest needs the table.
        std::size_t prefix = 0;
        while (prefix < n && prefix < m && same(m_old[prefix], m_new[prefix])) ++prefix;
        const std::size_t rows = n - prefix + 1;
        const std::size_t columns = m - prefix + 1;
        if (rows > kMaxAlignmentCells / columns) {
            const std::size_t most = std::max<std::size_t>(kMaxAlignmentCells / rows, 1) - 1 + prefix;
            return std::unexpected("the say line has " + std::to_string(m) + " words and marks against the " +
                                   std::to_string(n) + " of its sentence, too many to compare; a say line holds " +
                                   "only its own sentence's words, at most " + std::to_string(most) + " here");
        }
        if (cells) *cells = rows * columns;
        std::vector<std::uint32_t> table(rows * columns, 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
            return table[(i - prefix) * columns + (j - prefix)];
        };
        for (std::size_t i = n; i-- > prefix;)
            for (std::size_t j = m; j-- > prefix;)
                at(i, j) = same(m_old[i], m_new[j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        std::vector<Pair> pairs;
        for (std::size_t k = 0; k < prefix; ++k) pairs.push_back({k, k});
        for (std::size_t i = prefix, j = prefix; i < n && j < m;) {
            if (same(m_old[i], m_new[j])) {
                pairs.push_back({i++, j++});
            } else if (at(i + 1, j) < at(i, j + 1)) {
                ++j;
            } else {
                ++i;
            }
        }
        table = {};

        for (const auto& pair : pairs) matched(pair);
        std::size_t old_begin = 0;
        std::size_t new_begin = 0;
        std::size_t before = 0;  // one past the old token of the boundary before the gap; 0 for none
        for (std::size_t k = 0; k <= pairs.size(); ++k) {
            const std::size_t old_end = k < pairs.size() ? pairs[k].i : n;
            const std::size_t new_end = k < pairs.size() ? pairs[k].j : m;
            if (auto done = gap(old_begin, old_end, new_begin, new_end, before, old_end); !done)
                return std::unexpected(std::move(done).error());
            if (k < pairs.size()) {
                old_begin = old_end + 1;
                new_begin = new_end + 1;
                before = old_end + 1;
            }
        }
        added_breaks(pairs);
        return std::move(m_diff);
    }

    void added_breaks(const std::vector<Pair>& pairs) {
        if (pairs.empty()) return;
        std::set<std::size_t> matched_new;
        for (const auto& pair : pairs) matched_new.insert(pair.j);
        std::size_t next = 0;
        for (std::size_t j = 0; j < m_new.size(); ++j) {
            if (m_new[j].kind != Kind::line_break) continue;
            while (next < pairs.size() && (pairs[next].j <= j || m_new[pairs[next].j].kind != Kind::word)) ++next;
            if (next == pairs.size()) return;
            const OldToken& old = m_old[pairs[next].i];
            if (old.kind != Kind::word || old.cut) continue;
            const std::size_t unit = old.unit;
            if (unit > 0 && std::holds_alternative<view::BreakUnit>(m_sentence.units[unit - 1])) continue;
            if (matched_new.contains(j)) continue;
            m_diff.breaks_on.insert(unit);
        }
    }

private:
    const view::ViewSentence& m_sentence;
    std::vector<OldToken> m_old;
    std::vector<NewToken> m_new;
    SentenceDiff m_diff;
};

}  // namespace

std::expected<SentenceDiff, std::string> diff_view(const view::ViewSentence& sentence, std::string_view text,
                                                   std::size_t* cells) {
    if (text.size() > kMaxSayBytes)
        return std::unexpected(sentence.alias + ": the say line is " + std::to_string(text.size()) +
                               " bytes long, more than a sentence can be (at most " + std::to_string(kMaxSayBytes) +
                               "); a say line holds only its own sentence's words");
    auto fresh = new_tokens(text);
    if (!fresh) return std::unexpected(sentence.alias + ": " + fresh.error());
    Differ differ(sentence, old_tokens(sentence), std::move(*fresh));
    auto diff = differ.run(cells);
    if (!diff) return std::unexpected(sentence.alias + ": " + diff.error());
    return diff;
}

}  // namespace tessary::agent::diff
