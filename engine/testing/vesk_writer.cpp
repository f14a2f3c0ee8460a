/*
 * Builds .vesk model images in memory, byte by byte, for tests and benchmarks. A shape becomes an
 * ImageBuilder: network_header fills the header, SeededTensors appends the decoder tensors both
 * kinds of image share, and speech_image or text_image appends the rest; build() then lays
 * everything out as one byte vector. Tensors carry no names, so their position in the list is
 * their identity, and an inserted tensor shifts all that follow. One generator seeded from the
 * shape supplies the random tensor values, so the order of draws also fixes the bytes.
 * fixture_text_image replaces chosen tensors of a finished text image by their recorded positions.
 */
#include "engine/testing/vesk_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernels/half.hpp"

namespace tessary::engine::testing {
namespace {

// Neither writer grows `out` or checks bounds, so the caller sizes it first. memcpy allows
// unaligned positions such as the 64-bit mask at 0x44, and stores the value in the host's byte
// order.
void put_u32(std::vector<uint8_t>& out, uint64_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
void put_u64(std::vector<uint8_t>& out, uint64_t at, uint64_t v) { std::memcpy(out.data() + at, &v, 8); }

// Fills bytes 0x0C to 0xC3; the three words before them belong to build(). Offsets are written out
// by hand, so a new or wider field means recomputing each one after it.
void write_header_words(std::vector<uint8_t>& out, const VeskHeader& h) {
    put_u32(out, 0x0C, h.context_cap);
    put_u32(out, 0x10, h.kv_cache_bits);
    put_u32(out, 0x14, h.vocab_size);
    put_u32(out, 0x18, h.output_vocab_size);
    put_u32(out, 0x1C, h.d_model);
    put_u32(out, 0x20, h.n_heads);
    put_u32(out, 0x24, h.n_kv_heads);
    put_u32(out, 0x28, h.n_layers);
    put_u32(out, 0x2C, h.head_dim);
    put_u32(out, 0x30, h.value_head_dim);
    put_u32(out, 0x34, h.max_context);
    put_u32(out, 0x38, h.ffn_width);
    put_u32(out, 0x3C, h.stream_count);
    put_u32(out, 0x40, h.local_window);
    // This field is eight bytes wide, which is why the next offset is 0x4C and not 0x48.
    put_u64(out, 0x44, h.global_layer_mask);
    put_u32(out, 0x4C, h.qkv_conv_width);
    put_u32(out, 0x50, h.memory_rows);
    put_u32(out, 0x54, h.memory_width);
    put_u32(out, 0x58, h.memory_heads);
    put_u32(out, 0x5C, h.memory_conv_taps);
    put_u32(out, 0x60, h.memory_conv_dilation);
    put_u32(out, 0x64, h.memory_order_stride);
    put_u32(out, 0x68, h.memory_orders);
    for (int i = 0; i < 4; ++i) put_u32(out, 0x6C + 4 * i, h.memory_order_lengths[i]);
    put_u32(out, 0x7C, h.memory_layer_count);
    for (int i = 0; i < 16; ++i) put_u32(out, 0x80 + 4 * i, h.memory_layers[i]);
    std::memcpy(out.data() + 0xC0, &h.rope_theta, 4);
}

// Transforms x in place with butterflies of span 1, 2, 4 and so on. The size must be a power of
// two, since x[j + h] would otherwise run past the end. Example: {1, 2, 3, 4} becomes {3, -1, 7,
// -1}, then {10, -2, -4, 0}, and after the factor 1/2 {5, -1, -2, 0}.
void hadamard_normalised(std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    for (int h = 1; h < n; h *= 2) {
        for (int s = 0; s < n; s += 2 * h) {
            for (int j = s; j < s + h; ++j) {
                const float u = x[j], v = x[j + h];
                x[j] = u + v;
                x[j + h] = u - v;
            }
        }
    }
    // Dividing by the root of n makes the transform its own inverse, so applying it again to the
    // coefficients gives the values back.
    const float norm = 1.0f / std::sqrt(static_cast<float>(n));
    for (float& v : x) v *= norm;
}

// Maps a tensor's `bits` field to the stored width of one code: 5 marks ternary codes kept in 2
// bits, and 0 is treated as 4 bits. code_levels_for makes the same choices, so the two must change
// together.
uint32_t code_bits(uint32_t bits) { return bits == 5 ? 2 : (bits == 0 ? 4 : bits); }

// Packs one group's codes as a little-endian bit stream of `width` bits per code.
void pack_codes(const std::vector<uint8_t>& codes, uint32_t width, uint8_t* out) {
    // Bits are ORed in, so `out` must start zeroed, and each code must be below 2^width or it
    // spills into its neighbour. At width 3, code 2 starts at bit 6: byte 0 takes its low two bits
    // and byte 1 its high bit.
    for (size_t j = 0; j < codes.size(); ++j) {
        const uint64_t bit = j * width;
        const unsigned field = codes[j];
        out[bit / 8] |= static_cast<uint8_t>(field << (bit % 8));
        // Without the test, a code that ends exactly on a byte boundary would touch the byte after
        // it, which for a group's last code can lie outside the group.
        if (bit % 8 + width > 8) out[bit / 8 + 1] |= static_cast<uint8_t>(field >> (8 - bit % 8));
    }
}

// Lays out the codes of all groups row by row, then all the half-precision scales. `codes` and
// `scales` each need one entry per group, rows * groups in all, in that same order.
ImageTensor packed_tensor(uint32_t rows, uint32_t cols, uint32_t bits, const std::vector<std::vector<uint8_t>>& codes,
                          const std::vector<uint16_t>& scales) {
    ImageTensor t;
    t.type = 3;
    t.dims = {rows, cols};
    t.bits = bits;
    // A partly filled last group still takes full space, so one column beyond a whole group costs
    // a second group in every row. `dims` keeps the true column count.
    const uint64_t groups = (cols + kVeskGroupSize - 1) / kVeskGroupSize;
    const uint64_t group_bytes = vesk_group_code_bytes(kVeskGroupSize, bits);
    t.data.assign(rows * groups * (group_bytes + 2), 0);
    for (uint64_t i = 0; i < rows * groups; ++i) pack_codes(codes[i], code_bits(bits), t.data.data() + i * group_bytes);
    std::memcpy(t.data.data() + rows * groups * group_bytes, scales.data(), scales.size() * 2);
    return t;
}

}  // namespace

// Works in two passes: the first fixes each tensor's offset and the total size, the second writes
// into a buffer that no longer grows. The stated count and stated sizes change what the image
// claims, while the layout still follows the real data, so a test can make the two disagree.
std::vector<uint8_t> ImageBuilder::build() const {
    const uint64_t count = tensors.size();
    uint64_t at = kVeskTableOffset + kVeskEntryBytes * count;
    std::vector<uint64_t> offsets;
    for (const ImageTensor& t : tensors) {
        // Rounds up to a multiple of 64, then adds the tensor's deliberate offset: from 130 the
        // data starts at 192, or at 196 with misalign 4.
        at = (at + 63) / 64 * 64 + t.misalign;
        offsets.push_back(at);
        at += t.data.size();
    }
    // The zero fill gives padding between tensors, unused dimension slots and unset table bytes a
    // fixed value, so equal builders give equal images.
    std::vector<uint8_t> out(at, 0);
    put_u32(out, 0, tag);
    put_u32(out, 4, stated_tensor_count.value_or(static_cast<uint32_t>(count)));
    put_u32(out, 8, config_word_count);
    write_header_words(out, header);
    std::memcpy(out.data() + kVeskHeaderBytes, levels.data(), 4 * 28);
    for (uint64_t i = 0; i < count; ++i) {
        const ImageTensor& t = tensors[i];
        const uint64_t e = kVeskTableOffset + kVeskEntryBytes * i;
        out[e] = t.type;
        out[e + 1] = static_cast<uint8_t>(t.dims.size());
        // An entry has room for four dimensions, bytes 4 to 19, before the offset at byte 20. The
        // count in byte 1 is not capped, so a tensor of five dimensions states 5 and lists 4.
        for (size_t d = 0; d < t.dims.size() && d < 4; ++d) put_u32(out, e + 4 + 4 * d, t.dims[d]);
        put_u64(out, e + 20, offsets[i]);
        put_u64(out, e + 28, t.stated_size.value_or(t.data.size()));
        put_u32(out, e + 36, t.group);
        put_u32(out, e + 40, t.bits);
        if (!t.data.empty()) std::memcpy(out.data() + offsets[i], t.data.data(), t.data.size());
    }
    return out;
}

// A small consistent header, with 2 heads of 32 filling d_model 64. network_header starts from it
// and overwrites most fields, but rope_theta stays as set here.
VeskHeader valid_header() {
    VeskHeader h;
    h.vocab_size = 16;
    h.d_model = 64;
    h.n_heads = 2;
    h.n_kv_heads = 1;
    h.n_layers = 1;
    h.head_dim = 32;
    h.value_head_dim = 32;
    h.max_context = 448;
    h.ffn_width = 64;
    h.stream_count = 1;
    h.rope_theta = 10000.0f;
    return h;
}

// Three tables in one array: 2-bit levels at 0 to 3, 3-bit at 4 to 11, 4-bit at 12 to 27. Each is
// evenly spaced and symmetric around zero. For four levels the steps are -1.125, -0.375, 0.375 and
// 1.125, each times 1/sqrt(128), so the largest is about 0.0994.
std::array<float, 28> default_levels() {
    std::array<float, 28> levels{};
    const float spread = 1.0f / std::sqrt(128.0f);
    const int counts[3] = {4, 8, 16};
    int at = 0;
    for (const int count : counts) {
        for (int i = 0; i < count; ++i) levels[at++] = (i - (count - 1) / 2.0f) * (3.0f / count) * spread;
    }
    return levels;
}

// The data size follows `values` and is not compared with `dims`, so the caller must make the
// product of the dimensions match. The same holds for f32_tensor.
ImageTensor f16_tensor(std::vector<uint32_t> dims, const std::vector<float>& values) {
    ImageTensor t;
    t.type = 1;
    t.dims = std::move(dims);
    t.data.resize(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t h = float_to_half(values[i]);
        std::memcpy(t.data.data() + 2 * i, &h, 2);
    }
    return t;
}

// Keeps full precision, for tensors whose numbers must survive exactly, such as permutation
// indices, which a half could not hold exactly above 2048.
ImageTensor f32_tensor(std::vector<uint32_t> dims, const std::vector<float>& values) {
    ImageTensor t;
    t.type = 2;
    t.dims = std::move(dims);
    t.data.resize(values.size() * 4);
    if (!values.empty()) std::memcpy(t.data.data(), values.data(), t.data.size());
    return t;
}

// Opaque bytes with no dimensions, so the table entry states a dimension count of 0. Used for the
// vocabulary.
ImageTensor raw_tensor(std::vector<uint8_t> bytes) {
    ImageTensor t;
    t.type = 4;
    t.data = std::move(bytes);
    t.bits = 0;
    return t;
}

// Returns the level of each code, indexed by the code itself. The 1-bit and ternary tables are
// constants and ignore the image's levels. The ternary one has four entries because its codes take
// 2 bits: 1 is positive, 3 negative, and 0 and 2 are both zero.
std::vector<float> code_levels_for(const std::array<float, 28>& levels, uint32_t bits) {
    const float root = std::sqrt(128.0f);
    switch (bits) {
    case 1: return {-0.7978845f / root, 0.7978845f / root};
    case 2: return {levels.begin(), levels.begin() + 4};
    case 3: return {levels.begin() + 4, levels.begin() + 12};
    case 5: return {0.0f, 1.2240064f / root, 0.0f, -1.2240064f / root};
    default: return {levels.begin() + 12, levels.end()};
    }
}

// Encodes real values, given row by row, one group at a time: transform the group, choose a scale
// that puts its largest coefficient on the largest level, then take the nearest level for each
// coefficient.
ImageTensor quantised_tensor(uint32_t rows, uint32_t cols, uint32_t bits, const std::vector<float>& values,
                             const std::array<float, 28>& levels) {
    const std::vector<float> table = code_levels_for(levels, bits);
    float largest_level = 0.0f;
    for (const float l : table) largest_level = std::max(largest_level, std::fabs(l));
    const uint32_t groups = (cols + kVeskGroupSize - 1) / kVeskGroupSize;
    std::vector<std::vector<uint8_t>> codes;
    std::vector<uint16_t> scales;
    std::vector<float> block(kVeskGroupSize);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t g = 0; g < groups; ++g) {
            for (uint32_t j = 0; j < kVeskGroupSize; ++j) {
                const uint32_t c = g * kVeskGroupSize + j;
                // Columns past the end of the row count as zeros; without the test the last group
                // would read the start of the next row.
                block[j] = c < cols ? values[uint64_t{r} * cols + c] : 0.0f;
            }
            hadamard_normalised(block);
            float largest = 0.0f;
            for (const float v : block) largest = std::max(largest, std::fabs(v));
            // With 2-bit levels reaching 0.0994, a largest coefficient of 0.5 gives a scale near
            // 5.03 and products of about ±0.167 and ±0.5, so a coefficient of 0.1 takes code 2. A
            // block of zeros gets scale 0, which makes every level decode to zero.
            const uint16_t scale_half = float_to_half(largest > 0.0f ? largest / largest_level : 0.0f);
            // Codes are chosen against the scale as rounded to half precision, since that is the
            // value stored, not the exact quotient.
            const float scale = half_to_float(scale_half);
            std::vector<uint8_t> group_codes(kVeskGroupSize, 0);
            for (uint32_t j = 0; j < kVeskGroupSize; ++j) {
                float best = INFINITY;
                for (size_t code = 0; code < table.size(); ++code) {
                    if (bits == 5 && code == 2) continue;  // writers never produce ternary code 2
                    const float error = std::fabs(table[code] * scale - block[j]);
                    // The strict comparison gives ties to the lowest code, so a group with scale 0
                    // is coded entirely as 0.
                    if (error < best) {
                        best = error;
                        group_codes[j] = static_cast<uint8_t>(code);
                    }
                }
            }
            codes.push_back(std::move(group_codes));
            scales.push_back(scale_half);
        }
    }
    return packed_tensor(rows, cols, bits, codes, scales);
}

// Draws codes and scales directly, with no values behind them, which spares large shapes the
// transform and the nearest-level search. It advances the caller's generator, codes of a group
// first and then its scale, so any change in the draws alters the tensors that follow.
ImageTensor random_quantised_tensor(uint32_t rows, uint32_t cols, uint32_t bits, std::mt19937& random) {
    const uint32_t groups = (cols + kVeskGroupSize - 1) / kVeskGroupSize;
    const uint32_t code_count = 1u << code_bits(bits);
    std::uniform_int_distribution<uint32_t> code(0, code_count - 1);
    std::uniform_real_distribution<float> scale(0.25f, 2.0f);
    std::vector<std::vector<uint8_t>> codes;
    std::vector<uint16_t> scales;
    for (uint64_t i = 0; i < uint64_t{rows} * groups; ++i) {
        std::vector<uint8_t> group_codes(kVeskGroupSize);
        for (uint8_t& c : group_codes) {
            c = static_cast<uint8_t>(code(random));
            // Ternary code 2 is folded into 0, so about half the codes are zero and a quarter each
            // are positive and negative.
            if (bits == 5 && c == 2) c = 0;
        }
        codes.push_back(std::move(group_codes));
        scales.push_back(float_to_half(scale(random)));
    }
    return packed_tensor(rows, cols, bits, codes, scales);
}

// A 24-byte head, then one packed record per piece: score in 4 bytes, type in 1, text length in 2,
// then the text without a terminator. "ab" takes 9 bytes. A piece's id is its position, and the
// length field requires texts shorter than 65536 bytes.
std::vector<uint8_t> vocabulary_bytes(const VocabSpec& spec) {
    std::vector<uint8_t> out(24, 0);
    auto u32 = [&](uint64_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    // The count can be overridden so that the head disagrees with the records that follow.
    u32(0, spec.stated_count.value_or(static_cast<uint32_t>(spec.pieces.size())));
    u32(4, spec.aux_id);
    u32(8, spec.end_id);
    u32(12, spec.start_id);
    u32(16, spec.unknown_id);
    out[20] = spec.add_space_prefix;
    out[21] = spec.byte_fallback;
    for (const VocabPiece& p : spec.pieces) {
        const size_t at = out.size();
        out.resize(at + 7 + p.text.size());
        std::memcpy(out.data() + at, &p.score, 4);
        out[at + 4] = p.type;
        const auto length = static_cast<uint16_t>(p.text.size());
        std::memcpy(out.data() + at + 5, &length, 2);
        std::memcpy(out.data() + at + 7, p.text.data(), p.text.size());
    }
    return out;
}

namespace {

// The header words of the shared decoder stack; memory slots inject at layer j mod layers.
template <class Shape> void network_header(VeskHeader& h, const Shape& s, uint32_t dilation, uint32_t order) {
    // This replaces the whole header, so callers set the vocabulary sizes after this call, not
    // before.
    h = valid_header();
    h.d_model = s.d;
    h.n_heads = s.heads;
    h.n_kv_heads = s.kv_heads;
    h.n_layers = s.layers;
    h.head_dim = s.head_dim;
    h.value_head_dim = s.value_head_dim;
    h.max_context = s.max_context;
    h.ffn_width = s.ffn;
    h.stream_count = s.streams;
    h.qkv_conv_width = s.qkv_conv;
    h.context_cap = s.context_cap;
    h.kv_cache_bits = s.kv_cache_bits;
    h.local_window = s.local_window;
    h.global_layer_mask = s.global_mask;
    if (s.memory_slots != 0) {
        h.memory_rows = s.memory_rows;
        h.memory_width = s.memory_width;
        h.memory_heads = s.memory_heads;
        h.memory_conv_taps = s.memory_taps;
        h.memory_conv_dilation = dilation;
        h.memory_orders = 1;
        h.memory_order_lengths = {order, 0, 0, 0};
        h.memory_layer_count = s.memory_slots;
        // Three slots over two layers go to layers 0, 1 and 0. The header writes 16 layer entries,
        // which bounds the number of slots.
        for (uint32_t j = 0; j < s.memory_slots; ++j) h.memory_layers[j] = j % s.layers;
    }
}

// Seeded tensors of one image, drawn in table order.
struct SeededTensors {
    // The list and the generator are borrowed from the image being built, so direct pushes by the
    // caller and draws made here fall into one common sequence.
    std::vector<ImageTensor>& t;
    std::mt19937& random;
    uint32_t bits;
    std::uniform_real_distribution<float> small{-0.25f, 0.25f};

    std::vector<float> values(uint64_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = small(random);
        return v;
    }
    void q(uint32_t rows, uint32_t cols) { t.push_back(random_quantised_tensor(rows, cols, bits, random)); }
    void half(std::vector<uint32_t> dims) {
        uint64_t count = 1;
        for (const uint32_t dim : dims) count *= dim;
        // The count is computed beforehand because `dims` is moved away in this call.
        t.push_back(f16_tensor(std::move(dims), values(count)));
    }
    // A feed-forward block of width n over `hidden` inputs, factored as c × dp.
    void ffn(uint32_t hidden, uint32_t n) {
        // k is the base-2 logarithm of n rounded up, and c takes half of it rounded down: n 64
        // gives 8 × 8, n 128 gives 8 × 16, n 4096 gives 64 × 64. n must be a multiple of c, or c *
        // dp falls short of it. The block adds 13 tensors.
        uint32_t k = 0;
        while ((1u << k) < n) ++k;
        const uint32_t c = 1u << (k / 2), dp = n / c;
        for (int i = 0; i < 5; ++i) half({n});
        for (int i = 0; i < 3; ++i) {
            half({c, c});
            half({dp, dp});
        }
        half({hidden, 8});
        half({8, n});
    }
    // Nine tensors for a whole stack, not per layer: the layer index is folded into the first
    // dimension or the rows. With one decoder layer and no convolution tensors, the first
    // quantised one lands at index 31, the tensor crafted_images damages by number.
    void hyper_connections(uint32_t layers, uint32_t streams, uint32_t d) {
        for (int i = 0; i < 3; ++i) half({layers});
        half({layers, streams});
        half({layers, streams});
        half({layers, streams, streams});
        q(streams * layers, d * streams);
        q(streams * layers, d * streams);
        q(streams * streams * layers, d * streams);
    }
    // The decoder stack the speech and text images share: embedding, self-attention layers with their
    // feed-forward blocks, hyper-connections, permutations, memory slots and the final norm.
    template <class Shape> void decoder_stack(const Shape& s, uint32_t vocab) {
        const uint32_t d = s.d, L = s.layers, n = s.ffn, hd = s.head_dim, w = s.qkv_conv;
        const uint32_t Q = s.heads * hd, Kd = s.kv_heads * hd, Vd = s.kv_heads * s.value_head_dim;
        const uint32_t A = s.heads * s.value_head_dim;
        q(vocab, d);
        for (uint32_t i = 0; i < L; ++i) {
            half({d});
            q(Q, d);
            q(Kd, d);
            q(Vd, d);
            // A width of 0 leaves these three tensors out altogether, which moves all later
            // positions up by three per layer.
            if (w != 0) {
                half({w, Q});
                half({w, Kd});
                half({w, Vd});
            }
            half({hd});
            half({hd});
            q(A, d);
            q(d, A);
            half({d});
            half({1});
            half({d});
            ffn(d, n);
        }
        hyper_connections(L, s.streams, d);
        // The second shuffle starts from the result of the first, so both tensors hold each index
        // from 0 to n - 1 exactly once, in separately drawn orders.
        std::vector<float> perm(n);
        for (uint32_t i = 0; i < n; ++i) perm[i] = static_cast<float>(i);
        std::shuffle(perm.begin(), perm.end(), random);
        t.push_back(f32_tensor({n}, perm));
        std::shuffle(perm.begin(), perm.end(), random);
        t.push_back(f32_tensor({n}, perm));
        for (uint32_t j = 0; j < s.memory_slots; ++j) {
            q(s.memory_rows * s.memory_heads, s.memory_width);
            q(d, d);
            q(d, d);
            half({s.memory_taps, d});
        }
        // text_image records the last index after this stack as the final norm, so this push must
        // stay last.
        half({d});
    }
};

}  // namespace

// The ids below are positions in this list. The two language pieces must stay at the end, because
// speech_image takes the first language as the count minus 2, here 11 - 2 = 9.
VocabSpec SpeechShape::default_speech_vocabulary() {
    VocabSpec v;
    v.pieces = {{"<unk>", 2, 0.0f},         {"<s>", 1, 0.0f},    {"</s>", 1, 0.0f},  {"<|notimestamps|>", 3, 0},
                {"\xE2\x96\x81", 0, -1.0f}, {"a", 0, -2.0f},     {"b", 0, -2.0f},    {"ab", 0, -1.5f},
                {"<0x41>", 4, 0.0f},        {"<|en|>", 3, 0.0f}, {"<|de|>", 3, 0.0f}};
    v.unknown_id = 0;
    v.start_id = 1;
    v.end_id = 2;
    v.aux_id = 3;
    v.add_space_prefix = 1;
    v.byte_fallback = 1;
    return v;
}

// Appends, in order, the decoder stack, the audio configuration, a second set of tensors per
// decoder layer, the encoder layers and their hyper-connections, the front stages, the mel filters
// and the vocabulary.
ImageBuilder speech_image(const SpeechShape& s) {
    std::mt19937 random(s.seed);
    ImageBuilder b;
    b.levels = default_levels();
    const uint32_t V = static_cast<uint32_t>(s.vocabulary.pieces.size());
    network_header(b.header, s, 1, 2);
    b.header.vocab_size = V;
    const uint32_t d = s.d, L = s.layers, hd = s.head_dim;
    const uint32_t Q = s.heads * hd, Kd = s.kv_heads * hd, Vd = s.kv_heads * s.value_head_dim;
    const uint32_t A = s.heads * s.value_head_dim;
    auto& t = b.tensors;
    SeededTensors seeded{t, random, s.bits};
    auto q = [&](uint32_t rows, uint32_t cols) { seeded.q(rows, cols); };
    auto half = [&](std::vector<uint32_t> dims) { seeded.half(std::move(dims)); };
    seeded.decoder_stack(s, V);
    const float first_language = static_cast<float>(V - 2);
    // set_audio_value finds this tensor as the first f32 one with dimensions {13} and changes
    // values by position; index 3 is the encoder layer count. A feed-forward width of 13 would
    // give the permutations the same dimensions, and they come earlier.
    t.push_back(
        f32_tensor({13}, {3246.0f, s.audio_format, first_language, float(s.encoder_layers), float(s.encoder_streams),
                          float(s.conv_kernel), float(s.front_channels), float(s.front_stages), float(s.mel_bins),
                          16000.0f, float(s.fft_size), float(s.window_length), float(s.hop_length)}));
    for (uint32_t i = 0; i < L; ++i) {
        half({d});
        q(Q, d);
        q(Q, d);
        q(A, d);
        q(A, d);
        q(d, A);
        half({hd});
        half({hd});
        half({d});
        half({1});
    }
    half({1});
    const uint32_t C = static_cast<uint32_t>(s.front_channels);
    for (int e = 0; e < s.encoder_layers; ++e) {
        for (int i = 0; i < 6; ++i) half({d});
        q(Q, d);
        q(Kd, d);
        q(Vd, d);
        q(A, d);
        q(d, A);
        half({hd});
        half({hd});
        half({1});
        q(2 * d, d);
        q(d, d);
        half({static_cast<uint32_t>(s.conv_kernel), d});
        seeded.ffn(d, s.ffn);
        seeded.ffn(d, s.ffn);
    }
    seeded.hyper_connections(static_cast<uint32_t>(s.encoder_layers), static_cast<uint32_t>(s.encoder_streams), d);
    half({d});
    uint32_t width = static_cast<uint32_t>(s.mel_bins);
    // Each stage halves the width, rounding up: 128 mel bins become 64, then 32. With 128 channels
    // the projection after the loop therefore has 128 * 32 = 4096 columns. The first stage has no
    // channel-mixing matrix.
    for (int stage = 1; stage <= s.front_stages; ++stage) {
        half({9, C});
        if (stage >= 2) q(C, C);
        width = (width + 1) / 2;
    }
    q(d, C * width);
    const uint32_t bins = static_cast<uint32_t>(s.fft_size) / 2 + 1;
    // Default filters let band m pass exactly one frequency bin, m + 1, with weight 1, wrapping if
    // there are more bands than bins. An fft_size of 512 gives 257 bins, so 128 bands use bins 1
    // to 128 and skip bin 0.
    std::vector<float> mel(uint64_t{bins} * s.mel_bins, 0.0f);
    for (uint32_t m = 0; m < static_cast<uint32_t>(s.mel_bins); ++m)
        mel[uint64_t{(m + 1) % bins} * s.mel_bins + m] = 1.0f;
    // Filters from the shape replace the default whole and must hold bins * mel_bins values, one
    // row per bin.
    if (!s.mel_filters.empty()) mel = s.mel_filters;
    t.push_back(f32_tensor({bins, static_cast<uint32_t>(s.mel_bins)}, mel));
    t.push_back(raw_tensor(vocabulary_bytes(s.vocabulary)));
    return b;
}

VocabSpec TextShape::vocabulary_of(uint32_t pieces) {
    VocabSpec v;
    v.pieces = {{"<unk>", 2, 0.0f}, {"<s>", 1, 0.0f}, {"</s>", 1, 0.0f}, {"\xE2\x96\x81", 0, -1.0f}};
    for (uint32_t i = 4; i < pieces; ++i) v.pieces.push_back({"w" + std::to_string(i), 0, -2.0f});
    // Cuts the list when fewer than the four fixed pieces are asked for. At least three are needed
    // for the ids below to exist.
    v.pieces.resize(pieces);
    v.unknown_id = 0;
    v.start_id = 1;
    v.end_id = 2;
    v.add_space_prefix = 1;
    return v;
}

// Order matters, since ids are positions: the special pieces take 4 to 13, with "<|think>" at 6
// and "<|/think>" at 7, where fixture_text_image writes its embedding rows. The newline byte is 14
// and the 94 printable characters take 15 to 108.
VocabSpec chat_template_vocabulary() {
    VocabSpec v;
    v.pieces = {{"<unk>", 2, 0.0f}, {"<s>", 1, 0.0f}, {"</s>", 1, 0.0f}, {"\xE2\x96\x81", 0, -1.0f}};
    for (const char* special : {"<|turn>", "<|end>", "<|think>", "<|/think>", "<|tools>", "<|/tools>", "<|call>",
                                "<|/call>", "<|result>", "<|/result>"}) {
        v.pieces.push_back({special, 3, 0.0f});
    }
    v.pieces.push_back({"<0x0A>", 4, 0.0f});
    for (char c = '!'; c <= '~'; ++c) v.pieces.push_back({std::string(1, c), 0, -3.0f});
    v.unknown_id = 0;
    v.start_id = 1;
    v.end_id = 2;
    v.byte_fallback = 1;
    return v;
}

TextShape text_bench_shape() {
    TextShape s;
    s.d = 1024;
    s.layers = 16;
    s.heads = 8;
    s.kv_heads = 2;
    s.head_dim = s.value_head_dim = 128;
    s.ffn = 4096;
    s.streams = 4;
    s.qkv_conv = 3;
    s.memory_slots = 1;
    s.memory_width = 512;
    s.memory_heads = 2;
    s.memory_rows = 4096;
    s.vocab = 65536;
    s.max_context = 2048;
    return s;
}

// Records where the final norm, the probe sets and the vocabulary land, so a caller can replace
// those tensors without recounting the list.
ImageBuilder text_image(const TextShape& s, TextLayout* layout) {
    std::mt19937 random(s.seed);
    ImageBuilder b;
    b.levels = default_levels();
    network_header(b.header, s, s.memory_dilation, s.memory_order);
    b.header.vocab_size = s.vocab;
    b.header.output_vocab_size = s.output_vocab;
    const uint32_t d = s.d, L = s.layers;
    auto& t = b.tensors;
    SeededTensors seeded{t, random, s.bits};
    auto q = [&](uint32_t rows, uint32_t cols) { seeded.q(rows, cols); };
    auto half = [&](std::vector<uint32_t> dims) { seeded.half(std::move(dims)); };
    seeded.decoder_stack(s, s.vocab);
    TextLayout where;
    where.final_norm = t.size() - 1;
    if (!s.probe_codes.empty()) {
        where.probe_directory = t.size();
        std::vector<float> codes;
        for (const int code : s.probe_codes) codes.push_back(static_cast<float>(code));
        t.push_back(f16_tensor({static_cast<uint32_t>(codes.size())}, codes));
        const uint32_t F = L + 1, cq = s.probe_queries, e = s.probe_heads;
        // Each code adds a set of six tensors, and code 3 adds a seventh with three values.
        // Quantised tensors have two dimensions, so {F, cq, d} is flattened to cq * F rows;
        // positions within a set are the same either way.
        for (const int code : s.probe_codes) {
            where.probe_sets.push_back(t.size());
            const uint32_t outputs = code == 1 ? s.embedding_width : (code == 2 ? 1u : 3u);
            if (s.quantised_probes) {
                q(cq * F, d);
            } else {
                half({F, cq, d});
            }
            half({F, cq});
            if (s.quantised_probes) {
                q(e, d);
            } else {
                half({e, d});
            }
            half({e, F, cq});
            if (s.quantised_probes) {
                q(outputs, e * d);
            } else {
                half({outputs, e * d});
            }
            half({outputs});
            if (code == 3) half({3});
        }
    }
    where.vocabulary = t.size();
    // The pieces follow the output vocabulary when one is set, otherwise the input vocabulary.
    t.push_back(raw_tensor(vocabulary_bytes(TextShape::vocabulary_of(s.output_vocab != 0 ? s.output_vocab : s.vocab))));
    if (layout != nullptr) *layout = where;
    return b;
}

ImageBuilder fixture_text_image(TextLayout* layout) {
    const VocabSpec vocabulary = chat_template_vocabulary();
    TextShape shape;
    shape.vocab = static_cast<uint32_t>(vocabulary.pieces.size());
    shape.max_context = 4096;
    shape.probe_codes = {1, 2, 3};
    TextLayout where;
    ImageBuilder b = text_image(shape, &where);
    // The replacement has as many pieces as the one text_image wrote, because shape.vocab was
    // taken from it, so the header's count still holds.
    b.tensors[where.vocabulary] = raw_tensor(vocabulary_bytes(vocabulary));
    // Every layer silent: f16 gains, factors and biases and quantised matrices all zero, the permutations kept.
    for (size_t i = 1; i < where.final_norm; ++i) {
        // Type 2 marks the f32 permutations; zeroing them would send every index to 0. For
        // quantised tensors the fill clears the scales along with the codes, so they decode to
        // zero.
        if (b.tensors[i].type != 2) std::fill(b.tensors[i].data.begin(), b.tensors[i].data.end(), uint8_t{0});
    }
    b.tensors[where.final_norm] = f16_tensor({shape.d}, std::vector<float>(shape.d, 1.0f));
    // The embedding: the reasoning start (6) along u, the reasoning end (7) along 2u, every other row zero.
    std::vector<float> rows(uint64_t{shape.vocab} * shape.d, 0.0f);
    // Rows 6 and 7 must match the ids in chat_template_vocabulary. The zero rows stay exactly zero
    // after quantising because their groups get scale 0.
    std::fill_n(rows.begin() + 6 * shape.d, shape.d, 0.5f);
    std::fill_n(rows.begin() + 7 * shape.d, shape.d, 1.0f);
    b.tensors[0] = quantised_tensor(shape.vocab, shape.d, shape.bits, rows, b.levels);
    // The gate: its readout silent and its bias on class 0, below the thresholds of the other two.
    const size_t gate = where.probe_sets[2];
    // Offsets within the code 3 set: +4 is the readout matrix, +5 its three biases and +6 the
    // extra three values, here the thresholds. Index 2 is that set because probe_codes lists 3
    // last.
    std::fill(b.tensors[gate + 4].data.begin(), b.tensors[gate + 4].data.end(), uint8_t{0});
    b.tensors[gate + 5] = f16_tensor({3}, {4.0f, 0.0f, 0.0f});
    b.tensors[gate + 6] = f16_tensor({3}, {0.5f, 0.1f, 0.5f});
    if (layout != nullptr) *layout = where;
    return b;
}

}  // namespace tessary::engine::testing
