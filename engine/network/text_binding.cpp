/*
 * Binds the tensors of a parsed image to a TextModel. text_model_create makes an empty model with
 * its thread pool, text_model_load parses and checks an image and binds its weights, and
 * text_vocabulary_load then reads the piece texts from that same image. Loading walks the tensors
 * with one cursor, so the order of the takes is the tensor order of the format. The layer records
 * point into pools held by the model, so those pools reach their full size before pointers into
 * them are stored. The probe sets after the final norm are optional, and a malformed one does not
 * fail the load.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/kernels/half.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/text_model.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/binding_parts.hpp"
#include "engine/speech/structured_ffn.hpp"

namespace tessary::engine {
namespace {

// The match is exact: a {1, 128} tensor does not pass for {128}. The count is compared first, so
// the loop reads only dimensions the entry really has.
bool has_dims(TensorRef e, uint8_t type, std::initializer_list<uint32_t> dims) {
    if (e->type != type || e->dim_count != dims.size()) return false;
    size_t i = 0;
    for (const uint32_t d : dims) {
        if (e->dims[i++] != d) return false;
    }
    return true;
}

bool is_quantised(TensorRef e, uint32_t rows, uint32_t cols) {
    return has_dims(e, 3, {rows, cols}) && e->group == kVeskGroupSize && e->bits <= 5;
}

// Checks the six tensors of a set against the model's width d and F = layers + 1; k_fixed is the output count the
// set's code fixes, or 0 for any.
bool bind_probe_set(const VeskTensorEntry* g, uint32_t d, uint32_t F, uint32_t k_fixed, ProbeWeightSet& out) {
    // c appears in no header field; it is read from this tensor, which is why g[1] is checked
    // before g[0]. In the same way e comes from g[2] and k from g[4], and the tensors checked
    // after them must agree.
    if (g[1].type != 1 || g[1].dim_count != 2 || g[1].dims[0] != F || g[1].dims[1] == 0) return false;
    const uint32_t c = g[1].dims[1];
    // The products are formed wide: one that wraps 32 bits matches no tensor (dimension_product gives 0).
    if (!has_dims(&g[0], 1, {F, c, d}) && !is_quantised(&g[0], dimension_product(c, F), d)) return false;
    if (g[2].dim_count != 2 || g[2].dims[0] == 0) return false;
    const uint32_t e = g[2].dims[0];
    if (!has_dims(&g[2], 1, {e, d}) && !is_quantised(&g[2], e, d)) return false;
    if (!has_dims(&g[3], 1, {e, F, c})) return false;
    // A readout row spans e rows of width d laid end to end: e = 4 and d = 128 need 512 columns.
    if (g[4].dim_count != 2 || g[4].dims[1] != dimension_product(e, d)) return false;
    const uint32_t k = g[4].dims[0];
    if (k_fixed != 0 && k != k_fixed) return false;
    if (!has_dims(&g[4], 1, {k, e * d}) && !is_quantised(&g[4], k, e * d)) return false;
    if (!has_dims(&g[5], 1, {k})) return false;
    // Written only once all six tensors have passed, so a refused set leaves the caller's record
    // untouched.
    out = ProbeWeightSet{};
    out.layer_vectors = &g[0];
    out.layer_weights = &g[1];
    out.projection = &g[2];
    out.mixing = &g[3];
    out.readout = &g[4];
    out.readout_bias = &g[5];
    return true;
}

// The probe directory at index `at` and the sets after it; all three sets stay empty when it is malformed.
void probe_sets_bind(TextModel& model, size_t at, size_t non_raw) {
    const std::vector<VeskTensorEntry>& t = model.image.tensors;
    if (at >= t.size() || t[at].type != 1 || t[at].dim_count != 1 || non_raw <= at + 3) return;
    const uint32_t d = model.config.d_model;
    const uint32_t F = model.config.n_layers + 1;
    std::vector<float> codes(t[at].dims[0]);
    halves_to_floats(half_data(&t[at]), codes.data(), codes.size());
    // The sets are gathered here and reach the model only after the whole directory has been
    // walked, so an early return leaves the model's sets as text_model_load cleared them.
    ProbeWeightSet sets[3];
    size_t next = at + 1;
    for (const float value : codes) {
        const int32_t code = truncate_config_value(value);
        if (code < 1 || code > 3) return;
        // A set with code 3 carries one tensor more than the others. Codes 1, 2, 3 therefore take
        // 6 + 6 + 7 = 19 tensors after the directory.
        const size_t size = code == 3 ? 7 : 6;
        if (next + size > non_raw) return;
        ProbeWeightSet set;
        const uint32_t k_fixed = code == 1 ? 0 : (code == 2 ? 1 : 3);
        // A set whose shapes do not fit is dropped alone: its tensors are still stepped over
        // below, and the other sets can bind. When a code occurs twice, the later set that binds
        // replaces the earlier one.
        if (bind_probe_set(&t[next], d, F, k_fixed, set)) {
            if (code != 3) {
                sets[code - 1] = std::move(set);
            } else if (has_dims(&t[next + 6], 1, {3})) {
                set.extra_vector = &t[next + 6];
                sets[2] = std::move(set);
            }
        }
        next += size;
    }
    // The sets must end exactly where the raw tensors begin; a tensor left over means the
    // directory does not describe this image, and no set is kept.
    if (next != non_raw) return;
    model.embedding_set = std::move(sets[0]);
    model.single_score_set = std::move(sets[1]);
    model.triple_score_set = std::move(sets[2]);
}

// f16 rows of a quantised tensor (empty for an f16 one).
std::vector<uint16_t> probe_matrix_expand(const WeightCodeTables& tables, TensorRef e) {
    if (e->type != 3) return {};
    const QuantisedMatrix m = quantised_matrix_view(*e, tables.group_size);
    std::vector<uint16_t> out(size_t(m.rows) * m.cols);
    std::vector<float> row(m.cols);
    for (int32_t r = 0; r < m.rows; ++r) {
        weight_dequantize_row(tables, m, r, row.data());
        // Each row is dequantised to floats and then rounded to half precision, so a quantised
        // matrix ends up in the same element format as an f16 one.
        for (int32_t i = 0; i < m.cols; ++i) out[size_t(r) * m.cols + i] = float_to_half(row[i]);
    }
    return out;
}

}  // namespace

void ProbeFanout::observe(const float* rows, int32_t start, int32_t count) {
    for (LayerProbe* probe : probes) probe->observe(rows, start, count);
}

TextModel::TextModel() = default;
TextModel::~TextModel() = default;

std::expected<std::unique_ptr<TextModel>, PoolError> text_model_create(int pool_participants) {
    auto model = std::make_unique<TextModel>();
    auto pool = ThreadPool::create(pool_participants);
    if (!pool) return std::unexpected(std::move(pool).error());
    model->pool = std::move(*pool);
    return model;
}

// Without a local ring each layer counts as global. Otherwise the 64-bit mask decides and repeats
// after 64 layers: layer 65 reads bit 1.
bool text_layer_is_global(const TextModel& model, int layer) {
    return model.local_ring == 0 || ((model.config.global_layer_mask >> (layer % 64)) & 1u) != 0;
}

bool text_model_load(TextModel& model, const uint8_t* image, uint64_t length) {
    // These may still refer to an image loaded earlier. The probe sets above all must be emptied
    // here, because probe_sets_bind leaves them alone when the new image has no valid directory.
    model.embedding_set = {};
    model.single_score_set = {};
    model.triple_score_set = {};
    model.token_embedding = nullptr;
    model.final_norm = nullptr;
    if (!vesk_parse(model.image, image, length)) return false;
    model.config = model.image.header;
    const VeskHeader& c = model.config;
    VeskImage& view = model.image;
    const uint32_t d = c.d_model, L = c.n_layers, S = c.stream_count, n = c.ffn_width, hd = c.head_dim;
    const uint32_t Q = c.n_heads * hd, Kd = c.n_kv_heads * hd, Vd = c.n_kv_heads * c.value_head_dim;
    const uint32_t w = c.qkv_conv_width;
    if (view.tensors.empty()) return vesk_refuse(view, "no tensors");
    model.layer_list = layer_selection_build(static_cast<int32_t>(L), 0);
    if (model.layer_list.empty()) return vesk_refuse(view, "no layers");
    // The logits head reads the embedding rows, attention holds one head in 256-entry arrays, query heads share
    // key/value heads evenly (all three held by the parser), and a memory slot's hashed rows fill exactly one model
    // row: anything else would read or write past its buffers.
    if (!memory_words_check(view, c)) return false;
    if (!weights_are_finite(view)) return false;
    // Built before anything is dequantised: the key/value code tables, the hyper-connection
    // weights and the probe matrices all read these tables.
    model.tables = build_code_tables(model.image.config, static_cast<int>(c.group_size));
    model.kv_code_bits = kv_code_bits_for(c);
    kv_code_tables_build(model.tables, model.kv_code_bits, model.kv_code_thresholds, model.kv_code_scale);
    const ContextBudget budget = context_budget_compute(c, model.kv_code_bits);
    model.global_ring = budget.global_ring;
    model.local_ring = budget.local_ring;
    model.ring_max = budget.ring_max;
    model.local_capacity = budget.local_capacity;
    model.global_bytes_per_token = budget.global_bytes_per_token;
    const uint32_t k_bits = static_cast<uint32_t>(std::bit_width(n - 1));  // smallest k with 2^k ≥ n
    // Splits the width into two factors, the first taking the smaller half of the bits: n = 512
    // gives k = 9, so 1 << 4 = 16 and 512 / 16 = 32.
    model.ffn_kron_c = 1 << (k_bits / 2);
    model.ffn_kron_d = static_cast<int>(n) / model.ffn_kron_c;
    const FfnShape ffn{d, n, static_cast<uint32_t>(model.ffn_kron_c), static_cast<uint32_t>(model.ffn_kron_d)};
    const size_t block_floats = ffn_block_floats(ffn);
    LayoutCursor cur(view);
    model.token_embedding = cur.quantised(c.vocab_size, d);
    if (!cur.ok()) return false;
    // The sizes come from header fields, so they are held against the image length before the
    // pools are allocated.
    if (!pool_fits_image(view, L * block_floats, length, "the feed-forward blocks") ||
        !pool_fits_image(view, size_t{L} * w * (Q + Kd + Vd), length, "the q/k/v convolutions")) {
        return false;
    }
    model.ffn_pool.assign(L * block_floats, 0.0f);
    model.qkv_conv_pool.assign(size_t{L} * w * (Q + Kd + Vd), 0.0f);
    model.layer_weights.assign(L, {});
    for (uint32_t i = 0; i < L; ++i) {
        // Each layer owns one slice of w * (Q + Kd + Vd) floats. With w = 0 the pool is empty and
        // the slices have no length.
        float* conv_slice = model.qkv_conv_pool.data() + size_t{i} * w * (Q + Kd + Vd);
        if (!decoder_layer_take(cur, c, ffn, model.layer_weights[i], conv_slice,
                                model.ffn_pool.data() + i * block_floats)) {
            return false;
        }
    }
    // One group of tensors serves the whole stack. It is taken here to keep the cursor in step,
    // and bound to the layers further down.
    HcTensors hc;
    if (!hc_block_take(cur, L, S, d, hc)) return false;
    TensorRef perms[2] = {cur.single({n}), cur.single({n})};
    if (!memory_slots_take(cur, c, model.memory_slots)) return false;
    model.final_norm = cur.half({d});
    if (!cur.ok() || model.token_embedding == nullptr || model.final_norm == nullptr) return false;
    // The final norm was the last tensor taken, so M is its index and M + 1 tensors are
    // structured.
    const size_t M = cur.position() - 1;
    const size_t raw = static_cast<size_t>(std::count_if(model.image.tensors.begin(), model.image.tensors.end(),
                                                         [](const VeskTensorEntry& e) { return e.type == 4; }));
    // With 41 structured tensors and 45 in all there is room for 4 raw ones; a count of 5 is
    // refused.
    if (c.tensor_count < M + 1 + raw) return vesk_refuse(view, "a raw tensor lies among the structured tensors");
    // After the final norm comes a probe directory or the raw tensors; anything else is an image of another kind
    // (a speech image with a damaged marker), not a text model with trailing data.
    const std::vector<VeskTensorEntry>& t = model.image.tensors;
    if (M + 1 < t.size() && t[M + 1].type != 4 && !(t[M + 1].type == 1 && t[M + 1].dim_count == 1)) {
        return vesk_refuse(
            view, "tensor " + std::to_string(M + 1) + " after the final norm is neither a probe directory nor raw");
    }
    probe_sets_bind(model, M + 1, model.image.tensors.size() - raw);

    // Sized once for all layers, since the records keep pointers into it. Each layer has three
    // runs of d gains; with d = 128 the third run of layer 2 starts at 2 * 384 + 256 = 1024.
    model.norm_gains.resize(size_t{L} * 3 * d);
    for (uint32_t i = 0; i < L; ++i) {
        TextLayerWeights& lw = model.layer_weights[i];
        float* gains = model.norm_gains.data() + size_t{i} * 3 * d;
        const std::pair<TensorRef, const float**> norms[3] = {{lw.attn_norm, &lw.attn_norm_gains},
                                                              {lw.attn_post_norm, &lw.attn_post_norm_gains},
                                                              {lw.mlp_norm, &lw.mlp_norm_gains}};
        for (const auto& [tensor, into] : norms) {
            halves_to_floats(f16_weights(tensor), gains, d);
            *into = gains;
            gains += d;
        }
    }
    std::vector<HyperConnectionWeights*> records;
    for (TextLayerWeights& lw : model.layer_weights) records.push_back(&lw.hc);
    hc_weights_bind(model.tables, hc, L, S, d, model.hc_weights, model.hc_scales, records);
    // Only the range of the entries is enforced. A repeated index is accepted and merely rules out
    // the product order chosen below.
    if (!permutation_read(perms[0], n, model.ffn_perm_1) || !permutation_read(perms[1], n, model.ffn_perm_2)) {
        return vesk_refuse(view, "a feed-forward permutation holds a value outside 0 to " + std::to_string(n - 1));
    }
    // The blocks' element-wise weights in the order of the maps' outputs (the pool is the model's own copy), so
    // that no step gathers; where a permutation repeats an index that order cannot exist and they stay as read.
    const KroneckerFfnShape shape = model_ffn_shape(model, GateRounding::fused);
    model.ffn_product_order = kronecker_ffn_permutations_one_to_one(shape);
    model.ffn_perm_narrow = kronecker_ffn_narrow_permutations(shape);
    float* const ffn_floats = model.ffn_pool.data();
    // Turns a record's read-only pointer into a writable one by its offset in the pool, so it may
    // be given only pointers into ffn_pool.
    auto own = [&](const float* p) { return ffn_floats + (p - ffn_floats); };
    for (TextLayerWeights& lw : model.layer_weights) {
        // The two permutations are shared by the layers, so either all blocks are reordered or
        // none is.
        if (!model.ffn_product_order) break;
        kronecker_ffn_weights_to_product_order(shape, own(lw.ffn.gate_scale), own(lw.ffn.gate_bias),
                                               own(lw.ffn.router_vectors), own(lw.ffn.mid_scale));
    }
    for (ProbeWeightSet* set : {&model.embedding_set, &model.single_score_set, &model.triple_score_set}) {
        if (!set->present()) continue;
        set->layer_vectors_f16 = probe_matrix_expand(model.tables, set->layer_vectors);
        set->projection_f16 = probe_matrix_expand(model.tables, set->projection);
        set->readout_f16 = probe_matrix_expand(model.tables, set->readout);
    }
    rope_tables_build(model.rope, static_cast<int>(hd), c.rope_theta);
    return true;
}

// Needs a successful text_model_load first, as it reads that image and its config. When the
// vocabulary does not bind, the earlier texts and buckets stay unchanged.
bool text_vocabulary_load(TextModel& model) {
    const uint32_t count =
        model.config.output_vocab_size != 0 ? model.config.output_vocab_size : model.config.vocab_size;
    if (!vocabulary_bind(model.image, model.vocabulary, count)) return false;
    for (auto& bucket : model.first_byte_tokens) bucket.clear();
    model.piece_texts.assign(count, std::string());
    for (uint32_t id = 0; id < count; ++id) {
        std::string& text = model.piece_texts[id];
        text = tokenizer_piece_text(model.vocabulary, static_cast<int32_t>(id));
        // Ids enter each bucket in ascending order, and empty pieces enter none. The cast matters
        // where char is signed: byte 0xC3 would otherwise give index -61 instead of 195.
        if (!text.empty()) model.first_byte_tokens[static_cast<uint8_t>(text[0])].push_back(static_cast<int32_t>(id));
    }
    return true;
}

}  // namespace tessary::engine
