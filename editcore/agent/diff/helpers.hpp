#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/view/project_view.hpp"

// Small routines the view diff and the sentence selection share: ids written in say() calls, the words of a
// sentence's elements, and words of an edited text as tokens.
namespace tessary::agent::diff {

using IdSet = std::set<std::string, std::less<>>;

// The first argument of every call whose first argument is a string, each once, in byte order.
[[nodiscard]] IdSet call_ids(const std::vector<parse::Value>& values);

// The ids of the records that have one and that the map holds, in byte order.
template <class Record, class Mapped>
[[nodiscard]] IdSet known_ids(const std::vector<Record>& records,
                              const std::map<std::string, Mapped, std::less<>>& map) {
    IdSet ids;
    for (const auto& record : records)
        if (record.id && map.contains(*record.id)) ids.insert(*record.id);
    return ids;
}

// The words of each element of a sentence, filled on first use.
using WordCache = std::map<std::size_t, std::vector<std::string>>;

// The words of the element at `index` as written: a word's caption text (its spoken text when the caption is
// blank) split at white space; none for a pause, a cut passage or a break. `index` must be below the
// sentence's element count.
[[nodiscard]] std::vector<std::string> element_tokens(WordCache& cache, const view::ViewSentence& sentence,
                                                      std::size_t index);

struct Token {
    std::string raw;
    std::string word;  // normalised; empty for punctuation alone
    bool marker = false;

    friend bool operator==(const Token&, const Token&) = default;
};

// Appends the text's white-space pieces as tokens. Without the marker a piece that normalises to nothing
// joins the raw text of the last token (dropped when there is none); with it every piece is a token.
void tokenize(std::string_view text, bool marker, std::vector<Token>& tokens);

}  // namespace tessary::agent::diff

namespace tessary::agent::selects {

// The next white-space piece of the text from `position` (a byte offset, moved past what was read) whose
// normalised word is neither empty nor in `skip`; none at the end.
[[nodiscard]] std::optional<std::string> next_significant_word(std::string_view text, std::size_t& position,
                                                               const std::set<std::string, std::less<>>& skip);

}  // namespace tessary::agent::selects

namespace tessary::agent::view {

// Whether a new vertical position (none: no change) falls in another band (top below 0.35, bottom above 0.6,
// else center) than the current one.
[[nodiscard]] bool position_band_changed(std::optional<double> new_position, double current);

}  // namespace tessary::agent::view
