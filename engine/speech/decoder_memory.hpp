#pragma once

#include <cstdint>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The ring slot of position p: p itself inside the pinned prefix, then round the ring of `ring` slots after it.
[[nodiscard]] inline int32_t ring_slot(int32_t p, int32_t pinned, int32_t ring) {
    return p < pinned ? p : pinned + (p - pinned) % ring;
}
// Whether decoder layer i attends over the global ring (its mask bit, or no local ring at all).
[[nodiscard]] bool decoder_layer_is_global(const SpeechModel& model, int layer);

// Lays out the live cache region for the run's geometry (each layer's keys, values, transposed values and scales,
// then the n-gram memory values and scales, every part 64-byte aligned), maps a fresh zero-filled region when there
// is none or it is too short, and points the layer views and memory pointers into it. False when the system
// refused the mapping: the model then holds no region and the views must not be used.
bool cache_region_bind(SpeechModel& model);

// The views of a sequence's own region, laid out as cache_region_bind lays out the live one, for work on several
// sequences at once without exchanging them. False when the sequence holds no region of the layout's length.
bool sequence_region_views(SpeechModel& model, const DecoderSequence& sequence, RegionViews& views);

// Starts a decoding run of up to `positions` positions: capacities, an empty position table per ring, an empty
// token history, a zero convolution state. False when the region could not be mapped.
bool decoder_prepare_run(SpeechModel& model, int positions);

// Exchanges the live decoder state with the sequence's (no contents copied) and re-points the views at the region
// the model then holds. Exchanging twice restores both.
void decoder_swap_sequence(SpeechModel& model, DecoderSequence& sequence);

// Makes `destination` a copy of `source` for positions 0 … positions − 1: the region's used part (all of it with
// packed key/value codes), the token history and the convolution state. A destination region of the source's
// length is reused. False (nothing written) when a region could not be mapped.
bool decoder_clone_sequence(SpeechModel& model, DecoderSequence& source, DecoderSequence& destination, int positions);

// The cross-attention stores of every listed decoder layer for one pass of `frames` encoder rows: a gated
// sinusoidal position signal added to the frames, the layer's key and value projections, keys normalised per head.
void cross_cache_prepare(SpeechModel& model, const float* encoder, int frames);

}  // namespace tessary::engine
