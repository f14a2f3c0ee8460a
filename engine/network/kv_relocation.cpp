/*
 * Moves kept cache rows to new slots in every layer and, when their positions change, turns the
 * keys to match. model_write_kv_positions derives the destination lists, prepares the rotation and
 * hands the layers to the model's pool; relocation_job moves a layer's rows first and re-encodes
 * the keys at their destinations after. The jobs only read the shared call and rotation tables,
 * and each writes to its own layers' caches. The n-gram rows follow on the calling thread.
 */
#include "engine/network/kv_relocation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernels/rope_tables.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/speech/kv_store.hpp"

namespace tessary::engine {

namespace {

struct RelocationRows;
struct RelocationHead;

// Index 0 of both arrays serves full-attention layers, index 1 windowed ones. Entry i of a source
// list goes to entry i of its destination list, so the two must be equally long.
struct RelocationCall {
    TextModel* model = nullptr;
    int32_t shift = 0;
    const std::vector<int32_t>* sources[2] = {nullptr, nullptr};
    const std::vector<int32_t>* destinations[2] = {nullptr, nullptr};
};

// Copies the listed rows of one region to their destinations through a gathered copy.
void move_rows(uint8_t* region, size_t row_bytes, const std::vector<int32_t>& from, const std::vector<int32_t>& to) {
    ScratchVector<uint8_t>& gathered = thread_local_scratch<RelocationRows, uint8_t>();
    gathered.resize(from.size() * row_bytes);
    // All rows are read before one is written: for {5, 6} to {6, 7}, copying row 5 straight over
    // row 6 would lose row 6 before its turn.
    for (size_t i = 0; i < from.size(); ++i)
        std::memcpy(gathered.data() + i * row_bytes, region + size_t(from[i]) * row_bytes, row_bytes);
    for (size_t i = 0; i < to.size(); ++i)
        std::memcpy(region + size_t(to[i]) * row_bytes, gathered.data() + i * row_bytes, row_bytes);
}

// Rotations add up, so turning a key already rotated for position p by the angles of `shift` gives
// the key of p + shift, without the original vector. Element i pairs with i + dk / 2.
void rotate_half_pairs(const RopeTables& rope, float* x, int dk) {
    const int half = dk / 2;
    for (int i = 0; i < half; ++i) {
        const float c = rope.cos[i], s = rope.sin[i];
        const float a = x[i], b = x[i + half];
        x[i] = c * a - s * b;
        x[i + half] = s * a + c * b;
    }
}

void relocation_job(void* context, int64_t first, int64_t end) {
    const RelocationCall& call = *static_cast<const RelocationCall*>(context);
    TextModel& m = *call.model;
    const VeskHeader& c = m.config;
    const int kv = static_cast<int>(c.n_kv_heads), dk = static_cast<int>(c.head_dim);
    const int dv = static_cast<int>(c.value_head_dim), bits = m.kv_code_bits;
    ScratchVector<float>& head = thread_local_scratch<RelocationHead, float>();
    head.resize(size_t(dk));
    for (int64_t l = first; l < end; ++l) {
        const int kind = text_layer_is_global(m, static_cast<int>(l)) ? 0 : 1;
        const std::vector<int32_t>& from = *call.sources[kind];
        const std::vector<int32_t>& to = *call.destinations[kind];
        TextLayerCache& cache = m.layer_caches[size_t(l)];
        const KvView view = text_layer_kv_view(m, cache);
        // With bits 0 a code takes one byte; with 4 bits, 2 heads of 64 take 4 * 2 * 64 / 8 = 64
        // bytes a slot.
        const size_t key_bytes = bits == 0 ? size_t(kv) * dk : size_t(bits) * kv * dk / 8;
        const size_t value_bytes = bits == 0 ? size_t(kv) * dv : size_t(bits) * kv * dv / 8;
        move_rows(bits == 0 ? reinterpret_cast<uint8_t*>(cache.keys) : cache.keys_packed, key_bytes, from, to);
        move_rows(bits == 0 ? reinterpret_cast<uint8_t*>(cache.values) : cache.values_packed, value_bytes, from, to);
        move_rows(reinterpret_cast<uint8_t*>(cache.key_scales), 4 * size_t(kv), from, to);
        move_rows(reinterpret_cast<uint8_t*>(cache.value_scales), 4 * size_t(kv), from, to);
        // Keys are changed in place after the move, so a slot listed twice would be rotated twice.
        for (const int32_t slot : to) {
            for (int h = 0; h < kv; ++h) {
                const int64_t entry = int64_t{slot} * kv + h;
                if (call.shift != 0 && bits == 0) {
                    const int8_t* codes = cache.keys + entry * dk;
                    for (int i = 0; i < dk; ++i) head[i] = static_cast<float>(codes[i]) * cache.key_scales[entry];
                    rotate_half_pairs(m.rope, head.data(), dk);
                    cache.key_scales[entry] = quantise_head_int8(head.data(), dk, cache.keys + entry * dk);
                } else if (call.shift != 0) {
                    int8_t levels[256];  // head sizes are at most 256 (the binder refuses more)
                    uint8_t* packed = cache.keys_packed + size_t(bits) * dk * entry / 8;
                    kv_unpack_codes(m, packed, levels, dk);
                    for (int i = 0; i < dk; ++i)
                        head[i] = static_cast<float>(levels[i]) * (m.kv_code_scale * cache.key_scales[entry]);
                    // Packed codes describe the Hadamard-transformed head. Scaled by 1 / sqrt(dk),
                    // 1/8 for 64 values, the transform is its own inverse, so this returns to the
                    // plain coordinates whose pairs the rotation turns.
                    hadamard_transform(head.data(), dk);
                    const float norm = 1.0f / std::sqrt(static_cast<float>(dk));
                    for (int i = 0; i < dk; ++i) head[i] *= norm;
                    rotate_half_pairs(m.rope, head.data(), dk);
                    cache.key_scales[entry] = kv_encode_codes(m, head.data(), packed, dk);
                }
                if (bits == 0) {
                    const int8_t* values = cache.values + entry * dv;
                    // Values carry no position, so they are copied as they are, also when shift is
                    // 0.
                    for (int e = 0; e < dv; ++e)
                        view.values_t[transposed_value_at(true, cache.rows64, dv, h, e, slot)] = values[e];
                }
            }
        }
    }
}

}  // namespace

void model_write_kv_positions(TextModel& m, const std::vector<int32_t>& sources_global,
                              const std::vector<int32_t>& sources_local, int32_t a, int32_t shift) {
    const auto kept = static_cast<int32_t>(sources_global.size());
    if (kept == 0 || m.cache.data() == nullptr) return;
    const auto local = static_cast<int32_t>(sources_local.size());
    m.relocation_global.resize(size_t(kept));
    for (int32_t i = 0; i < kept; ++i) m.relocation_global[i] = a + i;
    // A ring length of 0 becomes 1 to keep the modulo below defined.
    const int32_t g = std::max(m.local_ring, 1);
    m.relocation_local.resize(size_t(local));
    // The last `local` kept tokens go to their new places in the ring behind the prefix. With a =
    // 7, kept = 10, local = 4 and a ring of 4, offsets 6, 7, 8, 9 give slots 9, 10, 7, 8.
    for (int32_t i = 0; i < local; ++i) m.relocation_local[i] = a + (((kept + i - local) % g) + g) % g;
    // One set of angles is enough because all kept tokens move by the same distance; it must be
    // ready before the jobs read it.
    if (shift != 0) rope_prepare_tables(m.rope, shift, 1);
    RelocationCall call;
    call.model = &m;
    call.shift = shift;
    call.sources[0] = &sources_global;
    call.sources[1] = &sources_local;
    call.destinations[0] = &m.relocation_global;
    call.destinations[1] = &m.relocation_local;
    m.pool->run(m.config.n_layers, &call, relocation_job);
    const VeskHeader& c = m.config;
    if (c.memory_layer_count == 0) return;
    const bool windowed = m.local_ring != 0;
    const std::vector<int32_t>& from = windowed ? sources_local : sources_global;
    const std::vector<int32_t>& to = windowed ? m.relocation_local : m.relocation_global;
    const size_t d = c.d_model;
    for (uint32_t u = 0; u < c.memory_layer_count; ++u) {
        move_rows(reinterpret_cast<uint8_t*>(m.memory_values) + u * size_t(m.memory_cache_rows) * d, d, from, to);
        move_rows(reinterpret_cast<uint8_t*>(m.memory_scales) + u * size_t(m.memory_cache_rows) * (d / 32) * 4,
                  (d / 32) * 4, from, to);
    }
}

}  // namespace tessary::engine
