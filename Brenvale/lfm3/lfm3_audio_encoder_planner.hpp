#pragma once

// Cuts a stream of log-mel frames into the streaming audio encoder's calls: each call a block of 8 x T new frames
// with 8 frames of left context, the validity masks of its two subsampling stages, the attention mask over the
// cached past tokens and the number of real output rows.

#include "Brenvale/lfm3/lfm3_audio_log_mel.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessary::brenvale {

struct LFM3AudioEncoderCall {
    std::vector<float> mel;   // 128 x (8T + 8), band-major: 8 context frames then 8T frames per band
    std::vector<float> m1;    // 4T + 4
    std::vector<float> m2;    // 2T + 2
    std::vector<float> mask;  // T x (F + T), 0 or -30000
    std::int64_t outputRows = 0;
};

struct LFM3AudioEncoderPlanner {
    std::int64_t tokensPerCall = 12;
    std::int64_t fifo = 31;
    std::int64_t window = 32;
    LFM3AudioMelBuffer pending;
    std::optional<std::vector<float>> context;  // the last 8 frames consumed, band-major
    std::int64_t tokens = 0;
    bool finished = false;

    // The calls the frames complete, in order; `final` flushes what remains into one last call (which always
    // holds the last block, even a whole one) and ends the planner. Nothing after the final flush.
    [[nodiscard]] std::vector<LFM3AudioEncoderCall> append(std::span<const float> frames, std::int64_t count,
                                                           bool final);
    [[nodiscard]] LFM3AudioEncoderCall makeCall(std::span<const float> frames, std::int64_t count, bool final);
    struct ConvMasks {
        std::vector<float> m1;
        std::vector<float> m2;
    };
    [[nodiscard]] ConvMasks convMasks(bool noContext, std::int64_t validFrames) const;
};

}  // namespace tessary::brenvale
