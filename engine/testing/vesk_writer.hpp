#pragma once

// Writes vesk v2 model images for tests and checks: any tensor type, group-quantised matrices encoded in the
// rotated basis the engine expands, raw vocabularies, and speech images of any shape.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/format/vesk.hpp"

namespace tessary::engine::testing {

struct ImageTensor {
    uint8_t type = 1;
    std::vector<uint32_t> dims;
    std::vector<uint8_t> data;
    uint32_t group = kVeskGroupSize;
    uint32_t bits = 4;
    uint64_t misalign = 0;                // bytes added to the aligned data offset
    std::optional<uint64_t> stated_size;  // the table's size in place of the data's
};

// An image under construction: the header words, the 28 levels and the tensors in table order.
struct ImageBuilder {
    uint32_t tag = kVeskTagV2;
    VeskHeader header;
    std::optional<uint32_t> stated_tensor_count;
    uint32_t config_word_count = kVeskConfigWords;
    std::array<float, 28> levels{};
    std::vector<ImageTensor> tensors;

    [[nodiscard]] std::vector<uint8_t> build() const;
};

// A header that passes every parser check: d 64, 2 heads of 32 over 1 key/value head, 1 layer, ffn 64.
[[nodiscard]] VeskHeader valid_header();
// Levels of the 2-, 3- and 4-bit codes, spread evenly and scaled to the rotated weight spread.
[[nodiscard]] std::array<float, 28> default_levels();

[[nodiscard]] ImageTensor f16_tensor(std::vector<uint32_t> dims, const std::vector<float>& values);
[[nodiscard]] ImageTensor f32_tensor(std::vector<uint32_t> dims, const std::vector<float>& values);
[[nodiscard]] ImageTensor raw_tensor(std::vector<uint8_t> bytes);

// Float levels of a code width (`bits` 0 to 5) as the engine's tables hold them, by raw code.
[[nodiscard]] std::vector<float> code_levels_for(const std::array<float, 28>& levels, uint32_t bits);

// A rows × cols matrix encoded group by group: each group is rotated (normalised Walsh–Hadamard), given the f16
// scale that maps its largest value to the largest level, and each value the nearest level's code. A group whose
// values are all zero gets scale 0 and so stays silent.
[[nodiscard]] ImageTensor quantised_tensor(uint32_t rows, uint32_t cols, uint32_t bits,
                                           const std::vector<float>& values, const std::array<float, 28>& levels);
// A matrix of seeded random codes and scales (ternary codes never 2).
[[nodiscard]] ImageTensor random_quantised_tensor(uint32_t rows, uint32_t cols, uint32_t bits, std::mt19937& random);

struct VocabPiece {
    std::string text;
    uint8_t type = 0;
    float score = 0.0f;
};
struct VocabSpec {
    std::vector<VocabPiece> pieces;
    uint32_t aux_id = 0, end_id = 0, start_id = 0, unknown_id = 0;
    uint8_t add_space_prefix = 0;
    uint8_t byte_fallback = 0;
    std::optional<uint32_t> stated_count;
};
[[nodiscard]] std::vector<uint8_t> vocabulary_bytes(const VocabSpec& spec);

// The start of a chat model's vocabulary: unknown, start, end and word-marker pieces, the chat template's special
// pieces at their fixed ids 4 to 13, a line-feed byte piece and every printable ASCII character; byte fallback on.
[[nodiscard]] VocabSpec chat_template_vocabulary();

// Shape of a generated speech image.
struct SpeechShape {
    uint32_t d = 64, heads = 2, kv_heads = 1, head_dim = 32, value_head_dim = 32, layers = 1, ffn = 64, streams = 1;
    uint32_t qkv_conv = 0, max_context = 448, context_cap = 0, kv_cache_bits = 0, local_window = 0;
    uint64_t global_mask = 0;
    uint32_t memory_slots = 0, memory_rows = 4, memory_width = 32, memory_heads = 2, memory_taps = 2;
    uint32_t bits = 4;
    int encoder_layers = 1, encoder_streams = 1, conv_kernel = 3, front_channels = 4, front_stages = 2, mel_bins = 8;
    int fft_size = 16, window_length = 16, hop_length = 4;
    float audio_format = 1.0f;
    std::vector<float> mel_filters;  // (fft_size/2 + 1) × mel_bins; empty: filter m takes bin (m + 1) alone
    uint32_t seed = 1;
    VocabSpec vocabulary = default_speech_vocabulary();

    [[nodiscard]] static VocabSpec default_speech_vocabulary();
};

// The image builder of a speech model of that shape with seeded weights; callers may change it before building.
[[nodiscard]] ImageBuilder speech_image(const SpeechShape& shape);

// Shape of a generated text image: the network, its n-gram memory slots and probe weight sets (codes 1 to 3 in
// directory order; none without codes).
struct TextShape {
    uint32_t d = 128, heads = 2, kv_heads = 1, head_dim = 64, value_head_dim = 64, layers = 2, ffn = 128;
    uint32_t streams = 1, qkv_conv = 0, max_context = 256, context_cap = 0, kv_cache_bits = 0, local_window = 0;
    uint64_t global_mask = 0;
    uint32_t output_vocab = 0;
    uint32_t memory_slots = 0, memory_rows = 8, memory_width = 64, memory_heads = 2, memory_taps = 2;
    uint32_t memory_dilation = 1, memory_order = 2;
    uint32_t bits = 4;
    std::vector<int> probe_codes;
    uint32_t probe_queries = 2, probe_heads = 2, embedding_width = 4;
    bool quantised_probes = false;
    uint32_t vocab = 40;
    uint32_t seed = 1;

    [[nodiscard]] static VocabSpec vocabulary_of(uint32_t pieces);
};

// The benchmarks' text model: d 1024, 16 layers, 8 heads of 128 over 2 key/value heads, feed-forward 4096,
// 4 streams, convolution 3, one memory slot, vocabulary 65,536, context 2048.
[[nodiscard]] TextShape text_bench_shape();

// Where the tensors of a text image of that shape sit (indices into the builder's tensor list).
struct TextLayout {
    size_t final_norm = 0;  // M
    size_t probe_directory = 0;
    std::vector<size_t> probe_sets;  // first tensor of each set
    size_t vocabulary = 0;
};

// The image builder of a text model of that shape with seeded weights; callers may change it before building.
[[nodiscard]] ImageBuilder text_image(const TextShape& shape, TextLayout* layout = nullptr);

// The build's fixture text image (testdata/small-text.vesk): a chat model of a context of 4096 tokens, room for a
// few tools' declarations and a long answer, with all three probe sets. Its weights are designed rather than
// seeded, so that what it answers is known on every processor: every layer is silent, so the logits are the
// current token's embedding row against every row, and only the reasoning start's row is not zero, pointing at
// the reasoning end. A turn so closes its reasoning at once and opens the call list, where every admissible token
// ties and the lowest id wins: "[]", or, when a tool's trigger matched, a call of that tool written out by the call
// grammar and the value search. The gate probe answers "reasoning then calls". (The model's vocabulary is
// chat_template_vocabulary().)
[[nodiscard]] ImageBuilder fixture_text_image(TextLayout* layout = nullptr);

}  // namespace tessary::engine::testing
