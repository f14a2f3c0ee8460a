/*
 * Checks the limits through project_sphere and the geometry through sphere_position alone, without
 * an image. Each rejected case breaks one rule and keeps the other inputs valid, so the error
 * returned shows which check fired. Pixel colours are not compared.
 */
#include "TessaryMedia/composition/spherical_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

model::SphericalView view(double yaw, double pitch, double roll, double fov) { return {yaw, pitch, roll, fov}; }

TEST(SphericalRenderer, Limits) {
    // Its pixels are never filled in, which is enough here because only sizes and errors are
    // examined.
    const QImage source(400, 200, QImage::Format_ARGB32_Premultiplied);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        model::SphericalView view;
        QImage source;
        double width, height;
        // nullopt means the request must succeed.
        std::optional<SphericalRenderError> error;
    };
    // Several cases sit just beside a limit: 8192 × 4097 has two allowed sides but 8,192 pixels
    // too many, and heights of 199 and 201 fall on either side of the ratio tolerance.
    const Case cases[] = {
        {"extreme angles", view(180, -90, -180, 179), source, 64, 36, std::nullopt},
        {"narrowest view", view(-180, 90, 180, 1), source, 64, 36, std::nullopt},
        {"yaw beyond", view(180.0001, 0, 0, 90), source, 64, 36, SphericalRenderError::invalidView},
        {"pitch beyond", view(0, -90.5, 0, 90), source, 64, 36, SphericalRenderError::invalidView},
        {"field too narrow", view(0, 0, 0, 0.99), source, 64, 36, SphericalRenderError::invalidView},
        {"field too wide", view(0, 0, 0, 179.01), source, 64, 36, SphericalRenderError::invalidView},
        {"not a number", view(nan, 0, 0, 90), source, 64, 36, SphericalRenderError::invalidView},
        {"not 2:1", view(0, 0, 0, 90), QImage(400, 199, QImage::Format_RGB32), 64, 36,
         SphericalRenderError::invalidSource},
        {"2:1 within a hundredth", view(0, 0, 0, 90), QImage(400, 201, QImage::Format_RGB32), 64, 36, std::nullopt},
        {"smallest source", view(0, 0, 0, 90), QImage(2, 1, QImage::Format_RGB32), 4, 4, std::nullopt},
        {"fractional output", view(0, 0, 0, 90), source, 64.5, 36, SphericalRenderError::invalidOutput},
        {"empty output", view(0, 0, 0, 90), source, 0, 100, SphericalRenderError::invalidOutput},
        {"too wide output", view(0, 0, 0, 90), source, 8193, 1, SphericalRenderError::invalidOutput},
        {"too many pixels", view(0, 0, 0, 90), source, 8192, 4097, SphericalRenderError::invalidOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = project_sphere(c.source, c.view, c.width, c.height);
        if (!c.error) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), int(c.width));
            // Skips the error checks below, since a result that holds an image has no error to
            // read.
            continue;
        }
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), *c.error);
    }
    EXPECT_EQ(spherical_render_error_from_raw_value("invalidOutput"), SphericalRenderError::invalidOutput);
    EXPECT_FALSE(spherical_render_error_from_raw_value("other"));
}

TEST(SphericalRenderer, Mapping) {
    // Straight ahead looks at the middle of the panorama.
    auto centre = sphere_position(50, 50, 100, 100, view(0, 0, 0, 90), 4000, 2000);
    // Output point (50, 50) of 100 × 100 gives a ray of (0, 0, 1), so longitude and latitude are
    // zero and land on half the width and height.
    EXPECT_NEAR(centre.x, 2000, 1e-6);
    EXPECT_NEAR(centre.y, 1000, 1e-6);
    // Looking behind, the centre lies on the seam.
    auto behind = sphere_position(50, 50, 100, 100, view(180, 0, 0, 90), 4000, 2000);
    // Either edge is right: a full turn folds to 0, while one rounded slightly below stays next to
    // 4000.
    EXPECT_TRUE(std::fabs(behind.x) < 1e-6 || std::fabs(behind.x - 4000) < 1e-6);
    // Straight up stays half a pixel inside the top row, with no numeric fault.
    auto up = sphere_position(50, 50, 100, 100, view(0, 90, 0, 90), 4000, 2000);
    // Longitude has no meaning at the pole, so x need only be finite; y would be 2000 before the
    // clamp.
    EXPECT_TRUE(std::isfinite(up.x));
    EXPECT_NEAR(up.y, 1999.5, 1e-6);
    // A positive yaw moves the view centre right, a positive pitch up.
    EXPECT_GT(sphere_position(50, 50, 100, 100, view(30, 0, 0, 90), 4000, 2000).x, 2000);
    // Thirty degrees is a sixth of the 180 degrees of height, so y comes to about 1333; only the
    // direction is tested.
    EXPECT_GT(sphere_position(50, 50, 100, 100, view(0, 30, 0, 90), 4000, 2000).y, 1000);
}

}  // namespace
}  // namespace tessary::media
