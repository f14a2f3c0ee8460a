/*
 * Turns mel frames that arrive in runs of varying length into encoder calls of one fixed shape.
 * append buffers the frames and cuts whole blocks; makeCall pads, masks and counts each one, with
 * convMasks serving the two subsampling stages. context and tokens pass from one makeCall to the
 * next, so calls must be built in stream order.
 */
#include "Brenvale/lfm3/lfm3_audio_encoder_planner.hpp"

#include <algorithm>

namespace tessary::brenvale {
namespace {

constexpr std::int64_t kPlannedBands = LFM3AudioLogMel::kBands;
constexpr float kBlocked = -30000.0f;

}  // namespace

std::vector<LFM3AudioEncoderCall> LFM3AudioEncoderPlanner::append(std::span<const float> frames, std::int64_t count,
                                                                  bool final) {
    std::vector<LFM3AudioEncoderCall> calls;
    if (finished) return calls;
    const std::int64_t block = 8 * tokensPerCall;
    pending.append(frames, count);
    // On a final append, a last whole block stays behind for the final call below. With T = 12,
    // 192 pending frames give one ordinary call of 96 and a final one of 96.
    while (pending.frames >= block && !(final && pending.frames == block)) {
        const LFM3AudioMelFrames first = pending.slice(0, block);
        pending.dropFirst(block);
        calls.push_back(makeCall(first.data, block, false));
    }
    if (!final) return calls;
    if (pending.frames > 0 || calls.empty()) calls.push_back(makeCall(pending.data, pending.frames, true));
    pending = {};
    finished = true;
    return calls;
}

LFM3AudioEncoderCall LFM3AudioEncoderPlanner::makeCall(std::span<const float> frames, std::int64_t n, bool final) {
    const std::int64_t t = tokensPerCall;
    const std::int64_t block = 8 * t;
    const std::int64_t columns = block + 8;
    LFM3AudioEncoderCall call;
    call.mel.assign(static_cast<std::size_t>(kPlannedBands * columns), 0.0f);
    for (std::int64_t b = 0; b < kPlannedBands; ++b) {
        if (context)
            for (std::int64_t k = 0; k < 8; ++k) call.mel[b * columns + k] = (*context)[b * 8 + k];
        std::copy_n(frames.begin() + b * n, n, call.mel.begin() + b * columns + 8);
    }
    ConvMasks masks = convMasks(!context, n + (context ? 8 : 0));
    call.m1 = std::move(masks.m1);
    call.m2 = std::move(masks.m2);
    call.outputRows = final ? (n + 7) / 8 : n / 8;

    const std::int64_t width = fifo + t;
    call.mask.assign(static_cast<std::size_t>(t * width), kBlocked);
    // Cached tokens sit at the right end of the fifo columns, so s is negative for slots not yet
    // filled and they stay blocked. With 31 cached tokens, row 0 opens columns 0 to 31 and row 11
    // opens 11 to 42.
    const std::int64_t valid = std::min(tokens, fifo);
    for (std::int64_t i = 0; i < t; ++i) {
        const std::int64_t p = valid + i;
        for (std::int64_t j = 0; j < width; ++j) {
            const std::int64_t s = valid - fifo + j;
            if (s >= 0 && s <= p && s > p - window) call.mask[i * width + j] = 0.0f;
        }
    }

    // Keeps the 8-frame group behind the last output row: 10 final frames give 2 rows, so frames 8
    // and 9 are kept and six zeros follow.
    if (call.outputRows >= 1) {
        std::vector<float> next(static_cast<std::size_t>(kPlannedBands * 8), 0.0f);
        const std::int64_t first = 8 * call.outputRows - 8;
        for (std::int64_t b = 0; b < kPlannedBands; ++b)
            for (std::int64_t k = 0; k < 8; ++k)
                if (first + k < n) next[b * 8 + k] = frames[b * n + first + k];
        context = std::move(next);
    }
    tokens += call.outputRows;
    return call;
}

LFM3AudioEncoderPlanner::ConvMasks LFM3AudioEncoderPlanner::convMasks(bool noContext, std::int64_t validFrames) const {
    const std::int64_t offset = noContext ? 8 : 0;
    const auto level = [&](std::int64_t d, std::int64_t length) {
        std::vector<float> mask(static_cast<std::size_t>(length), 0.0f);
        const std::int64_t scale = std::int64_t{1} << d;
        // Without context the 8 leading columns are padding: a first block of 96 frames marks 4 to
        // 51 in m1 and 2 to 25 in m2.
        const std::int64_t start = offset / scale;
        const std::int64_t end = std::min(length, start + (validFrames + scale - 1) / scale);
        for (std::int64_t i = start; i < end; ++i) mask[i] = 1.0f;
        return mask;
    };
    return {level(1, 4 * tokensPerCall + 4), level(2, 2 * tokensPerCall + 2)};
}

}  // namespace tessary::brenvale
