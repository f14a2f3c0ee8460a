#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

#include <cstdint>
#include <string>

namespace tessary::media {

// The media pipeline's own time: a 64-bit value over a 32-bit timescale. Sums and differences are exact in the
// least common multiple of the timescales when it fits 2^31-1 and the value fits 64 bits; otherwise the result
// is kept approximately and marked rounded, so a caller that needs exactness can refuse it.
struct NativeTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    bool valid = true;
    bool rounded = false;

    [[nodiscard]] static NativeTime invalid() { return NativeTime{0, 0, false, false}; }
    // Numeric: valid with a positive timescale.
    [[nodiscard]] bool isNumeric() const noexcept { return valid && timescale > 0; }
    // Numeric and never rounded: the only times the media layer accepts from arithmetic.
    [[nodiscard]] bool isExact() const noexcept { return isNumeric() && !rounded; }
    [[nodiscard]] double seconds() const noexcept;
};

// Exact order of two numeric times (128-bit cross products); an invalid time sorts first.
[[nodiscard]] int compare(NativeTime a, NativeTime b) noexcept;
[[nodiscard]] inline bool operator<(NativeTime a, NativeTime b) noexcept { return compare(a, b) < 0; }
[[nodiscard]] inline bool operator<=(NativeTime a, NativeTime b) noexcept { return compare(a, b) <= 0; }
[[nodiscard]] inline bool operator>(NativeTime a, NativeTime b) noexcept { return compare(a, b) > 0; }
[[nodiscard]] inline bool operator>=(NativeTime a, NativeTime b) noexcept { return compare(a, b) >= 0; }
// Equal rationals are equal whatever their timescales.
[[nodiscard]] inline bool same_time(NativeTime a, NativeTime b) noexcept { return compare(a, b) == 0; }

[[nodiscard]] NativeTime add(NativeTime a, NativeTime b) noexcept;
[[nodiscard]] NativeTime subtract(NativeTime a, NativeTime b) noexcept;
[[nodiscard]] NativeTime minimum(NativeTime a, NativeTime b) noexcept;
[[nodiscard]] NativeTime maximum(NativeTime a, NativeTime b) noexcept;

enum class Rounding { halfAwayFromZero, towardPositiveInfinity, towardNegativeInfinity };
// The time at another timescale, rounded as asked and marked rounded when it changed; invalid when the value
// overflows 64 bits or the input is not numeric.
[[nodiscard]] NativeTime convert_scale(NativeTime time, std::int32_t timescale, Rounding rounding) noexcept;
// The nearest time at `timescale` to a number of seconds (half away from zero); invalid when not finite.
[[nodiscard]] NativeTime time_from_seconds(double seconds, std::int32_t timescale) noexcept;

// A start and a duration.
struct NativeTimeRange {
    NativeTime start;
    NativeTime duration;

    [[nodiscard]] NativeTime end() const noexcept { return add(start, duration); }
    [[nodiscard]] bool isValid() const noexcept {
        return start.isNumeric() && duration.isNumeric() && duration.value >= 0;
    }
    [[nodiscard]] bool isEmpty() const noexcept { return !isValid() || duration.value == 0; }
    // start <= t < end.
    [[nodiscard]] bool contains(NativeTime t) const noexcept { return start <= t && t < end(); }
};

[[nodiscard]] NativeTimeRange range_from_to(NativeTime start, NativeTime end) noexcept;
// The overlap of two ranges; empty (or invalid) when they do not overlap.
[[nodiscard]] NativeTimeRange intersection(const NativeTimeRange& a, const NativeTimeRange& b) noexcept;

// The two messages of native_time_precision.
inline constexpr const char* kTimeConversionMessage =
    "This edit's time denominator cannot be represented exactly by the native media pipeline.";
inline constexpr const char* kTimeArithmeticMessage = "Native time arithmetic would round or overflow this edit.";
[[nodiscard]] MediaRenderError render_error(std::string code, std::string message);
[[nodiscard]] MediaRenderError time_conversion_error();
[[nodiscard]] MediaRenderError time_arithmetic_error();
// A project-model refusal (an invalid time) as the media layer passes it on: the model's code and sentence.
[[nodiscard]] MediaRenderError model_failure(const model::ModelError& error);
// The time itself when exact, else native_time_precision with the arithmetic message.
[[nodiscard]] MediaResult<NativeTime> require_exact(NativeTime time);

// The same rational as a native time; native_time_precision when the reduced timescale exceeds 2^31-1.
[[nodiscard]] MediaResult<NativeTime> exact_native_time(model::MediaTime time);
// start and duration of a plan range: conversion errors first, then invalid_render_range for a negative start or
// an empty or reversed range, then native_time_precision when the duration is not exact.
[[nodiscard]] MediaResult<NativeTimeRange> exactTimeRange(const model::TimeRange& range);
// A numeric native time as the project's exact time (reduced); the model's refusal passes on (model_failure).
[[nodiscard]] MediaResult<model::MediaTime> media_time(NativeTime time);

// Minutes, seconds and tenths ("1:15.2") for messages; 0:00.0 for negative or non-numeric times.
[[nodiscard]] std::string timecodeText(NativeTime time);

// The timing of one render: the plan's end, the end produced on the audio grid and the counts of samples and
// frames; every other frame boundary at 48 kHz and 30 fps is a whole sample, and the last frame may be shorter.
struct MediaRenderTiming {
    model::MediaTime logicalEnd;
    model::MediaTime effectiveEnd;
    std::int64_t audioSampleCount = 0;
    std::int64_t videoFrameCount = 0;
    std::int32_t sampleRate = 0;
    std::int32_t framesPerSecond = 0;

    // invalid_output for a rate below 1, native_time_precision, empty_render below half a sample, the model's
    // refusal of the sample count, invalid_output when the frame count cannot be represented.
    [[nodiscard]] static MediaResult<MediaRenderTiming> create(model::MediaTime logicalEnd, std::int32_t sampleRate,
                                                               std::int32_t framesPerSecond);
    // index / fps; frame_out_of_range outside 0 ..< videoFrameCount.
    [[nodiscard]] MediaResult<NativeTime> frameTime(std::int64_t index) const;
    // One frame interval, or what remains to the effective end for the last frame.
    [[nodiscard]] MediaResult<NativeTime> frameDuration(std::int64_t index) const;
    // The index of the sample boundary nearest to a time (half away from zero); never refused for range.
    [[nodiscard]] MediaResult<std::int64_t> audioBoundary(model::MediaTime time) const;

    friend bool operator==(const MediaRenderTiming&, const MediaRenderTiming&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const MediaRenderTiming& timing);
[[nodiscard]] platform::JsonValue to_json(const MediaRenderError& error);
// Reads "code", "message" and the optional "assetID"; nothing when a key is missing or of another type.
[[nodiscard]] std::optional<MediaRenderError> media_render_error_from_json(const platform::JsonValue& json);

}  // namespace tessary::media
