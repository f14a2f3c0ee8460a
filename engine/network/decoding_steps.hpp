#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/network/text_model.hpp"
#include "engine/network/text_network.hpp"

namespace tessary::engine {

// The state a trial must put back, taken from and restored to the model.
[[nodiscard]] ContextSnapshot model_snapshot_prefix(const TextModel& model);
void model_restore_snapshot(TextModel& model, const ContextSnapshot& snapshot);

// The model's probability of an id under logits: 1 over the sum of exp(logit - its logit) over the logits above
// the mask; 1 for no logits (or an id outside them).
[[nodiscard]] double token_probability(const std::vector<float>& logits, int32_t id);

// Makes sure `needed` more tokens fit into the context: when they do not, the oldest conversation tokens after the
// tool block leave it and the most recent ones that still fit are run again right behind the tool block.
[[nodiscard]] std::expected<void, TextRunError> context_make_room(TextModel& model, int32_t needed);

// Runs one token at `position`: the history is cut there and the token appended; the live probes rewind to a
// checkpoint at exactly that position or switch off; a cached position whose ring slot was overwritten is run
// again. Logits as `model_forward` selects them (none for count 0, the listed ids, or all).
[[nodiscard]] std::expected<std::vector<float>, TextRunError> decode_step(TextModel& model, int32_t token,
                                                                          int32_t position, const int32_t* ids,
                                                                          int32_t count);

// Scores as probabilities: the largest subtracted, exponentiated, divided by their sum when it is above 0.
[[nodiscard]] std::vector<float> class_probabilities(std::vector<float> scores);

// The gate's three class probabilities for a token list, run on a sequence of its own so the conversation stays
// as it was; empty without a gate, without tokens, or when the run fails.
[[nodiscard]] std::vector<float> probe_class_probabilities(TextModel& model, const std::vector<int32_t>& tokens,
                                                           int32_t size_hint);

// Logits over the whole output vocabulary from the last hidden state the forward pass kept, as if its last token
// had asked for all of them; empty when no hidden state of the model's width is kept.
[[nodiscard]] std::vector<float> full_vocab_logits(TextModel& model);

// The gate's three thresholds as stored with it (half precision, converted exactly); empty without a gate.
[[nodiscard]] std::vector<float> probe_thresholds(const TextModel& model);

}  // namespace tessary::engine
