#include "engine/speech/encoder_front.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/exponentials.hpp"
#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

constexpr int kChunkRows = 8;

// Fused multiply-add build: each std::fma one instruction instead of a library call, the same results.
__attribute__((always_inline)) inline void front_conv_row(const FrontConvArgs& a, int64_t item) {
    const int64_t row = a.first_row + item;
    const int channels = a.channels;
    float* out = a.out + item * a.out_width * channels;
    for (int f = 0; f < a.out_width; ++f) {
        float* acc = out + int64_t{f} * channels;
        std::fill(acc, acc + channels, 0.0f);
        for (int dt = 0; dt < 3; ++dt) {
            const int64_t r = 2 * row + dt - 1;
            if (r < 0 || r >= a.in_rows) continue;
            const int64_t b = r - a.in_first_row;
            for (int df = 0; df < 3; ++df) {
                const int x = 2 * f + df - 1;
                if (x < 0 || x >= a.in_width) continue;
                const float* w = a.weights + (3 * dt + df) * channels;
                if (a.depthwise) {
                    const float* in = a.in + (b * a.in_width + x) * channels;
                    for (int c = 0; c < channels; ++c) acc[c] = std::fma(in[c], w[c], acc[c]);
                } else {
                    const float in = a.in[b * a.in_width + x];
                    for (int c = 0; c < channels; ++c) acc[c] = std::fma(in, w[c], acc[c]);
                }
            }
        }
    }
    if (a.silu) silu_in_place(out, a.out_width * channels);
}

__attribute__((target("fma"))) void front_conv_rows_fma(const FrontConvArgs& a, int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) front_conv_row(a, i);
}

void front_conv_rows_default(const FrontConvArgs& a, int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) front_conv_row(a, i);
}

}  // namespace

void front_conv_job(void* args, int64_t first, int64_t end) {
    static const auto chosen = has_fma() ? front_conv_rows_fma : front_conv_rows_default;  // see has_fma
    chosen(*static_cast<const FrontConvArgs*>(args), first, end);
}

void speech_linear_rows(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows,
                        QuantisedRows& act) {
    const int group = model.tables.group_size;
    const QuantisedMatrix m = quantised_matrix_view(weight, group);
    quantize_rows_hadamard(*model.pool, act, input, m.cols, rows, group);
    qmatmul(*model.pool, model.tables, m, act, output);
}

void speech_linear(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows,
                   QuantisedRows& act, QuantisedActivations& one_row) {
    if (rows != 1) {
        speech_linear_rows(model, input, weight, output, rows, act);
        return;
    }
    const int group = model.tables.group_size;
    const QuantisedMatrix m = quantised_matrix_view(weight, group);
    quantize_vector_hadamard(one_row, input, m.cols, weight.bits, group);
    qmatvec(*model.pool, model.tables, m, one_row, output);
}

void speech_linear(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows) {
    speech_linear(model, input, weight, output, rows, model.batch_act, model.act);
}

void shared_projections(NetworkModel& m, const float* input, int rows, std::span<const TensorRef> weights,
                        float* const* outputs) {
    const int group = m.tables.group_size;
    std::vector<QuantisedMatrix> matrices;
    for (const TensorRef w : weights) matrices.push_back(quantised_matrix_view(*w, group));
    const int d = matrices.front().cols;
    if (rows == 1) {
        quantize_vector_hadamard(m.act, input, d, weights.front()->bits, group);
        qmatvec_fused(*m.pool, m.tables, matrices.data(), outputs, static_cast<int>(matrices.size()), m.act);
        return;
    }
    quantize_rows_hadamard(*m.pool, m.batch_act, input, d, rows, group);
    qmatmul_shared(*m.pool, m.tables, matrices.data(), outputs, static_cast<int>(matrices.size()), m.batch_act);
}

namespace {

// The rows of every stage and the widths of their rows.
struct FrontShape {
    int stages = 0;
    int channels = 0;
    int d = 0;
    std::vector<int> rows, widths;
};

// What one participant keeps between the chunks it runs: each stage's rows of the chunk, the depthwise rows, the
// flattened last rows and their quantised form.
struct FrontScratch {
    std::vector<std::vector<float>> stage;
    std::vector<float> conv;
    std::vector<float> flat;
    QuantisedRows act;
    QuantisedActivations one_row;
};

// Output rows [c, c + kChunkRows) of the front, computed from the features alone: every stage's rows that feed them,
// including the row before the chunk's first that a stride-2 row also reads, so no chunk waits for the one before.
// Products and convolutions run on the calling participant.
void front_chunk(SpeechModel& model, const FrontShape& shape, int c, FrontScratch& scratch) {
    const int stages = shape.stages;
    const int channels = shape.channels;
    int lo[5] = {}, hi[5] = {};
    lo[stages] = c;
    hi[stages] = std::min(c + kChunkRows, shape.rows[stages]);
    for (int s = stages; s >= 2; --s) {
        lo[s - 1] = std::max(2 * lo[s] - 1, 0);
        hi[s - 1] = std::min(2 * hi[s], shape.rows[s - 1]);
    }
    scratch.stage.resize(stages + 1);
    for (int s = 1; s <= stages; ++s) {
        const int n = hi[s] - lo[s];
        const int64_t row_floats = int64_t{shape.widths[s]} * channels;
        std::vector<float>& buffer = scratch.stage[s];
        buffer.resize(size_t(n) * row_floats);
        FrontConvArgs conv;
        conv.first_row = lo[s];
        conv.out_width = shape.widths[s];
        conv.channels = channels;
        conv.in_rows = shape.rows[s - 1];
        conv.in_width = shape.widths[s - 1];
        conv.weights = model.front_kernel[s - 1].data();
        if (s == 1) {
            conv.out = buffer.data();
            conv.in = model.features.data();
            conv.in_first_row = 0;
            conv.silu = true;
            front_conv_job(&conv, 0, n);
            continue;
        }
        scratch.conv.resize(size_t(n) * row_floats);
        conv.out = scratch.conv.data();
        conv.depthwise = true;
        conv.in = scratch.stage[s - 1].data();
        conv.in_first_row = lo[s - 1];
        front_conv_job(&conv, 0, n);
        const int positions = n * shape.widths[s];
        speech_linear(model, scratch.conv.data(), *model.front_pointwise[s - 2], buffer.data(), positions, scratch.act,
                      scratch.one_row);
        silu_in_place(buffer.data(), positions * channels);
    }
    const int n = hi[stages] - lo[stages];
    const int last_width = shape.widths[stages];
    const int flat_width = channels * last_width;
    scratch.flat.resize(size_t(n) * flat_width);
    const float* last = scratch.stage[stages].data();
    for (int t = 0; t < n; ++t) {
        for (int f = 0; f < last_width; ++f) {
            for (int ch = 0; ch < channels; ++ch) {
                scratch.flat[size_t(t) * flat_width + size_t(ch) * last_width + f] =
                    last[(int64_t{t} * last_width + f) * channels + ch];
            }
        }
    }
    // The projection always takes the several-row product, even for a chunk of one row.
    speech_linear_rows(model, scratch.flat.data(), *model.front_projection,
                       model.front_output.data() + size_t(c) * shape.d, n, scratch.act);
}

struct FrontChunksCall {
    SpeechModel* model = nullptr;
    const FrontShape* shape = nullptr;
};

void front_chunks_job(void* context, int64_t first, int64_t end) {
    const FrontChunksCall& call = *static_cast<const FrontChunksCall*>(context);
    thread_local FrontScratch scratch;
    for (int64_t k = first; k < end; ++k) {
        front_chunk(*call.model, *call.shape, static_cast<int>(k) * kChunkRows, scratch);
    }
}

}  // namespace

int64_t front_chunk_grain(const ThreadPool& pool, int64_t chunks) {
    return std::max<int64_t>(1, chunks / (int64_t{4} * pool.participants()));
}

// The front's chunks are independent (each recomputes the one earlier row per stage its first row reads), so they
// are handed out whole, one job for the front: a chunk's own steps are too small to hand out one by one, the
// hand-offs and waits for descheduled workers would cost more than the work. Each participant runs the chunks it
// claims with every step inline; the results are the same bits as one chunk after the other.
int encoder_front(SpeechModel& model, int frames) {
    FrontShape shape;
    shape.stages = model.audio.front_stages;
    shape.channels = model.audio.front_channels;
    shape.d = static_cast<int>(model.config.d_model);
    shape.rows.resize(shape.stages + 1);
    shape.widths.resize(shape.stages + 1);
    shape.rows[0] = frames;
    shape.widths[0] = model.audio.mel_bins;
    for (int s = 1; s <= shape.stages; ++s) {
        shape.rows[s] = (shape.rows[s - 1] + 1) / 2;
        shape.widths[s] = (shape.widths[s - 1] + 1) / 2;
    }
    const int out_rows = shape.rows[shape.stages];
    if (out_rows < 1) {
        model.front_output.clear();
        return 0;
    }
    model.front_output.resize(size_t(out_rows) * shape.d);
    const int chunks = (out_rows + kChunkRows - 1) / kChunkRows;
    FrontChunksCall call{&model, &shape};
    ThreadPool& pool = *model.pool;
    run_claimed_rows(pool, chunks, front_chunk_grain(pool, chunks), &call, front_chunks_job);
    return out_rows;
}

}  // namespace tessary::engine
