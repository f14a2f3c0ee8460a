#pragma once

// A recording's rows of per-frame values (mel bands, encoder channels) held in blocks of frames: block k holds
// frames k × F … k × F + F − 1 of every row, row after row. The blocks lie one after the other in one allocation
// on huge pages, unset until written; a pass that moves forward in time gives the blocks it has left behind
// back to the system, so that what it writes next takes their place instead of adding to them.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessary::brenvale {

class FrameBlocks {
public:
    // Throws std::bad_alloc when there is no room.
    FrameBlocks(std::int64_t rows, std::int64_t frames, std::int64_t blockFrames);

    [[nodiscard]] std::int64_t frames() const { return m_frames; }
    [[nodiscard]] std::int64_t blockFrames() const { return m_blockFrames; }
    [[nodiscard]] std::int64_t blockCount() const { return (m_frames + m_blockFrames - 1) / m_blockFrames; }
    // The frames of `block` that belong to the recording (all but a last block's tail).
    [[nodiscard]] std::int64_t framesIn(std::int64_t block) const;
    // Row `row` of `block`: blockFrames values side by side.
    [[nodiscard]] float* row(std::int64_t block, std::int64_t row) {
        return m_values.get() + (block * m_rows + row) * m_blockFrames;
    }
    [[nodiscard]] const float* row(std::int64_t block, std::int64_t row) const {
        return m_values.get() + (block * m_rows + row) * m_blockFrames;
    }
    // Frames [start, start + length) of `row` copied to `out`.
    void read(std::int64_t row, std::int64_t start, std::int64_t length, float* out) const;
    // Frames [start, start + length) of `row` set from `values`.
    void write(std::int64_t row, std::int64_t start, std::int64_t length, const float* values);
    // Gives back the memory of the blocks wholly before `frame` (whole huge pages of it); they are not read again.
    void releaseBefore(std::int64_t frame);

private:
    struct Free {
        void operator()(float* values) const noexcept { std::free(values); }
    };
    std::unique_ptr<float[], Free> m_values;
    std::int64_t m_rows;
    std::int64_t m_frames;
    std::int64_t m_blockFrames;
    std::size_t m_releasedBytes = 0;  // from the start, already given back
};

}  // namespace tessary::brenvale
