#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "project-model/transform.hpp"

// The view through which a 360-degree source of the library is placed: three typed texts (direction, tilt,
// view angle) checked into a SphericalView, as the library pane's fields hold them.
namespace tessary::app {

struct TypedSphereView {
    static constexpr double defaultYaw = 0;
    static constexpr double defaultPitch = 0;
    static constexpr double defaultFov = 75;

    std::string yaw = "0";
    std::string pitch = "0";
    std::string fov = "75";

    // Whether any text differs from its default text (exactly, before trimming).
    [[nodiscard]] bool changed() const;
    // The view, or the message of the first value out of bounds (direction, then tilt, then view angle).
    [[nodiscard]] std::expected<model::SphericalView, std::string> view() const;

    friend bool operator==(const TypedSphereView&, const TypedSphereView&) = default;
};

// A number of degrees as the fields show it: three decimals with the trailing zeros and point removed.
[[nodiscard]] std::string degrees_text(double degrees);
// The number a field's text holds: the default when the trimmed text is the default's text, else the whole
// trimmed text read as one C-locale floating-point number; none for anything else (an empty text included).
[[nodiscard]] std::optional<double> degrees_from(std::string_view text, double fallback);

}  // namespace tessary::app
