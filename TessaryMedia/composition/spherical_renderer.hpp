#pragma once

#include "project-model/transform.hpp"

#include <QImage>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::media {

// Why a 360-degree picture cannot be reframed; the raw value is the case name.
enum class SphericalRenderError { invalidView, invalidSource, invalidOutput, unavailableKernel };
[[nodiscard]] std::string_view rawValue(SphericalRenderError error);
[[nodiscard]] std::optional<SphericalRenderError> spherical_render_error_from_raw_value(std::string_view text);
// The sentence for people.
[[nodiscard]] std::string_view errorDescription(SphericalRenderError error);

// A point of the source picture, in pixels from its left and from its bottom (frame space).
struct SpherePosition {
    double x = 0;
    double y = 0;
};

// The source position that output pixel centre (dx, dy) (from the left and the bottom) of a `outputWidth` ×
// `outputHeight` view shows: the view ray turned by roll, then pitch, then yaw, as longitude and latitude on a
// `sourceWidth` × `sourceHeight` equirectangular picture; longitude wraps, latitude keeps half a pixel inside.
[[nodiscard]] SpherePosition sphere_position(double dx, double dy, double outputWidth, double outputHeight,
                                             const model::SphericalView& view, double sourceWidth, double sourceHeight);

// The flat view a virtual camera sees of an equirectangular picture, at (width, height) pixels: invalidView for
// angles or a field of view out of bounds, invalidSource unless the picture is 2:1 (within 0.01) and at most
// 65,536 × 32,768, invalidOutput for a size that is not whole or is above 8,192 a side or 2^25 pixels. Sampled
// bilinearly through a lookup of source positions kept for the last view, source and output size of the thread.
[[nodiscard]] std::expected<QImage, SphericalRenderError> project_sphere(const QImage& source,
                                                                         const model::SphericalView& view, double width,
                                                                         double height);

}  // namespace tessary::media
