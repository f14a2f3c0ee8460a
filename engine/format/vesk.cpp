/*
 * Turns a model image in memory into a checked header, a block of configuration words and a list
 * of tensor entries. vesk_parse works from the front of the image to the back: tag, header words,
 * configuration, then the tensor table, with each stage relying on the bounds proved by the one
 * before. The first failed check ends the parse and leaves its reason in the view's refusal.
 * Tensor bytes are not copied: entries point into the image, which must therefore outlive the
 * view. The size functions compute what a tensor's shape demands, and the parser holds each stored
 * size against that.
 */
#include "engine/format/vesk.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace tessary::engine {
namespace {

// Copies the bytes instead of casting the pointer, so p needs no alignment. The caller must have
// checked that 4 bytes are there.
uint32_t vesk_read_u32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);  // the format is little-endian, as is every machine the engine runs on
    return v;
}

// Alignment matters here too: the header's 64-bit mask sits at 0x44, which is not a multiple of 8.
uint64_t vesk_read_u64(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// Subtracting 1 flips the lowest set bit and all below it, so the AND is 0 when one bit was set:
// 16 & 15 is 0, but 12 & 11 is 8. Zero would pass that test and is excluded first.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Multiplies without wrapping; false when the product exceeds `limit`.
bool vesk_checked_multiply(uint64_t a, uint64_t b, uint64_t limit, uint64_t& out) {
    // Dividing the limit avoids a product that could wrap. With a limit of 10 and a = 3, the
    // quotient is 3, so b = 3 passes and b = 4 is refused. A zero a skips the division, and on
    // refusal out keeps its value.
    if (a != 0 && b > limit / a) return false;
    out = a * b;
    return true;
}

// Reads fixed offsets without checking them, so the caller must have tested the image's length.
// The words before 0x0C are read by vesk_parse itself. Values are taken as they stand and judged
// afterwards by header_words_refusal.
void read_header_words(VeskHeader& h, const uint8_t* p) {
    h.context_cap = vesk_read_u32(p + 0x0C);
    h.kv_cache_bits = vesk_read_u32(p + 0x10);
    h.vocab_size = vesk_read_u32(p + 0x14);
    h.output_vocab_size = vesk_read_u32(p + 0x18);
    h.d_model = vesk_read_u32(p + 0x1C);
    h.n_heads = vesk_read_u32(p + 0x20);
    h.n_kv_heads = vesk_read_u32(p + 0x24);
    h.n_layers = vesk_read_u32(p + 0x28);
    h.head_dim = vesk_read_u32(p + 0x2C);
    h.value_head_dim = vesk_read_u32(p + 0x30);
    h.max_context = vesk_read_u32(p + 0x34);
    h.ffn_width = vesk_read_u32(p + 0x38);
    h.stream_count = vesk_read_u32(p + 0x3C);
    h.local_window = vesk_read_u32(p + 0x40);
    h.global_layer_mask = vesk_read_u64(p + 0x44);
    h.qkv_conv_width = vesk_read_u32(p + 0x4C);
    h.memory_rows = vesk_read_u32(p + 0x50);
    h.memory_width = vesk_read_u32(p + 0x54);
    h.memory_heads = vesk_read_u32(p + 0x58);
    h.memory_conv_taps = vesk_read_u32(p + 0x5C);
    h.memory_conv_dilation = vesk_read_u32(p + 0x60);
    h.memory_order_stride = vesk_read_u32(p + 0x64);
    h.memory_orders = vesk_read_u32(p + 0x68);
    for (int i = 0; i < 4; ++i) h.memory_order_lengths[i] = vesk_read_u32(p + 0x6C + 4 * i);
    h.memory_layer_count = vesk_read_u32(p + 0x7C);
    // All 16 slots are read, whatever memory_layer_count says. Just the first memory_layer_count
    // of them are checked later.
    for (int i = 0; i < 16; ++i) h.memory_layers[i] = vesk_read_u32(p + 0x80 + 4 * i);
    std::memcpy(&h.rope_theta, p + 0xC0, 4);
    // Not read from the image: the group size is fixed, and each type 3 tensor must state the same
    // one.
    h.group_size = kVeskGroupSize;
}

// Builds the start of a refusal, such as "n_layers 70".
std::string word(const char* name, uint64_t value) { return std::string(name) + " " + std::to_string(value); }

// The first header word the parser refuses, as "<word> <value> <what it must be>"; empty when all pass.
std::string header_words_refusal(const VeskHeader& h) {
    if (h.vocab_size == 0 || h.vocab_size > kVeskVocabularyLimit) {
        return word("vocab_size", h.vocab_size) + " is not 1 to " + std::to_string(kVeskVocabularyLimit);
    }
    if (h.n_layers == 0 || h.n_layers > 64) return word("n_layers", h.n_layers) + " is not 1 to 64";
    // Has to come before the remainder test on n_heads below, which divides by this value.
    if (h.n_kv_heads == 0) return "n_kv_heads is 0";
    if (h.n_heads == 0 || h.n_heads > kVeskHeadLimit) {
        return word("n_heads", h.n_heads) + " is not 1 to " + std::to_string(kVeskHeadLimit);
    }
    // An output_vocab_size of 0 passes.
    if (h.output_vocab_size > h.vocab_size) {
        return word("output_vocab_size", h.output_vocab_size) + " is above vocab_size " + std::to_string(h.vocab_size);
    }
    // Zero is a multiple of 32, so it needs its own test.
    if (h.d_model == 0 || h.d_model % 32 != 0 || h.d_model > kVeskWidthLimit) {
        return word("d_model", h.d_model) + " is not a multiple of 32 from 32 to " + std::to_string(kVeskWidthLimit);
    }
    if (h.head_dim < 1 || h.head_dim > 256 || h.head_dim % 16 != 0) {
        return word("head_dim", h.head_dim) + " is not a multiple of 16 from 16 to 256";
    }
    if (h.value_head_dim < 1 || h.value_head_dim > 256 || h.value_head_dim % 16 != 0) {
        return word("value_head_dim", h.value_head_dim) + " is not a multiple of 16 from 16 to 256";
    }
    if (h.n_heads % h.n_kv_heads != 0) {
        return word("n_heads", h.n_heads) + " is not a multiple of n_kv_heads " + std::to_string(h.n_kv_heads);
    }
    // With a d_model of 768, a width of 1024 passes, while 768 is no power of two and 512 is too
    // narrow.
    if (h.ffn_width < h.d_model || !is_power_of_two(h.ffn_width) || h.ffn_width > kVeskFeedForwardLimit) {
        return word("ffn_width", h.ffn_width) + " is not a power of two from d_model to " +
               std::to_string(kVeskFeedForwardLimit);
    }
    if (h.stream_count < 1 || h.stream_count > 8) return word("stream_count", h.stream_count) + " is not 1 to 8";
    if (h.qkv_conv_width > 8) return word("qkv_conv_width", h.qkv_conv_width) + " is above 8";
    // This cap also keeps the loop over memory_layers inside its 16 slots.
    if (h.memory_layer_count > 16) return word("memory_layer_count", h.memory_layer_count) + " is above 16";
    if (h.memory_orders > 4) return word("memory_orders", h.memory_orders) + " is above 4";
    // A model without memory layers may leave these words at any value. With them, the zero test
    // must come first because memory_orders is the divisor in the next check.
    if (h.memory_layer_count != 0) {
        if (h.memory_orders == 0 || h.memory_rows == 0 || h.memory_heads == 0 || h.memory_width == 0 ||
            h.memory_conv_taps == 0 || h.memory_conv_dilation == 0) {
            return "a memory word is 0 with memory_layer_count " + std::to_string(h.memory_layer_count);
        }
        if (h.memory_heads % h.memory_orders != 0) {
            return word("memory_heads", h.memory_heads) + " is not a multiple of memory_orders " +
                   std::to_string(h.memory_orders);
        }
        for (uint32_t i = 0; i < h.memory_layer_count; ++i) {
            if (h.memory_layers[i] >= h.n_layers) {
                return "memory_layers[" + std::to_string(i) + "] " + std::to_string(h.memory_layers[i]) +
                       " is not below n_layers " + std::to_string(h.n_layers);
            }
        }
    }
    if (h.max_context == 0 || h.max_context > kVeskContextLimit) {
        return word("max_context", h.max_context) + " is not 1 to " + std::to_string(kVeskContextLimit);
    }
    // A window past the context changes nothing, but one past the engine's limit would wrap the positions a layer
    // looks back over.
    if (h.local_window > kVeskContextLimit) {
        return word("local_window", h.local_window) + " is above " + std::to_string(kVeskContextLimit);
    }
    if (!(h.rope_theta > 0.0f)) return "rope_theta is not above 0";  // a NaN compares false and is refused
    return {};
}

std::string entry_refusal(uint32_t index, const char* what) { return "tensor " + std::to_string(index) + ": " + what; }

}  // namespace

// Bytes taken by one group's codes, without its scale. A bits value of 5 is a special case and not
// a width: a group of 128 takes 32 bytes, not 80. A value of 0 means 4, so 128 codes take 64
// bytes.
uint64_t vesk_group_code_bytes(uint32_t group, uint32_t bits) {
    if (bits == 5) return group / 4;
    if (bits == 0) bits = 4;
    return uint64_t{group} * bits / 8;
}

// Byte size that a type and shape call for, or kVeskRefusedSize when they are not acceptable or
// the size would overflow. Types 1 and 2 are plain arrays of 2-byte and 4-byte elements; type 3
// stores groups of packed codes with a 2-byte scale each.
uint64_t vesk_tensor_size(uint8_t type, uint8_t dim_count, const std::array<uint32_t, 4>& dims, uint32_t group,
                          uint32_t bits) {
    if (type == 1 || type == 2) {
        // A larger count would read past the four dims.
        if (dim_count > 4) return kVeskRefusedSize;
        // The limits are chosen so that the final multiplication by 2 or 4 still fits in 64 bits.
        const uint64_t element_limit = type == 1 ? (uint64_t{1} << 63) - 1 : (uint64_t{1} << 62) - 1;
        // Starting from 1 means a tensor with no dimensions holds one element.
        uint64_t elements = 1;
        for (int i = 0; i < dim_count; ++i) {
            if (dims[i] == 0) return kVeskRefusedSize;
            if (!vesk_checked_multiply(elements, dims[i], element_limit, elements)) return kVeskRefusedSize;
        }
        return elements * (type == 1 ? 2 : 4);
    }
    if (type == 3) {
        if (dim_count != 2 || dims[0] == 0 || dims[1] == 0 || group == 0) return kVeskRefusedSize;
        // Each row is split into groups of its own, and the last one is rounded up to full size.
        // With a group of 128, 300 columns take 3 groups; at 4 bits each needs 64 + 2 bytes, so 10
        // rows make 30 blocks and 1980 bytes.
        const uint64_t groups = (uint64_t{dims[1]} + group - 1) / group;
        uint64_t blocks = 0;
        uint64_t size = 0;
        if (!vesk_checked_multiply(dims[0], groups, ~uint64_t{0}, blocks)) return kVeskRefusedSize;
        const uint64_t per_group = vesk_group_code_bytes(group, bits) + 2;
        if (!vesk_checked_multiply(blocks, per_group, ~uint64_t{0} - 1, size)) return kVeskRefusedSize;
        return size;
    }
    return kVeskRefusedSize;  // raw tensors have no size rule; other types are refused
}

// Always returns false, so a check can record its reason and leave vesk_parse in one statement.
bool vesk_refuse(VeskImage& view, std::string reason) {
    view.refusal = std::move(reason);
    return false;
}

// Returns true when the whole image passed. After false, go by refusal alone: the view may hold
// part of this image's entries, or those of an earlier parse if the refusal came before the reset
// below.
bool vesk_parse(VeskImage& view, const uint8_t* image, uint64_t length) {
    view.image = image;
    view.refusal.clear();
    if (image == nullptr) return vesk_refuse(view, "no image");
    // Every fixed-offset read below depends on this, and it keeps the later subtraction of the
    // header size from wrapping.
    if (length < kVeskHeaderBytes) {
        return vesk_refuse(view, std::to_string(length) + " bytes are shorter than the header");
    }
    const uint32_t tag = vesk_read_u32(image);
    // The older format is told apart from a foreign file so that the user gets advice on stderr as
    // well as a refusal.
    if (tag == kVeskTagV1) {
        std::fprintf(stderr,
                     "tarsel: this is a format-v1 .vesk (tag 0x%08X); the engine reads format v2 (tag 0x%08X) - "
                     "re-export the checkpoint\n",
                     kVeskTagV1, kVeskTagV2);
        return vesk_refuse(view, "format v1");
    }
    if (tag != kVeskTagV2) {
        char text[48];
        std::snprintf(text, sizeof text, "tag 0x%08X is not a vesk image's", tag);
        return vesk_refuse(view, text);
    }
    // Clears what an earlier parse left, since a view can be parsed into again.
    view.header = VeskHeader{};
    view.config.clear();
    view.tensors.clear();
    const uint32_t tensor_count = vesk_read_u32(image + 0x04);
    const uint32_t config_words = vesk_read_u32(image + 0x08);
    if (config_words != kVeskConfigWords) {
        return vesk_refuse(view, word("configuration word count", config_words) + " is not 28");
    }
    read_header_words(view.header, image);
    view.header.tensor_count = tensor_count;
    view.header.config_word_count = config_words;
    // The header is judged before any storage is sized.
    if (std::string refusal = header_words_refusal(view.header); !refusal.empty()) {
        return vesk_refuse(view, std::move(refusal));
    }
    if (length - kVeskHeaderBytes < 4 * kVeskConfigWords) return vesk_refuse(view, "the configuration is cut short");
    view.config.resize(kVeskConfigWords);
    std::memcpy(view.config.data(), image + kVeskHeaderBytes, 4 * kVeskConfigWords);
    // Dividing the space left by the entry size bounds the count without a multiplication. It also
    // stops a huge tensor_count before reserve would try to allocate for it.
    if ((length - kVeskTableOffset) / kVeskEntryBytes < tensor_count) {
        return vesk_refuse(view, word("tensor count", tensor_count) + " does not fit the image's " +
                                     std::to_string(length) + " bytes");
    }
    view.tensors.reserve(tensor_count);
    for (uint32_t i = 0; i < tensor_count; ++i) {
        // The index is widened first so that the offset is computed in 64 bits.
        const uint8_t* e = image + kVeskTableOffset + uint64_t{i} * kVeskEntryBytes;
        VeskTensorEntry entry;
        entry.type = e[0];
        entry.dim_count = e[1];
        for (int d = 0; d < 4; ++d) entry.dims[d] = vesk_read_u32(e + 4 + 4 * d);
        const uint64_t offset = vesk_read_u64(e + 20);
        const uint64_t size = vesk_read_u64(e + 28);
        entry.group = vesk_read_u32(e + 36);
        entry.bits = vesk_read_u32(e + 40);
        // Written without offset + size, which could wrap. In an image of 1000 bytes, offset 900
        // allows a size of 100 but not 101. The first test keeps the subtraction from going below
        // zero.
        if (offset > length || size > length - offset) return vesk_refuse(view, entry_refusal(i, "data past the end"));
        // Type 2 needs a multiple of 4, raw data (type 4) may start anywhere, and the rest need an
        // even offset. Offsets count from the image's start, so the data pointers are aligned only
        // if the image itself is.
        if (entry.type == 2 ? offset % 4 != 0 : (entry.type != 4 && offset % 2 != 0)) {
            return vesk_refuse(view, entry_refusal(i, "data offset misaligned"));
        }
        if (entry.type == 3) {
            // Besides fixing the layout, this precedes the division by entry.group below.
            if (entry.group != view.header.group_size) return vesk_refuse(view, entry_refusal(i, "group is not 128"));
            if (size != vesk_tensor_size(entry.type, entry.dim_count, entry.dims, entry.group, entry.bits)) {
                return vesk_refuse(view, entry_refusal(i, "size does not match its shape"));
            }
            const uint64_t groups = (uint64_t{entry.dims[1]} + entry.group - 1) / entry.group;
            // All codes come first and the 2-byte scales follow, so the scales start at offset +
            // codes, which must be even. The product cannot wrap, because the larger full size has
            // just been matched.
            const uint64_t codes = uint64_t{entry.dims[0]} * groups * vesk_group_code_bytes(entry.group, entry.bits);
            if ((offset + codes) % 2 != 0) return vesk_refuse(view, entry_refusal(i, "scales misaligned"));
        } else if (entry.type == 4) {
            if (entry.dim_count != 0) return vesk_refuse(view, entry_refusal(i, "raw data with dimensions"));
        } else if (size != vesk_tensor_size(entry.type, entry.dim_count, entry.dims, entry.group, entry.bits)) {
            return vesk_refuse(view, entry_refusal(i, "size does not match its type and shape"));
        }
        // Borrowed from the image, not copied.
        entry.data = image + offset;
        entry.size = size;
        view.tensors.push_back(entry);
    }
    return true;
}

}  // namespace tessary::engine
