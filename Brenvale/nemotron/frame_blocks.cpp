/*
 * Stores rows of per-frame floats in equal blocks of frames, so that one stretch of time lies
 * together in memory for every row. Reads and writes take recording-wide frame positions and are
 * cut at block borders. A forward pass can hand back the memory behind it, after which those
 * frames must not be read.
 */
#include "Brenvale/nemotron/frame_blocks.hpp"

#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tessary::brenvale {

FrameBlocks::FrameBlocks(std::int64_t rows, std::int64_t frames, std::int64_t blockFrames)
    : m_rows(rows), m_frames(frames), m_blockFrames(blockFrames) {
    // The last block is allocated in full: 10 frames in blocks of 4 take 3 blocks, room for 12. At
    // least one block is allocated even for an empty recording.
    const auto bytes =
        static_cast<std::size_t>(std::max<std::int64_t>(blockCount(), 1) * rows * blockFrames) * sizeof(float);
    m_values.reset(static_cast<float*>(allocate_on_huge_pages(bytes)));
    if (!m_values) throw std::bad_alloc();
}

std::int64_t FrameBlocks::framesIn(std::int64_t block) const {
    // With 10 frames in blocks of 4, block 2 has min(4, 10 - 8) = 2 frames.
    return std::min(m_blockFrames, m_frames - block * m_blockFrames);
}

void FrameBlocks::read(std::int64_t row, std::int64_t start, std::int64_t length, float* out) const {
    while (length > 0) {
        const std::int64_t block = start / m_blockFrames;
        const std::int64_t offset = start - block * m_blockFrames;
        // Stops at the block's end, because the next values in memory belong to another row. With
        // blocks of 4, start 3 and length 6 give pieces of 1, 4 and 1.
        const std::int64_t piece = std::min(length, m_blockFrames - offset);
        std::memcpy(out, this->row(block, row) + offset, static_cast<std::size_t>(piece) * sizeof(float));
        out += piece;
        start += piece;
        length -= piece;
    }
}

void FrameBlocks::write(std::int64_t row, std::int64_t start, std::int64_t length, const float* values) {
    while (length > 0) {
        const std::int64_t block = start / m_blockFrames;
        const std::int64_t offset = start - block * m_blockFrames;
        const std::int64_t piece = std::min(length, m_blockFrames - offset);
        std::memcpy(this->row(block, row) + offset, values, static_cast<std::size_t>(piece) * sizeof(float));
        values += piece;
        start += piece;
        length -= piece;
    }
}

void FrameBlocks::releaseBefore(std::int64_t frame) {
    const auto base = reinterpret_cast<std::uintptr_t>(m_values.get());
    // The division comes first to count only finished blocks: frame 11 in blocks of 4 frees 2
    // blocks, not 2.75.
    const auto dead = static_cast<std::size_t>(frame / m_blockFrames * m_rows * m_blockFrames) * sizeof(float);
    // Whole huge pages only: giving back part of one would split it and keep its memory until the system
    // reclaims it.
    const std::uintptr_t begin = (base + m_releasedBytes + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (base + dead) & ~(kHugePage - 1);
    // Nothing new to give back, as when the frame hasn't moved past another whole huge page.
    if (end <= begin) return;
    // Only advice: where it is refused, the memory stays until the blocks are freed.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    // Later calls start from here, so no range is given back twice.
    m_releasedBytes = end - base;
}

}  // namespace tessary::brenvale
