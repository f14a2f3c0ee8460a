#include "engine/toolcheck/state_phrases.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Substrings that make a phrase count as negated when they stand just before it (cannot and another count too).
constexpr std::array<std::string_view, 5> kNegations{"don't", "do not", "dont", "never", "not"};
constexpr size_t kNegationWindow = 12;

constexpr std::array<std::string_view, 6> kDroppedIdentifierWords{"get", "set", "the", "and", "for", "with"};

}  // namespace

const std::vector<StatePair>& state_pair_table() {
    // Built on first use (thread-safe static initialisation) and only read afterwards.
    static const std::vector<StatePair> table{
        {{"lock"}, {"unlock"}, {"lock"}, {"lock", "locked"}, {"unlock", "unlocked"}},
        {{"turn on", "switch on", "enable", "power on", "activate", "turn back on", "turn it on", "back on"},
         {"turn off", "switch off", "disable", "power off", "deactivate", "turn back off", "turn it off", "back off"},
         {"state", "on", "power", "enabled", "active", "status"},
         {"on", "enable", "enabled"},
         {"off", "disable", "disabled"}},
        {{"open"}, {"close", "shut"}, {"open", "position", "state"}, {"open", "opened"}, {"close", "closed"}},
        {{"mute"}, {"unmute"}, {"mute"}, {"mute", "muted"}, {"unmute", "unmuted"}},
        {{"increase", "raise", "turn up", "crank up", "pump up", "bump up", "louder", "higher", "boost", "brighter",
          "warmer", "hotter", "faster", "bigger", "up", "more"},
         {"decrease", "lower", "turn down", "bring down", "quieter", "softer", "reduce", "dimmer", "cooler", "colder",
          "slower", "smaller", "down", "quiet", "dim", "less", "soften"},
         {"increase", "raise"},
         {"increase", "up", "raise", "higher", "more", "plus", "increment", "max", "maximum", "high", "highest", "loud",
          "fast", "bright"},
         {"decrease", "down", "lower", "reduce", "less", "minus", "decrement", "min", "minimum", "low", "lowest",
          "quiet", "slow", "dim"}},
    };
    return table;
}

std::string to_spaced_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(' ');
    for (const char c : text) {
        if (is_ascii_letter(c) || is_ascii_digit(c) || c == '\'' || c == ' ') {
            out.push_back(ascii_lower_char(c));
        } else {
            out.push_back(' ');
        }
    }
    out.push_back(' ');
    return out;
}

bool phrase_spoken(std::string_view spaced_text, std::span<const std::string_view> phrases) {
    for (const std::string_view phrase : phrases) {
        // The phrase with a space on each side; searched for the phrase itself to spare building the pattern.
        size_t found = 1;
        while ((found = spaced_text.find(phrase, found)) != std::string_view::npos) {
            const size_t end = found + phrase.size();
            if (spaced_text[found - 1] != ' ' || end >= spaced_text.size() || spaced_text[end] != ' ') {
                ++found;
                continue;
            }
            const size_t pattern = found - 1;
            const size_t window_start = pattern > kNegationWindow ? pattern - kNegationWindow : 0;
            const std::string_view window = spaced_text.substr(window_start, pattern - window_start);
            if (std::ranges::none_of(kNegations,
                                     [&](std::string_view negation) { return contains(window, negation); })) {
                return true;
            }
            found = end + 2;  // just after the whole pattern, as a search for it would go on
        }
    }
    return false;
}

SpokenSide spoken_side(std::string_view spaced_text, const StatePair& pair) {
    const bool first = phrase_spoken(spaced_text, pair.first_phrases);
    const bool second = phrase_spoken(spaced_text, pair.second_phrases);
    if (first == second) {
        return SpokenSide::none;
    }
    return first ? SpokenSide::first : SpokenSide::second;
}

const std::vector<std::string_view>& spoken_values(const StatePair& pair, SpokenSide side) {
    static const std::vector<std::string_view> none;
    return side == SpokenSide::first ? pair.first_values : side == SpokenSide::second ? pair.second_values : none;
}

const std::vector<std::string_view>& unspoken_values(const StatePair& pair, SpokenSide side) {
    static const std::vector<std::string_view> none;
    return side == SpokenSide::first ? pair.second_values : side == SpokenSide::second ? pair.first_values : none;
}

std::vector<std::string> split_identifier_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    const auto end_word = [&] {
        if (current.size() > 2 && !word_in(current, kDroppedIdentifierWords)) {
            words.push_back(current);
        }
        current.clear();
    };
    for (const char c : text) {
        if (is_ascii_lower(c) || is_ascii_digit(c)) {
            current.push_back(c);
        } else if (is_ascii_upper(c)) {
            // A capital after a letter starts a new word; after a digit it does not (mp3Player).
            if (!current.empty() && is_ascii_letter(current.back())) {
                end_word();
            }
            current.push_back(ascii_lower_char(c));
        } else {
            end_word();
        }
    }
    end_word();
    return words;
}

bool value_matches_spoken_state(std::string_view spaced_text, std::string_view value) {
    const std::string lowered = ascii_lower(value);
    for (const StatePair& pair : state_pair_table()) {
        const SpokenSide side = spoken_side(spaced_text, pair);
        if (side != SpokenSide::none && word_in(lowered, spoken_values(pair, side))) {
            return true;
        }
    }
    return false;
}

}  // namespace tessary::engine
