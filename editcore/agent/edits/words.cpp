/*
 * Finds words, pauses and sentences in a project view and turns them into cut or
 * caption-correction commands for a plan. Sentence keys are first resolved against the view, and
 * from the units found there come the element or atom ids that a command lists. Phrases take a
 * longer path: match_phrase collects every occurrence and choose_occurrence settles on one or
 * explains why it can't. Only cut_sentences, correct_units and cut_atoms commit; the other
 * routines just read their arguments. Spoken and typed text meet through the same word_key
 * normalising, so both sides must keep using it.
 */
#include "editcore/agent/edits/words.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/edits/words_detail.hpp"

namespace tessary::agent::words {

namespace {
// 24 hours, and itself still accepted, since exact_seconds refuses only what lies above it.
constexpr double kLongestUsableSeconds = 86400;
}  // namespace

using view::PauseUnit;
using view::ViewSentence;
using view::ViewUnit;
using view::WordUnit;

namespace words_detail {

SentenceSet set_of(const Sentences& sentences) { return SentenceSet(sentences.begin(), sentences.end()); }

// The result follows the view's order, not the order of the request; a key asked for twice gives
// one entry and a key the view lacks gives none. The pointers lead into `view`, which must outlive
// them unchanged.
std::vector<const ViewSentence*> named_sentences(const view::ProjectView& view, const Sentences& sentences) {
    // Every sentence of the view is asked for: by its index first, then a view of its occurrence id, not a copy.
    const std::set<std::pair<std::uint32_t, std::string_view>> wanted = [&] {
        std::set<std::pair<std::uint32_t, std::string_view>> keys;
        for (const view::SentenceKey& key : sentences) keys.emplace(key.index, key.occurrence_id);
        return keys;
    }();
    // A clip whose sentences are all of its own occurrence holds none of the others'.
    std::set<std::string_view> occurrences;
    for (const auto& key : wanted) occurrences.insert(key.second);
    std::vector<const ViewSentence*> named;
    for (const auto& clip : view.clips) {
        if (clip.one_occurrence && !occurrences.contains(clip.occurrence_id)) continue;
        for (const auto& sentence : clip.sentences)
            if (wanted.contains({sentence.index, sentence.occurrence_id})) named.push_back(&sentence);
    }
    return named;
}

// The separator is written only once the output holds something, so empty parts at the front leave
// no trace: "" and "a" give "a".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string aliases_of(const std::vector<const ViewSentence*>& sentences) {
    std::vector<std::string> aliases;
    for (const auto* sentence : sentences) aliases.push_back(sentence->alias);
    return compact_aliases(aliases);
}

// Orders by number rather than by letter: "s10", "s2b", "x", "s2" become "s2", "s2b", "s10", "x".
// Aliases without a sentence number go last, in plain text order, which keeps the comparison
// consistent for the sort.
std::vector<std::string> sorted_aliases(std::vector<std::string> aliases) {
    // (number, suffix) of "s12b"; none for an alias that is no sentence number.
    const auto key = [](std::string_view alias) -> std::optional<std::pair<std::uint64_t, std::string_view>> {
        if (alias.size() < 2 || alias.front() != 's' || alias[1] < '1' || alias[1] > '9') return std::nullopt;
        std::uint64_t value = 0;
        std::size_t at = 1;
        for (; at < alias.size() && alias[at] >= '0' && alias[at] <= '9'; ++at) {
            // Stops before the multiplication below could overflow; a number that long counts as
            // no number at all.
            if (value > std::numeric_limits<std::uint64_t>::max() / 10 - 1) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(alias[at] - '0');
        }
        return std::pair{value, alias.substr(at)};
    };
    std::ranges::stable_sort(aliases, [&](const std::string& a, const std::string& b) {
        const auto x = key(a);
        const auto y = key(b);
        // Pairs compare number first and suffix second, and the empty suffix sorts before any
        // other, so "s2" comes before "s2b".
        if (x && y) return *x < *y;
        if (x || y) return x.has_value();
        return a < b;
    });
    return aliases;
}

// Shortens a list for a message: "s1", "s2", "s3", "s4", "s7" become "s1-s4, s7". Runs are looked
// for in the order given, without sorting, so callers should pass aliases already in order.
std::string compact_aliases(const std::vector<std::string>& aliases) {
    constexpr std::size_t kMostEntries = 12;
    constexpr std::size_t kShortestRange = 4;
    const auto number = [](std::string_view alias) -> std::optional<std::uint64_t> {
        // Only "s" followed by digits without a leading zero has a number here; a suffixed alias
        // such as "s12b" has none, so it ends a run and is listed alone.
        if (alias.size() < 2 || alias.front() != 's' || alias[1] == '0') return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : alias.substr(1)) {
            if (c < '0' || c > '9' || value > std::numeric_limits<std::uint64_t>::max() / 10 - 1) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < aliases.size();) {
        std::size_t end = i + 1;
        // Grows the run while each alias is exactly one above the one before. With "s5" at i, the
        // alias two places on must be 5 + 2, "s7"; a gap, a repeat or an alias without a number
        // stops it.
        if (const auto first = number(aliases[i]))
            while (end < aliases.size() && number(aliases[end]) == *first + (end - i)) ++end;
        if (end - i >= kShortestRange) {
            entries.push_back(aliases[i] + "-" + aliases[end - 1]);
        } else {
            // A run under four is not shortened: only its first alias is written, and the next
            // round starts at the second one, so "s1", "s2", "s3" stay three entries.
            end = i + 1;
            entries.push_back(aliases[i]);
        }
        i = end;
    }
    if (entries.size() <= kMostEntries) return join(entries, ", ");
    // The limit is on entries, where a range counts as one: 15 entries show the first 12 and "and
    // 3 more".
    const std::size_t more = entries.size() - kMostEntries;
    entries.resize(kMostEntries);
    return join(entries, ", ") + " and " + std::to_string(more) + " more";
}

// Strictly less, so a pause whose range has shrunk to nothing does not play. live_unit_ids and
// atom_unit_ids both ask here, which keeps them agreed on what can still be cut.
bool plays(const PauseUnit& pause) { return pause.source.start < pause.source.end; }

// Pieces that normalise to nothing are dropped, just as match_phrase drops them from the sentence
// text; otherwise a stray mark on either side would prevent a match.
std::vector<std::string> phrase_words(std::string_view phrase) {
    std::vector<std::string> words;
    for (const auto& piece : view::whitespace_words(phrase))
        if (auto key = view::word_key(piece); !key.empty()) words.push_back(std::move(key));
    return words;
}

std::vector<WordUnit> word_units(const std::vector<ViewUnit>& units) {
    std::vector<WordUnit> words;
    for (const auto& unit : units)
        if (const auto* word = std::get_if<WordUnit>(&unit)) words.push_back(*word);
    return words;
}

}  // namespace words_detail

using namespace words_detail;

// Built at the first call and kept until the program ends, so the reference stays valid.
// find_fillers compares entries with word_key results, so a new entry must be spelled the way
// word_key returns it.
const std::set<std::string, std::less<>>& default_fillers() {
    static const std::set<std::string, std::less<>> kFillers{"um",  "uh",  "erm", "er", "uhm", "umm",
                                                             "uhh", "hmm", "mm",  "ah", "eh"};
    return kFillers;
}

// Returns a reference into `word`, so the word must live as long as the text is used.
const std::string& element_text(const WordUnit& word) { return view::is_hidden(word) ? word.spoken : word.text; }

std::vector<PhraseMatch> match_phrase(const view::ProjectView& view, const std::optional<Sentences>& sentences,
                                      std::string_view phrase) {
    const auto words = phrase_words(phrase);
    std::vector<PhraseMatch> matches;
    if (words.empty()) return matches;
    const std::optional<SentenceSet> visited = sentences ? std::optional(set_of(*sentences)) : std::nullopt;
    // One normalised word with the index of the unit it came from; a unit whose text holds several
    // words gives several tokens with the same index.
    struct Token {
        std::string key;
        std::size_t unit = 0;
    };
    for (const auto& clip : view.clips) {
        for (const auto& sentence : clip.sentences) {
            if (visited && !visited->contains(view::key_of(sentence))) continue;
            // Collected afresh per sentence, so a match can't run across a sentence boundary.
            // Pauses and breaks add no token, which lets a phrase match straight over them.
            std::vector<Token> tokens;
            for (std::size_t i = 0; i < sentence.units.size(); ++i)
                if (const auto* word = std::get_if<WordUnit>(&sentence.units[i]))
                    for (const auto& piece : view::whitespace_words(element_text(*word)))
                        if (auto key = view::word_key(piece); !key.empty()) tokens.push_back({std::move(key), i});
            // Moves on one token at a time, so "no no" is found twice in "no no no". Adding on the
            // left instead of subtracting on the right avoids unsigned wraparound when the
            // sentence is shorter than the phrase.
            for (std::size_t at = 0; at + words.size() <= tokens.size(); ++at) {
                const bool equal =
                    std::ranges::equal(words, std::span(tokens).subspan(at, words.size()), {}, {}, &Token::key);
                if (!equal) continue;
                // Goes from token positions back to whole units: tokens from units 3 and 5 give
                // units 3 to 5, with whatever stands at 4. A unit matched only in part is taken
                // whole.
                const auto first = sentence.units.begin() + static_cast<std::ptrdiff_t>(tokens[at].unit);
                const auto last =
                    sentence.units.begin() + static_cast<std::ptrdiff_t>(tokens[at + words.size() - 1].unit) + 1;
                matches.push_back({sentence.alias, view::key_of(sentence), std::vector<ViewUnit>(first, last)});
            }
        }
    }
    return matches;
}

std::expected<PhraseMatch, std::string> choose_occurrence(const std::vector<PhraseMatch>& matches,
                                                          std::optional<std::uint64_t> nth, std::string_view phrase,
                                                          std::string_view place) {
    const std::string quoted = "\"" + std::string(phrase) + "\"";
    const std::string count = std::to_string(matches.size());
    if (matches.empty())
        return std::unexpected(quoted + " isn't in " + std::string(place) +
                               ", so nothing changed. If those words aren't in the transcript, don't use other "
                               "words in their place: tell the person you couldn't find " +
                               quoted + ".");
    if (nth) {
        // Checked even when there is a single match, and zero is refused before the subtraction
        // below could wrap around.
        if (*nth == 0 || *nth > matches.size())
            return std::unexpected(quoted + " occurs " + count + " time(s) in " + std::string(place) + "; nth " +
                                   std::to_string(*nth) + " is out of range.");
        return matches[*nth - 1];
    }
    if (matches.size() == 1) return matches.front();
    std::vector<std::string> where;
    // Matches come in view order, so comparing with the last alias is enough to list a sentence
    // once however often it holds the phrase.
    for (const auto& match : matches)
        if (where.empty() || where.back() != match.alias) where.push_back(match.alias);
    std::string found_in = compact_aliases(where);
    // Leaves the list out when it would only repeat the place: if the search was in "s4" and every
    // match is there, the message names "s4" once.
    found_in = found_in == place ? std::string() : ", in " + found_in;
    return std::unexpected(quoted + " occurs " + count + " times in " + std::string(place) + found_in +
                           ". Name the sentence, add nearby words, or pass nth.");
}

std::string describe_place(const view::ProjectView& view, const std::optional<Sentences>& sentences) {
    if (!sentences) return "the transcript";
    std::vector<std::string> aliases;
    for (const auto* sentence : named_sentences(view, *sentences)) aliases.push_back(sentence->alias);
    // Shortened the same way as the list in choose_occurrence, so the two strings are equal when
    // they name the same sentences.
    return compact_aliases(aliases);
}

std::vector<std::string> live_unit_ids(const std::vector<ViewUnit>& units) {
    std::vector<std::string> ids;
    for (const auto& unit : units) {
        if (const auto* word = std::get_if<WordUnit>(&unit))
            ids.push_back(word->element_id);
        else if (const auto* pause = std::get_if<PauseUnit>(&unit); pause && plays(*pause))
            ids.push_back(pause->element_id);
    }
    return ids;
}

Outcome cut_sentences(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences) {
    const auto named = named_sentences(view, sentences);
    std::vector<std::string> ids;
    for (const auto* sentence : named) std::ranges::move(live_unit_ids(sentence->units), std::back_inserter(ids));
    // Taken from the sentences themselves, not from the ids, so the answer also names sentences of
    // which nothing was left to cut.
    const std::string aliases = aliases_of(named);
    if (ids.empty()) return aliases + " already cut.";
    if (auto committed = plan.commit({edit::Command{edit::Command::CutUnits{std::move(ids)}}}); !committed)
        return std::unexpected(std::move(committed).error());
    return "Cut " + aliases + ".";
}

Outcome cut_sentences(plan::Plan& plan, const Sentences& sentences) {
    // Held in a local because the overload called here works with pointers into the view until it
    // returns.
    const auto view = plan.refresh();
    return cut_sentences(plan, view, sentences);
}

std::vector<WordUnit> find_fillers(const view::ProjectView& view, const std::set<std::string, std::less<>>& fillers) {
    std::vector<WordUnit> found;
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units) {
                const auto* word = std::get_if<WordUnit>(&unit);
                if (!word) continue;
                const auto pieces = view::whitespace_words(element_text(*word));
                // The test for emptiness comes first because all_of is true for an empty list. "um
                // uh" counts as a filler, while "um yes" stays because one piece is not in the
                // set.
                const bool filler = !pieces.empty() && std::ranges::all_of(pieces, [&](const std::string& piece) {
                    return fillers.contains(view::word_key(piece));
                });
                if (filler) found.push_back(view::placed(clip, *word));
            }
    return found;
}

std::expected<void, std::string> correct_units(plan::Plan& plan, const std::vector<WordUnit>& words,
                                               std::string_view text) {
    auto command = correction_command(words, text);
    if (!command) return std::unexpected(std::move(command).error());
    return plan.commit({std::move(*command)});
}

// With spoken words "gonna" and "go", the text "gonna go" gives a reset and "going to go" a
// correction. The transcript and occurrence are read from the first word alone, so the words must
// all belong to the same ones.
std::expected<edit::Command, std::string> correction_command(const std::vector<WordUnit>& words,
                                                             std::string_view text) {
    if (words.empty()) return std::unexpected("Nothing to correct");
    std::vector<std::string> atom_ids;
    std::vector<std::string> spoken;
    for (const auto& word : words) {
        atom_ids.insert(atom_ids.end(), word.atom_ids.begin(), word.atom_ids.end());
        spoken.push_back(word.spoken);
    }
    // The edit core reads a correction as a run of words of one occurrence, so the words' own occurrence
    // goes with their atoms; a reset is kept per transcript.
    edit::Command command{edit::Command::ResetWords{words.front().transcript_id, atom_ids}};
    if (text != join(spoken, " "))
        command = edit::Command{
            edit::Command::CorrectWords{words.front().occurrence_id, std::move(atom_ids), std::string(text)}};
    return command;
}

std::vector<std::string> atom_unit_ids(const view::ProjectView& view, const Sentences& sentences,
                                       const std::set<std::string, std::less<>>& atom_ids, bool with_pauses) {
    std::vector<std::string> ids;
    for (const auto* sentence : named_sentences(view, sentences))
        for (const auto& unit : sentence->units) {
            if (const auto* word = std::get_if<WordUnit>(&unit)) {
                // One shared atom is enough, and the unit is then listed whole, along with any
                // other atoms it shows.
                if (std::ranges::any_of(word->atom_ids, [&](const std::string& id) { return atom_ids.contains(id); }))
                    ids.push_back(word->element_id);
            } else if (const auto* pause = std::get_if<PauseUnit>(&unit)) {
                if (with_pauses && plays(*pause) && atom_ids.contains(pause->atom_id)) ids.push_back(pause->element_id);
            }
        }
    return ids;
}

std::expected<void, std::string> cut_atoms(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences,
                                           const std::set<std::string, std::less<>>& atom_ids, bool with_pauses) {
    std::vector<std::string> ids = atom_unit_ids(view, sentences, atom_ids, with_pauses);
    // Finding nothing counts as success, so a caller can't tell it from a cut that was made.
    if (ids.empty()) return {};
    return plan.commit({edit::Command{edit::Command::CutUnits{std::move(ids)}}});
}

std::expected<time::MediaTime, std::string> exact_seconds(double seconds) {
    // Must come before the conversion below: casting a NaN, an infinity or a value too large for
    // the integer is undefined. Negative values are refused before rounding, so -0.0001 fails
    // instead of becoming 0.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestUsableSeconds)
        return std::unexpected(agent::detail::shortest(seconds) + " is not a usable time in seconds");
    // Rounds to a whole count of milliseconds over 1000: 2.0625 s is 2062.5 ms and becomes
    // 2063/1000.
    auto exact = time::MediaTime::create(static_cast<std::int64_t>(std::round(seconds * 1000)), 1000);
    if (!exact) return std::unexpected(agent::detail::shortest(seconds) + " is not a usable time in seconds");
    return *exact;
}

}  // namespace tessary::agent::words
