/*
 * Finds where a clause ends and removes marked elements from a JSON list.
 */
#include "engine/toolcheck/clause_terms.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tessary::engine {
namespace {

// The spaces keep words from matching inside longer ones; " instead" has none after it, so it also
// matches at the end of the text.
constexpr std::array<std::string_view, 12> kClauseTerminators{
    ",", ".", ";", "!", "?", " and ", " but ", " then ", " instead", " just ", " only ", " rather"};

}  // namespace

std::span<const std::string_view> clause_terminators() { return kClauseTerminators; }

size_t find_clause_end(std::string_view text, size_t start) {
    size_t end = std::string_view::npos;
    for (const std::string_view terminator : kClauseTerminators) {
        // npos is the largest size_t, so a terminator that is not found never wins the minimum.
        end = std::min(end, text.find(terminator, start));
    }
    return end;
}

bool drop_marked_elements(JsonValue& list, const std::vector<bool>& marked) {
    // Must come before the all_of test, which is true for an empty vector: an empty list answers
    // false here.
    if (std::ranges::none_of(marked, [](bool m) { return m; })) {
        return false;
    }
    if (std::ranges::all_of(marked, [](bool m) { return m; })) {
        return true;
    }
    std::vector<JsonValue> kept;
    // marked needs an entry for each item, as it is indexed by the item's position.
    for (size_t i = 0; i < list.items.size(); ++i) {
        if (!marked[i]) {
            kept.push_back(std::move(list.items[i]));
        }
    }
    list.items = std::move(kept);
    return false;
}

}  // namespace tessary::engine
