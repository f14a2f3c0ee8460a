#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tessary::engine {

// The code kinds of group-quantised weights, in the order of the model's level tables.
enum class CodeKind : int { two_bit = 0, three_bit = 1, four_bit = 2, ternary = 3, one_bit = 4 };

// The kind a tensor's `bits` field selects (0 counts as 4). Only 0 to 5 exist: the binders refuse other values.
[[nodiscard]] CodeKind code_kind_of_bits(uint32_t bits) noexcept;
[[nodiscard]] int bits_per_code(CodeKind kind) noexcept;  // 2 for the ternary kind
[[nodiscard]] uint32_t group_code_bytes(CodeKind kind, int group) noexcept;
// Lanes of the activation order a kind's single-row kernels expect: 4 for 2-bit and ternary, 1 (natural order) for
// 1-bit, whose code bits then line up with the elements they meet, 2 for the others.
[[nodiscard]] int activation_ways(CodeKind kind) noexcept;
// Position of element j of a block of `group` in the activation order of `ways` lanes.
[[nodiscard]] inline int kernel_position(int j, int ways, int group) noexcept {
    return (j % ways) * (group / ways) + j / ways;
}

// Per-model code tables: 16 int8 codes and one float scale per kind (level ≈ code × scale), built from the
// image's 28 float levels.
struct WeightCodeTables {
    int group_size = 128;
    std::vector<float> codebook;                          // 2-bit, 3-bit, 4-bit, ternary and binary float levels
    std::array<int, 5> codebook_offset{};                 // first index of each kind, in kind order
    std::array<std::array<int8_t, 16>, 5> level_table{};  // the ternary table {-127, 0, 127} is indexed code + 1
    std::array<float, 5> level_scale{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::array<std::array<uint8_t, 16>, 5> level_table_biased{};  // every byte XOR 0x80
    std::array<int8_t, 16> level_table_4bit_fast{};
    std::array<uint8_t, 16> level_table_4bit_fast_biased{};
    float level_scale_4bit_fast = 1.0f;
    // Levels indexed by the raw code as stored (the ternary code 2 is level 0), plain and biased; what every
    // kernel reads.
    std::array<std::array<int8_t, 16>, 5> code_levels{};
    std::array<std::array<uint8_t, 16>, 5> code_levels_biased{};
};

// Builds the tables from the 28 configuration words (read as floats: 4 two-bit, 8 three-bit, 16 four-bit levels).
[[nodiscard]] WeightCodeTables build_code_tables(const std::vector<uint32_t>& config_words, int group_size);

// The raw codes of one packed group in natural element order.
void decode_group_codes(CodeKind kind, const uint8_t* packed, int group, uint8_t* codes) noexcept;

// Expands `groups` packed groups into int8 levels in natural order (ternary: 0, 127, -127; code 2: 0).
void decode_weight_groups(const WeightCodeTables& tables, const uint8_t* packed, int8_t* out, int groups, int group,
                          CodeKind kind) noexcept;

// Unnormalised Walsh–Hadamard butterflies in natural order over n values (n a power of two).
void hadamard_transform(float* x, int n) noexcept;

}  // namespace tessary::engine
