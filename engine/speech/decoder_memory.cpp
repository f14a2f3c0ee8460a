/*
 * Lays out the self-attention and memory caches of a decoding run inside one mapped region, maps
 * that region and points the model's views into it. The live region and a parked sequence go
 * through the same layout, so equal geometry gives equal offsets, and regions can be swapped or
 * copied without translating pointers. The position limit and pinned prefix feed the layout and
 * must be set before it is computed. Cloning borrows the live state: the source is swapped in,
 * copied from and swapped back. The cross-attention stores are built apart, layer by layer,
 * through shared projection buffers.
 */
#include "engine/speech/decoder_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/huge_pages.hpp"
#include "engine/kernels/math.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/kv_store.hpp"

namespace tessary::engine {
namespace {

std::atomic<bool> g_refuse_mappings{false};

// Rounds up to a multiple of 64 and leaves multiples as they are: 0 gives 0, 1 gives 64, 64 gives
// 64, 400 gives 448.
uint64_t align64(uint64_t offset) { return (offset + 63) / 64 * 64; }

// Where each part of a region lies for the current geometry.
struct RegionLayout {
    // Byte offsets from the region's start. values_t stays 0 with packed codes, where no such part
    // exists, so that 0 is not the place of a part.
    struct Layer {
        uint64_t keys = 0, values = 0, values_t = 0, key_scales = 0, value_scales = 0;
    };
    std::vector<Layer> layers;
    uint64_t memory_values = 0;
    uint64_t memory_scales = 0;
    uint64_t length = 0;
};

// Besides returning the offsets, this writes the model's capacities (per layer, padded, and for
// the memory), which is why the model is not const. The ring sizes, position_limit and
// pinned_prefix must be settled before the call.
RegionLayout region_layout(SpeechModel& model) {
    const VeskHeader& c = model.config;
    const int layers = static_cast<int>(c.n_layers);
    const uint64_t kv_heads = c.n_kv_heads;
    const uint64_t K = kv_heads * c.head_dim;
    const uint64_t V = kv_heads * c.value_head_dim;
    const int bits = model.kv_code_bits;
    const int32_t pinned = model.pinned_prefix;
    model.layer_capacity.resize(layers);
    model.layer_padded_capacity.resize(layers);
    RegionLayout layout;
    layout.layers.resize(layers);
    uint64_t at = 0;
    // Hands out parts in call order. With capacity 100, one kv head and K = V = 32 unpacked, keys
    // start at 0, values at 3200, values_t at 6400 (128 · 32 bytes), key scales at 10496 and, 400
    // bytes later and rounded up, value scales at 10944.
    auto take = [&](uint64_t bytes) {
        at = align64(at);
        const uint64_t start = at;
        at += bytes;
        return start;
    };
    for (int i = 0; i < layers; ++i) {
        const int32_t ring = decoder_layer_is_global(model, i) ? model.global_ring : model.local_ring;
        const int32_t capacity = std::min(model.position_limit, ring + pinned);
        model.layer_capacity[i] = capacity;
        model.layer_padded_capacity[i] = (capacity + 63) / 64 * 64;
        const uint64_t o = static_cast<uint64_t>(capacity);
        RegionLayout::Layer& l = layout.layers[i];
        if (bits == 0) {
            l.keys = take(o * K);
            l.values = take(o * V);
            l.values_t = take(static_cast<uint64_t>(model.layer_padded_capacity[i]) * V);
        } else {
            l.keys = take(o * (bits * K / 8));
            l.values = take(o * (bits * V / 8));
        }
        l.key_scales = take(4 * o * kv_heads);
        l.value_scales = take(4 * o * kv_heads);
    }
    model.memory_capacity = std::min(model.position_limit, model.local_capacity + pinned);
    const uint64_t slots = c.memory_layer_count;
    const uint64_t mm = static_cast<uint64_t>(model.memory_capacity);
    // With no memory layers both parts are empty: their offsets equal the region's length, and the
    // pointers made from them must not be read.
    layout.memory_values = take(slots * mm * c.d_model);
    layout.memory_scales = take(4 * slots * mm * (c.d_model / 32));
    layout.length = at;
    return layout;
}

struct PositionFramesCall {
    SpeechModel* model = nullptr;
    const float* encoder = nullptr;
    float step = 0.0f;
    float gain = 0.0f;
};

// Writes only rows first to end − 1, so separate ranges do not touch each other's output. The sine
// of frequency j goes to element j and its cosine to j + half; for j = 0 the angle is t itself.
void position_frames_job(void* context, int64_t first, int64_t end) {
    const PositionFramesCall& c = *static_cast<const PositionFramesCall*>(context);
    const int d = static_cast<int>(c.model->config.d_model);
    const int half = d / 2;
    for (int64_t t = first; t < end; ++t) {
        const float* in = c.encoder + t * d;
        float* out = c.model->positioned_frames.data() + t * d;
        for (int j = 0; j < half; ++j) {
            const float angle = std::exp(c.step * static_cast<float>(j)) * static_cast<float>(t);
            out[j] = in[j] + c.gain * std::sin(angle);
            out[j + half] = in[j + half] + c.gain * std::cos(angle);
        }
    }
}

struct CrossStoreCall {
    SpeechModel* model = nullptr;
    const uint16_t* key_norm = nullptr;
    KvView view;
};

// Normalises each head's key in place, so the projection buffer no longer holds the raw keys
// afterwards. Both buffers are indexed by t · heads + h: frame 3, head 1 of 2 is entry 7.
void cross_store_job(void* context, int64_t first, int64_t end) {
    const CrossStoreCall& c = *static_cast<const CrossStoreCall*>(context);
    SpeechModel& m = *c.model;
    const int heads = static_cast<int>(m.config.n_heads);
    const int dk = static_cast<int>(m.config.head_dim);
    const int dv = static_cast<int>(m.config.value_head_dim);
    for (int64_t t = first; t < end; ++t) {
        for (int h = 0; h < heads; ++h) {
            float* key = m.cross_keys.data() + (t * heads + h) * dk;
            rms_norm(key, c.key_norm, key, dk);
            kv_cache_store(m, c.view, h, static_cast<int>(t), key, m.cross_values.data() + (t * heads + h) * dv);
        }
    }
}

}  // namespace

// A region already held is dropped first, so after a failure the object is empty and the old
// contents are gone. m_length keeps the length asked for, m_mapped the rounded one that unmapping
// needs.
bool MappedRegion::map(uint64_t length, bool huge_pages) {
    reset();
    if (length == 0 || g_refuse_mappings.load(std::memory_order_relaxed)) return false;
    // No mapping holds such a length, and rounding it up to whole huge pages (plus one) would wrap to a short one.
    if (length > ~uint64_t{0} - 2 * kHugePage) return false;
    // Three huge pages and 5 bytes round up to four; the spare one below makes the mapping five
    // long.
    const uint64_t whole = huge_pages ? (length + kHugePage - 1) / kHugePage * kHugePage : length;
    // A huge page's more, so that a start on a huge page lies inside; the pieces before and after it go back.
    const uint64_t mapped = huge_pages ? whole + kHugePage : whole;
    void* address = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) return false;
    auto* first = static_cast<uint8_t*>(address);
    if (huge_pages) {
        const auto at = reinterpret_cast<uintptr_t>(first);
        // The start moves forward by less than one huge page, so start + whole stays inside the
        // mapping. An address already on a boundary moves by 0, and the spare page is cut from the
        // end.
        uint8_t* start = first + ((at + kHugePage - 1) / kHugePage * kHugePage - at);
        // Where unmapping a piece fails (the system's count of mappings reached), only its address space stays
        // taken: nothing ever touches it.
        if (start > first) (void)::munmap(first, static_cast<size_t>(start - first));
        if (first + mapped > start + whole)
            (void)::munmap(start + whole, static_cast<size_t>(first + mapped - start - whole));
        first = start;
        // Only advice: where it is refused, the region works the same on small pages.
        (void)::madvise(first, whole, MADV_HUGEPAGE);
    }
    m_address = first;
    m_length = length;
    m_mapped = whole;
    return true;
}

void MappedRegion::reset() noexcept {
    if (m_address != nullptr) ::munmap(m_address, m_mapped);
    m_address = nullptr;
    m_length = 0;
    m_mapped = 0;
}

void refuse_region_mappings_for_testing(bool refuse) noexcept { g_refuse_mappings.store(refuse); }

// Bit `layer` of the mask decides when there is a local ring: mask 1 makes layer 0 global and
// layer 1 local. Layers from 64 on count as local without a shift, since shifting by a type's
// width or more is undefined.
bool decoder_layer_is_global(const SpeechModel& model, int layer) {
    if (model.local_ring == 0) return true;
    return layer < 64 && ((model.config.global_layer_mask >> layer) & 1u) != 0;
}

namespace {

// Points the views at the parts of the region at `base` (none when it is null).
void region_views_at(const SpeechModel& model, const RegionLayout& layout, uint8_t* base, std::vector<KvView>& views,
                     int8_t*& memory_values, float*& memory_scales) {
    const int layers = static_cast<int>(layout.layers.size());
    views.assign(layers, KvView{});
    memory_values = nullptr;
    memory_scales = nullptr;
    if (base == nullptr) return;
    const int kv_heads = static_cast<int>(model.config.n_kv_heads);
    for (int i = 0; i < layers; ++i) {
        const RegionLayout::Layer& l = layout.layers[i];
        KvView& v = views[i];
        v.kv_heads = kv_heads;
        v.padded_len = model.layer_padded_capacity[i];
        if (model.kv_code_bits == 0) {
            v.keys = reinterpret_cast<int8_t*>(base + l.keys);
            v.values = reinterpret_cast<int8_t*>(base + l.values);
            v.values_t = reinterpret_cast<int8_t*>(base + l.values_t);
        } else {
            v.keys_packed = base + l.keys;
            v.values_packed = base + l.values;
        }
        v.key_scales = reinterpret_cast<float*>(base + l.key_scales);
        v.value_scales = reinterpret_cast<float*>(base + l.value_scales);
    }
    memory_values = reinterpret_cast<int8_t*>(base + layout.memory_values);
    memory_scales = reinterpret_cast<float*>(base + layout.memory_scales);
}

}  // namespace

bool cache_region_bind(SpeechModel& model) {
    const RegionLayout layout = region_layout(model);
    MappedRegion& region = model.live.region;
    // A region that is long enough is kept with its contents, so binding does not clear what an
    // earlier run wrote; one that is too short loses them.
    if (region.data() != nullptr && region.size() < layout.length) region.reset();
    // On huge pages: a step reads the self-attention stores of every layer and writes one slot of each, and over
    // small pages each page it touches costs a walk of the page tables (0.3-0.5% of a one-hypothesis step).
    if (region.data() == nullptr) region.map(layout.length, true);
    region_views_at(model, layout, region.data(), model.layer_views, model.memory_values, model.memory_scales);
    return region.data() != nullptr;
}

bool sequence_region_views(SpeechModel& model, const DecoderSequence& sequence, RegionViews& views) {
    const RegionLayout layout = region_layout(model);
    const bool held = sequence.region.data() != nullptr && sequence.region.size() >= layout.length;
    region_views_at(model, layout, held ? sequence.region.data() : nullptr, views.layers, views.memory_values,
                    views.memory_scales);
    return held;
}

bool decoder_prepare_run(SpeechModel& model, int positions) {
    model.pinned_prefix = 0;
    model.position_limit = std::min(positions, model.ring_max);
    const bool mapped = cache_region_bind(model);
    model.global_positions.assign(model.position_limit, -1);
    if (model.local_ring != 0) {
        model.local_positions.assign(model.position_limit, -1);
    } else {
        model.local_positions.clear();
    }
    const VeskHeader& c = model.config;
    // Channels of one layer: queries over all heads, keys and values over the kv heads, for
    // example 2 · 32 + 1 · (32 + 32) = 128. A width of 3 keeps two past positions of them per
    // layer; widths below 2 keep none.
    const int64_t channels = int64_t{c.n_heads} * c.head_dim + int64_t{c.n_kv_heads} * (c.head_dim + c.value_head_dim);
    model.live.tokens.clear();
    model.live.conv_state.assign(c.qkv_conv_width >= 2 ? c.n_layers * (c.qkv_conv_width - 1) * channels : 0, 0.0f);
    model.live.conv_position = 0;
    return mapped;
}

void decoder_swap_sequence(SpeechModel& model, DecoderSequence& sequence) {
    model.live.region.swap(sequence.region);
    model.live.tokens.swap(sequence.tokens);
    model.live.conv_state.swap(sequence.conv_state);
    std::swap(model.live.conv_position, sequence.conv_position);
    // The views must follow the region that came in. When none did, binding is skipped, as it
    // would map a new one, and the views must not be used until a later bind.
    if (model.live.region.data() != nullptr) cache_region_bind(model);
}

// positions must not be negative, because its minimum with a capacity is cast to an unsigned
// count.
bool decoder_clone_sequence(SpeechModel& model, DecoderSequence& source, DecoderSequence& destination, int positions) {
    const uint64_t length = source.region.size();
    if (&source != &destination && (destination.region.data() == nullptr || destination.region.size() != length)) {
        destination.region.map(length, true);
    }
    bool copied = false;
    if (source.region.data() != nullptr && destination.region.data() != nullptr) {
        // Taken before the swap: when source and destination are one sequence, its region sits in
        // the live state afterwards.
        uint8_t* to = destination.region.data();
        // With the source live, the layer views and memory pointers describe its region, so a
        // part's address gives its offset, which holds in the destination too.
        decoder_swap_sequence(model, source);
        const uint8_t* from = model.live.region.data();
        auto copy = [&](const void* part, uint64_t bytes) {
            const uint64_t offset = static_cast<const uint8_t*>(part) - from;
            // memmove, because cloning a sequence onto itself copies each range onto its own
            // address.
            std::memmove(to + offset, from + offset, bytes);
        };
        const VeskHeader& c = model.config;
        const uint64_t kv_heads = c.n_kv_heads;
        if (model.kv_code_bits != 0) {
            std::memmove(to, from, length);
        } else {
            const uint64_t K = kv_heads * c.head_dim;
            const uint64_t V = kv_heads * c.value_head_dim;
            for (size_t i = 0; i < model.layer_views.size(); ++i) {
                const KvView& v = model.layer_views[i];
                const uint64_t n = static_cast<uint64_t>(std::min(model.layer_capacity[i], positions));
                copy(v.keys, n * K);
                if (V != 0) copy(v.values, n * V);
                copy(v.key_scales, n * 4 * kv_heads);
                copy(v.value_scales, n * 4 * kv_heads);
                // In the transposed values the slot is the inner index, so the used part is the
                // first n bytes of each row, not one run: with rows of 64 and n = 6, bytes 0 to 5,
                // 64 to 69 and so on.
                for (uint64_t row = 0; row < V; ++row) copy(v.values_t + row * v.padded_len, n);
            }
            const uint64_t mm = static_cast<uint64_t>(model.memory_capacity);
            const uint64_t n = static_cast<uint64_t>(std::min(model.memory_capacity, positions));
            const uint64_t d = c.d_model;
            for (uint64_t j = 0; j < c.memory_layer_count; ++j) {
                // Memory layers lie mm slots apart, used or not, so the used start of each is
                // copied by itself. For the scales, 6 positions at d = 64 are 12 floats, 48 bytes.
                copy(model.memory_values + j * mm * d, n * d);
                copy(model.memory_scales + j * mm * (d / 32), n * (d / 32) * 4);
            }
        }
        decoder_swap_sequence(model, source);
        copied = true;
    }
    // These are copied whether or not a region was, so the result speaks for the region alone.
    if (&source != &destination) {
        destination.tokens = source.tokens;
        destination.conv_state = source.conv_state;
    }
    destination.conv_position = source.conv_position;
    return copied;
}

void cross_cache_prepare(SpeechModel& model, const float* encoder, int frames) {
    const VeskHeader& c = model.config;
    const int d = static_cast<int>(c.d_model);
    const int heads = static_cast<int>(c.n_heads);
    model.positioned_frames.resize(size_t(std::max(frames, 0)) * d);
    PositionFramesCall position;
    position.model = &model;
    position.encoder = encoder;
    const int half = d / 2;
    // The rates fall from 1 at j = 0 to 1/10000 at the last j: for d = 64 the step is −ln(10000) /
    // 31, about −0.297. With half = 1 the division would be by zero, so the step is 0.
    position.step = half > 1 ? static_cast<float>(-std::log(10000.0) / (half - 1)) : 0.0f;
    position.gain = 1.0f / (1.0f + std::exp(-model.post_cross_logit));
    if (d >= 2) model.pool->run(frames, &position, position_frames_job);
    model.cross_caches.resize(c.n_layers);
    model.cross_keys.resize(size_t(std::max(frames, 0)) * heads * c.head_dim);
    model.cross_values.resize(size_t(std::max(frames, 0)) * heads * c.value_head_dim);
    if (frames < 1) return;
    // Every listed layer's blocked copies in one region on huge pages (12 MB for 750 frames of the shipped shape; a
    // layer's is 1.6 MB, less than one): each step reads all of them from memory, and over small pages the walks of
    // their page tables and the processor's prefetching stopping at every 4 KiB cost about 3% of a one-hypothesis
    // step. The region is kept for later passes (mapped afresh, so that its pages are huge from their first touch,
    // only when a pass needs more: every listed layer is placed again below); where it cannot be mapped the copies
    // stay in the stores' own vectors.
    const uint64_t per_layer = FrameKvCache::blocked_bytes(model, heads, frames);
    const uint64_t blocked = per_layer * model.layer_list.size();
    if (model.cross_blocked.size() < blocked) model.cross_blocked.map(blocked, true);
    for (size_t l = 0; l < model.layer_list.size(); ++l) {
        const int32_t layer = model.layer_list[l];
        const DecoderLayerWeights& w = model.decoder_layer_weights[layer];
        // The layers share these two buffers, so a layer's store must be filled before the next
        // projection overwrites them.
        speech_linear(model, model.positioned_frames.data(), *w.cross_k, model.cross_keys.data(), frames);
        speech_linear(model, model.positioned_frames.data(), *w.cross_v, model.cross_values.data(), frames);
        FrameKvCache& cache = model.cross_caches[layer];
        // The same for every layer of a pass, as a failed map leaves the region empty. Layer l
        // takes the share that starts at l · per_layer.
        const bool placed = model.cross_blocked.size() >= blocked;
        cache.reserve(model, heads, frames, placed ? model.cross_blocked.data() + l * per_layer : nullptr);
        CrossStoreCall store;
        store.model = &model;
        store.key_norm = f16_weights(w.cross_k_norm);
        store.view = cache.view();
        model.pool->run(frames, &store, cross_store_job);
    }
}

}  // namespace tessary::engine
