#pragma once

#include <cstdint>
#include <vector>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// One query or key head in place: RMS norm with the head's f16 gains, then the rotary embedding of `position`
// (halves paired, not interleaved) from the model's prepared rotary rows.
void head_norm_rope(const NetworkModel& model, float* x, int dk, const uint16_t* weight, int64_t position);
// head_norm_rope of `count` heads sharing their gains, head r at x + r·stride and at position + r·step (the heads of
// one token: step 0; one head of consecutive tokens: step 1). The same results as one call per head.
void head_norm_rope_rows(const NetworkModel& model, float* x, int64_t stride, int count, int dk, const uint16_t* weight,
                         int64_t position, int step);

// int8 codes of one head with one scale, max|x|/127 (1.0 for zeros), halves away from zero, saturated to int8;
// returns the scale. Keys, values and queries are quantised alike.
float quantise_head_int8(const float* x, int n, int8_t* out);

// Writes one key head and one value head of one slot: int8 codes with one scale each, or packed codes with the
// row norm (the float vectors are then left rotated and scaled by 1/√n). The halves write the key or the value alone.
void kv_cache_store(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* key, float* value);
void kv_cache_store_key(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* key);
void kv_cache_store_value(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* value);
// Rotates x (n floats, a power of two) with the normalised Walsh–Hadamard transform, codes each element against
// the model's thresholds into out (bits × n / 8 bytes) and returns the L2 norm.
float kv_encode_codes(const NetworkModel& model, float* x, uint8_t* out, int n);
// Decodes n codes of the model's key/value code width into their int8 levels.
void kv_unpack_codes(const NetworkModel& model, const uint8_t* packed, int8_t* out, int n);

// Arguments of the encoder's head normalisation, rotation and store job over positions.
struct QkNormRopeStoreArgs {
    const NetworkModel* model = nullptr;
    int heads = 0, kv_heads = 0, dk = 0, dv = 0;
    float* q = nullptr;  // rows of heads × dk
    float* k = nullptr;  // rows of kv_heads × dk
    float* v = nullptr;  // rows of kv_heads × dv
    const uint16_t* q_norm = nullptr;
    const uint16_t* k_norm = nullptr;
    KvView view;
    int positions = 0;  // qk_norm_rope_store_unit: positions [0, positions)
};
// Normalises and rotates every query and key head of positions [first, last) and stores keys and values at the
// position's slot.
void qk_norm_rope_store_job(void* args, int64_t first, int64_t last);
// The same for the heads whose columns are rows [first_row, end_row) of product `matrix` (0 queries, 1 keys,
// 2 values; others untouched), at every position: a unit step of the projections' product (see
// qmatmul_shared_units), whose units are whole heads.
void qk_norm_rope_store_unit(void* args, int matrix, int first_row, int end_row);

}  // namespace tessary::engine
