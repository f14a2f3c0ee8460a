#include "engine/kernels/weight_layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/kernels/detail/row_kernels.hpp"
#include "engine/kernels/group_products.hpp"

namespace tessary::engine {
namespace {

constexpr int kBlockRows = 16;
constexpr int kPlaneBytes = 16;  // a plane's bytes per row and group of 128

// Where byte m of plane q of group g, row r of a block of `groups` groups lies in the block.
uint64_t plane_offset(int groups, int planes, int g, int q, int m, int r) noexcept {
    const int pairs = groups / 2;
    if (g < 2 * pairs) {
        return uint64_t{512} * planes * (g / 2) + 512 * q + 32 * m + 16 * (g % 2) + r;
    }
    return uint64_t{512} * planes * pairs + 256 * q + 16 * m + r;
}

// Plane q's sixteen bytes of a stored group: bit i of plane byte m is bit q of the code of activation lane 8m + i
// (the kind's lane order). 1-bit: lane p is bit p % 8 of byte p / 8, so the plane is the stored bytes. 2-bit and
// ternary: lane 32j + k is bits 2j, 2j + 1 of byte k, so plane byte m gathers bit 2(m / 4) + q of stored bytes
// 8(m % 4) .. 8(m % 4) + 7, one a byte of a word (the multiply moves bit 8i to bit 56 + i, without carries).
void planes_of_group(CodeKind kind, const uint8_t* stored, int q, uint8_t* plane) noexcept {
    if (kind == CodeKind::one_bit) {
        std::memcpy(plane, stored, kPlaneBytes);
        return;
    }
    for (int m = 0; m < kPlaneBytes; ++m) {
        uint64_t word;
        std::memcpy(&word, stored + 8 * (m % 4), 8);  // little-endian, as every processor the engine runs on
        const uint64_t bits = (word >> (2 * (m / 4) + q)) & 0x0101010101010101;
        plane[m] = static_cast<uint8_t>((bits * 0x0102040810204080) >> 56);
    }
}

// Bit i of a byte moved to bit 0 of byte i of a word.
constexpr std::array<uint64_t, 256> kSpreadBits = [] {
    std::array<uint64_t, 256> spread{};
    for (int x = 0; x < 256; ++x) {
        for (int i = 0; i < 8; ++i) spread[x] |= uint64_t((x >> i) & 1) << (8 * i);
    }
    return spread;
}();

// The stored group of the planes' bytes (plane[q] sixteen bytes each). 2-bit and ternary: stored byte k holds the
// codes of lanes 32q + k, q = 0 .. 3, whose bits are bit k % 8 of plane bytes 4q + k / 8; so stored bytes 8c .. 8c + 7
// are plane bytes 4q + c spread over their bytes, two bits a lane.
void group_of_planes(CodeKind kind, const uint8_t* const plane[2], uint8_t* stored) noexcept {
    if (kind == CodeKind::one_bit) {
        std::memcpy(stored, plane[0], kPlaneBytes);
        return;
    }
    for (int c = 0; c < 4; ++c) {
        uint64_t word = 0;
        for (int q = 0; q < 4; ++q) {
            word |= kSpreadBits[plane[0][4 * q + c]] << (2 * q) | kSpreadBits[plane[1][4 * q + c]] << (2 * q + 1);
        }
        std::memcpy(stored + 8 * c, &word, 8);  // little-endian, as every processor the engine runs on
    }
}

// Whole blocks of sixteen rows of m laid out as bit planes.
int plane_blocks(const QuantisedMatrix& m) noexcept {
    return m.layout == WeightLayout::bit_planes16 ? m.rows / kBlockRows : 0;
}

}  // namespace

bool takes_bit_planes16(const VeskTensorEntry& entry) noexcept {
    if (entry.type != 3 || entry.dim_count != 2 || entry.group != 128 || entry.dims[0] < kBlockRows) return false;
    return entry.bits == 1 || entry.bits == 2 || entry.bits == 5;  // 1-bit, 2-bit and ternary codes
}

bool kernels_prefer_bit_planes16() noexcept {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    return fast != nullptr && fast->qdot_planes16 != nullptr;
}

void lay_out_bit_planes16(VeskTensorEntry& entry, uint8_t* codes) {
    QuantisedMatrix m = quantised_matrix_view(entry, static_cast<int>(entry.group));
    const int planes = bits_per_code(m.kind);
    const uint64_t block_bytes = kBlockRows * m.row_bytes;
    std::vector<uint8_t> stored(block_bytes);
    uint8_t plane[kPlaneBytes];
    for (int b = 0; b < m.rows / kBlockRows; ++b) {
        uint8_t* block = codes + block_bytes * b;
        std::memcpy(stored.data(), block, block_bytes);
        for (int r = 0; r < kBlockRows; ++r) {
            for (int g = 0; g < m.groups; ++g) {
                const uint8_t* group = stored.data() + m.row_bytes * r + uint64_t{m.group_bytes} * g;
                for (int q = 0; q < planes; ++q) {
                    planes_of_group(m.kind, group, q, plane);
                    for (int k = 0; k < kPlaneBytes; ++k) block[plane_offset(m.groups, planes, g, q, k, r)] = plane[k];
                }
            }
        }
    }
    entry.layout = static_cast<uint8_t>(WeightLayout::bit_planes16);
}

void lay_out_image_matrices(VeskImage& image, uint8_t* bytes) {
    if (!kernels_prefer_bit_planes16()) return;
    for (VeskTensorEntry& entry : image.tensors) {
        if (entry.layout != 0 || !takes_bit_planes16(entry)) continue;
        lay_out_bit_planes16(entry, bytes + (entry.data - image.image));
    }
}

bool rows_as_stored(const QuantisedMatrix& m, int first, int count) noexcept {
    return count <= 0 || first >= kBlockRows * plane_blocks(m);
}

void copy_stored_rows(const QuantisedMatrix& m, int first, int count, uint8_t* out) noexcept {
    const int laid_out = kBlockRows * plane_blocks(m);
    const int planes = bits_per_code(m.kind);
    uint8_t plane_bytes[2][kPlaneBytes];
    const uint8_t* const plane[2] = {plane_bytes[0], plane_bytes[1]};
    for (int i = 0; i < count; ++i) {
        const int row = first + i;
        uint8_t* row_out = out + m.row_bytes * i;
        if (row >= laid_out) {
            std::memcpy(row_out, m.codes + m.row_bytes * row, m.row_bytes);
            continue;
        }
        const uint8_t* block = m.codes + kBlockRows * m.row_bytes * (row / kBlockRows);
        for (int g = 0; g < m.groups; ++g) {
            // Byte k of plane q at k × step + q × plane_step from byte 0 of plane 0.
            const bool paired = g < m.groups / 2 * 2;
            const int step = paired ? 32 : 16, plane_step = paired ? 512 : 256;
            const uint8_t* first = block + plane_offset(m.groups, planes, g, 0, 0, row % kBlockRows);
            for (int q = 0; q < planes; ++q) {
                for (int k = 0; k < kPlaneBytes; ++k) plane_bytes[q][k] = first[plane_step * q + step * k];
            }
            group_of_planes(m.kind, plane, row_out + uint64_t{m.group_bytes} * g);
        }
    }
}

const uint8_t* stored_rows(const QuantisedMatrix& m, int first, int count, uint8_t* scratch) noexcept {
    if (rows_as_stored(m, first, count)) return m.codes + m.row_bytes * first;
    copy_stored_rows(m, first, count, scratch);
    return scratch;
}

}  // namespace tessary::engine
