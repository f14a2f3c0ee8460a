// The checks the speech and text binders share, each refusing with the reason in the image's refusal.
#include "engine/speech/binding_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace tessary::engine {

// Renders a type and its dimensions for refusal messages: type 2 with dims 80 and 512 gives "f32
// [80, 512]", and a count of zero gives empty brackets. The caller must make sure that count
// entries can be read from dims.
std::string tensor_shape_text(uint8_t type, const uint32_t* dims, size_t count) {
    static constexpr const char* kNames[] = {"type 0", "f16", "f32", "quantised", "raw"};
    // A type of 5 or more is printed as its number, so an unexpected byte never indexes past the
    // name table.
    std::string text = type < 5 ? kNames[type] : "type " + std::to_string(type);
    text += " [";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

// Marks the walk as failed and records which tensor stopped it. An empty why means the shapes
// differ, so the message shows the entry actually found; m_at must then index an existing tensor.
// A non-empty why replaces that part and the entry is not read.
TensorRef LayoutCursor::fail(const char* why, uint8_t type, std::initializer_list<uint32_t> dims) {
    m_ok = false;
    std::string reason =
        "tensor " + std::to_string(m_at) + ": expected " + tensor_shape_text(type, std::data(dims), dims.size());
    if (*why != '\0') {
        reason += std::string(", but ") + why;
    } else {
        const VeskTensorEntry& e = m_image.tensors[m_at];
        // The cap at 4 keeps an oversized dim_count from reading beyond the fourth dimension.
        reason += ", found " + tensor_shape_text(e.type, e.dims.data(), std::min<size_t>(e.dim_count, 4));
    }
    (void)vesk_refuse(m_image, std::move(reason));  // the walk's callers answer false once they see !ok()
    return nullptr;
}

namespace {

// An exponent of all ones marks infinity or NaN, whatever the sign: 0x7BFF (65504) passes, 0x7C00
// (infinity) does not.
bool half_is_finite(uint16_t h) { return (h & 0x7C00u) != 0x7C00u; }
bool single_is_finite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// Whether every f16 value (a quantised tensor's: every group scale; its codes are levels) or f32 value is finite.
bool tensor_values_finite(const VeskTensorEntry& e) {
    uint64_t first = 0;
    uint64_t count = 0;
    if (e.type == 1) {
        count = e.size / 2;
    } else if (e.type == 2) {
        for (uint64_t i = 0; i < e.size / 4; ++i) {
            uint32_t bits = 0;
            // Copying the bytes avoids any alignment demand on e.data.
            std::memcpy(&bits, e.data + 4 * i, 4);
            if (!single_is_finite(bits)) return false;
        }
        return true;
    } else if (e.type == 3) {
        // A partial last group in a row still has its own scale, so the division rounds up: dims 2
        // by 100 with group 32 give 4 groups per row, 8 in total. The group size must not be zero.
        const uint64_t groups = uint64_t{e.dims[0]} * ((uint64_t{e.dims[1]} + e.group - 1) / e.group);
        // The scales sit after the codes of all groups, so the scan starts past them.
        first = groups * vesk_group_code_bytes(e.group, e.bits);
        count = groups;
    }
    // For types without a branch above, count is still zero and the tensor passes unread.
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t h = 0;
        std::memcpy(&h, e.data + first + 2 * i, 2);
        if (!half_is_finite(h)) return false;
    }
    return true;
}

}  // namespace

bool weights_are_finite(VeskImage& image) {
    // A level times the largest f16 scale (under 2^16) stays finite below 2^100, so every weight does.
    constexpr float kLevelLimit = 0x1p100f;
    for (size_t i = 0; i < image.config.size(); ++i) {
        float level = 0.0f;
        std::memcpy(&level, &image.config[i], 4);
        // The negated comparison also catches NaN, which would slip through a plain "greater than"
        // test.
        if (!(std::fabs(level) <= kLevelLimit)) {
            return vesk_refuse(image, "configuration level " + std::to_string(i) + " is not a number within 2^100");
        }
    }
    for (size_t i = 0; i < image.tensors.size(); ++i) {
        if (!tensor_values_finite(image.tensors[i])) {
            return vesk_refuse(image, "tensor " + std::to_string(i) + " holds a value that is not a finite number");
        }
    }
    return true;
}

bool pool_fits_image(VeskImage& image, uint64_t floats, uint64_t length, const char* what) {
    // Allows one value per two bytes, so 1000 bytes admit 500 values. Halving length, rather than
    // doubling floats, cannot overflow.
    if (floats <= length / 2) return true;
    return vesk_refuse(image, std::string(what) + " need " + std::to_string(floats) + " values, more than the " +
                                  std::to_string(length) + " bytes of the image hold");
}

// With no memory layers the other memory fields are not examined.
bool memory_words_check(VeskImage& image, const VeskHeader& c) {
    if (c.memory_layer_count == 0) return true;
    // Widening to 64 bits stops a wrapped product from matching d_model by chance; 8 heads of
    // width 64 fit a d_model of 512.
    if (uint64_t{c.memory_heads} * c.memory_width != c.d_model) {
        return vesk_refuse(image, "memory_heads " + std::to_string(c.memory_heads) + " of memory_width " +
                                      std::to_string(c.memory_width) + " do not fill d_model " +
                                      std::to_string(c.d_model));
    }
    // The product may reach 2^31 - 1, the largest signed 32-bit value.
    if (uint64_t{c.memory_rows} * c.memory_heads > 0x7FFFFFFF) {
        return vesk_refuse(image, "memory_rows " + std::to_string(c.memory_rows) + " of " +
                                      std::to_string(c.memory_heads) + " heads exceed 2^31 table rows");
    }
    if (uint64_t{c.memory_conv_taps} * c.memory_conv_dilation > kVeskContextLimit) {
        return vesk_refuse(image, "memory_conv_taps " + std::to_string(c.memory_conv_taps) + " at dilation " +
                                      std::to_string(c.memory_conv_dilation) + " reach past " +
                                      std::to_string(kVeskContextLimit) + " positions");
    }
    // memory_orders must not exceed the number of entries in memory_order_lengths, since it alone
    // bounds this loop. A length equal to max_context is accepted.
    for (uint32_t o = 0; o < c.memory_orders; ++o) {
        if (c.memory_order_lengths[o] > c.max_context) {
            return vesk_refuse(image, "memory_order_lengths[" + std::to_string(o) + "] " +
                                          std::to_string(c.memory_order_lengths[o]) + " is above max_context " +
                                          std::to_string(c.max_context));
        }
    }
    return true;
}

// Fills vocabulary from the image's raw tensor, with separate refusals for a missing tensor and
// for one that does not load as count pieces.
bool vocabulary_bind(VeskImage& image, EngineTokenizer& vocabulary, uint32_t count) {
    const VeskTensorEntry* raw = raw_vocabulary_tensor(image.tensors);
    if (raw == nullptr) return vesk_refuse(image, "no vocabulary (raw tensor)");
    if (!vocabulary_load(vocabulary, raw->data, raw->size, count)) {
        return vesk_refuse(image, "the vocabulary does not read as " + std::to_string(count) + " pieces");
    }
    return true;
}

}  // namespace tessary::engine
