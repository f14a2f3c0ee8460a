#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// Why the network did not run: its cache memory is missing (the mapping was refused), or the call asks for more
// than the sequence was sized for.
enum class TextRunError { memory_unmapped, sequence_overflow };
[[nodiscard]] const char* text_run_message(TextRunError error);

// The most tokens one forward call takes (never more than the model's smallest ring either, so no two tokens of
// a call share a slot).
inline constexpr int32_t kTextChunkTokens = 32;
[[nodiscard]] int32_t text_chunk_limit(const TextModel& model);

// The ring of layer l: the global ring, or the local ring for a layer of the local kind.
[[nodiscard]] int32_t text_layer_ring(const TextModel& model, int layer);

// Runs k layers from now on (k < 1: all), spread over the stack as the layer selection rule orders them; false
// (list unchanged) for a k it refuses.
bool model_select_layers(TextModel& model, int32_t k);

// The slots query position q of a layer may see, pinned prefix first, then the ring from its oldest live position;
// only slots whose table entry holds the position. For a list of the model's buffers or a participant's scratch.
template <class Allocator> void text_visible_slots(const TextModel& model, bool windowed, int32_t ring,
                                                   const std::vector<int32_t>& table, int32_t q, int32_t lowest,
                                                   std::vector<int32_t, Allocator>& slots);

// Runs the history's tokens from `start` to its end (at most the chunk limit) through the network, extending the
// caches, the convolution state and the probes. Returns the last token's logits over the output vocabulary: none
// when count is 0 or a probe is given, all of them when ids is null or count is negative, else −1e30 except at the
// listed ids inside the vocabulary.
[[nodiscard]] std::expected<std::vector<float>, TextRunError> model_forward(TextModel& model, int32_t start,
                                                                            const int32_t* ids, int32_t count,
                                                                            LayerProbe* probe);

// Which attention path single-token calls take: the automatic choice, or one forced for tests that compare them
// (calls of several tokens keep the automatic choice).
enum class TextAttentionPath { automatic, general, pair, split_key };
void force_text_attention_for_testing(TextAttentionPath path) noexcept;

// Appends a checkpoint of the live probes at `position`, dropping the oldest beyond 32.
void model_checkpoint_probes(TextModel& model, int32_t position);
[[nodiscard]] std::vector<ProbeState> model_snapshot_probes(const TextModel& model);

}  // namespace tessary::engine
