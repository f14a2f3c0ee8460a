/*
 * Implements rational time arithmetic that tracks its own exactness, and builds on it the checked
 * conversions from the project's times and the sample and frame grid of a render. Arithmetic does
 * not fail directly: it returns a time marked rounded or invalid, and the functions that return a
 * MediaResult turn that mark into an error. Intermediate products use 128 bits, so overflow is
 * decided only when a value is stored back into 64. The render timing is derived in order: end,
 * samples, effective end, frames.
 */
#include "TessaryMedia/composition/native_time.hpp"

#include "project-model/model_json.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace tessary::media {

namespace {

using Int128 = __int128;
// Kept as 64 bits so that a common multiple or a model timescale can be compared with it before
// being narrowed.
constexpr std::int64_t kMaxTimescale = std::numeric_limits<std::int32_t>::max();

bool fits_int64(Int128 v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// Division of a 128-bit numerator by a positive denominator with the given rounding.
Int128 divide_rounded(Int128 numerator, Int128 denominator, Rounding rounding) {
    // C++ division truncates toward zero and the remainder takes the numerator's sign. For -7/2
    // the quotient is -3 and the remainder -1, so rounding down gives -4, rounding up gives -3 and
    // half away from zero gives -4.
    Int128 quotient = numerator / denominator;
    Int128 remainder = numerator % denominator;
    // An exact quotient must leave here, because the directed roundings below would move it by
    // one.
    if (remainder == 0) return quotient;
    switch (rounding) {
    case Rounding::towardNegativeInfinity: return numerator < 0 ? quotient - 1 : quotient;
    case Rounding::towardPositiveInfinity: return numerator > 0 ? quotient + 1 : quotient;
    case Rounding::halfAwayFromZero: {
        Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
        if (twice >= denominator) return numerator < 0 ? quotient - 1 : quotient + 1;
        return quotient;
    }
    }
    return quotient;
}

// The sum or difference of two numeric times, exact in the LCM of their timescales when it fits.
NativeTime combine(NativeTime a, NativeTime b, int sign) {
    if (!a.isNumeric() || !b.isNumeric()) return NativeTime::invalid();
    // Widened first: the multiple of two 31-bit timescales can need up to 62 bits. For 1/30 +
    // 1/48000 it is 48000, and the sum is 1601/48000.
    const std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    if (lcm <= kMaxTimescale) {
        Int128 v = Int128(a.value) * (lcm / a.timescale) + sign * (Int128(b.value) * (lcm / b.timescale));
        if (fits_int64(v))
            return NativeTime{static_cast<std::int64_t>(v), static_cast<std::int32_t>(lcm), true,
                              a.rounded || b.rounded};
    }
    // Not representable exactly: the nearest time at the larger timescale, marked rounded.
    const std::int32_t scale = std::max(a.timescale, b.timescale);
    // The numerator stays below 2^95 and its product with the scale below 2^126, so neither
    // overflows 128 bits.
    Int128 numerator = Int128(a.value) * b.timescale + sign * (Int128(b.value) * a.timescale);
    Int128 v = divide_rounded(numerator * scale, Int128(a.timescale) * b.timescale, Rounding::halfAwayFromZero);
    if (!fits_int64(v)) return NativeTime::invalid();
    // Marked rounded even when the division left no remainder. The mark then stays with later sums
    // and differences.
    return NativeTime{static_cast<std::int64_t>(v), scale, true, true};
}

}  // namespace

double NativeTime::seconds() const noexcept {
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / static_cast<double>(timescale);
}

int compare(NativeTime a, NativeTime b) noexcept {
    // Gives invalid times a fixed place, equal to each other and below every numeric time, so that
    // sorting keeps a consistent order.
    if (!a.isNumeric() || !b.isNumeric()) return (a.isNumeric() ? 1 : 0) - (b.isNumeric() ? 1 : 0);
    // Cross multiplication keeps the direction of the comparison because both timescales are
    // positive here.
    Int128 left = Int128(a.value) * b.timescale;
    Int128 right = Int128(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

NativeTime add(NativeTime a, NativeTime b) noexcept { return combine(a, b, 1); }
NativeTime subtract(NativeTime a, NativeTime b) noexcept { return combine(a, b, -1); }
NativeTime minimum(NativeTime a, NativeTime b) noexcept { return compare(b, a) < 0 ? b : a; }
NativeTime maximum(NativeTime a, NativeTime b) noexcept { return compare(b, a) > 0 ? b : a; }

NativeTime convert_scale(NativeTime time, std::int32_t timescale, Rounding rounding) noexcept {
    if (!time.isNumeric() || timescale <= 0) return NativeTime::invalid();
    // Returned untouched, so a time that was already marked rounded keeps its mark.
    if (time.timescale == timescale) return time;
    Int128 v = divide_rounded(Int128(time.value) * timescale, time.timescale, rounding);
    if (!fits_int64(v)) return NativeTime::invalid();
    // Checks whether the rational itself changed: 1/2 at timescale 30 becomes 15/30 and stays
    // exact, while 1/3 at timescale 10 becomes 3/10 and is marked.
    const bool changed = Int128(v) * time.timescale != Int128(time.value) * timescale;
    return NativeTime{static_cast<std::int64_t>(v), timescale, true, time.rounded || changed};
}

NativeTime time_from_seconds(double seconds, std::int32_t timescale) noexcept {
    const double scaled = std::round(seconds * timescale);
    // The bound lies just under 2^63, beyond which the cast to 64 bits would be undefined. A NaN
    // or infinite input is caught by the same test.
    if (!std::isfinite(scaled) || timescale <= 0 || std::fabs(scaled) >= 9.2e18) return NativeTime::invalid();
    // The result is not marked rounded, even when the seconds fell between two ticks.
    return NativeTime{static_cast<std::int64_t>(scaled), timescale};
}

// An inexact difference is kept in the duration, so callers that need exactness must test it.
NativeTimeRange range_from_to(NativeTime start, NativeTime end) noexcept { return {start, subtract(end, start)}; }

NativeTimeRange intersection(const NativeTimeRange& a, const NativeTimeRange& b) noexcept {
    if (!a.isValid() || !b.isValid()) return {NativeTime::invalid(), NativeTime::invalid()};
    NativeTime start = maximum(a.start, b.start);
    NativeTime end = minimum(a.end(), b.end());
    // Ranges that only touch or lie apart give zero length at the later start: [0, 2) and [3, 5)
    // give 3 with duration 0.
    if (end <= start) return {start, NativeTime{0, 1}};
    return range_from_to(start, end);
}

MediaRenderError render_error(std::string code, std::string message) {
    return MediaRenderError{std::move(code), std::move(message)};
}
MediaRenderError time_conversion_error() { return render_error("native_time_precision", kTimeConversionMessage); }
MediaRenderError time_arithmetic_error() { return render_error("native_time_precision", kTimeArithmeticMessage); }

MediaRenderError model_failure(const model::ModelError& error) { return render_error(error.code, error.message); }

MediaResult<NativeTime> require_exact(NativeTime time) {
    if (!time.isExact()) return std::unexpected(time_arithmetic_error());
    return time;
}

MediaResult<NativeTime> exact_native_time(model::MediaTime time) {
    // Tested before the cast below, which would otherwise cut off a larger timescale.
    if (time.timescale() < 1 || time.timescale() > kMaxTimescale) return std::unexpected(time_conversion_error());
    return NativeTime{time.value(), static_cast<std::int32_t>(time.timescale())};
}

MediaResult<NativeTimeRange> exactTimeRange(const model::TimeRange& range) {
    auto start = exact_native_time(range.start);
    if (!start) return std::unexpected(start.error());
    auto end = exact_native_time(range.end);
    if (!end) return std::unexpected(end.error());
    const auto invalidRange = [] {
        return std::unexpected(render_error("invalid_render_range",
                                            "A media interval must have nonnegative start and positive duration."));
    };
    if (*start < NativeTime{0, 1}) return invalidRange();
    // The comparison is exact, so however short a positive range is, it is not taken for an empty
    // one.
    if (*end <= *start) return invalidRange();
    NativeTime duration = subtract(*end, *start);
    // Both ends can be exact while the duration is not, when their timescales have too large a
    // common multiple. For 1/3 to 1/2 the multiple is 6 and the duration 1/6.
    if (!duration.isExact()) return std::unexpected(time_arithmetic_error());
    return NativeTimeRange{*start, duration};
}

MediaResult<model::MediaTime> media_time(NativeTime time) {
    // Asks only for a numeric time, so one marked rounded passes and loses its mark here.
    if (!time.isNumeric()) return std::unexpected(time_arithmetic_error());
    auto result = model::MediaTime::create(time.value, time.timescale);
    if (!result) return std::unexpected(model_failure(result.error()));
    return *result;
}

std::string timecodeText(NativeTime time) {
    std::int64_t tenths = 0;
    if (time.isNumeric()) {
        double seconds = std::max(time.seconds(), 0.0);
        // Tenths are cut off, not rounded. The small addition keeps a value that floating point
        // puts just under a tenth from showing the one before.
        tenths = static_cast<std::int64_t>(std::floor(seconds * 10 + 0.000001));
    }
    // For 75.2 seconds there are 752 tenths: 1 minute, 75 - 60 = 15 seconds and 2 tenths, written
    // "1:15.2".
    const std::int64_t minutes = tenths / 600;
    const std::int64_t secs = tenths / 10 - 60 * minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(minutes), static_cast<long long>(secs),
                  static_cast<long long>(tenths % 10));
    return text;
}

// The end is first rounded to whole samples, and the frames are then counted from those samples.
// An end of 1001/30000 s at 48 kHz is 1601.6 samples, so 1602; at 30 fps that is a little over one
// frame, so 2 frames.
MediaResult<MediaRenderTiming> MediaRenderTiming::create(model::MediaTime logicalEnd, std::int32_t sampleRate,
                                                         std::int32_t framesPerSecond) {
    if (sampleRate < 1 || framesPerSecond < 1)
        return std::unexpected(render_error("invalid_output", "Output cadence and sample rate must be positive."));
    auto end = exact_native_time(logicalEnd);
    if (!end) return std::unexpected(end.error());
    NativeTime samples = convert_scale(*end, sampleRate, Rounding::halfAwayFromZero);
    if (!samples.isNumeric() || samples.value <= 0)
        return std::unexpected(render_error("empty_render", "Add media before playing or exporting this project."));
    auto effective = model::MediaTime::create(samples.value, sampleRate);
    if (!effective) return std::unexpected(model_failure(effective.error()));
    // Counted from the rounded end, not the logical one, so the frames cover exactly the audio
    // produced. Rounding up gives a partial last interval its own frame.
    NativeTime frames =
        convert_scale(NativeTime{samples.value, sampleRate}, framesPerSecond, Rounding::towardPositiveInfinity);
    if (!frames.isNumeric() || frames.value <= 0)
        return std::unexpected(render_error("invalid_output", "Output frame count could not be represented."));
    return MediaRenderTiming{logicalEnd, *effective, samples.value, frames.value, sampleRate, framesPerSecond};
}

namespace {
MediaRenderError frame_out_of_range() {
    return render_error("frame_out_of_range", "The requested output frame is outside the project.");
}
}  // namespace

MediaResult<NativeTime> MediaRenderTiming::frameTime(std::int64_t index) const {
    if (index < 0 || index >= videoFrameCount) return std::unexpected(frame_out_of_range());
    return NativeTime{index, framesPerSecond};
}

MediaResult<NativeTime> MediaRenderTiming::frameDuration(std::int64_t index) const {
    auto end = exact_native_time(effectiveEnd);
    if (!end) return std::unexpected(end.error());
    if (index < 0 || index >= videoFrameCount) return std::unexpected(frame_out_of_range());
    // Positive for an index in range, because the frame count was rounded up from this same end.
    // With 1602 samples at 48 kHz and 30 fps, frame 1 has 1602 - 1600 = 2 samples left and lasts
    // 1/24000 s.
    NativeTime rest = subtract(*end, NativeTime{index, framesPerSecond});
    if (!rest.isExact()) return std::unexpected(time_arithmetic_error());
    return minimum(NativeTime{1, framesPerSecond}, rest);
}

// Depends only on the time itself, so two ranges that meet at one time get the same sample index,
// with no gap or overlap between them.
MediaResult<std::int64_t> MediaRenderTiming::audioBoundary(model::MediaTime time) const {
    auto native = exact_native_time(time);
    if (!native) return std::unexpected(native.error());
    NativeTime converted = convert_scale(*native, sampleRate, Rounding::halfAwayFromZero);
    if (!converted.isNumeric())
        return std::unexpected(render_error("invalid_audio_time", "An audio boundary overflowed."));
    return converted.value;
}

platform::JsonValue to_json(const MediaRenderTiming& timing) {
    return platform::JsonValue::Object{{"logicalEnd", model::to_json(timing.logicalEnd)},
                                       {"effectiveEnd", model::to_json(timing.effectiveEnd)},
                                       {"audioSampleCount", timing.audioSampleCount},
                                       {"videoFrameCount", timing.videoFrameCount},
                                       {"sampleRate", static_cast<std::int64_t>(timing.sampleRate)},
                                       {"framesPerSecond", static_cast<std::int64_t>(timing.framesPerSecond)}};
}

platform::JsonValue to_json(const MediaRenderError& error) {
    platform::JsonValue::Object object{{"code", error.code}, {"message", error.message}};
    // The optional keys are left out when unset, which the reader below accepts as absent.
    if (error.assetID) object.emplace("assetID", *error.assetID);
    if (!error.file.empty()) object.emplace("file", error.file);
    return object;
}

std::optional<MediaRenderError> media_render_error_from_json(const platform::JsonValue& json) {
    const auto* code = json.find("code");
    const auto* message = json.find("message");
    if (!code || !message || !code->is_string() || !message->is_string()) return std::nullopt;
    MediaRenderError error{code->as_string(), message->as_string()};
    // A null assetID counts as absent, but one of another type rejects the whole error.
    if (const auto* asset = json.find("assetID"); asset && !asset->is_null()) {
        if (!asset->is_string()) return std::nullopt;
        error.assetID = asset->as_string();
    }
    // Unlike assetID, a file that is not a string is ignored and the rest of the error is kept.
    if (const auto* file = json.find("file"); file && file->is_string()) error.file = file->as_string();
    return error;
}

}  // namespace tessary::media
