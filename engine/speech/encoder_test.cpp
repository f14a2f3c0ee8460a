/*
 * Checks the encoder layers against a frame-by-frame evaluation of their definition, starting from
 * random rows placed directly in front_output. The reference carries several streams per frame
 * through each layer: premix, half feed-forward step, attention, convolution, second half step,
 * stream update. It then averages and normalises the streams. Premix, stream update and some
 * helpers are shared with the engine or the test support, so an error in those shared routines can
 * go unseen here. Other tests cover the empty input, store padding and exact repeatability on a
 * reused model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/encoder.hpp"
#include "engine/speech/reference_testing.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::ffn_half_step;
using testing::halves;
using testing::Linear;
using testing::rms;
using testing::sigmoid;
using testing::SpeechShape;
using testing::Vector;

// Replaces the whole front output, so the layers can be run without features or convolutions. The
// frame count passed to encoder_layers has to match the one given here.
void random_front(SpeechModel& model, int frames, uint32_t seed) {
    model.front_output = testing::normal_values(size_t(frames) * model.config.d_model, seed);
}

// The encoder layers from their definition, in double where the layer's own steps are concerned; the stream
// mixing and update and the feed-forward block are the tested per-row routines on float rows.
std::vector<double> reference_encoder(const SpeechModel& model, int frames) {
    const VeskHeader& c = model.config;
    const int d = int(c.d_model), a = model.audio.encoder_streams, heads = int(c.n_heads);
    const int kv_heads = int(c.n_kv_heads), dk = int(c.head_dim), dv = int(c.value_head_dim);
    const int taps = model.audio.conv_kernel;
    std::vector<std::vector<float>> streams(frames);
    for (int t = 0; t < frames; ++t) {
        // Each stream starts as a copy of the same front row; stream k of a frame occupies
        // elements k·d to (k + 1)·d − 1.
        for (int k = 0; k < a; ++k)
            streams[t].insert(streams[t].end(), model.front_output.begin() + size_t(t) * d,
                              model.front_output.begin() + size_t(t + 1) * d);
    }
    for (size_t e = 0; e < model.encoder_layer_weights.size(); ++e) {
        const EncoderLayerWeights& w = model.encoder_layer_weights[e];
        // Layers take the streams in turn: with 4 streams, layers 0 to 5 select 0, 1, 2, 3, 0, 1.
        const int selected = int(e % a);
        std::vector<Vector> x(frames), layer_in(frames), q(frames), k(frames), v(frames), gate(frames);
        // The quantised streams and their scale are kept per frame, because the update at the end
        // of the layer needs them again after the other steps have run.
        std::vector<std::vector<int8_t>> xq(frames, std::vector<int8_t>(size_t(a) * d));
        std::vector<float> xq_scale(frames);
        const Linear wq(model, w.attn_q), wk(model, w.attn_k), wv(model, w.attn_v), wg(model, w.attn_gate);
        const Linear wo(model, w.attn_out), w_in(model, w.conv_in), w_out(model, w.conv_out);
        const std::vector<float> q_norm = halves(w.q_norm, dk), k_norm = halves(w.k_norm, dk);
        for (int t = 0; t < frames; ++t) {
            std::vector<float> h(d);
            stream_premix(w.hc, selected, streams[t].data(), d, a, xq[t].data(), &xq_scale[t], h.data());
            x[t].assign(h.begin(), h.end());
            // Saved before the first half step changes x, since the stream update receives the
            // layer's input as well as its output.
            layer_in[t] = x[t];
            ffn_half_step(model, x[t], w.norms[0], w.ffn_first);
            const Vector n = rms(x[t], halves(w.norms[1], d));
            q[t] = wq(n);
            k[t] = wk(n);
            v[t] = wv(n);
            gate[t] = wg(n);
            // Queries and keys are normalised per head and given the frame index t; values skip
            // this step. Keys have their own, possibly smaller, number of heads.
            for (int h2 = 0; h2 < heads; ++h2) testing::head_norm_rope(model, q[t].data() + h2 * dk, dk, q_norm, t);
            for (int h2 = 0; h2 < kv_heads; ++h2) testing::head_norm_rope(model, k[t].data() + h2 * dk, dk, k_norm, t);
        }
        std::vector<Vector> work(frames);
        // A separate pass is needed because each frame attends to the keys and values of all
        // frames, later ones included. Changing x[t] here is harmless to other frames, as their
        // projections are already computed.
        for (int t = 0; t < frames; ++t) {
            Vector out(size_t(heads) * dv, 0.0);
            for (int h2 = 0; h2 < heads; ++h2) {
                // Consecutive query heads share a key and value head: with 4 heads and 2 key
                // heads, heads 0 and 1 use 0, and heads 2 and 3 use 1. The head count must be a
                // multiple of the key head count.
                const int g = h2 / (heads / kv_heads);
                Vector scores(frames);
                double top = -1e300;
                for (int s = 0; s < frames; ++s) {
                    double dot = 0.0;
                    for (int i = 0; i < dk; ++i) dot += q[t][h2 * dk + i] * k[s][g * dk + i];
                    scores[s] = dot / std::sqrt(double(dk));
                    top = std::max(top, scores[s]);
                }
                double total = 0.0;
                // Subtracting the largest score makes the largest exponential 1, which prevents
                // overflow and leaves the ratios unchanged. Each score is overwritten by its
                // exponential while the total is summed.
                for (double& s : scores) total += (s = std::exp(s - top));
                for (int s = 0; s < frames; ++s)
                    for (int i = 0; i < dv; ++i) out[h2 * dv + i] += scores[s] / total * v[s][g * dv + i];
            }
            // The gate was computed from the same normalised input as the queries and scales each
            // of the heads × dv attention values separately, before the output projection.
            for (size_t i = 0; i < out.size(); ++i) out[i] *= sigmoid(gate[t][i]);
            const Vector projected = rms(wo(out), halves(w.norms[2], d));
            // One scalar gate per layer scales the whole attention residual, unlike the per-value
            // gate above.
            for (int i = 0; i < d; ++i) x[t][i] += sigmoid(w.attn_residual_gate) * projected[i];
            const Vector up = w_in(rms(x[t], halves(w.norms[3], d)));
            work[t].resize(d);
            // The input projection yields 2d values: the second half, through a sigmoid, gates the
            // first.
            for (int i = 0; i < d; ++i) work[t][i] = up[i] * sigmoid(up[d + i]);
        }
        // The convolution reads work from frames on both sides, so the pass above must have
        // finished for all frames first.
        for (int t = 0; t < frames; ++t) {
            Vector conv(d, 0.0);
            for (int j = 0; j < taps; ++j) {
                // The window is centred by integer division: 3 taps cover t − 1 to t + 1, 4 taps
                // cover t − 2 to t + 1, and a single tap covers t alone.
                const int f = t + j - taps / 2;
                if (f < 0 || f >= frames) continue;
                // Depthwise: each tap has its own weight per channel, stored tap by tap, and
                // channels do not mix until conv_out.
                for (int i = 0; i < d; ++i) conv[i] += w.conv_taps[size_t(j) * d + i] * work[f][i];
            }
            conv = rms(conv, halves(w.norms[4], d));
            for (double& value : conv) value = value * sigmoid(value);
            const Vector down = w_out(conv);
            for (int i = 0; i < d; ++i) x[t][i] += down[i];
            ffn_half_step(model, x[t], w.norms[5], w.ffn_second);
            const std::vector<float> out(x[t].begin(), x[t].end()), in(layer_in[t].begin(), layer_in[t].end());
            hyper_connection_update(w.hc, selected, xq[t].data(), xq_scale[t], out.data(), in.data(), streams[t].data(),
                                    a, d);
        }
    }
    std::vector<double> result;
    const std::vector<float> final_norm = halves(model.encoder_final_norm, d);
    for (int t = 0; t < frames; ++t) {
        // The streams are averaged with equal weight before the final normalisation, whichever one
        // the last layer selected.
        Vector mean(d, 0.0);
        for (int k = 0; k < a; ++k)
            for (int i = 0; i < d; ++i) mean[i] += streams[t][size_t(k) * d + i] / a;
        const Vector y = rms(mean, final_norm);
        result.insert(result.end(), y.begin(), y.end());
    }
    return result;
}

struct Case {
    const char* name;
    SpeechShape shape;
    int frames;
    bool portable = false;
};

// Starts from the default shape with a fixed seed and lets the callback alter it; a callback that
// sets the seed would win, since it runs last.
Case make_case(const char* name, int frames, auto change, bool portable = false) {
    SpeechShape s;
    s.seed = 21;
    change(s);
    return {name, s, frames, portable};
}

TEST(SpeechEncoder, FollowsTheDefinition) {
    const Case cases[] = {
        make_case("one stream, kernel 3", 12, [](SpeechShape&) {}),
        make_case("one frame", 1, [](SpeechShape&) {}),
        make_case("four streams, six layers: selection wraps", 10,
                  [](SpeechShape& s) {
                      s.encoder_streams = 4;
                      s.encoder_layers = 6;
                  }),
        make_case("kernel 1: a per-channel scale", 9, [](SpeechShape& s) { s.conv_kernel = 1; }),
        make_case("even kernel 4", 9, [](SpeechShape& s) { s.conv_kernel = 4; }),
        make_case("grouped heads of 16, two layers", 17,
                  [](SpeechShape& s) {
                      s.heads = 4;
                      s.kv_heads = 2;
                      s.head_dim = s.value_head_dim = 16;
                      s.encoder_layers = 2;
                      s.encoder_streams = 2;
                  }),
        make_case(
            "head by head without the dot-product kernels", 20, [](SpeechShape& s) { s.encoder_layers = 2; }, true),
        make_case("d 128, 300 frames", 300,
                  [](SpeechShape& s) {
                      s.d = s.ffn = 128;
                      s.heads = 4;
                      s.kv_heads = 2;
                  }),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The switch is set before the model is bound, so binding, reference and engine run under
        // the same setting. It is reset before the assertions, because a failing ASSERT_EQ leaves
        // the test at once and would carry the setting into later tests.
        force_portable_kernels_for_testing(c.portable);
        BoundSpeech b = bind_speech(c.shape);
        random_front(*b.model, c.frames, 4);
        const std::vector<double> expected = reference_encoder(*b.model, c.frames);
        encoder_layers(*b.model, c.frames);
        force_portable_kernels_for_testing(false);
        ASSERT_EQ(b.model->encoder_output.size(), expected.size());
        double worst = 0.0, total = 0.0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const double error = std::fabs(b.model->encoder_output[i] - expected[i]);
            worst = std::max(worst, error);
            total += error;
        }
        // Outputs are normalised (about 1 in size); activations and keys pass through int8 on the way.
        EXPECT_LT(total / double(expected.size()), 0.015);
        EXPECT_LT(worst, 0.15);
    }
}

TEST(SpeechEncoder, StoreSizesAndEmptyInput) {
    BoundSpeech b = bind_speech(SpeechShape{});
    random_front(*b.model, 17, 2);
    encoder_layers(*b.model, 17);
    // The key and value store is padded past the 17 frames, while the output keeps exactly 17
    // rows.
    EXPECT_EQ(b.model->encoder_kv.padded_slots, 32);
    EXPECT_EQ(b.model->encoder_output.size(), 17u * 64);
    encoder_layers(*b.model, 0);
    EXPECT_TRUE(b.model->encoder_output.empty());
}

TEST(SpeechEncoder, OneParticipantEqualsFourAndRunsRepeat) {
    SpeechShape shape;
    shape.encoder_streams = 3;
    shape.encoder_layers = 2;
    BoundSpeech one = bind_speech(shape, 1);
    BoundSpeech four = bind_speech(shape, 4);
    random_front(*one.model, 40, 6);
    const std::vector<float> front = one.model->front_output;
    four.model->front_output = front;
    encoder_layers(*one.model, 40);
    encoder_layers(*four.model, 40);
    EXPECT_EQ(one.model->encoder_output, four.model->encoder_output);
    // A shorter run between leaves nothing behind.
    const std::vector<float> first = four.model->encoder_output;
    random_front(*four.model, 7, 1);
    encoder_layers(*four.model, 7);
    // The 7-frame run replaced front_output, so the 40-frame input is put back before repeating.
    // Exact equality then shows that stale store contents do not reach the result.
    four.model->front_output = front;
    encoder_layers(*four.model, 40);
    EXPECT_EQ(four.model->encoder_output, first);
}

}  // namespace
}  // namespace tessary::engine
