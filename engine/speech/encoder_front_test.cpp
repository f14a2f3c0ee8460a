/*
 * Compares the strided convolution front with a slow double-precision version of the same
 * arithmetic, run on the same features and on weights dequantised from the same model. The
 * comparison fills model.features, evaluates the reference, calls encoder_front and then looks at
 * front_output. Further tests need no reference: they pin row counts, require identical floats
 * when the input is cut short or the second argument of bind_speech changes, and drive one
 * convolution row by hand. The model carries both input and output, so features must be set before
 * each run they are meant for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/kernels/math.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/encoder_front.hpp"

namespace tessary::engine {
namespace {

using testing::SpeechShape;

using Bound = testing::BoundSpeech;
using testing::bind_speech;

// The seed is derived from the shape, so equal arguments give equal seeds: front_shape(2, 4, 8)
// gives 2·100 + 4 + 8 = 212.
SpeechShape front_shape(int stages, int channels, int mels, uint32_t d = 64) {
    SpeechShape s;
    s.front_stages = stages;
    s.front_channels = channels;
    s.mel_bins = mels;
    s.d = d;
    s.ffn = d == 96 ? 128 : d;
    s.seed = static_cast<uint32_t>(stages * 100 + channels + mels);
    return s;
}

// Resizes the features to exactly frames × mel_bins, which the reference relies on because it
// copies the whole vector as its first map. The fixed seed makes the input repeatable.
void random_features(SpeechModel& model, int frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    model.features.resize(size_t(frames) * model.audio.mel_bins);
    for (float& v : model.features) v = normal(random);
}

// Unpacks a quantised matrix row by row into one dense row-major array, so entry (r, c) lies at r
// · cols + c. The reference thus shares the quantisation error of the weights, and what remains to
// differ is the arithmetic.
std::vector<double> dequantised(const SpeechModel& model, const VeskTensorEntry& entry) {
    const QuantisedMatrix m = quantised_matrix_view(entry, model.tables.group_size);
    std::vector<float> row(m.cols);
    std::vector<double> out;
    for (int r = 0; r < m.rows; ++r) {
        weight_dequantize_row(model.tables, m, r, row.data());
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

double silu(double x) { return x / (1.0 + std::exp(-x)); }

// The front from its definition in double, with the dequantised weights: rows × d.
std::vector<double> reference_front(const SpeechModel& model, int frames) {
    const int stages = model.audio.front_stages, channels = model.audio.front_channels;
    const int d = static_cast<int>(model.config.d_model);
    int rows = frames, width = model.audio.mel_bins, in_channels = 1;
    std::vector<double> map(model.features.begin(), model.features.end());
    for (int s = 1; s <= stages; ++s) {
        // Halving rounds up, so an odd last row or column still gets an output: 61 frames give 31
        // and then 16 rows, and 9 mel bins give 5 and then 3 columns.
        const int out_rows = (rows + 1) / 2, out_width = (width + 1) / 2;
        const std::vector<float>& w = model.front_kernel[s - 1];
        std::vector<double> out(size_t(out_rows) * out_width * channels, 0.0);
        for (int t = 0; t < out_rows; ++t)
            for (int f = 0; f < out_width; ++f)
                for (int c = 0; c < channels; ++c) {
                    double acc = 0.0;
                    for (int dt = 0; dt < 3; ++dt)
                        for (int df = 0; df < 3; ++df) {
                            // The kernel is centred on input row 2t and column 2f, one tap to each
                            // side. With 5 input rows, output row 2 reads rows 3, 4 and 5, and the
                            // absent row 5 counts as zero.
                            const int r = 2 * t + dt - 1, x = 2 * f + df - 1;
                            if (r < 0 || r >= rows || x < 0 || x >= width) continue;
                            // Stage 1 has a single input channel that feeds each output channel;
                            // later stages are depthwise, channel c reading channel c alone.
                            const int ic = in_channels == 1 ? 0 : c;
                            acc += w[(3 * dt + df) * channels + c] * map[(size_t(r) * width + x) * in_channels + ic];
                        }
                    out[(size_t(t) * out_width + f) * channels + c] = acc;
                }
        if (s >= 2) {
            // Stage 1 has no pointwise matrix, so stage 2 uses entry 0. Row o of the matrix holds
            // the weights of output channel o.
            const std::vector<double> p = dequantised(model, *model.front_pointwise[s - 2]);
            std::vector<double> mixed(out.size(), 0.0);
            for (size_t pos = 0; pos < out.size() / channels; ++pos)
                for (int o = 0; o < channels; ++o)
                    for (int c = 0; c < channels; ++c)
                        mixed[pos * channels + o] += p[size_t(o) * channels + c] * out[pos * channels + c];
            out = mixed;
        }
        // The activation comes after the pointwise mixing, once per stage; nothing nonlinear sits
        // between the depthwise and pointwise steps.
        for (double& v : out) v = silu(v);
        map = out;
        rows = out_rows;
        width = out_width;
        in_channels = channels;
    }
    const std::vector<double> projection = dequantised(model, *model.front_projection);
    const int flat = channels * width;
    std::vector<double> result(size_t(rows) * d, 0.0);
    for (int t = 0; t < rows; ++t)
        for (int o = 0; o < d; ++o) {
            double acc = 0.0;
            // The projection's columns run channel by channel, while the map keeps the channel
            // innermost. With 4 channels and width 2, channel 1 at frequency 0 is column 2 of the
            // projection but element 1 of the map row.
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < width; ++f)
                    acc += projection[size_t(o) * flat + c * width + f] * map[(size_t(t) * width + f) * channels + c];
            result[size_t(t) * d + o] = acc;
        }
    return result;
}

TEST(EncoderFront, FollowsTheDefinitionAcrossChunks) {
    struct Case {
        const char* name;
        SpeechShape shape;
        int frames;
        int rows;
    };
    const Case cases[] = {
        {"one stage, one row", front_shape(1, 4, 8), 1, 1},
        {"two stages, one chunk of 8", front_shape(2, 4, 8), 32, 8},
        {"two stages, 9 rows: second chunk of one row", front_shape(2, 4, 8), 36, 9},
        {"odd frame counts", front_shape(2, 5, 9), 61, 16},
        {"128 mel bins give 32 columns", front_shape(2, 4, 128), 40, 10},
        {"one column after the stages: single-row pointwise", front_shape(2, 4, 4), 33, 9},
        {"16 channels, three stages", front_shape(3, 16, 24), 100, 13},
        {"four stages, width 96", front_shape(4, 8, 16, 96), 70, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b = bind_speech(c.shape);
        random_features(*b.model, c.frames, 11);
        const std::vector<double> expected = reference_front(*b.model, c.frames);
        ASSERT_EQ(encoder_front(*b.model, c.frames), c.rows);
        ASSERT_EQ(b.model->front_output.size(), expected.size());
        double largest = 0.0, worst = 0.0;
        for (size_t i = 0; i < expected.size(); ++i) {
            largest = std::max(largest, std::fabs(expected[i]));
            worst = std::max(worst, std::fabs(b.model->front_output[i] - expected[i]));
        }
        EXPECT_GT(largest, 0.0);
        // The bound scales with the largest reference value, and the small constant keeps it above
        // zero for tiny outputs.
        EXPECT_LT(worst, 0.03 * largest + 1e-4);
    }
}

TEST(EncoderFront, RowCountsAndEmptyInput) {
    Bound b = bind_speech(front_shape(2, 4, 8));
    // Each of the two stages rounds up on its own: 3001 gives 1501 and then 751, and 5 gives 3 and
    // then 2.
    for (const auto& [frames, rows] : {std::pair{3000, 750}, {3001, 751}, {1, 1}, {4, 1}, {5, 2}}) {
        SCOPED_TRACE(frames);
        random_features(*b.model, frames, 3);
        EXPECT_EQ(encoder_front(*b.model, frames), rows);
        EXPECT_EQ(b.model->front_output.size(), size_t(rows) * 64);
    }
    // The features still hold the 5 frames of the last pass, so the frame argument decides here,
    // and the earlier output has to be cleared.
    EXPECT_EQ(encoder_front(*b.model, 0), 0);
    EXPECT_TRUE(b.model->front_output.empty());
}

TEST(EncoderFront, RowsDependOnlyOnTheirOwnFrames) {
    // The rows whose input frames lie in a prefix come out bit for bit the same from the prefix alone: chunking,
    // carried context rows and padding never leak between rows.
    Bound b = bind_speech(front_shape(2, 4, 8));
    random_features(*b.model, 200, 5);
    ASSERT_EQ(encoder_front(*b.model, 200), 50);
    const std::vector<float> whole = b.model->front_output;
    // Shrinking the vector keeps its first 100 × 8 values, so both runs see the same leading
    // frames.
    b.model->features.resize(size_t(100) * 8);
    ASSERT_EQ(encoder_front(*b.model, 100), 25);
    // Row 24 reads stage-1 row 49, which reads frame 99 and the absent frame 100; the rows before it are whole.
    for (size_t i = 0; i < size_t(24) * 64; ++i) ASSERT_EQ(b.model->front_output[i], whole[i]) << i;
}

TEST(EncoderFront, OneParticipantEqualsFour) {
    Bound one = bind_speech(front_shape(2, 16, 32), 1);
    Bound four = bind_speech(front_shape(2, 16, 32), 4);
    random_features(*one.model, 300, 8);
    // The features are copied and both shapes have seed 248, so exact equality can be demanded of
    // the two outputs.
    four.model->features = one.model->features;
    encoder_front(*one.model, 300);
    encoder_front(*four.model, 300);
    EXPECT_EQ(one.model->front_output, four.model->front_output);
}

TEST(FrontConvolution, SingleChannelEdgesAndSilu) {
    // One input row of width 1: only the middle frequency taps exist, and output row 0 reads rows −1, 0 and 1.
    std::vector<float> weights(9 * 16);
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = 0.01f * float(i % 23) - 0.1f;
    const float in[2] = {2.0f, -3.0f};
    std::vector<float> out(16), with_silu(16);
    // The fields left at their defaults matter: depthwise stays false, so the one input channel
    // feeds all 16 outputs, and both first rows are 0.
    FrontConvArgs a;
    a.out = out.data();
    a.out_width = 1;
    a.channels = 16;
    a.in = in;
    a.in_rows = 2;
    a.in_width = 1;
    a.weights = weights.data();
    front_conv_job(&a, 0, 1);
    a.out = with_silu.data();
    a.silu = true;
    front_conv_job(&a, 0, 1);
    for (int c = 0; c < 16; ++c) {
        // Row −1 is padding, so tap row 1 meets 2 and tap row 2 meets −3. The fused form rounds
        // the product with 2 first and then adds the other product with a single rounding.
        const float expected = std::fma(-3.0f, weights[(3 * 2 + 1) * 16 + c], 2.0f * weights[(3 * 1 + 1) * 16 + c]);
        EXPECT_FLOAT_EQ(out[c], expected) << c;
        EXPECT_NEAR(with_silu[c], expected / (1.0f + std::exp(-expected)), 1e-6f) << c;
    }
}

}  // namespace
}  // namespace tessary::engine
