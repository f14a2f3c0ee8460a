#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tessary::media {

// A summary of latency samples in milliseconds: nearest-rank percentiles, no interpolation.
struct LatencyDistribution {
    std::int64_t count = 0;
    double p50Milliseconds = 0;
    double p95Milliseconds = 0;
    double p99Milliseconds = 0;
    double maximumMilliseconds = 0;

    // The sorted sample at index ceil(p x n) - 1 (clamped) for each percentile, and the largest; all 0 for none.
    [[nodiscard]] static LatencyDistribution fromSamples(std::vector<double> samples);
    friend bool operator==(const LatencyDistribution&, const LatencyDistribution&) = default;
};

// Whether a live transform reached a paused frame and went away again.
struct PausedRefreshMeasurement {
    std::string targetID;
    bool sameTimeSeekChangedPixels = false;
    bool compositionRefreshChangedPixels = false;
    double refreshMilliseconds = 0;
    bool restoredOriginalPixels = false;
    friend bool operator==(const PausedRefreshMeasurement&, const PausedRefreshMeasurement&) = default;
};

// A stretch of real-time playback.
struct PlaybackMeasurement {
    double wallSeconds = 0;
    double itemSeconds = 0;
    std::int64_t observedFrames = 0;
    double framesPerSecond = 0;
    std::int64_t expectedFrames = 0;
    std::int64_t missingFrames = 0;
    double maximumFrameIntervalMilliseconds = 0;
    friend bool operator==(const PlaybackMeasurement&, const PlaybackMeasurement&) = default;
};

// What one playback measurement found, on which machine (schema version 1). A plain value.
struct MediaPerformanceReport {
    std::int64_t schemaVersion = 1;
    std::string createdAt;  // UTC to the second, "…Z"
    std::string operatingSystem;
    std::string machine;
    std::uint64_t physicalMemoryBytes = 0;
    std::int64_t activeProcessorCount = 0;
    std::string planSHA256;
    std::uint64_t revision = 0;
    double projectSeconds = 0;
    std::int64_t sourceCount = 0;
    std::string captionFont;
    double coldPreparationMilliseconds = 0;
    double firstFrameMilliseconds = 0;
    std::int64_t warmUpSeeks = 10;
    LatencyDistribution seekCompletion;
    LatencyDistribution seekToAvailableFrame;
    double warmSeekTargetMilliseconds = 100;
    bool meetsWarmSeekTarget = false;
    std::optional<PausedRefreshMeasurement> pausedRefresh;
    PlaybackMeasurement playback;
    std::int64_t peakResidentBytes = 0;
    std::vector<std::string> limitations;
    friend bool operator==(const MediaPerformanceReport&, const MediaPerformanceReport&) = default;
};

// The fixed limitations every report states, in order.
[[nodiscard]] std::vector<std::string> performance_limitations();

// Every field under its own name; "pausedRefresh" left out when absent.
[[nodiscard]] platform::JsonValue to_json(const MediaPerformanceReport& report);
// Reads a report back: every key of every record with a value of its type, except "pausedRefresh", which may be
// missing or null; other keys are ignored. Nothing when anything required is missing or mistyped.
[[nodiscard]] std::optional<MediaPerformanceReport> performance_report_from_json(const platform::JsonValue& json);

}  // namespace tessary::media
