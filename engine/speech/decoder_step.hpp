#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The n-gram memory of memory slot `slot` for the current hypothesis' new positions a … len − 1 (len its token
// history's length): hashed table rows, key and value projections, int8 storage of the values in the region's
// ring, and the dilated convolution over the stored values. Writes (len − a) rows of d floats to each output.
void ngram_memory_update(SpeechModel& model, int slot, int32_t a, float* key_out, float* value_out);

// Where the n-gram memory keeps its int8 values: [slot][rows][d] with scales [slot][rows][d / 32], positions in
// a ring after the pinned prefix, and the position table that says which rows are live.
struct NgramStore {
    int8_t* values = nullptr;
    float* scales = nullptr;
    int32_t rows = 0;
    int32_t pinned = 0;
    int32_t ring = 0;
    const std::vector<int32_t>* positions = nullptr;
};
// The n-gram memory of memory slot `slot` for positions a … tokens.size() − 1 over any model and store.
void ngram_memory_run(NetworkModel& m, int slot, const std::vector<int32_t>& tokens, int32_t a, const NgramStore& store,
                      NgramBuffers& buffers, float* key_out, float* value_out);

// The 32-bit hash of the n-gram of `length` tokens ending at position p (earlier than the first token counts as
// token 0) for hash head `head_number` (order · stride + head within the order).
[[nodiscard]] uint32_t ngram_hash(const std::vector<int32_t>& tokens, int32_t p, uint32_t length, uint32_t head_number);

// The ring slots decoder layer `layer` may attend to at position a: those of the pinned prefix and of the ring whose
// position table holds the position asked for, oldest first; a local layer sees at most its window.
void decoder_visible_slots(const SpeechModel& model, int layer, int32_t a, std::vector<int32_t>& slots);

// Advances every hypothesis by position a (each one's token history holds a token there) and returns their logits
// over the vocabulary, hypothesis-major, in the model's step buffer. The run is prepared and the cross-attention
// stores hold the pass. With a collector (one hypothesis only), the cross-attention probabilities of the later half
// of the layers are appended: per layer, H rows of T frames.
const std::vector<float>& decoder_step(SpeechModel& model, std::span<DecoderSequence* const> sequences, int32_t a,
                                       std::vector<float>* collector = nullptr);

}  // namespace tessary::engine
