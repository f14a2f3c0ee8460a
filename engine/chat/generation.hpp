#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/chat/completion_answer.hpp"
#include "engine/chat/text_chat.hpp"
#include "engine/network/text_model.hpp"
#include "engine/network/text_network.hpp"

namespace tessary::engine {

// Token ids of the chat template; their texts are the vocabulary's.
inline constexpr int32_t kTurnStartId = 4;
inline constexpr int32_t kTurnEndId = 5;
inline constexpr int32_t kReasoningStartId = 6;
inline constexpr int32_t kReasoningEndId = 7;
inline constexpr int32_t kToolsStartId = 8;
inline constexpr int32_t kToolsEndId = 9;
inline constexpr int32_t kCallStartId = 10;
inline constexpr int32_t kCallEndId = 11;
inline constexpr int32_t kResultStartId = 12;
inline constexpr int32_t kResultEndId = 13;

// With fewer loop steps than this left, an open reasoning section is closed.
inline constexpr int32_t kReasoningCloseSteps = 33;
// With this many loop steps left or fewer, a finished call list is closed.
inline constexpr int32_t kCallCloseSteps = 4;
// The masked selection looks at ids whose logit is within this of the best one.
inline constexpr float kCandidateLogitSpan = 24.0f;

// Answers one turn: runs its tokens (shortened in place from the front when they do not fit) after the cached
// conversation, lets the gate decide how the answer starts, decodes greedily with the call list held to the
// declared tools' schemas, and writes the answer JSON into `out`. The number of tokens generated; an error only
// when the network cannot run.
[[nodiscard]] std::expected<int32_t, TextRunError> generate_turn(TextModel& model, TextChat& chat,
                                                                 std::vector<int32_t>& turn_tokens, int32_t budget,
                                                                 char* out, int64_t out_len);

// The ids whose logits a step inside the call list needs: those whose text may start with a byte the grammar can
// take next, then the call end and the turn end. Empty when every id may (no restriction).
[[nodiscard]] std::vector<int32_t> call_logit_ids(const TextModel& model, const ToolCallGrammar& grammar);

// One step's choice inside the call list: the call end or the closing bracket when the budget is ending and the
// list can close, else the most likely id whose text the grammar takes (the turn's grammar moves past it), with
// its probability renormalised over the admissible ids examined. Id 5 when none is admissible.
struct CallChoice {
    int32_t id = kTurnEndId;
    double probability = 1.0;
};
[[nodiscard]] CallChoice choose_call_token(const TextModel& model, TurnState& turn, int32_t budget,
                                           int32_t close_bracket);

// Masks, in the logits, the id that would carry on a run of one id six times or a repeat of period 2, 3 or 4 over
// the last 10, 15 or 20 call tokens.
void mask_repeating_call_tokens(std::vector<float>& logits, const std::vector<int32_t>& call_tokens);

}  // namespace tessary::engine
