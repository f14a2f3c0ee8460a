#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessary::engine {

// Tags of the model image: only format v2 is read; a v1 image is refused with a line on standard error.
inline constexpr uint32_t kVeskTagV2 = 0x05E12A84;
inline constexpr uint32_t kVeskTagV1 = 0x05E12A83;
inline constexpr uint64_t kVeskHeaderBytes = 196;
inline constexpr uint32_t kVeskConfigWords = 28;
inline constexpr uint64_t kVeskTableOffset = kVeskHeaderBytes + 4 * kVeskConfigWords;  // 308
inline constexpr uint64_t kVeskEntryBytes = 44;
inline constexpr uint32_t kVeskGroupSize = 128;
inline constexpr uint64_t kVeskRefusedSize = ~uint64_t{0};

// The engine's own limits on the header words every model uses, far beyond any model it runs: within them every
// product the binders and the networks form of these words (widths times heads, rows times a context, a position
// minus a window) stays inside 32 bits, so no crafted word can wrap one.
inline constexpr uint32_t kVeskWidthLimit = 1u << 16;        // d_model
inline constexpr uint32_t kVeskHeadLimit = 1u << 12;         // n_heads
inline constexpr uint32_t kVeskFeedForwardLimit = 1u << 24;  // ffn_width
inline constexpr uint32_t kVeskVocabularyLimit = 1u << 24;   // vocab_size
inline constexpr uint32_t kVeskContextLimit = 1u << 20;      // max_context, local_window

enum class VeskType : uint8_t { f16 = 1, f32 = 2, quantised = 3, raw = 4 };

// One parsed tensor table entry; `data` points into the image, which must outlive the entry.
struct VeskTensorEntry {
    uint8_t type = 0;
    uint8_t dim_count = 0;
    std::array<uint32_t, 4> dims{};
    uint32_t group = 0;
    uint32_t bits = 0;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    // How the bound model holds the codes in memory (a WeightLayout; 0: as stored). Never read from the image: the
    // binders set it when they lay a matrix out again in their own copy.
    uint8_t layout = 0;
};

// The header words of an image, in the order the binders copy them as their configuration.
struct VeskHeader {
    uint32_t vocab_size = 0;
    uint32_t output_vocab_size = 0;
    uint32_t d_model = 0;
    uint32_t n_heads = 0;
    uint32_t n_kv_heads = 0;
    uint32_t n_layers = 0;
    uint32_t head_dim = 0;
    uint32_t value_head_dim = 0;
    uint32_t max_context = 0;
    uint32_t ffn_width = 0;
    uint32_t group_size = 0;
    uint32_t config_word_count = 0;
    uint32_t tensor_count = 0;
    uint32_t local_window = 0;
    uint32_t qkv_conv_width = 0;
    uint64_t global_layer_mask = 0;
    uint32_t memory_rows = 0;
    uint32_t memory_width = 0;
    uint32_t memory_heads = 0;
    uint32_t memory_conv_taps = 0;
    uint32_t memory_conv_dilation = 0;
    uint32_t memory_order_stride = 0;
    uint32_t memory_orders = 0;
    uint32_t memory_layer_count = 0;
    uint32_t stream_count = 0;
    std::array<uint32_t, 4> memory_order_lengths{};
    std::array<uint32_t, 16> memory_layers{};
    uint32_t context_cap = 0;
    uint32_t kv_cache_bits = 0;
    float rope_theta = 0.0f;
};

// The parsed view of an image: it owns its lists, never the image bytes.
struct VeskImage {
    const uint8_t* image = nullptr;
    VeskHeader header;
    std::vector<uint32_t> config;
    std::vector<VeskTensorEntry> tensors;
    // Why the parser or a binder refused the image (what, and the words or tensor concerned); empty while none did.
    std::string refusal;
};

// Records why the image is refused and answers false, for `return vesk_refuse(view, ...)`.
[[nodiscard]] bool vesk_refuse(VeskImage& view, std::string reason);

// Checks an image and fills `view` with pointers into it; false on any refusal, with the reason in view.refusal (a
// format-v1 image also writes one line to standard error). On failure the view holds what was filled so far.
[[nodiscard]] bool vesk_parse(VeskImage& view, const uint8_t* image, uint64_t length);

// Byte size of a tensor by the format's size rule, or kVeskRefusedSize for a shape or type the format refuses.
[[nodiscard]] uint64_t vesk_tensor_size(uint8_t type, uint8_t dim_count, const std::array<uint32_t, 4>& dims,
                                        uint32_t group, uint32_t bits);

// Code bytes of one group of a quantised tensor: group / 4 for the ternary code (bits 5), group × bits / 8 else
// (bits 0 counts as 4).
[[nodiscard]] uint64_t vesk_group_code_bytes(uint32_t group, uint32_t bits);

}  // namespace tessary::engine
