#include "engine/speech/encoder_front.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/cpu_features.hpp"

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

void silu_rows_job(void* args, int64_t first, int64_t end) {
    const SiluRowsArgs& a = *static_cast<const SiluRowsArgs*>(args);
    silu_in_place(a.data + first * a.row_width, static_cast<int>((end - first) * a.row_width));
}

void speech_linear(NetworkModel& model, const float* input, const VeskTensorEntry& weight, float* output, int rows) {
    const int group = model.tables.group_size;
    const QuantisedMatrix m = quantised_matrix_view(weight, group);
    if (rows == 1) {
        quantize_vector_hadamard(model.act, input, m.cols, weight.bits, group);
        qmatvec(*model.pool, model.tables, m, model.act, output);
        return;
    }
    quantize_rows_hadamard(*model.pool, model.batch_act, input, m.cols, rows, group);
    qmatmul(*model.pool, model.tables, m, model.batch_act, output);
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

int encoder_front_chunks(SpeechModel& model, int frames) {
    const int stages = model.audio.front_stages;
    const int channels = model.audio.front_channels;
    const int d = static_cast<int>(model.config.d_model);
    std::vector<int> rows(stages + 1), widths(stages + 1);
    rows[0] = frames;
    widths[0] = model.audio.mel_bins;
    for (int s = 1; s <= stages; ++s) {
        rows[s] = (rows[s - 1] + 1) / 2;
        widths[s] = (widths[s - 1] + 1) / 2;
    }
    const int out_rows = rows[stages];
    if (out_rows < 1) {
        model.front_output.clear();
        return 0;
    }
    model.front_output.resize(size_t(out_rows) * d);
    model.front_stage.resize(stages + 1);
    model.front_saved.resize(stages + 1);
    const int flat_width = channels * widths[stages];
    std::vector<int> start(stages + 1), end(stages + 1);
    for (int c = 0; c < out_rows; c += kChunkRows) {
        start[stages] = c;
        end[stages] = std::min(c + kChunkRows, out_rows);
        for (int s = stages; s >= 2; --s) {
            start[s - 1] = 2 * start[s];
            end[s - 1] = std::min(2 * end[s], rows[s - 1]);
        }
        for (int s = 1; s <= stages; ++s) {
            const int n = end[s] - start[s];
            const int64_t row_floats = int64_t{widths[s]} * channels;
            std::vector<float>& buffer = model.front_stage[s];
            std::vector<float>& saved = model.front_saved[s];
            buffer.resize(size_t(n + 1) * row_floats);
            if (start[s] > 0) std::copy(saved.begin(), saved.end(), buffer.begin());
            FrontConvArgs conv;
            conv.first_row = start[s];
            conv.out_width = widths[s];
            conv.channels = channels;
            conv.in_rows = rows[s - 1];
            conv.in_width = widths[s - 1];
            conv.weights = model.front_kernel[s - 1].data();
            if (s == 1) {
                conv.out = buffer.data() + row_floats;
                conv.in = model.features.data();
                conv.in_first_row = 0;
                conv.silu = true;
                model.pool->run(n, &conv, front_conv_job);
            } else {
                model.front_conv_scratch.resize(size_t(n) * row_floats);
                conv.out = model.front_conv_scratch.data();
                conv.depthwise = true;
                conv.in = model.front_stage[s - 1].data();
                conv.in_first_row = start[s - 1] - 1;
                model.pool->run(n, &conv, front_conv_job);
                const int positions = n * widths[s];
                float* projected = buffer.data() + row_floats;
                speech_linear(model, model.front_conv_scratch.data(), *model.front_pointwise[s - 2], projected,
                              positions);
                SiluRowsArgs silu{projected, channels};
                model.pool->run(positions, &silu, silu_rows_job);
            }
            saved.assign(buffer.end() - row_floats, buffer.end());
        }
        const int n = end[stages] - start[stages];
        const int last_width = widths[stages];
        model.front_flat.resize(size_t(n) * flat_width);
        const float* last = model.front_stage[stages].data() + int64_t{last_width} * channels;
        for (int t = 0; t < n; ++t) {
            for (int f = 0; f < last_width; ++f) {
                for (int ch = 0; ch < channels; ++ch) {
                    model.front_flat[size_t(t) * flat_width + size_t(ch) * last_width + f] =
                        last[(int64_t{t} * last_width + f) * channels + ch];
                }
            }
        }
        // The projection always takes the several-row product, even for a chunk of one row.
        const QuantisedMatrix projection = quantised_matrix_view(*model.front_projection, model.tables.group_size);
        quantize_rows_hadamard(*model.pool, model.batch_act, model.front_flat.data(), flat_width, n,
                               model.tables.group_size);
        qmatmul(*model.pool, model.tables, projection, model.batch_act, model.front_output.data() + size_t(c) * d);
    }
    return out_rows;
}

}  // namespace

// The front's jobs are small (a chunk's convolution rows, its pointwise product, its few projection rows), seven to
// a chunk: handed out to the pool one by one, the hand-offs and the waits for descheduled workers cost more than
// the work (twice the time of one thread on a busy machine). So the calling thread runs the whole front alone; the
// results are the same bits.
int encoder_front(SpeechModel& model, int frames) {
    int result = 0;
    auto front = [&] { result = encoder_front_chunks(model, frames); };
    model.pool->run_alone(front);
    return result;
}

}  // namespace tessary::engine
