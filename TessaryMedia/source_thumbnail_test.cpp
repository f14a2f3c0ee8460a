/*
 * Makes real stills and movies with external tools, asks SourceThumbnail::image for their
 * thumbnails and compares pixel size, picture content or error code with what is expected. The
 * made frames carry their own number as a row of blocks, so frame_number can tell which moment of
 * a movie was picked. asset_of supplies the description of the source, which can differ on purpose
 * from the file itself. The tests share no state: those that need files create their own
 * TestFolder and build the files before asking for an image.
 */
#include "TessaryMedia/source_thumbnail.hpp"

#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessary::media {
namespace {

using testing::make_movie;
using testing::make_still;
using testing::run_tool;
using testing::TestFolder;

// Sets the three fields these tests vary and leaves the rest of the asset at its defaults. The
// result of MediaTime::create is dereferenced unchecked, so pass only a number of seconds it
// accepts.
model::Asset asset_of(const char* kind, std::int64_t seconds = 0, std::optional<std::string> projection = {}) {
    model::Asset asset;
    asset.kind = kind;
    asset.duration = *model::MediaTime::create(seconds, 1);
    asset.projection = std::move(projection);
    return asset;
}

// The frame number the made frames carry as white blocks across their top eighth (bit i in block i).
int frame_number(const SdrImage& image) {
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // Samples the middle of each block, where scaling and compression blur least. For a 64x48
        // picture the columns are 4, 12, 20 up to 60 and the row is 3. Frame 25 is 16 + 8 + 1, so
        // columns 4, 28 and 36 are bright.
        const std::uint8_t* p = image.pixel((2 * bit + 1) * image.width / 16, image.height / 16);
        if (p[1] > 128) number |= 1 << bit;
    }
    return number;
}

TEST(SourceThumbnail, FailureTexts) {
    using SourceThumbnail::Failure;
    // The list is written out by hand: a new Failure needs adding here to be covered.
    for (Failure failure : {Failure::localFileRequired, Failure::changedSource, Failure::frameUnavailable}) {
        EXPECT_EQ(SourceThumbnail::failureFromRawValue(SourceThumbnail::rawValue(failure)), failure);
        EXPECT_EQ(SourceThumbnail::error(failure).message, SourceThumbnail::message(failure));
    }
    // The lookup is exact, so a difference in capitals alone gives nothing.
    EXPECT_EQ(SourceThumbnail::failureFromRawValue("Changed_Source"), std::nullopt);
    EXPECT_EQ(SourceThumbnail::message(Failure::localFileRequired), "A thumbnail needs a local media file.");
}

TEST(SourceThumbnail, StillsFitTheirBoundAndKeepTheirSize) {
    TestFolder folder;
    const auto jpeg = folder / "photo.JPG";
    ASSERT_TRUE(make_still(jpeg, "640x480"));
    const auto png = folder / "small.png";
    ASSERT_TRUE(make_still(png, "64x48"));
    const auto heic = folder / "photo.heic";
    // Encoded from the small PNG, so the HEIC picture is 64x48 too.
    ASSERT_TRUE(run_tool({"heif-enc", "-q", "90", "-o", heic.string(), png.string()}));
    const auto tiff = folder / "scan.tif";
    ASSERT_TRUE(make_still(tiff, "128x96"));
    // The JPEG again with an Exif block saying "turn a quarter clockwise to show" (orientation 6).
    const std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
    std::string jpegBytes = testing::read_file(jpeg);
    // A JPEG opens with a two-byte start marker, so the new segment goes in at offset 2. Its
    // length field counts its own two bytes: 32 + 2 = 34. The high byte is fixed at zero, which
    // holds for blocks of up to 253 bytes.
    jpegBytes.insert(2, "\xFF\xE1" + std::string(1, '\0') + std::string(1, char(exif.size() + 2)) + exif);
    const auto turned = folder.write("turned.jpg", jpegBytes);
    struct Case {
        std::filesystem::path path;
        const char* kind;
        int maximum;
        PixelSize want;
    };
    // The longer side is brought down to the bound and the other follows: 640x480 within 512 gives
    // 512 and 480 × 512 / 640 = 384. The turned photo is 480x640 when shown, hence 384x512.
    const Case cases[] = {
        {jpeg, "video", 512, {512, 384}},  // capital JPG is a still whatever the kind says
        {jpeg, "image", 0, {16, 12}},      // below 16 counts as 16
        {jpeg, "image", -5, {16, 12}},    {png, "image", 512, {64, 48}},  // already small: unchanged
        {heic, "image", 32, {32, 24}},    {tiff, "image", 64, {64, 48}}, {turned, "image", 512, {384, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.maximum));
        auto image = SourceThumbnail::image(c.path.string(), asset_of(c.kind), c.maximum);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        ASSERT_TRUE(image->has_value());
        EXPECT_EQ((PixelSize{(*image)->width, (*image)->height}), c.want);
    }
    auto small = SourceThumbnail::image("file://" + png.string(), asset_of("image"), 512);
    ASSERT_TRUE(small.has_value() && small->has_value());
    EXPECT_EQ(frame_number(**small), 0);
}

TEST(SourceThumbnail, VideosUseAFrameNearTheStart) {
    TestFolder folder;
    struct Case {
        const char* name;
        double seconds;
        std::vector<std::string> encoder;
        int frame;
        PixelSize size;
    };
    const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // Ten-bit HEVC tagged as PQ with BT.2020 colours: the blocks must still read as light and dark
    // after conversion to an SdrImage.
    const std::vector<std::string> pq{"-c:v",       "libx265",     "-preset",          "ultrafast",
                                      "-pix_fmt",   "yuv420p10le", "-x265-params",     "log-level=none",
                                      "-tag:v",     "hvc1",        "-color_primaries", "bt2020",
                                      "-color_trc", "smpte2084",   "-colorspace",      "bt2020nc"};
    // For the one-second movie, 0.5 s × 25 is 12.5, which falls while frame 12 is showing.
    const Case cases[] = {
        {"ten.mp4", 3, h264, 25, {64, 48}},      // min(3 × 0.5, 1) s: frame 25 at 25 fps
        {"one.mp4", 1, h264, 12, {64, 48}},      // 0.5 s
        {"rotated.mov", 3, h264, 25, {48, 64}},  // display matrix of a quarter turn
        {"pq.mov", 3, pq, 25, {64, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie = folder / c.name;
        ASSERT_TRUE(make_movie(movie, "128x96", c.seconds, c.encoder));
        if (c.size.height > c.size.width) {  // the muxer writes a display matrix only when copying
            const auto upright = folder / "upright.mov";
            // Moves the encoded movie aside so that the turned copy can take the name the case
            // asks for.
            std::filesystem::rename(movie, upright);
            ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", upright.string(), "-c", "copy",
                                  "-metadata:s:v:0", "rotate=90", movie.string()}));
        }
        auto image = SourceThumbnail::image(movie.string(), asset_of("video", std::int64_t(c.seconds)), 64);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        ASSERT_TRUE(image->has_value());
        EXPECT_EQ((PixelSize{(*image)->width, (*image)->height}), c.size);
        // After a quarter turn the blocks run along a side instead of the top, so frame_number
        // can't read them and size alone is checked.
        if (c.size.width > c.size.height) {
            EXPECT_EQ(frame_number(**image), c.frame);
        }
    }
    // A duration of 0 uses the first frame.
    auto first = SourceThumbnail::image((folder / "ten.mp4").string(), asset_of("video", 0), 64);
    // The file still runs for three seconds: the duration given in the asset decides the moment,
    // not the one in the file.
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(frame_number(**first), 0);
}

TEST(SourceThumbnail, SphereViewsCameraOriginalsAndRefusals) {
    TestFolder folder;
    const auto sphere = folder / "sphere.png";
    ASSERT_TRUE(make_still(sphere, "256x128"));
    // A maximum of 0 is raised to 16, which becomes the height of the 9:16 view; with 512 the
    // width is 512 × 9 / 16 = 288.
    auto view = SourceThumbnail::image(sphere.string(), asset_of("image", 0, "equirectangular"), 0);
    ASSERT_TRUE(view.has_value() && view->has_value());
    EXPECT_EQ((PixelSize{(*view)->width, (*view)->height}), (PixelSize{9, 16}));
    view = SourceThumbnail::image(sphere.string(), asset_of("image", 0, "equirectangular"), 512);
    ASSERT_TRUE(view.has_value() && view->has_value());
    EXPECT_EQ((PixelSize{(*view)->width, (*view)->height}), (PixelSize{288, 512}));

    const auto original = folder / "camera.insv";
    // The copy holds a readable PNG and is described as equirectangular, so its extension is the
    // one reason left for getting no thumbnail.
    std::filesystem::copy_file(sphere, original);
    auto none = SourceThumbnail::image(original.string(), asset_of("video", 1, "equirectangular"), 512);
    // Having no thumbnail is a success that holds nothing, not an error, so the outer and inner
    // results are checked apart.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    none = SourceThumbnail::image(sphere.string(), asset_of("image", 0, "insta360_dual_fisheye"), 512);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    struct Refusal {
        const char* name;
        std::string location;
        std::string code;
    };
    // The three fail at different stages: a location that isn't a local file, a path with no file
    // to stamp, and a file that can be stamped but not decoded as a picture.
    const Refusal refusals[] = {
        {"remote", "https://example.invalid/a.png", "local_file_required"},
        {"missing", (folder / "missing.png").string(), "file_unavailable"},
        {"not a picture", folder.write("text.png", "no picture here").string(), "frame_unavailable"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        auto image = SourceThumbnail::image(r.location, asset_of("image"), 64);
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error().code, r.code);
    }

    // Touching the file while its thumbnail is read.
    auto changed = SourceThumbnail::image(sphere.string(), asset_of("image"), 64, {}, [&] {
        // Leaves the access time alone and sets the modification time to a fixed moment in 1970.
        // The bytes and the size stay as they were, so just the stamp can show the change.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
        // ASSERT_EQ needs a function that returns void, which this lambda does; a failure leaves
        // the lambda, not the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, sphere.c_str(), times, 0), 0);
    });
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().code, "changed_source");
    EXPECT_EQ(changed.error().message, "The source changed while its thumbnail was read.");
}

}  // namespace
}  // namespace tessary::media
