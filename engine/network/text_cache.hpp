#pragma once

#include <cstdint>

#include "engine/network/text_model.hpp"
#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The text model's key/value cache in its one mapping: every layer's keys, values and scales and the n-gram values,
// laid out for the sequence's capacity, grown with it and emptied with it.

// (Re)lays out every layer's key/value store and the n-gram value store for the current capacity in the model's
// one mapping (regions 64-byte aligned), mapping a larger one when it is too short. Contents are kept when the
// mapping is reused. False when the system refused the mapping: the model then has none and must not run.
bool model_alloc_scratch(TextModel& model);

// Raises the capacity to `capacity`, moving every cached row into the new layout (the transposed values rebuilt
// from the copied values) and extending the position tables with empty slots. False when the larger mapping was
// refused; the model then has no cache memory.
bool model_grow_cache(TextModel& model, int32_t capacity);

// Starts an empty sequence of at most `capacity` tokens whose first `prefix` positions stay pinned: position
// limit, empty slot tables, zero convolution state, cache memory laid out (missing when the mapping was refused).
void model_reset_sequence(TextModel& model, int32_t capacity, int32_t prefix);

// The key/value view of one layer's cache the attention kernels read.
[[nodiscard]] KvView text_layer_kv_view(const TextModel& model, const TextLayerCache& cache);

}  // namespace tessary::engine
