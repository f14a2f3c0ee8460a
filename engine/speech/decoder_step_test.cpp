/*
 * Checks decoder_step against a plain decoder worked in double precision, then against itself
 * under other batch sizes, participant counts, weight layouts, memory contents and clones.
 * ReferenceDecoder keeps whole histories in growing vectors, so it has to be stepped from position
 * 0 without gaps. HypothesisRun builds a bound model with a pool of hypotheses; two runs of one
 * shape are fed the same tokens and their logits compared, exactly or within a tolerance. Where a
 * test steps position a, the token for it goes into the history first, because the step reads it
 * there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/kernels/weight_layout.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/reference_testing.hpp"
#include "engine/speech/streams.hpp"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::halves;
using testing::Linear;
using testing::rms;
using testing::sigmoid;
using testing::SpeechShape;
using testing::Vector;

// The same seed gives the same frames, which lets two models be compared. The pass has to come
// before a ReferenceDecoder is built, since that reads the frame count and the positioned frames
// from the model.
void random_encoder_pass(SpeechModel& m, int frames, uint32_t seed) {
    const std::vector<float> encoder = testing::normal_values(size_t(frames) * m.config.d_model, seed);
    cross_cache_prepare(m, encoder.data(), frames);
}

// Scales to a root mean square of one, not to length one: {3, 4} has mean square 12.5 and becomes
// about {0.85, 1.13}. The 1e-6 keeps an all-zero vector at zero instead of dividing by zero.
Vector unit(const Vector& v) {
    double sum = 0.0;
    for (const double x : v) sum += x * x;
    const double r = 1.0 / std::sqrt(sum / double(v.size()) + 1e-6);
    Vector out(v);
    for (double& x : out) x *= r;
    return out;
}

// One hypothesis decoded from the definition in double (dequantised weights, unquantised keys, values and memory
// values), all positions kept: no ring wraps in these runs.
struct ReferenceDecoder {
    // Held by reference, so the model must outlive the reference decoder.
    const SpeechModel& m;
    int d, heads, kv_heads, dk, dv, S, frames;
    std::vector<std::vector<Vector>> keys, values;  // per layer, per position
    std::vector<std::vector<Vector>> conv;          // per layer: older, previous
    std::vector<std::vector<Vector>> memory;        // per slot, per position: the projected values
    std::vector<Vector> cross_keys, cross_values;   // per layer: frames × heads × width

    // Works out each layer's cross-attention keys and values once, as they depend on the encoder
    // frames alone and stay the same for every position. Needs a finished encoder pass in the
    // model.
    explicit ReferenceDecoder(const SpeechModel& model)
        : m(model),
          d(int(model.config.d_model)),
          heads(int(model.config.n_heads)),
          kv_heads(int(model.config.n_kv_heads)),
          dk(int(model.config.head_dim)),
          dv(int(model.config.value_head_dim)),
          S(int(model.config.stream_count)),
          frames(model.cross_caches[model.layer_list[0]].slots) {
        const int L = int(m.config.n_layers);
        keys.resize(L);
        values.resize(L);
        conv.assign(L, std::vector<Vector>(2));
        memory.resize(m.config.memory_layer_count);
        cross_keys.resize(L);
        cross_values.resize(L);
        for (int layer = 0; layer < L; ++layer) {
            const DecoderLayerWeights& w = m.decoder_layer_weights[layer];
            const Linear ck(m, w.cross_k), cv(m, w.cross_v);
            const std::vector<float> norm = halves(w.cross_k_norm, dk);
            for (int t = 0; t < frames; ++t) {
                const Vector x(m.positioned_frames.begin() + size_t(t) * d,
                               m.positioned_frames.begin() + size_t(t + 1) * d);
                const Vector k = ck(x), v = cv(x);
                for (int h = 0; h < heads; ++h) {
                    // Keys are normalised head by head here, so step has just the query left to
                    // normalise; the values are stored as projected. Both are flat, with frame t's
                    // head h starting at (t · heads + h) times the head's width.
                    const Vector head = rms(Vector(k.begin() + h * dk, k.begin() + (h + 1) * dk), norm);
                    cross_keys[layer].insert(cross_keys[layer].end(), head.begin(), head.end());
                }
                cross_values[layer].insert(cross_values[layer].end(), v.begin(), v.end());
            }
        }
    }

    // The memory vector of slot j at position a: each hash head's table row, zero before the n-gram fits.
    Vector memory_vector(int j, const std::vector<int32_t>& tokens, int a) const {
        // The hash heads are split evenly over the n-gram orders, and their table rows are laid
        // side by side in the result, which must therefore have room for memory_heads ·
        // memory_width floats within d.
        const VeskHeader& c = m.config;
        const QuantisedMatrix table = quantised_matrix_view(*m.memory_slots[j].memory_table, m.tables.group_size);
        Vector out(d, 0.0);
        std::vector<float> row(c.memory_width);
        const uint32_t per_order = c.memory_heads / c.memory_orders;
        for (uint32_t head = 0; head < c.memory_heads; ++head) {
            const uint32_t order = head / per_order, length = c.memory_order_lengths[order];
            // An n-gram of 3 tokens first fits at position 2. Without this check ngram_hash would
            // count the missing tokens as token 0 and a row would be read where the definition
            // wants zeros.
            if (a < int(length) - 1) continue;
            const uint32_t h = ngram_hash(tokens, a, length, head);
            // Each head owns its own run of memory_rows rows in the one table. With 100 rows, head
            // 2 and hash 1234, the row is 34 + 200 = 234.
            weight_dequantize_row(m.tables, table, int(h % c.memory_rows + c.memory_rows * head), row.data());
            for (uint32_t i = 0; i < c.memory_width; ++i) out[head * c.memory_width + i] = row[i];
        }
        return out;
    }

    // Appends this position's keys, values and memory values and later looks them up by position,
    // so calls must go a = 0, 1, 2 and so on, once each. Returns the logits that follow the token
    // at a.
    Vector step(const std::vector<int32_t>& tokens, int a) {
        const VeskHeader& c = m.config;
        const Linear embedding(m, m.token_embedding);
        // Kept in float, unlike the rest, because stream_premix and hyper_connection_update work
        // on float streams.
        std::vector<float> streams(size_t(S) * d);
        for (int s = 0; s < S; ++s)
            for (int i = 0; i < d; ++i)
                streams[size_t(s) * d + i] = float(embedding.w[size_t(tokens[a]) * d + i] * std::sqrt(float(d)));
        std::vector<Vector> memory_keys(c.memory_layer_count), memory_values(c.memory_layer_count);
        for (uint32_t j = 0; j < c.memory_layer_count; ++j) {
            const Vector v = memory_vector(int(j), tokens, a);
            memory_keys[j] = Linear(m, m.memory_slots[j].memory_key)(v);
            // The projected value joins the history before the convolution below, whose first tap
            // reads position a itself.
            memory[j].push_back(Linear(m, m.memory_slots[j].memory_value)(v));
            Vector mixed(d, 0.0);
            for (uint32_t tap = 0; tap < c.memory_conv_taps; ++tap) {
                // Looks backwards only: with a dilation of 2 at position 5, taps 0, 1 and 2 read
                // positions 5, 3 and 1. Positions before the start add nothing, and each channel
                // has its own weight per tap.
                const int q = a - int(tap * c.memory_conv_dilation);
                if (q < 0) continue;
                for (int i = 0; i < d; ++i) mixed[i] += m.memory_slots[j].memory_conv[tap * d + i] * memory[j][q][i];
            }
            memory_values[j] = mixed;
        }
        for (size_t l = 0; l < m.layer_list.size(); ++l) {
            const int layer = m.layer_list[l];
            const DecoderLayerWeights& w = m.decoder_layer_weights[layer];
            // The stream goes by the layer's place in layer_list, not by its number, so with four
            // streams the fifth listed layer comes back to stream 0.
            const int selected = int(l % S);
            std::vector<int8_t> xq(size_t(S) * d);
            float xq_scale = 0.0f;
            std::vector<float> h(d);
            // Gives the layer's input h and also the quantised streams in xq with their scale.
            // Both are kept to the end of the layer, where hyper_connection_update needs them as
            // they were before the streams change.
            stream_premix(w.hc, selected, streams.data(), d, S, xq.data(), &xq_scale, h.data());
            const Vector x(h.begin(), h.end());
            // The residual r collects every addition of the layer while x stays as it was, so two
            // memory slots on one layer are both gated by the same input, whatever their order.
            Vector r = x;
            for (uint32_t j = 0; j < c.memory_layer_count; ++j) {
                if (int(c.memory_layers[j]) != layer) continue;
                const Vector ux = unit(x), uk = unit(memory_keys[j]);
                double dot = 0.0;
                for (int i = 0; i < d; ++i) dot += ux[i] * uk[i];
                // Both vectors have a root mean square of about one, so their dot product is near
                // d when they agree and the argument near √d. For d = 256 that is 16, a gate close
                // to 1; vectors at right angles give 0.5.
                const double g = sigmoid(dot / std::sqrt(double(d)));
                for (int i = 0; i < d; ++i) r[i] += g * memory_values[j][i];
            }
            const Vector n = rms(r, halves(w.attn_norm, d));
            Vector q = Linear(m, w.attn_q)(n), k = Linear(m, w.attn_k)(n), v = Linear(m, w.attn_v)(n);
            const Vector gate = Linear(m, w.attn_gate)(n);
            // Runs over q, k and v joined into one row of C channels, before the heads are
            // normalised and given their position. The weights hold C values for the current
            // position, then C for the previous one, then C for the one before that.
            if (c.qkv_conv_width != 0) {
                Vector all = q;
                all.insert(all.end(), k.begin(), k.end());
                all.insert(all.end(), v.begin(), v.end());
                const size_t C = all.size();
                Vector& older = conv[layer][0];
                Vector& previous = conv[layer][1];
                // Takes effect at the first position only, where it makes the history zero;
                // afterwards the size already fits.
                older.resize(C, 0.0);
                previous.resize(C, 0.0);
                for (size_t ch = 0; ch < C; ++ch) {
                    const double y = w.qkv_conv[ch] * all[ch] + w.qkv_conv[C + ch] * previous[ch] +
                                     w.qkv_conv[2 * C + ch] * older[ch];
                    // The order matters: older takes previous before that is overwritten, and
                    // previous takes the unfiltered input before y replaces it. The history holds
                    // inputs, not outputs, so the filter does not feed back on itself.
                    older[ch] = previous[ch];
                    previous[ch] = all[ch];
                    all[ch] = y;
                }
                q.assign(all.begin(), all.begin() + q.size());
                k.assign(all.begin() + q.size(), all.begin() + q.size() + k.size());
                v.assign(all.begin() + q.size() + k.size(), all.end());
            }
            const std::vector<float> qn = halves(w.q_norm, dk), kn = halves(w.k_norm, dk);
            // Queries and keys are prepared with their own position a, so a stored key needs no
            // further work when later positions attend to it.
            for (int hh = 0; hh < heads; ++hh) testing::head_norm_rope(m, q.data() + hh * dk, dk, qn, a);
            for (int hh = 0; hh < kv_heads; ++hh) testing::head_norm_rope(m, k.data() + hh * dk, dk, kn, a);
            // Stored before attending, so that position a also sees itself in the loop up to p =
            // a.
            keys[layer].push_back(k);
            values[layer].push_back(v);
            Vector out;
            for (int hh = 0; hh < heads; ++hh) {
                // Consecutive query heads share a key/value head: with four over two, heads 0 and
                // 1 use group 0, heads 2 and 3 use group 1.
                const int g = hh / (heads / kv_heads);
                std::vector<const double*> ks, vs;
                for (int p = 0; p <= a; ++p) {
                    ks.push_back(keys[layer][p].data() + g * dk);
                    vs.push_back(values[layer][p].data() + g * dv);
                }
                const Vector o = testing::attend(q.data() + hh * dk, ks, vs, dk, dv);
                out.insert(out.end(), o.begin(), o.end());
            }
            // The gate was projected from the same normalised input as the query and holds one
            // value for each output element of all heads.
            for (size_t i = 0; i < out.size(); ++i) out[i] *= sigmoid(gate[i]);
            const Vector p = rms(Linear(m, w.attn_out)(out), halves(w.attn_post_norm, d));
            for (int i = 0; i < d; ++i) r[i] += sigmoid(w.attn_residual_gate) * p[i];
            // Cross-attention starts from the residual with self-attention already added, and the
            // feed-forward block below likewise from the one with cross-attention added.
            const Vector cn = rms(r, halves(w.cross_norm, d));
            Vector qx = Linear(m, w.cross_q)(cn);
            const Vector gx = Linear(m, w.cross_gate)(cn);
            const std::vector<float> cqn = halves(w.cross_q_norm, dk);
            Vector cross;
            for (int hh = 0; hh < heads; ++hh) {
                // Normalised without a position, unlike the self-attention queries; the cross keys
                // were prepared in the same way.
                const Vector qh = rms(Vector(qx.begin() + hh * dk, qx.begin() + (hh + 1) * dk), cqn);
                std::vector<const double*> ks, vs;
                for (int t = 0; t < frames; ++t) {
                    ks.push_back(cross_keys[layer].data() + (size_t(t) * heads + hh) * dk);
                    vs.push_back(cross_values[layer].data() + (size_t(t) * heads + hh) * dv);
                }
                const Vector o = testing::attend(qh.data(), ks, vs, dk, dv);
                cross.insert(cross.end(), o.begin(), o.end());
            }
            for (size_t i = 0; i < cross.size(); ++i) cross[i] *= sigmoid(gx[i]);
            const Vector px = rms(Linear(m, w.cross_out)(cross), halves(w.cross_post_norm, d));
            for (int i = 0; i < d; ++i) r[i] += sigmoid(w.cross_residual_gate) * px[i];
            const Vector r2 = rms(r, halves(w.mlp_norm, d));
            std::vector<float> r2f(r2.begin(), r2.end()), r3(d);
            structured_ffn(m, r2f.data(), w.ffn, r3.data());
            // hyper_connection_update is given the layer's full output, so the residual is added
            // back to what the feed-forward block returned.
            for (int i = 0; i < d; ++i) r3[i] = float(r3[i] + r[i]);
            hyper_connection_update(w.hc, selected, xq.data(), xq_scale, r3.data(), h.data(), streams.data(), S, d);
        }
        Vector mean(d, 0.0);
        for (int s = 0; s < S; ++s)
            for (int i = 0; i < d; ++i) mean[i] += streams[size_t(s) * d + i] / S;
        // The token embedding serves at both ends: its rows were the input above, and here the
        // averaged, normalised streams are multiplied by it to give one logit per token.
        return embedding(rms(mean, halves(m.final_norm, d)));
    }
};

// The fixed seed gives equal shapes equal weights, which the tests that compare two runs rely on.
// It is set before change runs, so a case may still choose another.
SpeechShape decoder_shape(auto change) {
    SpeechShape s;
    s.seed = 31;
    change(s);
    return s;
}

// Feeds one token sequence to the engine and to the reference and compares the logits after each
// position, so a failure names the first position where they part.
TEST(DecoderStep, FollowsTheDefinitionPositionByPosition) {
    struct Case {
        const char* name;
        SpeechShape shape;
    };
    const Case cases[] = {
        {"one layer, one stream", decoder_shape([](SpeechShape&) {})},
        {"q/k/v convolution", decoder_shape([](SpeechShape& s) { s.qkv_conv = 3; })},
        {"two memory slots on one layer", decoder_shape([](SpeechShape& s) { s.memory_slots = 2; })},
        {"grouped heads, four streams, two layers", decoder_shape([](SpeechShape& s) {
             s.heads = 4;
             s.kv_heads = 2;
             s.head_dim = s.value_head_dim = 16;
             s.streams = 4;
             s.layers = 2;
             s.qkv_conv = 3;
         })},
    };
    const std::vector<int32_t> tokens = {1, 9, 4, 5, 7, 6, 5, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundSpeech b = bind_speech(c.shape);
        SpeechModel& m = *b.model;
        random_encoder_pass(m, 7, 5);
        ReferenceDecoder reference(m);
        // Room for 64 positions against 8 tokens keeps the rings from wrapping, which the
        // reference does not model.
        ASSERT_TRUE(decoder_prepare_run(m, 64));
        m.sequence_pool.resize(1);
        DecoderSequence* sequence = &m.sequence_pool[0];
        decoder_swap_sequence(m, *sequence);
        for (int a = 0; a < int(tokens.size()); ++a) {
            SCOPED_TRACE(a);
            sequence->tokens.push_back(tokens[a]);
            const Vector expected = reference.step(sequence->tokens, a);
            const std::vector<float>& logits = decoder_step(m, std::span(&sequence, 1), a);
            ASSERT_EQ(logits.size(), expected.size());
            double largest = 0.0, worst = 0.0;
            for (size_t i = 0; i < expected.size(); ++i) {
                largest = std::max(largest, std::fabs(expected[i]));
                worst = std::max(worst, std::fabs(logits[i] - expected[i]));
            }
            // The reference leaves keys, values and memory values unquantised, so the two agree
            // only roughly. The bound grows with the logits: a largest value of 10 allows a
            // difference of 0.26.
            EXPECT_LT(worst, 0.02 * largest + 0.06) << largest;
        }
    }
}

// A model with `count` fresh hypotheses of a prepared run over a random pass.
struct HypothesisRun {
    BoundSpeech bound;
    std::vector<DecoderSequence*> sequences;

    // The encoder pass and the prepared run come before any hypothesis is set up. Checks use
    // EXPECT because the fatal ASSERT forms cannot be used in a constructor.
    HypothesisRun(const SpeechShape& shape, int count, int positions = 64, int participants = 3)
        : bound(bind_speech(shape, participants)) {
        SpeechModel& m = *bound.model;
        random_encoder_pass(m, 6, 2);
        EXPECT_TRUE(decoder_prepare_run(m, positions));
        // Sized once, before the addresses are taken below; a later resize could move the entries
        // and leave the pointers in sequences dangling.
        m.sequence_pool.resize(count);
        for (int i = 0; i < count; ++i) {
            if (i == 0) {
                decoder_swap_sequence(m, m.sequence_pool[0]);
            } else {
                // Cloned at length 0, as nothing has been stepped yet.
                EXPECT_TRUE(decoder_clone_sequence(m, m.sequence_pool[0], m.sequence_pool[i], 0));
            }
        }
        for (DecoderSequence& s : m.sequence_pool) sequences.push_back(&s);
    }
    SpeechModel& model() { return *bound.model; }
    // Appends token a of each of five distinct histories to the first five hypotheses.
    void push_token(int a) {
        // Every history opens with token 1 and they part at position 1. The table allows a from 0
        // to 3 and needs a run of at least five hypotheses.
        static constexpr int32_t kTokens[5][4] = {
            {1, 4, 5, 6}, {1, 9, 7, 7}, {1, 5, 5, 2}, {1, 10, 6, 4}, {1, 7, 4, 9}};
        for (int n = 0; n < 5; ++n) sequences[n]->tokens.push_back(kTokens[n][a]);
    }
};

// Turns on the features that could disturb one another: two layers and streams, the q/k/v
// convolution, a memory slot and two query heads to each key/value head.
SpeechShape rich_shape() {
    return decoder_shape([](SpeechShape& s) {
        s.layers = 2;
        s.streams = 2;
        s.qkv_conv = 3;
        s.memory_slots = 1;
        s.heads = 4;
        s.kv_heads = 2;
        s.head_dim = s.value_head_dim = 16;
    });
}

// Rows of whole blocks of the quantised rows in each key head's group of query heads, and so in the cross-attention's
// output: d 256, four heads of 64 over two key/value heads.
SpeechShape whole_block_groups() {
    SpeechShape s = rich_shape();
    s.d = 256;
    s.head_dim = s.value_head_dim = 64;
    s.memory_width = 128;
    s.ffn = 256;
    return s;
}

// The second model steps the same five hypotheses one call at a time, so a value leaking from one
// hypothesis into another within a batch would show as a difference.
TEST(DecoderStep, FiveHypothesesTogetherEqualEachAlone) {
    struct Case {
        const char* name;
        SpeechShape shape;
    };
    SpeechShape narrow_values = rich_shape();
    // Value heads narrower than key heads, the cross gate's rows no whole number of key heads: the query heads'
    // norms cannot ride on the cross projections' units of one key head.
    narrow_values.heads = 1;
    narrow_values.kv_heads = 1;
    narrow_values.head_dim = 32;
    narrow_values.value_head_dim = 16;
    const Case cases[] = {{"grouped heads", rich_shape()},
                          {"value heads narrower than key heads", narrow_values},
                          {"a block a group", whole_block_groups()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HypothesisRun together(c.shape, 5);
        HypothesisRun alone(c.shape, 5);
        const size_t vocabulary = together.model().config.vocab_size;
        for (int a = 0; a < 4; ++a) {
            SCOPED_TRACE(a);
            together.push_token(a);
            alone.push_token(a);
            const std::vector<float> batched = decoder_step(together.model(), together.sequences, a);
            ASSERT_EQ(batched.size(), 5 * vocabulary);
            for (int n = 0; n < 5; ++n) {
                // Refers to the step buffer of the second model, which its next call writes again,
                // so each comparison is done before the loop moves on.
                const std::vector<float>& single = decoder_step(alone.model(), std::span(&alone.sequences[n], 1), a);
                for (size_t i = 0; i < vocabulary; ++i) {
                    // The tolerance is relative with a floor: a logit of 9 may differ by 0.001,
                    // one of 0 by 0.0001.
                    EXPECT_NEAR(batched[n * vocabulary + i], single[i], 1e-4f * (1.0f + std::fabs(single[i])))
                        << n << " " << i;
                }
            }
        }
    }
}

// 1-bit, 2-bit and ternary weights laid out as bit planes, as a bound model holds them where the kernels read them
// faster (laid out here whatever the family, so every family's reading of them is tested): the step's bits are those
// of the weights as stored.
TEST(DecoderStep, WeightsLaidOutAsBitPlanesGiveTheStoredBits) {
    for (const uint32_t bits : {1u, 2u, 5u}) {
        SCOPED_TRACE(bits);
        SpeechShape shape = rich_shape();
        shape.bits = bits;
        HypothesisRun stored(shape, 1);
        HypothesisRun laid(shape, 1);
        VeskImage& image = laid.model().image;
        int laid_out = 0;
        for (VeskTensorEntry& entry : image.tensors) {
            if (!takes_bit_planes16(entry)) continue;
            // The planes replace the weights in place: the entry's offset within the image is
            // applied to the test's own writable bytes. Both models come from one shape, so just
            // the layout differs between them.
            lay_out_bit_planes16(entry, laid.bound.image.data() + (entry.data - image.image));
            ++laid_out;
        }
        // Guards against an empty test, which would pass if no tensor had been laid out.
        EXPECT_GT(laid_out, 4);
        const std::vector<int32_t> tokens = {1, 9, 4, 5, 7};
        for (int a = 0; a < int(tokens.size()); ++a) {
            SCOPED_TRACE(a);
            stored.sequences[0]->tokens.push_back(tokens[a]);
            laid.sequences[0]->tokens.push_back(tokens[a]);
            const std::vector<float> expected = decoder_step(stored.model(), stored.sequences, a);
            EXPECT_EQ(decoder_step(laid.model(), laid.sequences, a), expected);
        }
    }
}

// On several participants each hypothesis attends through views of its own region instead of being exchanged into
// the model, one job a key head's group, and the hypotheses past the last whole round of participants (one on two or
// four, two on three) share their feed-forward blocks over the pool: the same bits as on one. Where a group's values
// fill whole blocks of the output product's rows, the group's job quantises them, as the product would.
TEST(DecoderStep, HypothesesSideBySideEqualThemExchangedInTurn) {
    // Both runs share shape and tokens and differ in the number of participants alone. The vectors
    // are compared element by element with ==, so no rounding difference is allowed.
    struct Case {
        const char* name;
        SpeechShape shape;
    };
    const Case cases[] = {{"groups within a block", rich_shape()}, {"a block a group", whole_block_groups()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int participants : {2, 3, 4}) {
            SCOPED_TRACE(participants);
            HypothesisRun side_by_side(c.shape, 5, 64, participants);
            HypothesisRun in_turn(c.shape, 5, 64, 1);
            for (int a = 0; a < 4; ++a) {
                SCOPED_TRACE(a);
                side_by_side.push_token(a);
                in_turn.push_token(a);
                const std::vector<float> expected = decoder_step(in_turn.model(), in_turn.sequences, a);
                EXPECT_EQ(decoder_step(side_by_side.model(), side_by_side.sequences, a), expected);
            }
        }
    }
}

TEST(DecoderStep, VisibleSlotsWrapTheRingAndKeepTheLocalWindow) {
    SpeechShape shape = decoder_shape([](SpeechShape& s) {
        s.layers = 2;
        s.local_window = 4;
        s.global_mask = 1;  // layer 0 global, layer 1 local
    });
    HypothesisRun run(shape, 1, 64);
    SpeechModel& m = run.model();
    ASSERT_EQ(m.local_ring, 4);
    // Set by hand after the run is prepared, so the ring can wrap within the twelve positions
    // written below.
    m.global_ring = 8;  // a small global ring, as a tight context budget gives
    std::vector<int32_t> slots;
    // Later positions overwrite earlier ones. In the end global slots 0 … 3 hold 8 … 11 and slots
    // 4 … 7 still hold 4 … 7, while the four local slots hold 8 … 11.
    for (int32_t a = 0; a < 12; ++a) {
        m.global_positions[ring_slot(a, 0, 8)] = a;
        m.local_positions[ring_slot(a, 0, 4)] = a;
    }
    decoder_visible_slots(m, 0, 11, slots);  // positions 4 … 11, oldest first
    EXPECT_EQ(slots, (std::vector<int32_t>{4, 5, 6, 7, 0, 1, 2, 3}));
    decoder_visible_slots(m, 1, 11, slots);  // positions 8 … 11
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3}));
    // The window at position 9 is 6 … 9, but 10 and 11 have taken the slots of 6 and 7, so 8 and 9
    // remain.
    decoder_visible_slots(m, 1, 9, slots);  // slots of 10 and 11 hold later positions: not visible
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1}));
    decoder_visible_slots(m, 0, 2, slots);
    EXPECT_EQ(slots, (std::vector<int32_t>{}));  // slots 0 … 2 now hold 8 … 10
}

TEST(DecoderStep, ConvolutionRestartsAwayFromItsPosition) {
    // Stepped at a position other than its convolution position, a hypothesis' convolution history counts as
    // zero, whatever it held.
    HypothesisRun clean(rich_shape(), 1);
    HypothesisRun stale(rich_shape(), 1);
    for (HypothesisRun* run : {&clean, &stale}) {
        run->sequences[0]->tokens = {1, 5, 6};
        // Both runs claim position 7 and are stepped at 2, so the mismatch is the same and only
        // the stored history differs.
        run->sequences[0]->conv_position = 7;
    }
    std::fill(stale.sequences[0]->conv_state.begin(), stale.sequences[0]->conv_state.end(), 3.5f);
    for (int a : {2}) {
        // Enters position 2 as live in its slot; positions 0 and 1 were not stepped and are left
        // out.
        clean.model().global_positions[a] = a;
        stale.model().global_positions[a] = a;
        const std::vector<float> expected = decoder_step(clean.model(), clean.sequences, a);
        EXPECT_EQ(decoder_step(stale.model(), stale.sequences, a), expected);
    }
    // After a step the convolution position is the next one expected, here 2 + 1.
    EXPECT_EQ(stale.sequences[0]->conv_position, 3);
}

// Steps one hypothesis over three positions, clones it at length 3 and gives both the same next
// token. Equal logits show that the clone took over the token history and all the decoder state
// that the next step depends on.
TEST(DecoderStep, ClonedHypothesesContinueAlike) {
    HypothesisRun run(rich_shape(), 2);
    SpeechModel& m = run.model();
    DecoderSequence* first = run.sequences[0];
    for (int a = 0; a < 3; ++a) {
        first->tokens.push_back(a == 0 ? 1 : 4 + a);
        decoder_step(m, std::span(&first, 1), a);
    }
    ASSERT_TRUE(decoder_clone_sequence(m, *first, *run.sequences[1], 3));
    for (DecoderSequence* s : run.sequences) s->tokens.push_back(9);
    const std::vector<float> logits = decoder_step(m, run.sequences, 3);
    const size_t vocabulary = m.config.vocab_size;
    for (size_t i = 0; i < vocabulary; ++i) EXPECT_EQ(logits[i], logits[vocabulary + i]) << i;
}

// Of three layers the later half is layers 1 and 2, so one step yields 2 · 4 · 6 = 48 values. The
// six frames come from HypothesisRun and the four heads from rich_shape.
TEST(DecoderStep, CollectsCrossAttentionOfTheLaterLayers) {
    SpeechShape shape = rich_shape();
    shape.layers = 3;
    HypothesisRun run(shape, 1);
    SpeechModel& m = run.model();
    run.sequences[0]->tokens = {1};
    std::vector<float> collected;
    decoder_step(m, run.sequences, 0, &collected);
    const int frames = 6, heads = 4;
    ASSERT_EQ(collected.size(), size_t(2) * heads * frames);  // layers 1 and 2 of three
    for (int row = 0; row < 2 * heads; ++row) {
        float sum = 0.0f;
        for (int t = 0; t < frames; ++t) {
            EXPECT_GE(collected[row * frames + t], 0.0f);
            sum += collected[row * frames + t];
        }
        // Each row is one head's distribution over the frames, so its values add up to one.
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << row;
    }
}

}  // namespace
}  // namespace tessary::engine
