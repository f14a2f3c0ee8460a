#pragma once

#include <cstdint>
#include <expected>

#include "engine/chat/completion_answer.hpp"
#include "engine/chat/text_chat.hpp"
#include "engine/network/text_model.hpp"
#include "engine/network/text_network.hpp"

namespace tessary::engine {

// Enumeration scoring looks at no more than this many options...
inline constexpr size_t kEnumerationSearchOptions = 16;
// ...of at most this many tokens each.
inline constexpr size_t kEnumerationSearchTokens = 20;
// Branch search follows this many first tokens...
inline constexpr size_t kBranchSearchBranches = 4;
// ...each for at most this many tokens...
inline constexpr size_t kBranchSearchTokens = 24;
// ...and is left out when the best first token is at least this likely (unless the value must be grounded).
inline constexpr double kBranchSearchSureProbability = 0.95;

// At the start of an argument value, offers the step to the look-ahead searches: the enumeration option the
// conversation names that the model finds likeliest, else, when the model is unsure of the first token, the best
// of up to four greedy continuations. True when a search wrote the value's tokens (run through the model, fed to
// the grammar and recorded in the turn); false leaves the step to the loop with the model as it was.
[[nodiscard]] std::expected<bool, TextRunError> value_search_step(TextModel& model, const TextChat& chat,
                                                                  TurnState& turn, int32_t budget);

}  // namespace tessary::engine
