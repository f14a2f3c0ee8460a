#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chat/text_chat.hpp"
#include "engine/network/text_model.hpp"
#include "engine/network/text_network.hpp"
#include "engine/schema/tool_call_grammar.hpp"

namespace tessary::engine {

using TurnClock = std::chrono::steady_clock;

// The working record of one answer, filled by the generation loop and read by the answer builder.
struct TurnState {
    int32_t gate_class = 0;        // 0 reasoning then calls, 1 the empty call list, 2 free text
    double gate_confidence = 1.0;  // the chosen class's probability; each forced empty-list token's
    std::vector<std::string> triggered_tools;
    ToolCallGrammar grammar;
    bool in_reasoning = false;
    bool in_call = false;
    bool call_done = false;
    int32_t step = 0;
    int32_t budget = 0;            // the new tokens the turn may take
    int32_t tokens_generated = 0;  // the stop token excluded
    bool call_stalled = false;     // the call list ended because no token could continue it
    int32_t last_token = -1;
    size_t forced_index = 0;
    std::vector<int32_t> reasoning_tokens;
    std::vector<int32_t> text_tokens;
    std::vector<int32_t> call_tokens;
    std::vector<double> call_token_probabilities;
    double log_probability_sum = 0;
    int32_t scored_token_count = 0;
    std::vector<float> logits;
    double prefill_seconds = 0;
    TurnClock::time_point decode_start{};
    TurnClock::time_point decode_end{};
};

// The process's peak resident set in mebibytes; 0 when the system does not say.
[[nodiscard]] double peak_ram_mebibytes();

// The fixed answer of a turn without declared tools.
[[nodiscard]] std::string empty_call_answer(double prefill_tps);
// Closes such a turn in the model as if the empty list had been answered: call start, "[]", call end, turn end.
[[nodiscard]] std::expected<void, TextRunError> close_empty_call_turn(TextModel& model);

// The answer JSON of a decoded turn, on one line; sets the chat's `awaiting_tool_result` for the next turn. May run
// the confidence probe over the conversation (an isolated run).
[[nodiscard]] std::string completion_answer(TextModel& model, TextChat& chat, const TurnState& turn,
                                            size_t turn_token_count);

// The "call.key" entries of argument values in a call list that the conversation does not hold.
[[nodiscard]] std::vector<std::string> ungrounded_values(std::string_view call_text, const TextChat& chat);

// Copies as much of the answer as fits before a closing zero byte; nothing without a buffer of at least one byte.
void copy_answer(std::string_view answer, char* out, int64_t out_len);

}  // namespace tessary::engine
