#pragma once

#include "platform/json/json_value.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tessary::media {

// A position in normalised picture coordinates: 0...1 of the picture as displayed, origin top-left, y down.
struct SubjectPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const SubjectPoint&, const SubjectPoint&) = default;
};

// Where a video's main subject sits over time: sample k stands for source time k × `interval`; an absent
// point where no subject was found. `cuts` are the source times where the picture changes shot; they are
// neither written to nor read from JSON.
struct SubjectTrack {
    static constexpr std::size_t kMaximumPoints = 57'601;

    double interval = 0;
    std::vector<std::optional<SubjectPoint>> points;
    std::vector<double> cuts{};

    friend bool operator==(const SubjectTrack&, const SubjectTrack&) = default;

    // A positive finite interval, at most 57,601 points, every present point finite and within 0...1 on both
    // axes, and every cut positive and finite.
    [[nodiscard]] bool isValid() const;
};

// {"interval": number, "points": [{"x": …, "y": …} or null, …]}.
[[nodiscard]] platform::JsonValue to_json(const SubjectTrack& track);
// Both keys required, each point object needs numbers "x" and "y"; the result has no cuts. Fails with the
// key or element at fault.
[[nodiscard]] platform::JsonResult<SubjectTrack> subject_track_from_json(const platform::JsonValue& value);

// Centres of a crop window every `step` seconds of source time, from time 0.
struct SubjectPath {
    double step = 0;
    std::vector<SubjectPoint> centers;

    // The centre at `t` seconds: the first centre for a time not positive and finite, the last past the end,
    // else the blend of the two neighbouring centres, or the nearer of them when they lie on either side of a
    // cut (a jump wider than 2 × step). (0.5, 0.5) for a path without centres.
    [[nodiscard]] SubjectPoint center(double t) const;
};

// A crop window that follows a subject track smoothly: a critically damped spring that ignores offsets within
// a dead zone, never moves faster than a speed limit (both in crop sizes) and jumps at shot cuts.
namespace SubjectFraming {
inline constexpr double deadZone = 0.05;
inline constexpr double maxSpeed = 0.5;
inline constexpr double step = 1.0 / 30;

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The fraction of the source's width and height visible on `canvas` when the source is placed with `fit`
// ("fit" shows all of it, anything else fills) at `scale`; each at most 1; (1, 1) for sizes that are not
// positive or a scale that is not positive and finite.
[[nodiscard]] Size crop(Size source, Size canvas, std::string_view fit, double scale);

// The crop centres covering `duration` seconds (the track's own length when that is not positive and finite)
// for a window of `crop` fractions. Expects a track that passes `isValid`.
[[nodiscard]] SubjectPath path(const SubjectTrack& track, Size crop, double duration);
}  // namespace SubjectFraming

}  // namespace tessary::media
