#pragma once

#include <cstdint>

#include "engine/format/vesk.hpp"
#include "engine/kernels/code_tables.hpp"

namespace tessary::engine {

struct QuantisedMatrix;

// How the codes of a group-quantised matrix lie in memory once the model is bound. The image always stores `rows`;
// the binder may lay a matrix out again in its own copy of the image, in place, for the kernels that read it.
enum class WeightLayout : uint8_t {
    rows = 0,  // each row's groups one after another, as stored
    // 1-bit, 2-bit and ternary matrices with groups of 128, each whole block of sixteen rows (the rows after the last
    // whole block stay as stored): the codes as bit planes, sixteen rows side by side, so that one byte of a
    // register holds the same eight code bits of sixteen rows. Plane 0 holds each code's low bit, plane 1 (2-bit
    // and ternary) its high bit, bit i of plane byte m the code of activation lane 8m + i (the kind's lane order).
    // A block's groups go in pairs: pair i at 512 × planes × i bytes, plane q of it at 512q, byte m of the plane at
    // 32m: sixteen bytes of group 2i (rows 0 .. 15), then sixteen of group 2i + 1. A last group without a pair
    // follows the pairs: plane q at 256q, byte m at 16m. The block keeps its size and place.
    bit_planes16 = 1,
};

// Whether a tensor entry can take the bit_planes16 layout: a quantised 1-bit, 2-bit or ternary matrix with groups of
// 128 and at least one whole block of sixteen rows.
[[nodiscard]] bool takes_bit_planes16(const VeskTensorEntry& entry) noexcept;

// Whether the kernels that run in this process read bit_planes16 matrices faster than stored rows: the binders lay
// matrices out again only then.
[[nodiscard]] bool kernels_prefer_bit_planes16() noexcept;

// Lays the codes of `entry` (which takes_bit_planes16, laid out as stored) out as bit_planes16 in place, `codes`
// being entry.data writable; the scales stay as stored. Marks the entry.
void lay_out_bit_planes16(VeskTensorEntry& entry, uint8_t* codes);

// Lays out every matrix of a bound image that takes_bit_planes16 as bit planes, where kernels_prefer_bit_planes16:
// `bytes` is the image that `image` was parsed from, writable and owned by the model (nothing else may read it as
// stored afterwards). In place: the bound model grows by no byte.
void lay_out_image_matrices(VeskImage& image, uint8_t* bytes);

// The stored bytes of rows [first, first + count) of m, whatever its layout, into out (count × m.row_bytes).
void copy_stored_rows(const QuantisedMatrix& m, int first, int count, uint8_t* out) noexcept;

// A pointer to rows [first, first + count) of m as stored, row_bytes apart: into m where they are, else copied into
// `scratch` (count × m.row_bytes bytes).
[[nodiscard]] const uint8_t* stored_rows(const QuantisedMatrix& m, int first, int count, uint8_t* scratch) noexcept;

// Whether rows [first, first + count) of m are laid out as stored.
[[nodiscard]] bool rows_as_stored(const QuantisedMatrix& m, int first, int count) noexcept;

}  // namespace tessary::engine
