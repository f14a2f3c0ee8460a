#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/edits/words.hpp"

// Helpers shared by the word routines and the word planners; nothing outside the agent library includes this.
namespace tessary::agent::words::words_detail {

// The sentences of a list as a set, so that long lists (keep_only of all but one) stay cheap to test.
using SentenceSet = std::set<view::SentenceKey>;
[[nodiscard]] SentenceSet set_of(const Sentences& sentences);
// The view's sentences (every part of a divided one) whose key is named, in view order.
[[nodiscard]] std::vector<const view::ViewSentence*> named_sentences(const view::ProjectView& view,
                                                                     const Sentences& sentences);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view separator);
// The sentences' aliases joined with ", ".
[[nodiscard]] std::string aliases_of(const std::vector<const view::ViewSentence*>& sentences);
// Sentence aliases for a message, in the order given: four or more numbered one after another written as one
// range ("s4-s9"), and past the first 12 entries only how many more there are, so a message about thousands
// of sentences stays a sentence.
[[nodiscard]] std::string compact_aliases(const std::vector<std::string>& aliases);
// The aliases in the order of their sentences' numbers ("s9" before "s10", "s3" before "s3b"); an alias that is
// no sentence number after the numbered ones, by its bytes.
[[nodiscard]] std::vector<std::string> sorted_aliases(std::vector<std::string> aliases);
// A pause that still plays: its current range ends after it starts.
[[nodiscard]] bool plays(const view::PauseUnit& pause);
// The normalised words of a phrase; words that normalise to nothing dropped.
[[nodiscard]] std::vector<std::string> phrase_words(std::string_view phrase);
// Copies of the word units among the units, in order.
[[nodiscard]] std::vector<view::WordUnit> word_units(const std::vector<view::ViewUnit>& units);

}  // namespace tessary::agent::words::words_detail
