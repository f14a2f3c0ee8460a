/*
 * Checks the names given to media subtypes and the JSON forms of the probe's records. A sample
 * movie result is written and read back to show that nothing is lost, and a still pins down the
 * exact text. Hand-written track JSON then shows which fields are required and that values are
 * checked for their type only.
 */
#include "TessaryMedia/native_media_metadata.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::media {
namespace {

using platform::JsonValue;

// Meant for text known to parse: the result is unwrapped without a look at its error.
JsonValue parsed(std::string_view text) { return platform::parse_json(text).value(); }

// The picture format has no audio fields, the sound format no picture fields, and the imageType
// and imageOrientation are unset, so the sample covers present and absent optionals at once.
MediaProbeResult movie_result() {
    MediaProbeResult result;
    result.asset.id = "asset-1";
    result.asset.name = "talk.mp4";
    result.asset.kind = "video";
    result.asset.locator = {"external", "/media/talk.mp4"};
    result.asset.duration = model::MediaTime::create(1001, 30000).value();
    MediaTrackMetadata picture{.trackID = 1, .mediaType = "video"};
    picture.range = {model::MediaTime::zero, result.asset.duration};
    picture.formats.push_back(
        {.codec = "avc1", .encodedWidth = 64, .encodedHeight = 48, .colorPrimaries = "ITU_R_709_2"});
    picture.nominalFrameRate = 29.97;
    picture.preferredTransform = std::vector<double>{0, 1, -1, 0, 48, 0};
    MediaTrackMetadata sound{.trackID = 2, .mediaType = "audio"};
    sound.range = picture.range;
    sound.formats.push_back({.codec = "mp4a", .audioSampleRate = 44100.0, .audioChannels = 2});
    result.native.tracks = {picture, sound};
    result.native.warnings = {"one warning"};
    return result;
}

TEST(NativeMediaMetadata, CodecNames) {
    EXPECT_EQ(codecName(0x61766331), "avc1");
    EXPECT_EQ(codecName(0x68766331), "hvc1");
    EXPECT_EQ(codecName(0x6C70636D), "lpcm");
    EXPECT_EQ(codecName(0x72617720), "raw ");  // a trailing space stays
    // The very first byte is zero, so the number is written out, padded to eight digits.
    EXPECT_EQ(codecName(1), "0x00000001");
    EXPECT_EQ(codecName(0x61766380), "0x61766380");
}

TEST(NativeMediaMetadata, JsonRoundTripsAndLeavesAbsentOut) {
    const MediaProbeResult result = movie_result();
    const JsonValue json = to_json(result);
    const JsonValue& picture = json.find("native")->find("tracks")->as_array()[0];
    EXPECT_FALSE(picture.find("formats")->as_array()[0].find("audioSampleRate"));
    EXPECT_FALSE(json.find("native")->find("imageType"));
    // The tree goes straight back to the reader. Only the asset and the time ranges pass through
    // text on the way, inside the model_value helper.
    auto back = media_probe_result_from_json(json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, result);

    MediaTrackMetadata silent = result.native.tracks[0];
    silent.nominalFrameRate.reset();
    EXPECT_FALSE(to_json(silent).find("nominalFrameRate"));

    NativeMediaMetadata still{.imageType = "public.jpeg", .imageOrientation = 1};
    // Comparing the whole text also fixes that empty lists are written and that the keys come out
    // in alphabetical order.
    EXPECT_EQ(platform::write_json(to_json(still), platform::JsonStyle::compact).value(),
              R"({"imageOrientation":1,"imageType":"public.jpeg","tracks":[],"warnings":[]})");
    EXPECT_EQ(native_media_metadata_from_json(to_json(still)).value(), still);
}

TEST(NativeMediaMetadata, ReadingChecksTypesOnly) {
    const char* range = R"("range":{"start":{"value":0,"timescale":1},"end":{"value":1,"timescale":1}})";
    // `rest` is pasted in before the closing brace, so it has to be empty or start with a comma.
    auto track = [&](std::string rest) {
        return media_track_metadata_from_json(
            parsed(R"({"trackID":1,"mediaType":"video",)" + std::string(range) + rest + "}"));
    };
    EXPECT_FALSE(track(""));  // formats are required
    // An explicit null counts as absent, just like a missing key.
    auto plain = track(R"(,"formats":[],"preferredTransform":null,"nominalFrameRate":null)");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_FALSE(plain->preferredTransform);
    EXPECT_FALSE(plain->nominalFrameRate);
    // Two numbers pass although a transform has six: the length is not checked.
    EXPECT_EQ(track(R"(,"formats":[],"preferredTransform":[1,2])")->preferredTransform, (std::vector<double>{1, 2}));
    // A wrong type deep inside a format fails the track that holds it.
    EXPECT_FALSE(track(R"(,"formats":[{"codec":7}])"));
    // Text that looks like a number is not converted.
    EXPECT_FALSE(track(R"(,"formats":[],"nominalFrameRate":"25")"));
    EXPECT_FALSE(media_format_metadata_from_json(parsed(R"({"encodedWidth":64})")));
    EXPECT_FALSE(native_media_metadata_from_json(parsed(R"({"tracks":[]})")));  // warnings are required
}

}  // namespace
}  // namespace tessary::media
