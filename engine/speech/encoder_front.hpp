#pragma once

#include <cstdint>
#include <span>

#include "engine/pool/thread_pool.hpp"
#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The encoder front: the `frames` rows of `model.features` through the strided 3 × 3 convolution stages (time and
// frequency halved per stage, SiLU after each, a pointwise projection from stage 2 on) and the projection of each
// flattened row to the model width, into `model.front_output`. Works in chunks of eight output rows spread over the
// pool, each from the features alone (the one earlier row per stage that its first row reads is computed again).
// Returns the number of rows, ⌈frames / 2^stages⌉ (0 gives 0).
int encoder_front(SpeechModel& model, int frames);

// One strided, zero-padded 3 × 3 convolution over rows of a feature map, channel innermost.
struct FrontConvArgs {
    int32_t first_row = 0;  // absolute output row of item 0
    float* out = nullptr;   // item i writes row i of out_width × channels floats
    int32_t out_width = 0;
    int32_t channels = 0;
    bool depthwise = false;  // the input has `channels` channels; else one channel feeds all
    const float* in = nullptr;
    int32_t in_first_row = 0;  // absolute input row held in buffer row 0
    int32_t in_rows = 0;       // input rows of the stage; rows at or past it are zero padding
    int32_t in_width = 0;
    const float* weights = nullptr;  // 9 × channels, tap (dt, df) of channel c at (3·dt + df)·channels + c
    bool silu = false;
};
// Output rows first_row + i for items i in [first, end).
void front_conv_job(void* args, int64_t first, int64_t end);

// The model's linear layer over `rows` rows of float input: one row through the single-row product at the weight's
// code width, several through the several-row product.
void speech_linear(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows);
// The same with the quantised input in `act` (several rows) or `one_row` instead of the model's own, for callers
// that run products side by side.
void speech_linear(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows,
                   QuantisedRows& act, QuantisedActivations& one_row);
// The several-row product whatever the number of rows, the input quantised into `act`.
void speech_linear_rows(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows,
                        QuantisedRows& act);

// Chunks of the front's output rows to a claim when encoder_front hands `chunks` chunks to the pool.
[[nodiscard]] int64_t front_chunk_grain(const ThreadPool& pool, int64_t chunks);

// Projections of `rows` rows of `input` through several matrices of the same columns from one quantisation: the
// fused single-row pass, or the several-row products matrix by matrix.
void shared_projections(NetworkModel& model, const float* input, int rows, std::span<const TensorRef> weights,
                        float* const* outputs);

}  // namespace tessary::engine
