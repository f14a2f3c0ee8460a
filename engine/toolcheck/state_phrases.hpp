#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// Two opposite device states: the phrases that ask for each side, the words that tie a boolean key to the pair,
// and the words that denote each side in names and values. All lower-case ASCII.
struct StatePair {
    std::vector<std::string_view> first_phrases;
    std::vector<std::string_view> second_phrases;
    std::vector<std::string_view> subject_words;
    std::vector<std::string_view> first_values;
    std::vector<std::string_view> second_values;
};

enum class SpokenSide { none, first, second };

// The five pairs (lock, on/off, open/close, mute, up/down) in the order every rule walks them; built once.
[[nodiscard]] const std::vector<StatePair>& state_pair_table();
// A space, the text with A to Z lowered and every byte other than a letter, digit, apostrophe or space turned
// into a space, and a closing space: every word stands between spaces.
[[nodiscard]] std::string to_spaced_text(std::string_view text);
// Some phrase stands as whole words in the spaced text with no negation in the 12 bytes before it.
[[nodiscard]] bool phrase_spoken(std::string_view spaced_text, std::span<const std::string_view> phrases);
// Exactly one side spoken gives that side; neither or both give none.
[[nodiscard]] SpokenSide spoken_side(std::string_view spaced_text, const StatePair& pair);
// The lower-case words of an identifier (snake, kebab or camel case); words under three bytes and get, set, the,
// and, for, with are dropped.
[[nodiscard]] std::vector<std::string> split_identifier_words(std::string_view text);
// The value, lowered, is a word of the side the user asked for in some pair.
[[nodiscard]] bool value_matches_spoken_state(std::string_view spaced_text, std::string_view value);
// The value list of the spoken side (empty for none), and of the other side.
[[nodiscard]] const std::vector<std::string_view>& spoken_values(const StatePair& pair, SpokenSide side);
[[nodiscard]] const std::vector<std::string_view>& unspoken_values(const StatePair& pair, SpokenSide side);

}  // namespace tessary::engine
