#pragma once

#include <cstdint>
#include <span>

#include "engine/pool/thread_pool.hpp"
#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The feed-forward shape of a model: its widths, factors, permutations and pool, with the given gate rounding.
[[nodiscard]] KroneckerFfnShape model_ffn_shape(const NetworkModel& model, GateRounding gate);

// The feed-forward block on one normalised row m (d floats) into out (d floats): routed gain, zero padding to the
// feed-forward width, three Kronecker-factored maps with the permutations, the SiLU gate and the scales. The
// width-32 maps spread over the model's pool when called outside a job. The weights as read (the decoder's). With
// `ask_ahead` the block asks for its weights and the spans `after` ahead of their reads (see kronecker_ffn).
void structured_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out, bool ask_ahead = false,
                    std::span<const LineSpan> after = {});
// The shape of the encoder's blocks: in product order where the model moved their weights so
// (encoder_ffn_product_order), and the block on one row with such weights.
[[nodiscard]] KroneckerFfnShape encoder_ffn_shape(const SpeechModel& model);
void encoder_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out);

// Row steps that run inside ffn_residual_rows' jobs instead of in jobs of their own: `before` runs on each run of
// rows first (it may write them), `add_first` (rows of d floats) is added to each row before its update, each
// updated row is normalised with `then_norm` into `normed`, and `after` runs on the run of rows last.
struct FfnRowSteps {
    PoolJobFn before = nullptr;
    void* before_context = nullptr;
    const float* add_first = nullptr;
    const uint16_t* then_norm = nullptr;
    float* normed = nullptr;
    PoolJobFn after = nullptr;
    void* after_context = nullptr;
};

// Rows to a run in the speech row jobs of n rows (feed-forward blocks, encoder layers): on several participants at
// most sixteen, the rows whose norms and gains are computed together, so every run fills whole blocks and a
// participant the system deschedules holds back at most one block while the others finish the rest.
[[nodiscard]] int64_t speech_rows_grain(const ThreadPool& pool, int64_t n);

// Half-step residual updates of rows [0, rows) of x (d floats each) over the pool:
// x ← x + 0.5·encoder_ffn(rms_norm(x)).
void ffn_residual_rows(const SpeechModel& model, float* x, int rows, const uint16_t* norm, const FfnWeights& w,
                       const FfnRowSteps& steps = {});

// One block of ffn_residual_rows: its norm gains, weights and row steps.
struct FfnBlockCall {
    const uint16_t* norm = nullptr;
    const FfnWeights* weights = nullptr;
    FfnRowSteps steps;
};
// ffn_residual_rows of `first` and then of `second` over the same rows in one dispatch: each run of rows goes
// through both blocks, steps included, before the next. Only for steps that read and write the run's own rows.
void ffn_residual_rows_pair(const SpeechModel& model, float* x, int rows, const FfnBlockCall& first,
                            const FfnBlockCall& second);

}  // namespace tessary::engine
