/*
 * Turns a full equirectangular panorama into the flat picture of a virtual camera, working
 * backwards from each output pixel to the source point it shows. project_sphere checks view,
 * source and size in that order, has sphere_position fill a per-thread table when the request
 * differs from the last one, then blends four source pixels per output pixel. The geometry counts
 * rows from the bottom and Qt from the top; the flip happens once, while the table is filled.
 * Failures come back as error values, which the string functions turn into names and sentences.
 */
#include "TessaryMedia/composition/spherical_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessary::media {

namespace {

constexpr double kRadians = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// The finiteness tests reject NaN and infinities before any trigonometry. Stopping at 179 degrees
// keeps the half-angle tangent finite: tan(89.5°) is about 115, while at 180 degrees it would run
// off towards infinity.
bool valid_view(const model::SphericalView& v) {
    return std::isfinite(v.yaw) && std::isfinite(v.pitch) && std::isfinite(v.roll) && std::isfinite(v.verticalFov) &&
           std::fabs(v.yaw) <= 180 && std::fabs(v.pitch) <= 90 && std::fabs(v.roll) <= 180 && v.verticalFov >= 1 &&
           v.verticalFov <= 179;
}

bool valid_source(double width, double height) {
    // The ratio may miss 2 by 0.01, so 400 × 201 (1.990) passes and 400 × 199 (2.01005) does not.
    // A height of at least 1 also keeps the row clamp in sphere_position from getting a lower
    // bound above its upper one.
    return std::isfinite(width) && std::isfinite(height) && width >= 2 && height >= 1 && width <= 65536 &&
           height <= 32768 && std::fabs(width / height - 2) <= 0.01;
}

bool valid_output(double width, double height) {
    // Whole sides within 8192 make the later casts to int exact. Both sides can pass and the area
    // still fail: 8192 × 4096 is exactly the limit.
    const auto side = [](double v) { return std::isfinite(v) && v >= 1 && v <= 8192 && v == std::round(v); };
    return side(width) && side(height) && width * height <= 33554432;
}

// Source positions of every output pixel for one view, source and output size (top row first).
struct Lookup {
    // The view and the four sizes are the key of the table. The sizes start at zero, which no
    // accepted request has, so a thread's first call always builds it.
    model::SphericalView view;
    int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
    std::vector<float> positions;  // x, y pairs in top-down source pixels
};

}  // namespace

std::string_view rawValue(SphericalRenderError error) {
    switch (error) {
    case SphericalRenderError::invalidView: return "invalidView";
    case SphericalRenderError::invalidSource: return "invalidSource";
    case SphericalRenderError::invalidOutput: return "invalidOutput";
    case SphericalRenderError::unavailableKernel: return "unavailableKernel";
    }
    // Reached only by a value outside the enumerators, which still gets a usable name.
    return "unavailableKernel";
}

std::optional<SphericalRenderError> spherical_render_error_from_raw_value(std::string_view text) {
    // Searches by rawValue, so the spellings live in one place, but the list is kept by hand: a
    // new case left out here would never be parsed. Unknown text gives nullopt.
    for (auto error : {SphericalRenderError::invalidView, SphericalRenderError::invalidSource,
                       SphericalRenderError::invalidOutput, SphericalRenderError::unavailableKernel})
        if (rawValue(error) == text) return error;
    return std::nullopt;
}

std::string_view errorDescription(SphericalRenderError error) {
    switch (error) {
    case SphericalRenderError::invalidView:
        return "Choose a finite spherical view within the supported angle and field-of-view limits.";
    case SphericalRenderError::invalidSource:
        return "A finite full 2:1 equirectangular image is required for spherical reframing.";
    case SphericalRenderError::invalidOutput: return "The spherical output size is outside the supported pixel bounds.";
    case SphericalRenderError::unavailableKernel: return "The spherical projection renderer could not be created.";
    }
    return "The spherical projection renderer could not be created.";
}

SpherePosition sphere_position(double dx, double dy, double outputWidth, double outputHeight,
                               const model::SphericalView& view, double sourceWidth, double sourceHeight) {
    const double tangent = std::tan(view.verticalFov * kRadians * 0.5);
    const double px = (dx / outputWidth - 0.5) * 2, py = (dy / outputHeight - 0.5) * 2;
    // The field of view is vertical, and the aspect ratio widens it sideways: at 90 degrees the
    // tangent is 1, so a 64 × 36 output reaches x = ±1.78, about 121 degrees across.
    double x = px * (outputWidth / outputHeight) * tangent, y = py * tangent, z = 1;
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length, y /= length, z /= length;
    const double c = view.roll * kRadians, b = view.pitch * kRadians, a = view.yaw * kRadians;
    double rx = std::cos(c) * x - std::sin(c) * y, ry = std::sin(c) * x + std::cos(c) * y, rz = z;
    // Both results are computed before either is stored, since each needs the old ry and rz. The
    // order of the turns matters too: yaw comes last, about the vertical axis, so it moves the
    // longitude and leaves the latitude alone.
    const double py2 = std::cos(b) * ry + std::sin(b) * rz, pz2 = -std::sin(b) * ry + std::cos(b) * rz;
    ry = py2, rz = pz2;
    const double yx = std::cos(a) * rx + std::sin(a) * rz, yz = -std::sin(a) * rx + std::cos(a) * rz;
    rx = yx, rz = yz;
    // At an exact pole the longitude is arbitrary; the bias avoids atan2(0, 0).
    const double biasedZ = std::hypot(rx, rz) < 0.0000001 ? rz + 0.0000001 : rz;
    const double longitude = std::atan2(rx, biasedZ);
    // Rounding can leave a unit vector's component slightly above 1, where asin would return NaN.
    const double latitude = std::asin(std::clamp(ry, -1.0, 1.0));
    const double turns = longitude / kTwoPi + 0.5;
    // Longitude runs from -π to π, so turns runs from 0 to 1; taking off the floor folds 1 back to
    // 0, the same meridian.
    const double u = turns - std::floor(turns);
    const double v = latitude / kPi + 0.5;
    return {u * sourceWidth, std::clamp(v * sourceHeight, 0.5, sourceHeight - 0.5)};
}

std::expected<QImage, SphericalRenderError> project_sphere(const QImage& source, const model::SphericalView& view,
                                                           double width, double height) {
    if (!valid_view(view)) return std::unexpected(SphericalRenderError::invalidView);
    if (source.isNull() || !valid_source(source.width(), source.height()))
        return std::unexpected(SphericalRenderError::invalidSource);
    if (!valid_output(width, height)) return std::unexpected(SphericalRenderError::invalidOutput);
    const int W = int(width), H = int(height), sw = source.width(), sh = source.height();

    // One table per thread needs no lock, and it stays allocated between calls: 8 bytes per output
    // pixel, up to 256 MiB at the largest size.
    thread_local Lookup lookup;
    if (!(lookup.view == view) || lookup.sourceWidth != sw || lookup.sourceHeight != sh || lookup.width != W ||
        lookup.height != H) {
        lookup = Lookup{view, sw, sh, W, H, std::vector<float>(std::size_t(W) * std::size_t(H) * 2)};
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column) {
                // Frame space counts rows from the bottom; the image from the top.
                const auto p = sphere_position(column + 0.5, (H - 1 - row) + 0.5, W, H, view, sw, sh);
                float* out = &lookup.positions[(std::size_t(row) * std::size_t(W) + std::size_t(column)) * 2];
                // Moves from edge-based coordinates to pixel indices, where whole numbers are
                // pixel centres: x = 2000 becomes 1999.5, an even blend of columns 1999 and 2000.
                out[0] = float(p.x - 0.5);
                out[1] = float(sh - p.y - 0.5);
            }
    }
    // Premultiplied pixels can be blended channel by channel without transparent neighbours
    // tinting the result.
    QImage input = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage output(W, H, QImage::Format_ARGB32_Premultiplied);
    if (output.isNull() || input.isNull()) return std::unexpected(SphericalRenderError::unavailableKernel);
    for (int row = 0; row < H; ++row) {
        auto* line = reinterpret_cast<QRgb*>(output.scanLine(row));
        for (int column = 0; column < W; ++column) {
            const float* p = &lookup.positions[(std::size_t(row) * std::size_t(W) + std::size_t(column)) * 2];
            // floor, not a plain cast: a position of -0.5 must give column -1 and fraction 0.5,
            // where truncation would give column 0.
            const int x0 = int(std::floor(p[0])), y0 = int(std::floor(p[1]));
            const float fx = p[0] - float(x0), fy = p[1] - float(y0);
            // Columns wrap across the seam; rows stay inside the picture.
            const auto at = [&](int x, int y) {
                // The remainder of a negative number is negative in C++, so the width is added
                // first: -1 in a 400-pixel row becomes 399.
                x = ((x % sw) + sw) % sw;
                y = std::clamp(y, 0, sh - 1);
                return reinterpret_cast<const QRgb*>(input.constScanLine(y))[x];
            };
            const QRgb a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
            const auto mix = [&](int shift) {
                const float top = float((a >> shift) & 255) * (1 - fx) + float((b >> shift) & 255) * fx;
                const float bottom = float((c >> shift) & 255) * (1 - fx) + float((d >> shift) & 255) * fx;
                return QRgb(std::clamp(int(std::lround(top * (1 - fy) + bottom * fy)), 0, 255)) << shift;
            };
            line[column] = mix(24) | mix(16) | mix(8) | mix(0);
        }
    }
    return output;
}

}  // namespace tessary::media
