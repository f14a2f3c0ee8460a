/*
 * Checks what MediaProbe admits, how it describes an admitted file and with which code and
 * sentence it refuses others. The tests make their media on the spot with command-line tools or
 * the helpers of test_media.hpp, then probe it and compare the asset and the native metadata.
 * Admissions have a test for each sort of file, refusals share one table, and the last two tests
 * cover the pixel limit and a stop request. Two helpers prepare pictures that the shared ones do
 * not give: a JPEG with a chosen orientation and a cheap, very large PNG. Nothing is shared
 * between tests but constant encoder arguments.
 */
#include "TessaryMedia/media_probe.hpp"

#include "TessaryMedia/testing/test_media.hpp"
#include "project-model/model_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

namespace tessary::media {
namespace {

using testing::make_movie;
using testing::make_still;
using testing::run_tool;
using testing::TestFolder;
using testing::turn_quarter;

// Places an Exif block with the given orientation right after a JPEG's start-of-image marker.
bool set_jpeg_orientation(const std::filesystem::path& path, std::uint16_t orientation) {
    // The whole file is held in memory and written back, as the block goes in near the front and
    // everything behind it moves. A file that does not begin with the JPEG marker is left
    // untouched and gives false.
    std::string bytes = testing::read_file(path);
    if (!bytes.starts_with("\xFF\xD8")) return false;
    // The explicit length 18 is needed because the literal holds zero bytes: built from the
    // pointer alone, the string would end at the first of them, after "MM".
    std::string tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    // The high byte goes first, to agree with the big-endian "MM" header: orientation 6 becomes
    // the bytes 0 and 6. The value is not checked here, so that a test can also write one that the
    // format does not allow.
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += std::string("\0\0\0\0\0\0", 6);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker before it. Here the
    // payload is 6 + 18 + 2 + 6 = 32 bytes, so the length is 34, written as 0 and 34.
    const std::size_t length = payload.size() + 2;
    const std::string segment = std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + payload;
    bytes.insert(2, segment);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the file to probe it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

// A flat grey PNG of the given size. The probe reads only an image's header, so the limit cases need no drawn
// picture: at 64 million pixels the numbered frames took ffmpeg about 6.7 processor-seconds, this about 1.4.
bool make_flat_png(const std::filesystem::path& path, std::string_view size) {
    // One frame of one grey byte per pixel, with no row prediction and the lightest compression,
    // keeps the encoder's work small. The size goes to ffmpeg as written, in the form "8000x8000".
    return run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=gray:s=" + std::string(size) + ":r=1:d=1", "-frames:v", "1", "-pix_fmt", "gray", "-pred",
                     "none", "-compression_level", "1", path.string()});
}

// Gives the tests a folder for their files and a short call for the usual probe: for the timeline,
// with no projection and a plain asset id.
class MediaProbeTest : public ::testing::Test {
protected:
    // Passes no stop token, so a test of cancellation has to call MediaProbe itself. The path goes
    // on as text, because the probe takes a location that may also be a URL.
    std::expected<MediaProbeResult, MediaProbeError> probe(const std::filesystem::path& path, bool forLibrary = false,
                                                           std::optional<std::string> projection = std::nullopt,
                                                           std::string id = "asset-1") {
        return MediaProbe().probe(path.string(), id, forLibrary, projection);
    }
    // googletest builds a new fixture object for each test, so each test has its own TestFolder.
    TestFolder folder;
};

// A second input for make_movie, a 440 Hz tone of two seconds. ffmpeg's sine source gives one
// channel at 44100 Hz unless told otherwise, which is what the first test expects of the sound
// track.
const std::vector<std::string> kAac{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"};
// The hvc1 tag matters: the probe refuses HEVC tagged hev1, as the refusal table shows. The log
// level keeps x265's own messages out of the test output.
const std::vector<std::string> kHevc{"-c:v",         "libx265",        "-tag:v",   "hvc1",
                                     "-x265-params", "log-level=none", "-pix_fmt", "yuv420p"};

// Follows one ordinary movie through all the probe reports: the asset's fields, then each track's
// native metadata, then the warnings.
TEST_F(MediaProbeTest, AdmitsAnH264MovieWithSound) {
    const auto path = folder / "talk.mp4";
    ASSERT_TRUE(make_movie(path, "64x48", 2, {}, kAac));
    // The spaces around the id must survive. An id made of blanks alone is refused, but one with
    // other characters is not trimmed.
    auto result = probe(path, false, std::nullopt, " id with spaces ");
    ASSERT_TRUE(result) << result.error().message;
    const model::Asset& asset = result->asset;
    EXPECT_EQ(asset.id, " id with spaces ");
    EXPECT_EQ(asset.name, "talk.mp4");
    EXPECT_EQ(asset.kind, "video");
    EXPECT_EQ(asset.locator, (model::Locator{"external", path.string()}));
    // The bounds are loose because AAC is coded in whole frames, so the sound need not end exactly
    // with the picture. The picture track's own range is checked exactly further down.
    EXPECT_GT(asset.duration.seconds(), 0.99);
    EXPECT_LT(asset.duration.seconds(), 2.1);
    EXPECT_EQ(asset.width, 64);
    EXPECT_EQ(asset.height, 48);
    EXPECT_TRUE(asset.hasAudio);
    EXPECT_FALSE(asset.contentHash);
    EXPECT_FALSE(asset.projection);
    const NativeMediaMetadata& native = result->native;
    // An ASSERT, because the lines below index the tracks and would read past the end of a shorter
    // list.
    ASSERT_EQ(native.tracks.size(), 2u);
    EXPECT_EQ(native.tracks[0].mediaType, "video");
    EXPECT_EQ(native.tracks[0].formats.at(0).codec, "avc1");
    EXPECT_EQ(native.tracks[0].formats.at(0).encodedWidth, 64);
    EXPECT_EQ(native.tracks[0].nominalFrameRate, 25.0);
    // The identity matrix in the order a, b, c, d, tx, ty: the picture is shown as it is stored,
    // so the asset's size equals the encoded 64 by 48.
    EXPECT_EQ(native.tracks[0].preferredTransform, (std::vector<double>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(native.tracks[0].range.start, model::MediaTime::zero);
    EXPECT_EQ(native.tracks[0].range.end, model::MediaTime::create(2, 1).value());
    EXPECT_EQ(native.tracks[1].mediaType, "audio");
    EXPECT_EQ(native.tracks[1].formats.at(0).codec, "mp4a");
    EXPECT_EQ(native.tracks[1].formats.at(0).audioSampleRate, 44100.0);
    EXPECT_EQ(native.tracks[1].formats.at(0).audioChannels, 1);
    EXPECT_FALSE(native.tracks[1].preferredTransform);
    // The movie was made without colour tags, which earns this one warning. The next test sets all
    // three tags and expects no warning.
    EXPECT_EQ(native.warnings,
              std::vector<std::string>{"Color metadata is incomplete; a color fallback has not been qualified."});
    EXPECT_FALSE(native.imageType);

    // A pure function of the file: the same JSON bytes every time.
    auto again = probe(path, false, std::nullopt, " id with spaces ");
    ASSERT_TRUE(again);
    // Comparing serialised text also catches a difference in fields that the checks above do not
    // name.
    EXPECT_EQ(model::jsonData(to_json(*result)).value(), model::jsonData(to_json(*again)).value());
}

// Joins several conditions in one file: an upper-case extension, a symbolic link, a quarter turn
// and full colour tags.
TEST_F(MediaProbeTest, AdmitsATurnedHevcMovieThroughALinkWithItsColourTags) {
    const auto target = folder / "Turned.MOV";
    std::vector<std::string> video = kHevc;
    video.insert(video.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    ASSERT_TRUE(make_movie(target, "64x48", 1, video));
    // 48 is the stored height. It becomes the sideways shift of the turned picture and comes back
    // in the transform expected below.
    ASSERT_TRUE(turn_quarter(target, 48));
    const auto link = folder / "link.mov";
    std::filesystem::create_symlink(target, link);
    auto result = probe(link);
    ASSERT_TRUE(result) << result.error().message;
    // The name and the locator are those of the link's target. The link is called link.mov, so a
    // probe that kept the given path would fail both checks.
    EXPECT_EQ(result->asset.name, "Turned.MOV");
    EXPECT_EQ(result->asset.locator.path, target.string());
    // The asset has the size as shown, not as stored: the quarter turn makes 48 by 64 of 64 by 48.
    EXPECT_EQ(result->asset.width, 48);
    EXPECT_EQ(result->asset.height, 64);
    EXPECT_FALSE(result->asset.hasAudio);
    ASSERT_EQ(result->native.tracks.size(), 1u);
    const MediaFormatMetadata& format = result->native.tracks[0].formats.at(0);
    EXPECT_EQ(format.codec, "hvc1");
    EXPECT_EQ(format.colorPrimaries, "ITU_R_709_2");
    EXPECT_EQ(format.transferFunction, "ITU_R_709_2");
    EXPECT_EQ(format.yCbCrMatrix, "ITU_R_709_2");
    // A stored point (x, y) is shown at (48 - y, x). The corner (64, 48) goes to (0, 64) and (0,
    // 0) to (48, 0); without the shift of 48 the picture would lie at negative x.
    EXPECT_EQ(result->native.tracks[0].preferredTransform, (std::vector<double>{0, 1, -1, 0, 48, 0}));
    EXPECT_TRUE(result->native.warnings.empty());
}

TEST_F(MediaProbeTest, WarnsOfSeveralSoundTracks) {
    const auto path = folder / "two.mov";
    // The explicit maps are needed because ffmpeg by default takes just one stream of each kind,
    // which would drop the second tone.
    ASSERT_TRUE(
        make_movie(path, "32x32", 1, {},
                   {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
                    "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:a", "aac"}));
    auto result = probe(path);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->asset.hasAudio);
    // One picture track and two sound tracks.
    ASSERT_EQ(result->native.tracks.size(), 3u);
    // Looks at the last warning, as this movie has no colour tags either and may carry the colour
    // warning before it.
    EXPECT_EQ(result->native.warnings.back(),
              "Multiple audio tracks are present; import must explicitly select its speech source.");
}

// Probes one file twice, for the library and for the timeline, so that the differing answers come
// from the arguments alone.
TEST_F(MediaProbeTest, AdmitsTheDualLensCameraOriginalOnlyForTheLibrary) {
    const auto path = folder / "VID_1.insv";
    std::vector<std::string> video = kHevc;
    // The second picture input supplies the second lens. The container is named with -f mp4
    // because ffmpeg cannot tell it from the .insv extension.
    ASSERT_TRUE(make_movie(path, "64x64", 1, {"-map", "0:v", "-map", "1:v", "-f", "mp4"},
                           {"-f", "lavfi", "-i", testing::numbered_frames("64x64", 25, 1)}));
    // The made file must hold two HEVC lens tracks.
    ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-map", "0", "-c:v", "libx265", "-tag:v",
                          "hvc1", "-x265-params", "log-level=none", "-f", "mp4", (folder / "lens.insv").string()}));
    // The caller asks for "equirectangular", yet the asset is described as dual fisheye: for a
    // camera original, what the file is outweighs the projection that was passed.
    auto result = probe(folder / "lens.insv", true, std::string("equirectangular"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->asset.projection, "insta360_dual_fisheye");
    EXPECT_EQ(result->native.tracks.size(), 2u);
    EXPECT_EQ(
        result->native.warnings.front(),
        "Unstitched dual-lens source: dimensions describe one lens. Prepare a full sphere or framed export before "
        "placement.");

    auto timeline = probe(folder / "lens.insv");
    ASSERT_FALSE(timeline);
    EXPECT_EQ(timeline.error().code, "unsupported_camera_source");
}

// The stored picture is 40 by 30 in all three cases, so a different size in the result can come
// only from the orientation.
TEST_F(MediaProbeTest, AdmitsStillsWithTheirOrientation) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::uint16_t> orientation;
        std::int64_t width, height;
        const char* type;
    };
    // Orientation 6 is a quarter turn and so swaps the sides, 40 by 30 becoming 30 by 40. Its file
    // name also has an upper-case extension.
    const Case cases[] = {
        {"jpeg without orientation", "plain.jpg", std::nullopt, 40, 30, "public.jpeg"},
        {"portrait jpeg turned by orientation 6", "Portrait.JPG", 6, 30, 40, "public.jpeg"},
        {"png", "still.png", std::nullopt, 40, 30, "public.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.file;
        ASSERT_TRUE(make_still(path, "40x30"));
        // Only a case that names an orientation gets an Exif block. The PNG must not, since the
        // helper accepts nothing but a JPEG.
        if (c.orientation) {
            ASSERT_TRUE(set_jpeg_orientation(path, *c.orientation));
        }
        auto result = probe(path);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->asset.kind, "image");
        EXPECT_EQ(result->asset.duration, model::MediaTime::zero);
        EXPECT_EQ(result->asset.width, c.width);
        EXPECT_EQ(result->asset.height, c.height);
        EXPECT_FALSE(result->asset.hasAudio);
        EXPECT_EQ(result->native.imageType, c.type);
        // An image without an orientation is reported as 1, the upright one, and not as absent.
        EXPECT_EQ(result->native.imageOrientation, c.orientation.value_or(1));
        EXPECT_TRUE(result->native.tracks.empty());
    }
}

// Goes through a PNG because heif-enc converts an existing picture. HEIC stands apart from the
// table of stills as it needs this extra step.
TEST_F(MediaProbeTest, AdmitsAHeicStill) {
    const auto png = folder / "source.png";
    ASSERT_TRUE(make_still(png, "64x48"));
    const auto heic = folder / "photo.heic";
    ASSERT_TRUE(run_tool({"heif-enc", "-q", "50", png.string(), "-o", heic.string()}));
    auto result = probe(heic);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->native.imageType, "public.heic");
    EXPECT_EQ(result->asset.width, 64);
    EXPECT_EQ(result->asset.height, 48);
}

// Every refusal reached with a real file: the exact code and sentence.
TEST_F(MediaProbeTest, RefusesWithTheCodeAndSentence) {
    // The make function runs only when its case comes up, so a failure while creating the file is
    // reported under that case's name. The defaults let a case leave out what it does not vary.
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the location to probe
        bool forLibrary = false;
        std::optional<std::string> projection;
        std::string id = "asset";
        const char* code;
        std::string message;
    };
    // Returns a function that makes the movie later. It copies the argument lists because they are
    // gone by the time it runs; the name stays a pointer, which holds for the string literals used
    // below. EXPECT is used since googletest's ASSERT works only in functions that return nothing.
    auto movie = [&](const char* name, std::vector<std::string> video, std::vector<std::string> extra = {}) {
        return [this, name, video, extra] {
            EXPECT_TRUE(make_movie(folder / name, "64x48", 1, video, extra)) << name;
            return (folder / name).string();
        };
    };
    auto still = [&](const char* name, const char* size, std::vector<std::string> extra = {}) {
        return [this, name, size, extra] {
            EXPECT_TRUE(make_still(folder / name, size, extra)) << name;
            return (folder / name).string();
        };
    };
    // Writes the bytes as they are. A single "x" is enough where the refusal rests on the name,
    // the id or the projection, and it shows that these are judged before the content: otherwise
    // the answer would be that the video is unreadable.
    auto file = [&](const char* name, std::string bytes) {
        return [this, name, bytes] { return folder.write(name, bytes).string(); };
    };
    // Each case is acceptable in the points it does not test, since the probe reports one reason
    // only and another defect could hide the one meant.
    const Case cases[] = {
        {"web address",
         [] { return std::string("https://example.com/a.mp4"); },
         false,
         {},
         "asset",
         "local_file_required",
         "Import a local media file."},
        {"blank asset id",
         file("a.mp4", "x"),
         false,
         {},
         " \n\t ",
         "invalid_asset_id",
         "The asset ID must not be empty."},
        {"dual-lens projection on an mp4", file("b.mp4", "x"), true, "insta360_dual_fisheye", "asset",
         "unsupported_projection", "Choose framed video or a prepared full 360° sphere."},
        {"other projection", file("c.mov", "x"), true, "cubemap", "asset", "unsupported_projection",
         "Choose framed video or a prepared full 360° sphere."},
        {"missing file",
         [this] { return (folder / "missing.mov").string(); },
         false,
         {},
         "asset",
         "file_unavailable",
         "The media file cannot be read: No such file or directory."},
        {"folder named .mov",
         [this] {
             // The folder has an accepted extension, so the refusal must come from its being a
             // folder and not from its name.
             std::filesystem::create_directory(folder / "folder.mov");
             return (folder / "folder.mov").string();
         },
         false,
         {},
         "asset",
         "file_unavailable",
         "Choose a readable media file, not a folder."},
        {"projection on a still", still("p.png", "8x8"), false, "equirectangular", "asset", "unsupported_projection",
         "Spherical video projection cannot be applied to a still image."},
        {"camera original for the timeline",
         file("VID.insv", "x"),
         false,
         {},
         "asset",
         "unsupported_camera_source",
         "Export a normal framed MOV or MP4 from the camera app before importing it."},
        {"camera photo",
         file("IMG.insp", "x"),
         true,
         {},
         "asset",
         "unsupported_camera_source",
         "Export a normal framed MOV or MP4 from the camera app before importing it."},
        {"m4a audio",
         file("talk.m4a", "x"),
         false,
         {},
         "asset",
         "unsupported_format",
         "Import MOV/MP4 video or a JPEG, PNG, or HEIC image."},
        {"no extension",
         file("README", "x"),
         false,
         {},
         "asset",
         "unsupported_format",
         "Import MOV/MP4 video or a JPEG, PNG, or HEIC image."},
        {"encrypted",
         movie("enc.mp4",
               {"-c:v", "libx264", "-preset", "ultrafast", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key",
                "00112233445566778899aabbccddeeff", "-encryption_kid", "00112233445566778899aabbccddeeff"}),
         false,
         {},
         "asset",
         "protected_media",
         "Protected videos cannot be imported."},
        {"no frames",
         movie("empty.mp4", {"-frames:v", "0", "-c:v", "libx264"}),
         false,
         {},
         "asset",
         "empty_video",
         "The video has no playable duration."},
        {"audio only",
         [this] {
             // A proper MP4 with no picture track at all. It gets the same code as two picture
             // tracks, because exactly one is required.
             EXPECT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                                   (folder / "sound.mp4").string()}));
             return (folder / "sound.mp4").string();
         },
         false,
         {},
         "asset",
         "unsupported_video_tracks",
         "Import a flattened video with one picture track."},
        {"two picture tracks",
         movie("twice.mp4", {"-map", "0:v", "-map", "1:v", "-c:v", "libx264", "-preset", "ultrafast"},
               {"-f", "lavfi", "-i", testing::numbered_frames("64x48", 25, 1)}),
         false,
         {},
         "asset",
         "unsupported_video_tracks",
         "Import a flattened video with one picture track."},
        {"ProRes",
         movie("pro.mov", {"-c:v", "prores_ks"}),
         false,
         {},
         "asset",
         "unsupported_video_codec",
         "Export H.264 or HEVC video before importing this apch source."},
        {"HEVC tagged hev1",
         movie("hev1.mp4", {"-c:v", "libx265", "-tag:v", "hev1", "-x265-params", "log-level=none"}),
         false,
         {},
         "asset",
         "unsupported_video_codec",
         "Export H.264 or HEVC video before importing this hev1 source."},
        {"log footage",
         movie("log.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-color_trc", "log", "-color_primaries", "bt709",
                           "-colorspace", "bt709"}),
         false,
         {},
         "asset",
         "unsupported_log_video",
         "Export normal framed SDR video from the camera app before importing log footage."},
        {"not media",
         file("notes.mp4", "these are notes, not a movie\n"),
         false,
         {},
         "asset",
         "unreadable_video",
         "The video could not be inspected: Invalid data found when processing input."},
        {"truncated movie",
         [this] {
             // Keeps the first half of a good movie. ffmpeg puts the index at the end of an MP4
             // unless told otherwise, so the cut file still starts like a movie but cannot be
             // described.
             EXPECT_TRUE(make_movie(folder / "whole.mp4", "64x48", 2));
             const std::string bytes = testing::read_file(folder / "whole.mp4");
             return folder.write("cut.mp4", bytes.substr(0, bytes.size() / 2)).string();
         },
         false,
         {},
         "asset",
         "unreadable_video",
         "The video could not be inspected: Invalid data found when processing input."},
        {"not an image",
         file("fake.jpg", "not a picture"),
         false,
         {},
         "asset",
         "unreadable_image",
         "This file is not a readable JPEG, PNG, or HEIC image."},
        {"animated png",
         [this] {
             // The apng format is named because the .png extension alone would select ffmpeg's
             // still image writer. The extension stays .png, so only the content tells that the
             // picture moves.
             EXPECT_TRUE(
                 run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", testing::numbered_frames("16x16", 5, 1),
                           "-f", "apng", "-plays", "0", (folder / "anim.png").string()}));
             return (folder / "anim.png").string();
         },
         false,
         {},
         "asset",
         "unsupported_image_sequence",
         "Import one still image rather than an animated or multi-image file."},
        {"multi-image heic",
         [this] {
             // Two inputs make heif-enc store two pictures in one file. Their sizes differ, so
             // there is no single size to report.
             EXPECT_TRUE(make_still(folder / "one.png", "16x16"));
             EXPECT_TRUE(make_still(folder / "two.png", "32x16"));
             EXPECT_TRUE(run_tool({"heif-enc", (folder / "one.png").string(), (folder / "two.png").string(), "-o",
                                   (folder / "pair.heic").string()}));
             return (folder / "pair.heic").string();
         },
         false,
         {},
         "asset",
         "unsupported_image_sequence",
         "Import one still image rather than an animated or multi-image file."},
        {"side above 16384",
         still("wide.png", "16386x8", {"-pix_fmt", "gray"}),
         false,
         {},
         "asset",
         "image_too_large",
         "Export this image at a smaller size before importing it."},
        {"more than 64 million pixels",
         [this] {
             // 8002 times 8000 is 64,016,000 pixels, just over the limit, while both sides stay
             // below 16384. The case before it is the reverse: 16386 by 8 is only 131,088 pixels
             // but has a side that is too long.
             EXPECT_TRUE(make_flat_png(folder / "big.png", "8002x8000"));
             return (folder / "big.png").string();
         },
         false,
         {},
         "asset",
         "image_too_large",
         "Export this image at a smaller size before importing it."},
        {"orientation 9",
         [this] {
             // Exif orientations run from 1 to 8, so 9 is the first value above the range.
             EXPECT_TRUE(make_still(folder / "nine.jpg", "16x16"));
             EXPECT_TRUE(set_jpeg_orientation(folder / "nine.jpg", 9));
             return (folder / "nine.jpg").string();
         },
         false,
         {},
         "asset",
         "invalid_orientation",
         "The image contains an unsupported orientation."},
    };
    // A case that is wrongly admitted ends the whole test, as there is no error to read then. A
    // wrong code or sentence is noted and the loop goes on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = c.make();
        // Calls the probe directly, so that the location arrives as the exact text of the case,
        // web address included, without passing through a path.
        auto result = MediaProbe().probe(location, c.id, c.forLibrary, c.projection);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// 8000 times 8000 is exactly 64,000,000 pixels, which is still allowed. With the refused 8002 by
// 8000 case this pins the limit from both sides.
TEST_F(MediaProbeTest, AdmitsAnImageOfExactlyTheLimit) {
    const auto path = folder / "limit.png";
    ASSERT_TRUE(make_flat_png(path, "8000x8000"));
    auto result = probe(path);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->asset.width, 8000);
}

// The stop is requested before the call, so the outcome does not depend on timing. The movie
// itself is sound, which leaves the request as the only reason to fail.
TEST_F(MediaProbeTest, AStopRequestEndsTheProbeWithCancellation) {
    const auto path = folder / "talk.mp4";
    ASSERT_TRUE(make_movie(path, "32x32", 1));
    std::stop_source stop;
    stop.request_stop();
    auto result = MediaProbe().probe(path.string(), "a", false, std::nullopt, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::media
