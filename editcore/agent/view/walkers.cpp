/*
 * Collects sentences, keys, pauses, words and removal commands from a view by plain nested loops
 * over clips, sentences and units, and changes nothing it is given. A sentence is identified by
 * its occurrence and index, so one key can turn up in several places; some walkers keep such
 * repeats and others drop them, and callers depend on which. Several results are pointers into the
 * caller's vectors, which must therefore stay alive and unmodified while the result is in use. The
 * functions in the plan and targets namespaces at the end build on the view walkers above them.
 */
#include "editcore/agent/view/walkers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::view {
namespace {

// A linear search, so `keys` may be in any order and hold duplicates; the cost grows with
// sentences times keys.
bool contains(const std::vector<SentenceKey>& keys, const SentenceKey& key) {
    return std::ranges::find(keys, key) != keys.end();
}

// Cut, pause and break units don't count, so a sentence whose words are all cut has no word. A
// hidden word is still a WordUnit and does count.
bool has_word(const ViewSentence& sentence) {
    return std::ranges::any_of(sentence.units,
                               [](const ViewUnit& unit) { return std::holds_alternative<WordUnit>(unit); });
}

}  // namespace

SentenceKey key_of(const ViewSentence& sentence) { return SentenceKey{sentence.occurrence_id, sentence.index}; }

std::vector<const ViewSentence*> all_sentences(const std::vector<ViewClip>& clips) {
    // Every statement that names sentences lists those of the whole view: one allocation, not one per doubling.
    std::size_t count = 0;
    for (const auto& clip : clips) count += clip.sentences.size();
    std::vector<const ViewSentence*> out;
    out.reserve(count);
    for (const auto& clip : clips)
        for (const auto& sentence : clip.sentences) out.push_back(&sentence);
    return out;
}

// Keeps view order and repeats, unlike keys_not_in, which sorts its result and removes them.
std::vector<SentenceKey> keys_except(const std::vector<ViewClip>& clips, const std::vector<SentenceKey>& keys) {
    std::vector<SentenceKey> out;
    for (const auto* sentence : all_sentences(clips))
        if (!contains(keys, key_of(*sentence))) out.push_back(key_of(*sentence));
    return out;
}

std::vector<std::pair<const ViewClip*, const ViewSentence*>> sentences_with_keys(const std::vector<ViewClip>& clips,
                                                                                 const std::vector<SentenceKey>& keys) {
    // Walks the clips itself because each pair needs the owning clip, which the pointers from
    // all_sentences don't carry.
    std::vector<std::pair<const ViewClip*, const ViewSentence*>> out;
    for (const auto& clip : clips)
        for (const auto& sentence : clip.sentences)
            if (contains(keys, key_of(sentence))) out.emplace_back(&clip, &sentence);
    return out;
}

std::vector<SentenceKey> keys_not_in(const std::vector<SentenceKey>& a, const std::vector<SentenceKey>& b) {
    std::vector<SentenceKey> out;
    for (const auto& key : a)
        if (!contains(b, key)) out.push_back(key);
    // std::unique drops equal neighbours only, so the sort must come first: k2, k1, k2 becomes k1,
    // k2, k2 and then k1, k2. The order is by bytes, so an occurrence "c10" comes before "c2".
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<edit::Command> segment_removals(const std::vector<ViewClip>& clips,
                                            const std::set<std::string, std::less<>>& keep) {
    // Builds the commands without applying them. An empty `keep` gives one for each clip.
    std::vector<edit::Command> out;
    for (const auto& clip : clips)
        if (!keep.contains(clip.segment_id)) out.push_back(edit::Command{edit::Command::Remove{clip.segment_id}});
    return out;
}

std::vector<const KeyedEntry*> entries_with_key(const std::vector<KeyedEntry>& entries, std::string_view key) {
    std::vector<const KeyedEntry*> out;
    // `entry.second` tests whether a position is present, not its value, so an entry at position 0
    // is kept.
    for (const auto& entry : entries)
        if (entry.first == key && entry.second) out.push_back(&entry);
    return out;
}

std::vector<PauseUnit> pause_units_of(const std::vector<ViewClip>& clips, const std::vector<SentenceKey>& keys) {
    // The units are copied, so the result doesn't depend on `clips` staying alive. A sentence
    // shown in two places gives its pauses twice.
    std::vector<PauseUnit> out;
    for (const auto& [clip, sentence] : sentences_with_keys(clips, keys))
        for (const auto& unit : sentence->units)
            if (const auto* pause = std::get_if<PauseUnit>(&unit)) out.push_back(*pause);
    return out;
}

std::vector<LongPause> long_pauses(const std::vector<ViewClip>& clips) {
    std::vector<LongPause> out;
    for (const auto& clip : clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units)
                if (const auto* pause = std::get_if<PauseUnit>(&unit)) {
                    // The length comes from the source range, while start_of and end_of place the
                    // pause within its clip. A pause from 2.0 to 2.8 seconds has length 0.8 and is
                    // left out; one of exactly 1 second is kept.
                    const double length = seconds_of(pause->source.end) - seconds_of(pause->source.start);
                    if (length >= 1)
                        out.push_back(LongPause{length, start_of(clip, *pause), end_of(clip, *pause), sentence.alias});
                }
    return out;
}

// Reads the spoken text even where the shown text was corrected or hidden. One unit can give
// several keys or none, so positions in the result don't match positions in `units`.
std::vector<std::string> spoken_word_keys(const std::vector<ViewUnit>& units) {
    std::vector<std::string> out;
    for (const auto& unit : units)
        if (const auto* word = std::get_if<WordUnit>(&unit))
            for (const auto& piece : whitespace_words(word->spoken))
                if (auto key = word_key(piece); !key.empty()) out.push_back(std::move(key));
    return out;
}

// A hidden word adds its spoken words here, so hiding a word doesn't remove it from this list,
// whereas a corrected word adds its new text.
std::vector<std::string> display_words(const std::vector<ViewUnit>& units) {
    std::vector<std::string> out;
    for (const auto& unit : units)
        if (const auto* word = std::get_if<WordUnit>(&unit))
            for (auto& piece : whitespace_words(is_hidden(*word) ? word->spoken : word->text))
                out.push_back(std::move(piece));
    return out;
}

std::vector<std::string> whitespace_words(std::string_view text) { return agent::detail::split_white_space(text); }

std::vector<std::string> texts_then_indexed(const std::vector<std::optional<std::string>>& texts,
                                            const std::vector<std::size_t>& indexes,
                                            const std::map<std::size_t, std::vector<std::string>>& by_index) {
    // With texts "a", none and "", indexes 2, 0, 5, and a map holding "b" under 0 and "c" under 2,
    // the result is "a", "c", "b": the order follows `indexes`, not the map, and 5 adds nothing.
    // An index listed twice adds its texts twice.
    std::vector<std::string> out;
    for (const auto& text : texts)
        if (text && !text->empty()) out.push_back(*text);
    for (std::size_t index : indexes)
        if (auto found = by_index.find(index); found != by_index.end())
            for (const auto& text : found->second)
                if (!text.empty()) out.push_back(text);
    return out;
}

std::string hundredths_text(double seconds) {
    // Rounding happens before formatting, so the half-away-from-zero rule comes from std::round:
    // 0.125 becomes 12.5, then 13, then 0.13.
    return agent::detail::trim_fraction_zeros(agent::detail::fixed(std::round(seconds * 100) / 100, 2));
}

}  // namespace tessary::agent::view

namespace tessary::agent::plan {

std::vector<view::SentenceKey> live_sentence_keys(const std::vector<view::ViewClip>& clips) {
    std::vector<view::SentenceKey> out;
    std::set<view::SentenceKey> seen;
    // The word test must stay before the insert. If a sentence's first place has no word left, its
    // key isn't marked as seen, and a later place that still has one can add it.
    for (const auto* sentence : view::all_sentences(clips))
        if (view::has_word(*sentence) && seen.insert(view::key_of(*sentence)).second)
            out.push_back(view::key_of(*sentence));
    return out;
}

}  // namespace tessary::agent::plan

namespace tessary::agent::targets {

std::vector<view::SentenceKey> unique_keys(const std::vector<const view::ViewSentence*>& sentences) {
    std::vector<view::SentenceKey> out;
    std::set<view::SentenceKey> seen;
    // insert reports true the first time a key is met, which keeps list order without sorting.
    // Sentences without words are kept too, and the pointers must not be null.
    for (const auto* sentence : sentences)
        if (seen.insert(view::key_of(*sentence)).second) out.push_back(view::key_of(*sentence));
    return out;
}

}  // namespace tessary::agent::targets
