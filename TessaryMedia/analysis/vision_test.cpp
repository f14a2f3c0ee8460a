/*
 * Exercises Vision through its public calls: feature prints are static and need no detectors,
 * while the other tests load a Vision first and then ask it for objects, people or faces. Drawn
 * pictures make the expected positions and distances computable by hand. The face test uses a real
 * photo and skips when none is found.
 */
#include "TessaryMedia/analysis/vision.hpp"

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryMedia/source_thumbnail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::media {
namespace {

// A photo of a person from OpenCV's documentation package (opencv-doc), when installed; TESSARY_FACE_PHOTO
// may name another.
std::optional<std::filesystem::path> face_photo() {
    // An empty variable counts as unset. A named path is returned without checking that it exists.
    if (const char* named = std::getenv("TESSARY_FACE_PHOTO"); named && *named) return std::filesystem::path(named);
    const std::filesystem::path shipped = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
    if (std::filesystem::exists(shipped)) return shipped;
    return std::nullopt;
}

// A dark grey picture with a white square at (x, y), `size` pixels a side.
SdrImage square_on_dark(int width, int height, int x, int y, int size) {
    SdrImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3, 32)};
    // Nothing clips the square, so callers must keep it inside the picture or the writes leave the
    // buffer.
    for (int row = y; row < y + size; ++row)
        for (int column = x; column < x + size; ++column)
            std::fill_n(image.rgb.begin() + (std::ptrdiff_t(row) * width + column) * 3, 3, std::uint8_t(255));
    return image;
}

TEST(Vision, FeaturePrintsSeparateUnrelatedPicturesAndNotSmallMotion) {
    const SdrImage a = square_on_dark(256, 144, 40, 50, 30);
    // Moving the square by 6 pixels keeps every colour count, so only the 16 × 16 miniatures
    // differ, giving a distance of about 0.075.
    const SdrImage moved = square_on_dark(256, 144, 46, 50, 30);
    SdrImage bright{256, 144, std::vector<std::uint8_t>(256 * 144 * 3, 220)};
    // Steps of 3 touch only red, which cycles through 0 to 180. The resulting cyan hues share no
    // colour bin with the dark picture, so the colour term reaches its full 0.5 and the layout
    // must supply the rest.
    for (std::size_t i = 0; i < bright.rgb.size(); i += 3) bright.rgb[i] = std::uint8_t(i % 7 * 30);
    const auto pa = Vision::featurePrint(a), pm = Vision::featurePrint(moved), pb = Vision::featurePrint(bright);
    ASSERT_TRUE(pa && pm && pb);
    EXPECT_EQ(Vision::featureDistance(*pa, *pa), 0.0f);
    EXPECT_LT(*Vision::featureDistance(*pa, *pm), 0.25f);  // the shot threshold's floor
    EXPECT_GT(*Vision::featureDistance(*pa, *pb), 0.6f);
    EXPECT_EQ(Vision::featureDistance(*pa, {1, 2}), std::nullopt);
    EXPECT_EQ(Vision::featurePrint(SdrImage{}), std::nullopt);
}

TEST(Vision, SalientObjectsAndEmptyPictures) {
    auto vision = Vision::load();
    ASSERT_TRUE(vision.has_value()) << vision.error().message;
    const auto objects = vision->salientObjects(square_on_dark(320, 180, 200, 60, 40));
    ASSERT_FALSE(objects.empty());
    // Regions come largest first; the square spans 200 to 240 across and 60 to 100 down, so its
    // centre is (220, 80).
    const NormalizedBox& box = objects[0].box;
    EXPECT_NEAR(box.x + box.width / 2, 220.0 / 320, 0.06);
    EXPECT_NEAR(box.y + box.height / 2, 80.0 / 180, 0.1);
    const SdrImage flat{320, 180, std::vector<std::uint8_t>(320 * 180 * 3, 90)};
    EXPECT_TRUE(vision->faces(flat).empty());
    EXPECT_TRUE(vision->people(flat).empty());
    EXPECT_TRUE(vision->faces(SdrImage{}).empty());
    EXPECT_TRUE(vision->salientObjects(SdrImage{}).empty());
}

TEST(Vision, FindsTheFaceInAPhoto) {
    const auto photo = face_photo();
    if (!photo) GTEST_SKIP() << "no photo of a face installed (opencv-doc)";
    model::Asset asset;
    asset.kind = "image";
    auto picture = SourceThumbnail::image(photo->string(), asset, ShotAnalysis::faceSize);
    ASSERT_TRUE(picture.has_value() && picture->has_value());
    auto vision = Vision::load();
    ASSERT_TRUE(vision.has_value());
    const auto faces = vision->faces(**picture);
    // The player's face, small in the middle of the picture; the crowd behind him has face-like texture.
    const auto best = SubjectRegion::bestIndex(faces);
    ASSERT_TRUE(best.has_value());
    const NormalizedBox& box = faces[*best].box;
    // The position is fixed, so a photo named by TESSARY_FACE_PHOTO passes only if its best face
    // is centred there too.
    EXPECT_NEAR(box.x + box.width / 2, 0.446, 0.04);
    EXPECT_NEAR(box.y + box.height / 2, 0.33, 0.05);
    // Profile matches carry ±75° in radians, so 0 means the frontal cascade found this face.
    EXPECT_EQ(faces[*best].yaw, 0.0);
    const Vision::FaceDetail detail = vision->faceDetail(**picture, faces[*best]);
    ASSERT_TRUE(detail.quality.has_value());
    EXPECT_GT(*detail.quality, 0.3);
    EXPECT_LE(*detail.quality, 1.0);
}

}  // namespace
}  // namespace tessary::media
