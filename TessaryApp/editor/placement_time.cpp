/*
 * Picks a 30 fps frame at which something in a reel can be shown. Two lookups gather timeline
 * ranges from the render plan, one from a segment's spans and one from an overlay's appearances,
 * and both hand them to the same frame search. The search takes the playhead's own frame if a
 * range holds it, otherwise the first frame found in the ranges by start time, within the reel's
 * frame count. Once the playhead is converted from seconds, the arithmetic is on integers.
 */
#include "TessaryApp/editor/placement_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessary::editor {

namespace {

using Wide = __int128;

constexpr std::int64_t kFramesPerSecond = 30;
constexpr std::int64_t kSampleRate = 48000;
constexpr std::int64_t kPreferredTimescale = 600000;
// The media pipeline keeps times over 32-bit timescales; a finer reduced time has no exact native form.
constexpr std::int64_t kNativeTimescaleLimit = std::numeric_limits<std::int32_t>::max();

// The cast loses nothing for the callers here: their indices run from 0 to below a frame count
// that fits 64 bits.
std::optional<model::MediaTime> frame(Wide index) {
    auto time = model::MediaTime::create(static_cast<std::int64_t>(index), kFramesPerSecond);
    if (!time) return std::nullopt;
    return *time;
}

}  // namespace

std::optional<std::int64_t> reel_frame_count(model::MediaTime logicalEnd) {
    if (logicalEnd.timescale() > kNativeTimescaleLimit) return std::nullopt;
    // Samples at 48 kHz, halves away from zero.
    const Wide scaled = Wide(logicalEnd.value()) * kSampleRate;
    const Wide timescale = logicalEnd.timescale();
    const Wide magnitude = (scaled < 0 ? -scaled : scaled);
    // Adding half the divisor rounds halves up: 1/96000 s gives 192000 / 192000 = 1 sample,
    // 1/96001 s gives 192001 / 192002 = 0.
    Wide samples = (2 * magnitude + timescale) / (2 * timescale);
    if (scaled < 0) samples = -samples;
    if (samples <= 0) return std::nullopt;
    // Frames at 30 fps, rounded up: the last frame may be shorter.
    const Wide perFrame = kSampleRate / kFramesPerSecond;
    const Wide frames = (samples + perFrame - 1) / perFrame;
    if (frames > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

std::optional<model::MediaTime> frameAlignedTime(std::vector<model::TimeRange> ranges, model::MediaTime end,
                                                 double preferredSeconds) {
    // With no negative starts left, the truncating division further down rounds up as intended.
    std::erase_if(ranges, [](const model::TimeRange& range) {
        return range.start < model::MediaTime::zero || !(range.start < range.end);
    });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const model::TimeRange& a, const model::TimeRange& b) { return a.start < b.start; });
    // Tested before the clamp, because std::max would let a NaN through.
    if (!std::isfinite(preferredSeconds)) return std::nullopt;
    auto preferred = model::MediaTime::fromSeconds(std::max(preferredSeconds, 0.0), kPreferredTimescale);
    const std::optional<std::int64_t> frames = reel_frame_count(end);
    if (!preferred || !frames) return std::nullopt;

    const Wide floorFrame = Wide(preferred->value()) * kFramesPerSecond / preferred->timescale();
    if (floorFrame < *frames) {
        if (auto at = frame(floorFrame); at && *at < end) {
            // The floored frame is tested, not the playhead itself: with a range from 1.505 s, a
            // playhead at 1.51 s floors to 1.5 s, misses the range and goes on to the search
            // below.
            for (const model::TimeRange& range : ranges)
                if (range.start <= *at && *at < range.end) return at;
        }
    }
    for (const model::TimeRange& range : ranges) {
        // A range from 2.99 s to 2.995 s starts at 89.7 frames; frame 90 lies at 3 s, past its
        // end, so the next range is tried.
        const Wide ceilFrame =
            (Wide(range.start.value()) * kFramesPerSecond + range.start.timescale() - 1) / range.start.timescale();
        if (ceilFrame >= *frames) continue;
        if (auto at = frame(ceilFrame); at && *at < range.end && *at < end) return at;
    }
    return std::nullopt;
}

std::optional<model::MediaTime> placementTime(const std::string& segment, const model::TimeRange& source,
                                              const model::RenderPlan& plan, double preferredSeconds) {
    std::vector<model::TimeRange> ranges;
    for (const model::RenderSpan& span : plan.spans) {
        if (span.segmentId != segment) continue;
        const model::MediaTime lo = std::max(span.source.start, source.start);
        const model::MediaTime hi = std::min(span.source.end, source.end);
        if (!(lo < hi)) continue;
        // A part keeps its distance from the span's start: source 3 to 4 of a span showing 0 to 4
        // from timeline 10 lands at 13 to 14.
        auto offset = lo.subtracting(span.source.start);
        if (!offset) continue;
        auto start = span.timeline.start.adding(*offset);
        if (!start) continue;
        auto length = hi.subtracting(lo);
        if (!length) continue;
        auto stop = start->adding(*length);
        if (!stop) continue;
        ranges.push_back({*start, *stop});
    }
    return frameAlignedTime(std::move(ranges), plan.duration, preferredSeconds);
}

std::optional<model::MediaTime> revealTime(const std::string& overlay, const model::RenderPlan& plan,
                                           double preferredSeconds) {
    std::vector<model::TimeRange> ranges;
    // Texts and media are both searched for the id.
    for (const model::RenderText& text : plan.texts)
        if (text.overlayId == overlay && text.showVideo) ranges.push_back(text.timeline);
    for (const model::RenderOverlay& media : plan.overlays)
        if (media.overlayId == overlay && media.showVideo) ranges.push_back(media.timeline);
    return frameAlignedTime(std::move(ranges), plan.duration, preferredSeconds);
}

}  // namespace tessary::editor
