#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/edit/command.hpp"

// The few ways the agent walks a view: sentences that still speak, sentences by key, pauses, clips to
// remove, words of texts. Every walker is pure and yields its items in view order (clips, then each clip's
// sentences, then each sentence's units) unless it says otherwise.
namespace tessary::agent::view {

// Names one transcript sentence across every view of a plan: its occurrence and its index there. Equal
// when both parts are equal (the text byte for byte); ordered by the text's bytes, then the index.
struct SentenceKey {
    std::string occurrence_id;
    std::uint32_t index = 0;

    friend bool operator==(const SentenceKey&, const SentenceKey&) = default;
    friend auto operator<=>(const SentenceKey&, const SentenceKey&) = default;
};

[[nodiscard]] SentenceKey key_of(const ViewSentence& sentence);

// Every sentence of the view, clip by clip, as pointers into `clips`.
[[nodiscard]] std::vector<const ViewSentence*> all_sentences(const std::vector<ViewClip>& clips);

// The key of every sentence whose key is not in `keys` (all of them for an empty list); a key shown in
// several places is listed each time.
[[nodiscard]] std::vector<SentenceKey> keys_except(const std::vector<ViewClip>& clips,
                                                   const std::vector<SentenceKey>& keys);

// The (clip, sentence) pairs whose sentence key is in `keys`; nothing for an empty list.
[[nodiscard]] std::vector<std::pair<const ViewClip*, const ViewSentence*>> sentences_with_keys(
    const std::vector<ViewClip>& clips, const std::vector<SentenceKey>& keys);

// The keys of `a` that are not in `b`, ascending and each once.
[[nodiscard]] std::vector<SentenceKey> keys_not_in(const std::vector<SentenceKey>& a,
                                                   const std::vector<SentenceKey>& b);

// One "remove" command for each clip whose segment id is not in `keep`.
[[nodiscard]] std::vector<edit::Command> segment_removals(const std::vector<ViewClip>& clips,
                                                          const std::set<std::string, std::less<>>& keep);

// An entry of a key text and a position that may be missing.
using KeyedEntry = std::pair<std::string, std::optional<std::size_t>>;
// The entries whose key equals `key` and whose position is present, in list order.
[[nodiscard]] std::vector<const KeyedEntry*> entries_with_key(const std::vector<KeyedEntry>& entries,
                                                              std::string_view key);

// Copies of every pause unit of the sentences whose key is in `keys`.
[[nodiscard]] std::vector<PauseUnit> pause_units_of(const std::vector<ViewClip>& clips,
                                                    const std::vector<SentenceKey>& keys);

// A pause that plays for 1 second or more.
struct LongPause {
    double length = 0;  // of its source range, in seconds
    double start = 0;   // timeline seconds
    double end = 0;
    std::string sentence;  // the alias of its sentence

    friend bool operator==(const LongPause&, const LongPause&) = default;
};
[[nodiscard]] std::vector<LongPause> long_pauses(const std::vector<ViewClip>& clips);

// For every word unit, the word key of each white-space piece of its spoken text; empty keys dropped.
[[nodiscard]] std::vector<std::string> spoken_word_keys(const std::vector<ViewUnit>& units);
// The white-space pieces of each word unit's display text (its text, or its spoken text when hidden).
[[nodiscard]] std::vector<std::string> display_words(const std::vector<ViewUnit>& units);
// The pieces of a text between runs of Unicode white space.
[[nodiscard]] std::vector<std::string> whitespace_words(std::string_view text);

// The present, non-empty texts of `texts`, then for each index in order the non-empty texts `by_index`
// holds under it (an index it lacks gives none).
[[nodiscard]] std::vector<std::string> texts_then_indexed(
    const std::vector<std::optional<std::string>>& texts, const std::vector<std::size_t>& indexes,
    const std::map<std::size_t, std::vector<std::string>>& by_index);

// Every text of every item's list, in order; `texts_of(item)` gives an item's list.
template <class Item, class TextsOf>
[[nodiscard]] std::vector<std::string> all_listed_texts(const std::vector<Item>& items, TextsOf texts_of) {
    std::vector<std::string> out;
    for (const auto& item : items)
        for (const auto& text : texts_of(item)) out.push_back(text);
    return out;
}

// Seconds rounded half away from zero to hundredths, trailing zeros and point removed: 12.504 gives
// "12.5", 3.001 gives "3".
[[nodiscard]] std::string hundredths_text(double seconds);

}  // namespace tessary::agent::view

namespace tessary::agent::plan {

// The keys of the sentences that still have a word unit, each once (first place), in view order.
[[nodiscard]] std::vector<view::SentenceKey> live_sentence_keys(const std::vector<view::ViewClip>& clips);

}  // namespace tessary::agent::plan

namespace tessary::agent::targets {

// The keys of the sentences, each once (first place), in list order.
[[nodiscard]] std::vector<view::SentenceKey> unique_keys(const std::vector<const view::ViewSentence*>& sentences);

}  // namespace tessary::agent::targets
