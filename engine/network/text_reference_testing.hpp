/*
 * Runs a token sequence one position at a time and returns scores for the token that follows the
 * last one. Each position's embedding is copied into several parallel streams, and each listed
 * layer reads a gated sum of them, adds memory, attention and feed-forward results, and mixes the
 * streams again. Keys, values and unfiltered projections are kept by position in member vectors,
 * so a layer must see the positions in order, without gaps, and run() clears them at its start.
 * Tensors are found purely by index, so the index arithmetic has to match the order in which the
 * image stores them.
 */
#pragma once

// A double-precision forward pass of the text network for tests, written from the network's description over
// the image's dequantised weights. It shares nothing with the engine's network: its own code decoding, rotation,
// norms, attention over positions, residual streams, feed-forward block and n-gram memory.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/format/vesk.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {

// One instance serves one run at a time, because run() rewrites the histories and fills the row
// cache. Consecutive runs are independent of each other apart from that cache, which depends on
// the image alone.
class TextReference {
public:
    using Vec = std::vector<double>;

    struct Settings {
        int32_t pinned = 0;            // the pinned prefix
        // With the default 0 a full-attention layer sees nothing beyond the pinned prefix, so a
        // caller has to set this. A ring shorter than a chunk would hide a token from itself at
        // the start of a call.
        int32_t global_ring = 0;       // ring lengths of full-attention and windowed layers
        int32_t local_ring = 0;        // 0: no windowed layers
        int32_t chunk = 32;            // tokens per forward call (the last call may be shorter)
        std::vector<uint32_t> layers;  // the layers that run, ascending; empty: all
    };

    TextReference(const VeskImage& image, Settings settings) : m_image(image), m_set(settings) {
        const VeskHeader& h = image.header;
        m_d = h.d_model;
        m_heads = h.n_heads;
        m_kv = h.n_kv_heads;
        m_hd = h.head_dim;
        m_vd = h.value_head_dim;
        m_layers = h.n_layers;
        m_streams = h.stream_count;
        m_taps = h.qkv_conv_width;
        // The three extra tensors are the convolution taps for queries, keys and values. Every
        // later index depends on this count: four tensors before the taps and twenty after them
        // make 24 or 27.
        m_per_layer = m_taps != 0 ? 27 : 24;
        for (int i = 0; i < 28; ++i) {
            float level = 0.0f;
            std::memcpy(&level, &image.config[i], 4);
            m_levels[i] = level;
        }
    }

    // Logits of the last token over the output vocabulary after running every token.
    Vec run(const std::vector<int32_t>& tokens) {
        const VeskHeader& h = m_image.header;
        const size_t n = tokens.size();
        const size_t d = m_d, S = m_streams;
        // The histories are indexed by absolute position, so leftovers from an earlier run would
        // shift every lookup. m_rows is kept, since decoded weights do not change between runs.
        m_keys.assign(m_layers, {});
        m_values.assign(m_layers, {});
        m_raw.assign(m_layers, {});
        m_memory_values.assign(h.memory_layer_count, {});
        // Filled only inside the loop below, so tokens must hold at least one entry.
        Vec final_streams;
        for (size_t p = 0; p < n; ++p) {
            // End of the forward call that contains p, which decides what the rings still hold.
            // With chunk 32 and 50 tokens, p = 40 gives (40 / 32 + 1) * 32 = 64, cut to 50.
            const int64_t call_end = std::min<int64_t>(int64_t(n), (int64_t(p) / m_set.chunk + 1) * m_set.chunk);
            Vec streams(S * d);
            const Vec e = row(tensor(0), tokens[p]);
            for (size_t s = 0; s < S; ++s)
                for (size_t j = 0; j < d; ++j) streams[s * d + j] = e[j] * std::sqrt(double(d));
            std::vector<Vec> memory_key(h.memory_layer_count), memory_value(h.memory_layer_count);
            // Runs even for memory layers that are not listed, and before any layer, so that each
            // history has one entry per position.
            for (uint32_t u = 0; u < h.memory_layer_count; ++u) memory(u, tokens, p, memory_key[u], memory_value[u]);
            std::vector<uint32_t> listed = m_set.layers;
            for (uint32_t l = 0; listed.empty() && l < m_layers; ++l) listed.push_back(l);
            const auto runs = [&](uint32_t l) { return std::find(listed.begin(), listed.end(), l) != listed.end(); };
            // Drops the keys of memory layers that do not run. layer() reads a key only when its
            // own number matches, so the emptied ones are not used.
            for (uint32_t u = 0; u < h.memory_layer_count; ++u) {
                if (!runs(h.memory_layers[u])) memory_key[u].clear();
            }
            // Passes both the layer number, which selects weights, and the place in the list,
            // which selects the stream. With layers {0, 3, 5} and two streams, layer 5 is entry 2
            // and so favours stream 0, not stream 1.
            for (size_t i = 0; i < listed.size(); ++i) {
                layer(listed[i], i, p, call_end, streams, memory_key, memory_value);
            }
            final_streams = streams;
        }
        Vec mean(d, 0.0);
        for (size_t s = 0; s < S; ++s)
            for (size_t j = 0; j < d; ++j) mean[j] += final_streams[s * d + j] / double(S);
        const Vec final = rms(mean, halves(tensor(final_norm_index())));
        const uint32_t vocabulary = h.output_vocab_size != 0 ? h.output_vocab_size : h.vocab_size;
        Vec logits(vocabulary);
        // The embedding table doubles as the output matrix, of which only the first `vocabulary`
        // rows are scored. The rows are cached here because every run needs all of them.
        for (uint32_t v = 0; v < vocabulary; ++v) logits[v] = dot(cached_row(tensor(0), v), final);
        return logits;
    }

private:
    const VeskTensorEntry& tensor(size_t i) const { return m_image.tensors.at(i); }
    size_t layer_base(uint32_t l) const { return 1 + size_t(m_per_layer) * l; }
    // Eleven tensors shared by all layers start here: nine for the streams (0 to 8) and two
    // feed-forward permutations (9 and 10). Four per memory layer follow, then the final norm.
    size_t hc_base() const { return 1 + size_t(m_per_layer) * m_layers; }
    size_t final_norm_index() const { return hc_base() + 11 + 4 * size_t(m_image.header.memory_layer_count); }

    static double half(uint16_t bits) {
        const int sign = bits >> 15, exponent = (bits >> 10) & 31, mantissa = bits & 1023;
        // A zero exponent means no implicit leading bit, so the mantissa counts steps of 2^-24.
        // Otherwise 1024 restores that bit: 0x3C00 has exponent 15 and mantissa 0, giving 1024 *
        // 2^-10 = 1.
        double v = exponent == 0 ? std::ldexp(double(mantissa), -24)
                                 : (exponent == 31 ? INFINITY : std::ldexp(double(1024 + mantissa), exponent - 25));
        return sign != 0 ? -v : v;
    }
    static Vec halves(const VeskTensorEntry& e) {
        Vec out(e.size / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            uint16_t bits = 0;
            std::memcpy(&bits, e.data + 2 * i, 2);
            out[i] = half(bits);
        }
        return out;
    }
    // The length comes from a, so b must be at least as long.
    static double dot(const Vec& a, const Vec& b) {
        double s = 0.0;
        for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
        return s;
    }
    // Weights are stored as offsets from 1, and an empty w means no scaling. The 1e-6 keeps an
    // all-zero input finite, so it comes out as zeros. For {3, 4} the mean square is 12.5 and the
    // result is about {0.849, 1.131}.
    static Vec rms(const Vec& x, const Vec& w) {
        double s = 0.0;
        for (const double v : x) s += v * v;
        const double r = 1.0 / std::sqrt(s / double(x.size()) + 1e-6);
        Vec out(x.size());
        for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] * r * (1.0 + (w.empty() ? 0.0 : w[i]));
        return out;
    }
    static double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

    // Row r of a group-quantised tensor: each group's codes through the level list of its width, times the f16
    // group scale, rotated back with the normalised Walsh–Hadamard transform.
    Vec row(const VeskTensorEntry& e, uint32_t r) const {
        const uint32_t cols = e.dims[1], group = e.group, groups = (cols + group - 1) / group;
        // A bits value of 5 selects two-bit codes and 0 selects four-bit codes; other values are
        // the width itself. A group of 128 takes 32 bytes at 5 and 64 bytes at 4.
        const uint32_t width = e.bits == 5 ? 2 : (e.bits == 0 ? 4 : e.bits);
        const uint64_t group_bytes = e.bits == 5 ? group / 4 : uint64_t{group} * width / 8;
        const uint64_t rows = e.dims[0];
        // The codes of all rows come first, then one two-byte scale per group in the same order.
        const uint8_t* scales = e.data + rows * groups * group_bytes;
        std::array<float, 28> level_words{};
        for (int i = 0; i < 28; ++i) level_words[i] = static_cast<float>(m_levels[i]);
        const std::vector<float> table = code_levels_for(level_words, e.bits);
        Vec out(size_t(groups) * group);
        for (uint32_t g = 0; g < groups; ++g) {
            const uint8_t* codes = e.data + (uint64_t{r} * groups + g) * group_bytes;
            uint16_t scale_bits = 0;
            std::memcpy(&scale_bits, scales + 2 * (uint64_t{r} * groups + g), 2);
            const double scale = half(scale_bits);
            double* block = out.data() + size_t(g) * group;
            for (uint32_t j = 0; j < group; ++j) {
                const uint64_t bit = uint64_t{j} * width;
                unsigned field = codes[bit / 8] >> (bit % 8);
                // Codes are packed from the low bit up and may cross a byte. At width 3, code 2
                // starts at bit 6: two bits come from this byte and the third from the next,
                // shifted left by 2. The test also avoids reading past the last code.
                if (bit % 8 + width > 8) field |= unsigned{codes[bit / 8 + 1]} << (8 - bit % 8);
                block[j] = double(table[field & ((1u << width) - 1)]) * scale;
            }
            // In-place butterflies, which need group to be a power of two. For a group of 2, {3,
            // 1} becomes {4, 2}, and the division by sqrt(2) below restores the original length.
            for (uint32_t span = 1; span < group; span *= 2) {
                for (uint32_t s = 0; s < group; s += 2 * span) {
                    for (uint32_t j = s; j < s + span; ++j) {
                        const double a = block[j], b = block[j + span];
                        block[j] = a + b;
                        block[j + span] = a - b;
                    }
                }
            }
            for (uint32_t j = 0; j < group; ++j) block[j] /= std::sqrt(double(group));
        }
        // The padding of the last group can go only now, because every rotated value depends on
        // all codes of its group.
        out.resize(cols);
        return out;
    }
    // Row r of a tensor, dequantised once.
    const Vec& cached_row(const VeskTensorEntry& e, uint32_t r) {
        // The entry's address is the key, so the image's tensor list must not move while this
        // object lives. An empty row marks one not decoded yet. The row list is sized once, so
        // returned references stay valid while other rows are filled.
        std::vector<Vec>& rows = m_rows[&e];
        if (rows.empty()) rows.resize(e.dims[0]);
        if (rows[r].empty()) rows[r] = row(e, r);
        return rows[r];
    }
    Vec product(const VeskTensorEntry& e, const Vec& x) {
        Vec out(e.dims[0]);
        for (uint32_t r = 0; r < e.dims[0]; ++r) out[r] = dot(cached_row(e, r), x);
        return out;
    }

    // Treats x as a c by dd matrix X in row order and computes A^T X B. This applies a large
    // structured matrix through two small ones, first along the columns and then along the rows.
    Vec kron(const Vec& x, const Vec& a, const Vec& b, size_t c, size_t dd) const {
        Vec t(c * dd, 0.0), out(c * dd, 0.0);
        for (size_t i = 0; i < c; ++i)
            for (size_t k = 0; k < dd; ++k)
                for (size_t u = 0; u < c; ++u) t[i * dd + k] += a[u * c + i] * x[u * dd + k];
        for (size_t i = 0; i < c; ++i)
            for (size_t j = 0; j < dd; ++j)
                for (size_t k = 0; k < dd; ++k) out[i * dd + j] += t[i * dd + k] * b[k * dd + j];
        return out;
    }

    Vec ffn(size_t base, const Vec& x) const {
        const size_t H = m_d, W = m_image.header.ffn_width;
        size_t k = 0;
        while ((size_t{1} << k) < W) ++k;
        // Splits the width into two factors as equal as possible, which relies on W being a power
        // of two. For W = 2048, k is 11, c is 32 and dd is 64.
        const size_t c = size_t{1} << (k / 2), dd = W / c;
        Vec f[13];
        for (int i = 0; i < 13; ++i) f[i] = halves(tensor(base + i));
        const Vec &in = f[0], &gain = f[1], &bias = f[2], &mid = f[3], &out_scale = f[4];
        const Vec &router = f[11], &vectors = f[12];
        const auto perm = [&](size_t index) {
            std::vector<size_t> p(W);
            const float* v = reinterpret_cast<const float*>(tensor(index).data);
            // The indices are stored as floats, which hold whole numbers exactly up to 2^24.
            for (size_t j = 0; j < W; ++j) p[j] = size_t(v[j]);
            return p;
        };
        const std::vector<size_t> p1 = perm(hc_base() + 9), p2 = perm(hc_base() + 10);
        double z[8], top = -1e300, sum = 0.0;
        for (int e = 0; e < 8; ++e) {
            z[e] = 0.0;
            for (size_t i = 0; i < H; ++i) z[e] += x[i] * router[i * 8 + e];
            top = std::max(top, z[e]);
        }
        // Subtracting the largest score first makes the biggest exponential 1, so the softmax over
        // the eight router outputs cannot overflow.
        for (double& v : z) sum += (v = std::exp(v - top));
        // G starts at 1, so the router's blend of vectors adjusts the stored gain rather than
        // replacing it. X starts at zero because only its first H entries are filled from the
        // input, which needs W to be at least H.
        Vec G(W, 1.0), X(W, 0.0);
        for (size_t j = 0; j < W; ++j)
            for (int e = 0; e < 8; ++e) G[j] += z[e] / sum * vectors[e * W + j];
        for (size_t j = 0; j < H; ++j) X[j] = in[j] * x[j];
        Vec Y = kron(X, f[5], f[6], c, dd);
        for (size_t j = 0; j < W; ++j) {
            const double u = G[j] * gain[j] * Y[p1[j]] + bias[j];
            X[j] = u * sigmoid(u);
        }
        Y = kron(X, f[7], f[8], c, dd);
        for (size_t j = 0; j < W; ++j) X[j] = Y[p2[j]] * mid[j];
        Y = kron(X, f[9], f[10], c, dd);
        Vec out(H);
        for (size_t j = 0; j < H; ++j) out[j] = Y[j] * out_scale[j];
        return out;
    }

    // Rotates pairs that lie half a head apart, not neighbours. Pair 0 turns by `position` radians
    // and later pairs turn ever more slowly; position 0 leaves the head unchanged.
    void rope(double* x, int64_t position) const {
        const size_t half_dim = m_hd / 2;
        for (size_t i = 0; i < half_dim; ++i) {
            const double angle =
                double(position) * std::pow(double(m_image.header.rope_theta), -2.0 * double(i) / double(m_hd));
            const double a = x[i], b = x[i + half_dim];
            x[i] = std::cos(angle) * a - std::sin(angle) * b;
            x[i + half_dim] = std::sin(angle) * a + std::cos(angle) * b;
        }
    }

    bool global_layer(uint32_t l) const {
        // Without a local ring every layer counts as full attention. The mask has 64 bits and
        // repeats, so layer 70 reads bit 6.
        return m_set.local_ring == 0 || ((m_image.header.global_layer_mask >> (l % 64)) & 1u) != 0;
    }

    void memory(uint32_t u, const std::vector<int32_t>& tokens, size_t p, Vec& key, Vec& value) {
        const VeskHeader& h = m_image.header;
        const size_t base = hc_base() + 11 + 4 * size_t(u);
        Vec concat(m_d, 0.0);
        const uint32_t length = h.memory_order_lengths[0];
        for (uint32_t r = 0; r < h.memory_heads; ++r) {
            // Each head starts from its own seed and then takes in tokens from the current one
            // backwards. The arithmetic relies on unsigned 32-bit wrap-around.
            uint32_t hash = (r + 1u) * 2654435769u;
            for (uint32_t j = 0; j < length; ++j) {
                const int64_t q = int64_t(p) - j;
                hash = (q >= 0 ? hash ^ uint32_t(tokens[q]) : hash) * 16777619u;
            }
            hash ^= hash >> 15;
            // Until a full n-gram exists the head's part of concat stays zero. With length 3 this
            // covers positions 0 and 1.
            if (p + 1 < length) continue;
            // Each head owns a separate block of memory_rows rows: with 1000 rows per head, head 2
            // and a remainder of 17 read row 2017.
            const Vec table_row = row(tensor(base), hash % h.memory_rows + r * h.memory_rows);
            std::copy(table_row.begin(), table_row.end(), concat.begin() + r * h.memory_width);
        }
        key = product(tensor(base + 1), concat);
        // Must come before the loop below, whose tap 0 reads the entry for p itself.
        m_memory_values[u].push_back(product(tensor(base + 2), concat));
        const Vec taps = halves(tensor(base + 3));
        value.assign(m_d, 0.0);
        for (uint32_t i = 0; i < h.memory_conv_taps; ++i) {
            // Looks only backwards, in steps of the dilation. With three taps and dilation 2,
            // position 3 uses positions 3 and 1 and skips -1.
            const int64_t q = int64_t(p) - int64_t(i) * h.memory_conv_dilation;
            if (q < 0) continue;
            for (size_t j = 0; j < m_d; ++j) value[j] += taps[i * m_d + j] * m_memory_values[u][q][j];
        }
    }

    void layer(uint32_t l, size_t entry, size_t p, int64_t call_end, Vec& streams, const std::vector<Vec>& memory_key,
               const std::vector<Vec>& memory_value) {
        const VeskHeader& h = m_image.header;
        const size_t d = m_d, S = m_streams, base = layer_base(l), hc = hc_base();
        const size_t selected = entry % S;  // the stream follows the position in the layer list
        const Vec gains_pre = halves(tensor(hc)), gains_post = halves(tensor(hc + 1)),
                  gains_res = halves(tensor(hc + 2));
        const Vec bias_pre = halves(tensor(hc + 3)), bias_post = halves(tensor(hc + 4)),
                  bias_res = halves(tensor(hc + 5));
        // Normalised over all streams together and taken before the layer changes them; the read
        // gates, write gains and mixing weights all derive from this one vector.
        const Vec y = rms(streams, {});
        Vec x(d, 0.0);
        for (size_t s = 0; s < S; ++s) {
            const double logit = dot(cached_row(tensor(hc + 6), uint32_t(l * S + s)), y);
            // With a zero logit and bias the selected stream is read at about 0.982 and the others
            // at about 0.018, so a layer mostly reads one stream.
            const double g = sigmoid(gains_pre[l] * logit + (s == selected ? 4.0 : -4.0) + bias_pre[l * S + s]);
            for (size_t j = 0; j < d; ++j) x[j] += g * streams[s * d + j];
        }
        // x is kept apart from a because the streams later receive block - x, which must include
        // what the memory added.
        Vec a = x;
        for (uint32_t u = 0; u < h.memory_layer_count; ++u) {
            if (h.memory_layers[u] != l) continue;
            const Vec ux = rms(x, {}), uk = rms(memory_key[u], {});
            const double g = sigmoid(dot(ux, uk) / std::sqrt(double(d)));
            for (size_t j = 0; j < d; ++j) a[j] += g * memory_value[u][j];
        }
        const Vec normed = rms(a, halves(tensor(base)));
        Vec q = product(tensor(base + 1), normed), k = product(tensor(base + 2), normed);
        Vec v = product(tensor(base + 3), normed);
        const size_t after = m_taps != 0 ? base + 7 : base + 4;
        if (m_taps != 0) {
            Vec raw = q;
            raw.insert(raw.end(), k.begin(), k.end());
            raw.insert(raw.end(), v.begin(), v.end());
            // The history holds the unfiltered projections, so q, k and v can be overwritten below
            // without feeding filtered values back. It is pushed first because tap 0 reads
            // position p.
            m_raw[l].push_back(raw);
            const Vec kq = halves(tensor(base + 4)), kk = halves(tensor(base + 5)), kv = halves(tensor(base + 6));
            for (size_t i = 0; i < q.size() + k.size() + v.size(); ++i) {
                double sum = 0.0;
                // The m <= p bound ends the filter at the first token, as if earlier projections
                // were zero.
                for (uint32_t m = 0; m < m_taps && m <= p; ++m) {
                    const double tap = i < q.size()              ? kq[m * q.size() + i]
                                       : i < q.size() + k.size() ? kk[m * k.size() + i - q.size()]
                                                                 : kv[m * v.size() + i - q.size() - k.size()];
                    sum += tap * m_raw[l][p - m][i];
                }
                (i < q.size() ? q[i] : i < q.size() + k.size() ? k[i - q.size()] : v[i - q.size() - k.size()]) = sum;
            }
        }
        const Vec qn = halves(tensor(after)), kn = halves(tensor(after + 1));
        for (size_t hh = 0; hh < m_heads; ++hh) {
            Vec head(q.begin() + hh * m_hd, q.begin() + (hh + 1) * m_hd);
            head = rms(head, qn);
            rope(head.data(), int64_t(p));
            std::copy(head.begin(), head.end(), q.begin() + hh * m_hd);
        }
        for (size_t hh = 0; hh < m_kv; ++hh) {
            Vec head(k.begin() + hh * m_hd, k.begin() + (hh + 1) * m_hd);
            head = rms(head, kn);
            rope(head.data(), int64_t(p));
            std::copy(head.begin(), head.end(), k.begin() + hh * m_hd);
        }
        // Keys are stored already normalised and rotated for their own position, so later queries
        // need just a dot product.
        m_keys[l].push_back(k);
        m_values[l].push_back(v);
        const bool windowed = !global_layer(l);
        const int64_t ring = windowed ? m_set.local_ring : m_set.global_ring;
        const int64_t pinned = m_set.pinned, pos = int64_t(p);
        const int64_t window = h.local_window;
        std::vector<int64_t> visible;
        const int64_t last = std::min(pos + 1, pinned);
        for (int64_t s = windowed && window != 0 ? std::max<int64_t>(0, pos + 1 - window) : 0; s < last; ++s)
            visible.push_back(s);
        // The ring is measured from the end of the call, so all tokens of one call lose the same
        // old positions. In a full-attention layer with pinned 4, ring 64 and call_end 96,
        // position 70 sees 0 to 3 and 32 to 70. Starting from `last` and `pinned` keeps pinned
        // positions from being listed twice.
        for (int64_t s = std::max(last, std::max(pinned, call_end - ring)); s <= pos; ++s) visible.push_back(s);
        const Vec gate = product(tensor(after + 2), normed);
        Vec attended(m_heads * m_vd, 0.0);
        const size_t group = m_heads / m_kv;
        for (size_t hh = 0; hh < m_heads; ++hh) {
            // Several query heads share one key and value head: with 8 heads and 2 key heads,
            // heads 0 to 3 read key head 0.
            const size_t g = hh / group;
            std::vector<double> scores;
            double top = -1e300;
            for (const int64_t s : visible) {
                double sc = 0.0;
                for (size_t i = 0; i < m_hd; ++i) sc += q[hh * m_hd + i] * m_keys[l][s][g * m_hd + i];
                scores.push_back(sc / std::sqrt(double(m_hd)));
                top = std::max(top, scores.back());
            }
            double total = 0.0;
            for (double& sc : scores) total += (sc = std::exp(sc - top));
            for (size_t i = 0; i < visible.size(); ++i)
                for (size_t j = 0; j < m_vd; ++j)
                    attended[hh * m_vd + j] += scores[i] / total * m_values[l][visible[i]][g * m_vd + j];
        }
        for (size_t j = 0; j < attended.size(); ++j) attended[j] *= sigmoid(gate[j]);
        Vec projected = product(tensor(after + 3), attended);
        projected = rms(projected, halves(tensor(after + 4)));
        // A single stored number, squeezed to between 0 and 1, scales the whole attention result.
        const double lambda = sigmoid(halves(tensor(after + 5))[0]);
        Vec r(d);
        for (size_t j = 0; j < d; ++j) r[j] = a[j] + lambda * projected[j];
        Vec block = ffn(after + 7, rms(r, halves(tensor(after + 6))));
        for (size_t j = 0; j < d; ++j) block[j] += r[j];
        // Room for at most 8 streams, with 8 * 8 mixing weights.
        double gains[8], mix[64];
        for (size_t s = 0; s < S; ++s) {
            const double z = dot(cached_row(tensor(hc + 7), uint32_t(l * S + s)), y);
            // Gains lie between 0 and 2. With a zero logit and bias the selected stream gets
            // exactly 1 and the others about 0.036.
            gains[s] = 2.0 * sigmoid(gains_post[l] * z + (s == selected ? 0.0 : -4.0) + bias_post[l * S + s]);
        }
        for (size_t qq = 0; qq < S * S; ++qq) {
            mix[qq] =
                gains_res[l] * dot(cached_row(tensor(hc + 8), uint32_t(l * S * S + qq)), y) + bias_res[l * S * S + qq];
        }
        for (size_t i = 0; i < S; ++i) {
            double top = -1e300;
            for (size_t j = 0; j < S; ++j) top = std::max(top, mix[i * S + j]);
            // Subtracting the row's maximum avoids overflow and changes nothing else, since the
            // first row normalisation below cancels any common factor.
            for (size_t j = 0; j < S; ++j) mix[i * S + j] = std::exp(mix[i * S + j] - top);
        }
        // Alternately scales rows and columns to sum to 1, approaching a matrix where both hold.
        // Columns come last, so the mixing step shares out each old stream in full, up to
        // rounding, while row sums are only close to 1.
        for (int it = 0; it < 20; ++it) {
            for (size_t i = 0; i < S; ++i) {
                double s = 0.0;
                for (size_t j = 0; j < S; ++j) s += mix[i * S + j];
                for (size_t j = 0; j < S; ++j) mix[i * S + j] /= s;
            }
            for (size_t j = 0; j < S; ++j) {
                double s = 0.0;
                for (size_t i = 0; i < S; ++i) s += mix[i * S + j];
                for (size_t i = 0; i < S; ++i) mix[i * S + j] /= s;
            }
        }
        Vec next(S * d, 0.0);
        for (size_t kk = 0; kk < S; ++kk) {
            for (size_t j = 0; j < d; ++j) {
                // Adds only what the layer changed relative to its input x, because the streams
                // already carry x. The sums read the old streams throughout, so the result goes to
                // `next` and replaces them only at the end.
                double sum = gains[kk] * (block[j] - x[j]);
                for (size_t mm = 0; mm < S; ++mm) sum += mix[kk * S + mm] * streams[mm * d + j];
                next[kk * d + j] = sum;
            }
        }
        streams = next;
    }

    // Held by reference, so the image must outlive this object.
    const VeskImage& m_image;
    Settings m_set;
    size_t m_d = 0, m_heads = 0, m_kv = 0, m_hd = 0, m_vd = 0, m_streams = 1;
    uint32_t m_layers = 0, m_taps = 0, m_per_layer = 24;
    double m_levels[28]{};
    // Indexed by layer and then by position; m_memory_values uses the memory layer's own number
    // instead of the network layer's.
    std::vector<std::vector<Vec>> m_keys, m_values, m_raw, m_memory_values;
    std::map<const VeskTensorEntry*, std::vector<Vec>> m_rows;
};

}  // namespace tessary::engine::testing
