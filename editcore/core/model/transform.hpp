#pragma once

#include <optional>
#include <string_view>

namespace tessary::timeline {

// How a picture is scaled to the output frame.
enum class Fit { fit, fill };
// The crop follows the picture's main subject.
enum class Reframe { subject };

[[nodiscard]] constexpr std::string_view wire_name(Fit fit) { return fit == Fit::fit ? "fit" : "fill"; }
[[nodiscard]] constexpr std::string_view wire_name(Reframe) { return "subject"; }

// A view into an equirectangular 360-degree source, in degrees.
struct SphericalView {
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double vertical_fov = 90;

    friend bool operator==(const SphericalView&, const SphericalView&) = default;
};

// Placement of a picture in the output frame: centre as fractions of the frame, an extra scale, the fit,
// and at most one of a spherical view and subject reframing.
struct Transform {
    double x = 0.5;
    double y = 0.5;
    double scale = 1;
    Fit fit = Fit::fit;
    std::optional<SphericalView> sphere;
    std::optional<Reframe> reframe;

    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace tessary::timeline
