#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/network/text_network.hpp"

namespace tessary::engine {

// Recreates the live probes from the single- and triple-score sets (each when present) over the token history,
// lists them in that order, and starts them afresh: observed count 0, active when any exists, no checkpoints.
void model_reset_probes(TextModel& model);

// Keeps the first `keep` history tokens, appends `tokens` and runs what is not cached in calls of at most the
// chunk limit; a kept position whose ring slot was overwritten, and everything after it, is run again. The live
// probes rewind to a checkpoint at the kept length or switch off. Only the last call gets the selection (ids,
// count as for model_forward). Returns the last call's output, empty when nothing ran.
[[nodiscard]] std::expected<std::vector<float>, TextRunError> model_sync_tokens(TextModel& model,
                                                                                const std::vector<int32_t>& tokens,
                                                                                int32_t keep, const int32_t* ids,
                                                                                int32_t count);

// Copies saved accumulator states back into the live probes, in list order, while states remain.
void model_restore_probe_state(TextModel& model, const std::vector<ProbeState>& states);

// The probe snapshot: the live probes' states and observed count (invalid while the probes are off).
void model_save_probe_snapshot(TextModel& model);
// Puts the probe snapshot back, or switches the probes off when none is valid.
void model_restore_probe_snapshot(TextModel& model);

// The prefix snapshot: convolution state and fill, and the rotary row of the last prepared position.
void model_save_prefix_cache(TextModel& model);
// Restores the prefix snapshot when it is valid and was taken at n tokens; false (nothing changed) otherwise.
// The cache itself stays: the prefix positions live in pinned slots later tokens never reuse.
[[nodiscard]] bool model_restore_prefix_cache(TextModel& model, int32_t n);

// Runs `tokens` through the network with `probe` on a sequence of its own (first `sinks` positions pinned) and
// puts the conversation back exactly as it was: history, caches, convolution and rotary state, settings, flags.
[[nodiscard]] std::expected<void, TextRunError> model_forward_isolated(TextModel& model,
                                                                       const std::vector<int32_t>& tokens,
                                                                       LayerProbe& probe, int32_t sinks);

// The L2-normalised embedding of a token list: the embedding set's readout, or without that set the pooled means
// of the single-score set; empty for no tokens or neither set.
[[nodiscard]] std::expected<std::vector<float>, TextRunError> model_embed_tokens(TextModel& model,
                                                                                 const std::vector<int32_t>& tokens);

}  // namespace tessary::engine
