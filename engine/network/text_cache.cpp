/*
 * Places the key/value rows, their scales and the memory values in one mapping, and moves them
 * when the sequence needs more room. The layout is pure offset arithmetic on the model's settings;
 * model_alloc_scratch maps the memory and turns the offsets into pointers. Reset and growth both
 * set position_limit first and then call it, since the layout reads that field. Pointers and views
 * taken from the layer caches earlier must be fetched again after either call.
 */
#include "engine/network/text_cache.hpp"

#include <algorithm>
#include <cstring>

#include "engine/network/text_network.hpp"

namespace tessary::engine {
namespace {

// Rounds up to a multiple of 64: 0 stays 0, 1 becomes 64, 64 stays 64 and 65 becomes 128.
uint64_t up64(uint64_t x) { return (x + 63) / 64 * 64; }

// Byte offsets of one layout of the mapping.
struct CacheLayout {
    // Offsets count bytes from the start of the mapping. With packed codes there is no transposed
    // copy, and values_t stays 0.
    struct Layer {
        uint64_t keys = 0, values = 0, values_t = 0, key_scales = 0, value_scales = 0;
        int32_t rows = 0, rows64 = 0;
    };
    std::vector<Layer> layers;
    int32_t memory_rows = 0;
    uint64_t memory_values = 0, memory_scales = 0, total = 0;
};

// e runs along as the end of the last region placed, and each region starts at the next multiple
// of 64.
CacheLayout cache_layout(const TextModel& m) {
    const VeskHeader& c = m.config;
    const uint64_t kv = c.n_kv_heads, hd = c.head_dim, vd = c.value_head_dim, bits = uint64_t(m.kv_code_bits);
    const int32_t capacity = m.position_limit, pinned = m.pinned_prefix;
    CacheLayout layout;
    uint64_t e = 0;
    for (uint32_t l = 0; l < c.n_layers; ++l) {
        CacheLayout::Layer r;
        // A layer needs no more rows than its pinned prefix plus its ring: with 100 pinned and a
        // ring of 512 it gets 612 rows, or 300 if the capacity is 300.
        r.rows = std::min(capacity, pinned + text_layer_ring(m, static_cast<int>(l)));
        r.rows64 = static_cast<int32_t>(up64(uint64_t(r.rows)));
        const uint64_t rows = uint64_t(r.rows);
        // An int8 row takes one byte per element, a packed row bits/8 of that: 2 heads of 64 at 3
        // bits take 48 bytes instead of 128. model_grow_cache repeats this formula for its copies,
        // so the two must change together.
        const uint64_t key_bytes = bits == 0 ? kv * hd : bits * kv * hd / 8;
        const uint64_t value_bytes = bits == 0 ? kv * vd : bits * kv * vd / 8;
        r.keys = up64(e);
        r.values = up64(r.keys + rows * key_bytes);
        const uint64_t after_values = r.values + rows * value_bytes;
        if (bits == 0) {
            r.values_t = up64(after_values);
            // The transposed copy is sized by rows64, not rows, because its indexing uses the
            // rounded row count.
            r.key_scales = up64(r.values_t + uint64_t(r.rows64) * kv * vd);
        } else {
            r.key_scales = up64(after_values);
        }
        r.value_scales = up64(r.key_scales + 4 * rows * kv);
        e = r.value_scales + 4 * rows * kv;
        layout.layers.push_back(r);
    }
    const uint64_t slots = c.memory_layer_count, d = c.d_model;
    layout.memory_rows = std::min(capacity, pinned + m.local_capacity);
    layout.memory_values = up64(e);
    layout.memory_scales = up64(layout.memory_values + slots * uint64_t(layout.memory_rows) * d);
    layout.total = layout.memory_scales + 4 * slots * uint64_t(layout.memory_rows) * (d / 32);
    return layout;
}

}  // namespace

// The view borrows the cache's pointers and owns nothing. Those of the storage form not in use are
// null.
KvView text_layer_kv_view(const TextModel& m, const TextLayerCache& cache) {
    KvView view{cache.keys,          cache.values,     cache.values_t,     cache.keys_packed,
                cache.values_packed, cache.key_scales, cache.value_scales, static_cast<int>(m.config.n_kv_heads),
                cache.rows64};
    view.values_in_quads = true;
    return view;
}

bool model_alloc_scratch(TextModel& m) {
    const CacheLayout layout = cache_layout(m);
    // A mapping that is long enough is reused without clearing. Its bytes stay, but if the layout
    // changed, the new offsets no longer point at the old rows.
    if (m.cache.data() != nullptr && m.cache.size() < layout.total) m.cache.reset();
    // At least 64 bytes are requested, so even an empty layout gets a real base address.
    if (m.cache.data() == nullptr && !m.cache.map(std::max<uint64_t>(layout.total, 64))) {
        // The old region is already gone here, so pointers into it are dropped too.
        m.layer_caches.clear();
        m.memory_values = nullptr;
        m.memory_scales = nullptr;
        return false;
    }
    uint8_t* base = m.cache.data();
    // Starting from default entries nulls every pointer, so a change of storage form leaves none
    // from the other form behind.
    m.layer_caches.assign(layout.layers.size(), {});
    for (size_t l = 0; l < layout.layers.size(); ++l) {
        const CacheLayout::Layer& r = layout.layers[l];
        TextLayerCache& cache = m.layer_caches[l];
        cache.rows = r.rows;
        cache.rows64 = r.rows64;
        cache.key_scales = reinterpret_cast<float*>(base + r.key_scales);
        cache.value_scales = reinterpret_cast<float*>(base + r.value_scales);
        if (m.kv_code_bits == 0) {
            cache.keys = reinterpret_cast<int8_t*>(base + r.keys);
            cache.values = reinterpret_cast<int8_t*>(base + r.values);
            cache.values_t = reinterpret_cast<int8_t*>(base + r.values_t);
        } else {
            cache.keys_packed = base + r.keys;
            cache.values_packed = base + r.values;
        }
    }
    m.memory_cache_rows = layout.memory_rows;
    m.memory_cache_pinned = m.pinned_prefix;
    m.memory_values = reinterpret_cast<int8_t*>(base + layout.memory_values);
    m.memory_scales = reinterpret_cast<float*>(base + layout.memory_scales);
    return true;
}

bool model_grow_cache(TextModel& m, int32_t capacity) {
    MappedRegion old;
    // The swap leaves m.cache empty, which makes model_alloc_scratch map a new region while the
    // old one stays readable until this function returns. The old pointers and row counts are
    // saved below because that call overwrites them.
    old.swap(m.cache);
    const std::vector<TextLayerCache> old_layers = m.layer_caches;
    const int32_t old_memory_rows = m.memory_cache_rows;
    const int8_t* old_memory_values = m.memory_values;
    const float* old_memory_scales = m.memory_scales;
    m.position_limit = capacity;
    if (!model_alloc_scratch(m)) return false;
    const VeskHeader& c = m.config;
    const size_t kv = c.n_kv_heads, hd = c.head_dim, vd = c.value_head_dim, bits = size_t(m.kv_code_bits);
    for (size_t l = 0; l < old_layers.size() && old.data() != nullptr; ++l) {
        const TextLayerCache& from = old_layers[l];
        const TextLayerCache& to = m.layer_caches[l];
        // The old row count sets the copy length, so the new capacity must not be lower than the
        // old one. Rows keep their slot numbers.
        const size_t n = size_t(from.rows);
        std::memcpy(to.key_scales, from.key_scales, 4 * n * kv);
        std::memcpy(to.value_scales, from.value_scales, 4 * n * kv);
        if (bits != 0) {
            std::memcpy(to.keys_packed, from.keys_packed, n * (bits * kv * hd / 8));
            std::memcpy(to.values_packed, from.values_packed, n * (bits * kv * vd / 8));
            continue;
        }
        std::memcpy(to.keys, from.keys, n * kv * hd);
        std::memcpy(to.values, from.values, n * kv * vd);
        // Zeroes the rows beyond those copied. The transposed form is rebuilt, not copied, because
        // an element's place depends on rows64, which may have grown.
        std::memset(to.values_t, 0, kv * vd * size_t(to.rows64));
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < kv; ++k) {
                for (size_t e = 0; e < vd; ++e) {
                    to.values_t[transposed_value_at(true, to.rows64, int(vd), int(k), int(e), int64_t(j))] =
                        to.values[(j * kv + k) * vd + e];
                }
            }
        }
    }
    const size_t d = c.d_model;
    for (size_t u = 0; u < c.memory_layer_count && old.data() != nullptr; ++u) {
        // Each slot is copied separately because its stride grows with the row count: with d = 512
        // and 100 rows becoming 200, slot 1 moves from byte 51200 to 102400.
        std::memcpy(m.memory_values + u * size_t(m.memory_cache_rows) * d,
                    old_memory_values + u * size_t(old_memory_rows) * d, size_t(old_memory_rows) * d);
        // Offsets here count floats, as the pointers are float*, while the length is in bytes,
        // hence the final factor of 4.
        std::memcpy(m.memory_scales + u * size_t(m.memory_cache_rows) * (d / 32),
                    old_memory_scales + u * size_t(old_memory_rows) * (d / 32), size_t(old_memory_rows) * (d / 32) * 4);
    }
    // Resizing keeps the positions already recorded and marks just the added slots empty.
    m.global_positions.resize(size_t(capacity), -1);
    if (m.local_ring != 0) m.local_positions.resize(size_t(capacity), -1);
    return true;
}

void model_reset_sequence(TextModel& m, int32_t capacity, int32_t prefix) {
    m.token_history.clear();
    m.token_history.reserve(size_t(std::max(capacity, 0)));
    m.sequence_capacity = capacity;
    m.last_hidden.clear();
    // A prefix longer than the sequence is cut to it, and a negative capacity counts as 0, which
    // keeps the clamp's bounds in order.
    m.pinned_prefix = std::clamp(prefix, 0, std::max(capacity, 0));
    // With 100 pinned and ring_max 1024, a capacity of 4096 gives 1124 positions. The floor of 1
    // keeps a slot even at capacity 0.
    m.position_limit = std::max(std::min(capacity, m.pinned_prefix + m.ring_max), 1);
    m.probes_active = false;
    model_alloc_scratch(m);
    // Cached rows are not erased; the -1 entries are what mark every slot empty.
    m.global_positions.assign(size_t(m.position_limit), -1);
    if (m.local_ring > 0) {
        m.local_positions.assign(size_t(m.position_limit), -1);
    } else {
        m.local_positions.clear();
    }
    const VeskHeader& c = m.config;
    const size_t channels = size_t{c.n_heads} * c.head_dim + size_t{c.n_kv_heads} * (c.head_dim + c.value_head_dim);
    // A convolution of width w needs the w - 1 rows before the current one: width 5 with 2 layers
    // and 256 channels keeps 2 * 4 * 256 = 2048 floats. Widths 0 and 1 keep none.
    m.conv_state.assign(c.qkv_conv_width >= 2 ? size_t{c.n_layers} * (c.qkv_conv_width - 1) * channels : 0, 0.0f);
    m.conv_fill = 0;
}

}  // namespace tessary::engine
