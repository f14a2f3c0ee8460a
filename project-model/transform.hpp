#pragma once

#include <optional>
#include <string>

#include "platform/json/json_value.hpp"

namespace tessary::model {

// The view into a 360-degree source; all angles in degrees.
struct SphericalView {
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double verticalFov = 0;
    friend bool operator==(const SphericalView&, const SphericalView&) = default;
};

// Places a picture or text in the output frame: x and y as fractions of the frame, scale on top of the fitted
// size, fit "fit" or "fill", reframe "subject" when the crop follows the clip's main subject.
struct Transform {
    double x = 0;
    double y = 0;
    double scale = 0;
    std::string fit;
    std::optional<SphericalView> sphere;
    std::optional<std::string> reframe;
    friend bool operator==(const Transform&, const Transform&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const SphericalView& view);
[[nodiscard]] platform::JsonValue to_json(const Transform& transform);

}  // namespace tessary::model
