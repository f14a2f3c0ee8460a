#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// The editor views work in seconds on the edited timeline; the project keeps overlays and segments in the
// source time of their media. These pure helpers translate between the two through the render plan, find the
// clip under the playhead and limit a move or trim of an overlay to what its segment and media allow.
//
// FIXME: the value types below are the least the helpers read of the project model; once the project model
// library exists they are replaced by its types.
namespace tessary::app {

struct MediaTime {
    std::int64_t value = 0;
    std::int64_t timescale = 1;
    [[nodiscard]] double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

struct TimeError {
    std::string code;  // "invalid_time"
    std::string message;
    friend bool operator==(const TimeError&, const TimeError&) = default;
};

// Seconds times the timescale, rounded half away from zero; fails when not finite or beyond ±(2^53 − 1).
[[nodiscard]] std::expected<MediaTime, TimeError> media_time_from_seconds(double seconds, std::int64_t timescale);

inline constexpr std::int64_t kEditTimescale = 600000;

struct TimeRange {
    MediaTime start;
    MediaTime end;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct RenderClip {
    std::string id;  // the main segment's id
    TimeRange source;
    TimeRange timeline;
};

struct RenderSpan {
    std::string segmentId;
    TimeRange source;
    TimeRange timeline;
};

struct RenderPlan {
    MediaTime duration;
    std::vector<RenderClip> clips;
    std::vector<RenderSpan> spans;
};

struct OverlayContent {
    std::string kind;  // "text" for text overlays
    std::optional<MediaTime> sourceStart;
    std::optional<MediaTime> elapsed;
    std::optional<double> typewriterCps;
    friend bool operator==(const OverlayContent&, const OverlayContent&) = default;
};

struct Overlay {
    std::string id;
    TimeRange anchor;  // in the parent segment's source time
    OverlayContent content;
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

struct MainSegment {
    TimeRange source;
};

struct Asset {
    std::string kind;  // "video" for video
    MediaTime duration;
};

// The shortest an overlay may be made by a move or trim: one frame at 30 frames per second.
inline constexpr double kMinimumOverlayLength = 1.0 / 30.0;

// The clip whose timeline range holds the time; at the plan's end (within 1 ms) the last non-empty clip.
[[nodiscard]] const RenderClip* clip_at(const RenderPlan& plan, double seconds);

// The source time of a segment at a timeline time (extrapolated before the first and after the last span).
[[nodiscard]] std::optional<double> source_time(const RenderPlan& plan, const std::string& segment, double timeline);

// The timeline time of a segment at a source time (a time in a cut gap maps to the next span's start).
[[nodiscard]] std::optional<double> timeline_time(const RenderPlan& plan, const std::string& segment, double source);

// The overlay with its anchor moved or trimmed toward (start, end) as far as its parent segment, its media and
// the minimum length allow; a video's sourceStart and a text's elapsed time follow the start.
[[nodiscard]] std::expected<Overlay, TimeError> clampOverlayRange(const Overlay& overlay, const MainSegment& parent,
                                                                  const std::optional<Asset>& asset, double start,
                                                                  double end);

}  // namespace tessary::app
