#pragma once

// The audio language model's front end: 16 kHz mono samples to 128-band log-mel frames at a 10 ms hop, in one
// pass, incrementally, and as a growable band-major frame buffer.

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::brenvale {

// Band-major log-mel values (all frames of band 0, then band 1, ...) and their frame count.
struct LFM3AudioMelFrames {
    std::vector<float> data;
    std::int64_t frames = 0;
};

// The transform basis and mel filterbank, built once. A frame's values depend on its own samples only (never
// on the other frames of a call), so a stream and one pass over the same samples agree bit for bit.
class LFM3AudioLogMel {
public:
    static constexpr std::int64_t kWindow = 400;
    static constexpr std::int64_t kHop = 160;
    static constexpr std::int64_t kBins = 201;
    static constexpr std::int64_t kBands = 128;

    LFM3AudioLogMel();

    // The frames of a whole run of samples, zero-padded to a whole frame: 1 frame up to 400 samples, then one
    // more per started 160.
    [[nodiscard]] LFM3AudioMelFrames compute(std::span<const float> samples) const;
    // The frames of a buffer of exactly 400 + k x 160 samples (none when shorter than 400); `firstFrame` is the
    // stream position of its first frame.
    [[nodiscard]] LFM3AudioMelFrames computeFrames(std::span<const float> samples, std::int64_t firstFrame = 0) const;

    // 402 rows of 400: the windowed cosines of bins 0 to 200, then the negative sines.
    [[nodiscard]] const std::vector<float>& basis() const { return m_basis; }
    // 128 rows of 201: each band's triangular weights over the bins.
    [[nodiscard]] const std::vector<float>& filters() const { return m_filters; }

private:
    // The frames [0, count) of samples x (frames past the end see zeros); `firstFrame` as for computeFrames.
    [[nodiscard]] LFM3AudioMelFrames transform(std::span<const float> x, std::int64_t count,
                                               std::int64_t firstFrame) const;
    std::vector<float> m_basis;
    std::vector<float> m_filters;
};

// The incremental front end of one live session.
struct LFM3AudioMelStream {
    explicit LFM3AudioMelStream(const LFM3AudioLogMel& frontEnd) : mel(frontEnd) {}

    LFM3AudioLogMel mel;
    std::vector<float> pending;
    std::int64_t totalSamples = 0;
    std::int64_t emittedFrames = 0;
    bool finished = false;

    // Appends samples and gives every frame that became complete; `final` also completes the last, zero-padded
    // frame and closes the stream. After the final push nothing more comes.
    [[nodiscard]] LFM3AudioMelFrames push(std::span<const float> samples, bool final);
};

// A run of log-mel frames, band-major.
struct LFM3AudioMelBuffer {
    std::vector<float> data;
    std::int64_t frames = 0;

    void append(std::span<const float> values, std::int64_t count);
    // The frames [from, to) of band-major values whose rows hold `rowFrames` frames each.
    [[nodiscard]] static LFM3AudioMelFrames slice(std::span<const float> values, std::int64_t rowFrames,
                                                  std::int64_t from, std::int64_t to);
    // This buffer's frames [from, to).
    [[nodiscard]] LFM3AudioMelFrames slice(std::int64_t from, std::int64_t to) const {
        return slice(data, frames, from, to);
    }
    // Drops the first `count` frames.
    void dropFirst(std::int64_t count);
};

}  // namespace tessary::brenvale
