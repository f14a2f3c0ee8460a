#pragma once

#include <cstdint>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// The answer-confidence probe's score of a token list (the conversation and a generated call), between 0 and 1,
// from an isolated run that leaves the conversation as it was. -1 when the model has no confidence weights, the
// list is empty, or the run fails.
[[nodiscard]] float call_confidence_score(TextModel& model, const std::vector<int32_t>& tokens, int32_t size_hint);

}  // namespace tessary::engine
