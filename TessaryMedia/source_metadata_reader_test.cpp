/*
 * Checks the metadata reader at two levels. The item tests call the movie helpers directly with
 * literal pairs and dates, while the fixture tests generate media in a temporary folder and read
 * it through SourceMetadataReader. Expected warnings are compared as whole lists, so their
 * wording, number and order are all part of what is tested. The last test uses the content
 * observer to alter a file between the two stamps.
 */
#include "TessaryMedia/source_metadata_reader.hpp"

#include "TessaryMedia/movie_metadata.hpp"
#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

using testing::make_movie;
using testing::TestFolder;
using Origin = SourceMetadataProvenance::Origin;

SourceMetadataProvenance av(std::string identifier) { return {Origin::avFoundation, std::move(identifier)}; }

// Turns each pair into two command-line arguments: {"make", "Acme"} gives "-metadata" and
// "make=Acme". Values need no quoting because each stays a separate argument.
std::vector<std::string> tags(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> arguments;
    for (const auto& [key, value] : pairs) arguments.insert(arguments.end(), {"-metadata", key + "=" + value});
    return arguments;
}

TEST(MovieMetadataItems, PrecedenceCleaningAndWarnings) {
    SourceMetadata m;
    // The input order is deliberately not the order of precedence: the QuickTime make stands third
    // yet wins over the common one listed first. Other entries test the fallback, where a
    // preferred value is unusable and a later candidate has to supply the field.
    applyMetadataItems({{"common/make", "Common"},
                        {"udta/%A9mak", "Line\nbreak"},
                        {"mdta/com.apple.quicktime.make", "  Acme "},
                        {"mdta/com.apple.quicktime.model", "Model\tX"},
                        {"udta/%A9mod", "X1"},
                        {"mdta/com.apple.quicktime.creationdate", "yesterday"},
                        {"udta/%A9day", "2024-05-01T12:34:56Z"},
                        {"udta/%A9xyz", "+37.3349-122.0090"},
                        {"mdta/com.apple.quicktime.video-orientation", "six"},
                        {"mdta/com.apple.quicktime.video-orientation", "9"},
                        {"mdta/com.apple.quicktime.video-orientation", "+6"},
                        {"bad\x01identifier", "value"},
                        {"udta/%A9cmt", "   "}},
                       m);
    // The named value is trimmed, from "  Acme " to "Acme", and its provenance is the identifier
    // of the item that won.
    EXPECT_EQ(m.cameraMake, (SourceMetadataValue<std::string>{"Acme", av("mdta/com.apple.quicktime.make")}));
    // "Model\tX" holds a tab, so the preferred item gives no model and "X1" from the user data is
    // taken.
    EXPECT_EQ(m.cameraModel, (SourceMetadataValue<std::string>{"X1", av("udta/%A9mod")}));
    ASSERT_TRUE(m.creationDate);
    // "yesterday" cannot be parsed, so the date comes from the next candidate, and the failed
    // attempt still leaves one warning.
    EXPECT_EQ(m.creationDate->provenance, av("udta/%A9day"));
    // The text lacks the closing "/" of the ISO 6709 form, so no location is set even though both
    // numbers are plausible.
    EXPECT_FALSE(m.location);
    // "six" is no number and 9 is not accepted, so the third item supplies the value; a leading
    // plus sign is allowed. Neither rejected orientation adds a warning to the list below.
    EXPECT_EQ(m.imageOrientation,
              (SourceMetadataValue<std::int64_t>{6, av("mdta/com.apple.quicktime.video-orientation")}));
    // Every valid pair is a field, untrimmed, in order; the two refused pairs are not.
    ASSERT_EQ(m.additionalFields.size(), 11u);
    // Index 2 is the make item with its spaces intact, which shows that trimming applies to the
    // named value and not to the stored field.
    EXPECT_EQ(m.additionalFields[2].value, "  Acme ");
    // The two refused pairs stand last in the input but their warnings come first, so the pairs
    // are screened before named values are chosen.
    EXPECT_EQ(m.warnings, (std::vector<std::string>{
                              "An empty, malformed or oversized descriptive metadata field was ignored.",
                              "An empty, malformed or oversized descriptive metadata field was ignored.",
                              "An empty or oversized descriptive metadata value was ignored.",
                              "An empty or oversized descriptive metadata value was ignored.",
                              "A malformed capture date was ignored.",
                              "An unsupported or malformed ISO 6709 location was ignored.",
                          }));
}

TEST(MovieMetadataItems, AssetCreationDate) {
    // A readable text wins over the numeric date, here 0. The identifier contains a line break, so
    // the provenance falls back to the fixed string name.
    const auto fromText = assetCreationDate("2024:05:01 12:34:56", 0, std::string("bad\nid"));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->provenance, av("AVAsset.creationDate.stringValue"));
    // Unreadable text gives way to the number, which counts milliseconds since 1970 in UTC:
    // 1714566896 seconds is 12:34:56 on 1 May 2024, and the remaining 789 becomes the fraction.
    const auto fromDate = assetCreationDate("garbled", 1714566896789, std::nullopt);
    ASSERT_TRUE(fromDate);
    EXPECT_EQ(fromDate->value, (SourceCaptureDate{"2024-05-01T12:34:56.789Z", "2024-05-01T12:34:56.789Z", {}}));
    EXPECT_EQ(fromDate->provenance, av("AVAsset.creationDate.dateValue"));
    EXPECT_FALSE(assetCreationDate(std::nullopt, 253'402'300'800'000, std::nullopt));  // year 10000
    // One millisecond before the start of year 1 is refused, while the exact start, checked next,
    // is accepted.
    EXPECT_FALSE(assetCreationDate(std::nullopt, -62'135'596'800'001, std::nullopt));  // before year 1
    EXPECT_TRUE(assetCreationDate(std::nullopt, -62'135'596'800'000, std::nullopt));
    // The byte 0xA9 is written as "%A9" in a user-data identifier, while a keyed identifier keeps
    // its space unchanged.
    EXPECT_EQ(metadata_item_identifier({"udta", "\xA9mak", 1, ""}), "udta/%A9mak");
    EXPECT_EQ(metadata_item_identifier({"mdta", "com.example/a b", 1, ""}), "mdta/com.example/a b");
}

// GoogleTest builds a new fixture object for each test, so files written to `folder` by one test
// are not shared through it with another.
class SourceMetadataReaderTest : public ::testing::Test {
protected:
    MediaResult<SourceMetadata> read(const std::filesystem::path& path) { return SourceMetadataReader().read(path); }
    TestFolder folder;
};

TEST_F(SourceMetadataReaderTest, ReadsAnFfmpegTaggedMovieWithItsCompanion) {
    const auto movie = folder / "talk.mov";
    // A second, generated input supplies the sound track, so the movie has one track of each kind.
    std::vector<std::string> extra{"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"};
    const auto metadata = tags({{"make", "Acme"},
                                {"model", "Acme X1"},
                                {"location", "+37.3349-122.0090+030.000/"},
                                {"date", "2024"},
                                {"creation_time", "2024-05-01T12:34:56Z"}});
    extra.insert(extra.end(), metadata.begin(), metadata.end());
    ASSERT_TRUE(make_movie(movie, "64x48", 1, {}, extra));
    // The companion is found by its name beside the movie, so it shares the stem "talk" and must
    // exist before the read.
    folder.write("talk.srt", "1\n00:00:00,000 --> 00:00:01,000\n[iso : 100]\n");

    auto m = read(movie);
    ASSERT_TRUE(m) << m.error().message;
    // The model already begins with the make, so the name is not "Acme Acme X1".
    EXPECT_EQ(m->cameraName(), "Acme X1");
    EXPECT_EQ(m->cameraMake->provenance, av("udta/%A9mak"));
    // No software tag was passed in; the value comes from the encoder tag that FFmpeg's muxer
    // writes itself.
    EXPECT_TRUE(m->software->value.starts_with("Lavf"));
    ASSERT_TRUE(m->location);
    EXPECT_EQ(m->location->value.altitudeMeters, 30.0);
    // "2024" is no date; the movie header's date stands in for it.
    ASSERT_TRUE(m->creationDate);
    EXPECT_EQ(m->creationDate->value, (SourceCaptureDate{"2024-05-01T12:34:56.000Z", "2024-05-01T12:34:56.000Z", {}}));
    EXPECT_EQ(m->creationDate->provenance, av("AVAsset.creationDate.dateValue"));
    EXPECT_EQ(m->warnings, std::vector<std::string>{"A malformed capture date was ignored."});

    ASSERT_EQ(m->tracks.size(), 2u);
    const SourceMetadataTrack& video = m->tracks[0];
    EXPECT_EQ(video.trackID, 1);
    EXPECT_EQ(video.mediaType, "vide");
    EXPECT_EQ(video.provenance, av("AVAssetTrack[1]"));
    EXPECT_EQ(video.nominalFrameRate, 25.0);
    EXPECT_EQ(video.preferredTransform, (std::vector<double>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(video.declaresHDR, false);
    ASSERT_TRUE(video.duration && video.minimumFrameDuration);
    EXPECT_EQ(video.duration->value, video.duration->timescale);  // one second
    // The exact integers are compared, avoiding rounding: at 25 frames a second a timescale of
    // 12800 needs a frame duration of 512, since 512 × 25 = 12800.
    EXPECT_EQ(video.minimumFrameDuration->value * 25, video.minimumFrameDuration->timescale);
    ASSERT_EQ(video.formats.size(), 1u);
    EXPECT_EQ(video.formats[0].codec, "avc1");
    EXPECT_EQ(video.formats[0].encodedWidth, 64);
    EXPECT_EQ(video.formats[0].provenance, av("AVAssetTrack[1].formatDescriptions[0]"));
    const SourceMetadataTrack& sound = m->tracks[1];
    EXPECT_EQ(sound.mediaType, "soun");
    // For sound these optionals are absent, which differs from the video track, where declaresHDR
    // is present and false.
    EXPECT_FALSE(sound.nominalFrameRate || sound.minimumFrameDuration || sound.preferredTransform || sound.declaresHDR);
    EXPECT_TRUE(sound.formats.empty());

    ASSERT_TRUE(m->sidecar);
    EXPECT_EQ(m->sidecar->cues.at(0).iso->value, 100);
    // Stored and read back, the record is the same; a second read gives the same record.
    EXPECT_EQ(source_metadata_from_json(to_json(*m).value()).value(), *m);
    EXPECT_EQ(read(movie).value(), *m);

    // The same movie under other names: a camera original gets the camera-native sentence last.
    std::filesystem::copy_file(movie, folder / "CLIP.MOV");
    // The upper-case extension must still select the movie reader.
    EXPECT_EQ(read(folder / "CLIP.MOV")->cameraName(), "Acme X1");
    std::filesystem::copy_file(movie, folder / "camera.insv");
    EXPECT_EQ(read(folder / "camera.insv")->warnings.back(),
              "Camera-native stitching, pairing and vendor telemetry are not decoded by this metadata reader.");
}

TEST_F(SourceMetadataReaderTest, BoundsItemsAndTracks) {
    // 200 keyed items, the make at position 150; 18 tracks.
    const auto movie = folder / "many.mp4";
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < 200; ++i)
        items.emplace_back(i == 150 ? "com.apple.quicktime.make" : "com.example.key" + std::to_string(i), "v");
    // Explicit maps are needed because FFmpeg otherwise picks one stream of a type. One video map
    // and seventeen audio maps give 18 tracks.
    std::vector<std::string> extra{"-f", "lavfi", "-i", "sine=duration=0.2", "-map", "0:v"};
    for (int i = 0; i < 17; ++i) extra.insert(extra.end(), {"-map", "1:a"});
    // Without use_metadata_tags the MP4 muxer drops keys it does not know, and the item limit
    // would not be reached.
    extra.insert(extra.end(), {"-c:a", "aac", "-movflags", "use_metadata_tags"});
    const auto metadata = tags(items);
    extra.insert(extra.end(), metadata.begin(), metadata.end());
    ASSERT_TRUE(make_movie(movie, "32x32", 0.2, {}, extra));

    auto m = read(movie);
    ASSERT_TRUE(m) << m.error().message;
    // The make stands at position 150, past the 128 items inspected, so it is lost as a named
    // value as well as an additional field.
    EXPECT_FALSE(m->cameraMake);
    EXPECT_EQ(m->additionalFields.size(), 128u);
    EXPECT_EQ(m->tracks.size(), 16u);
    EXPECT_EQ(m->warnings, (std::vector<std::string>{"Metadata item limit reached; some fields were not inspected.",
                                                     "Track limit reached; some tracks were not inspected."}));
}

TEST_F(SourceMetadataReaderTest, HighDynamicRangeTracksCarryTheirColourTags) {
    const auto movie = folder / "hdr.mov";
    // The colour options tag the stream as BT.2020 with the PQ transfer function; the checks below
    // expect the container reader's own names for them, not FFmpeg's.
    ASSERT_TRUE(make_movie(movie, "32x32", 0.2,
                           {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries",
                            "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}));
    auto m = read(movie);
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(m->tracks[0].declaresHDR, true);
    const SourceMetadataVideoFormat& format = m->tracks[0].formats.at(0);
    EXPECT_EQ(format.colorPrimaries, "ITU_R_2020");
    EXPECT_EQ(format.transferFunction, "SMPTE_ST_2084_PQ");
    EXPECT_EQ(format.yCbCrMatrix, "ITU_R_2020");
}

TEST_F(SourceMetadataReaderTest, RefusalsAndUnreadableContent) {
    struct Case {
        const char* name;
        std::string location;
        const char* code;
        const char* message;
    };
    // This file has to exist, because the reader stamps a file before it looks at the extension.
    // The folder has a supported extension, so only the regular-file requirement can refuse it.
    folder.write("clip.txt", "text");
    std::filesystem::create_directory(folder / "folder.mov");
    const Case cases[] = {
        {"web address", "https://example.com/clip.mov", "localFileRequired", "Read metadata from a local media file."},
        {"missing", (folder / "missing.mov").string(), "fileUnavailable", "The source metadata cannot be read."},
        {"folder", (folder / "folder.mov").string(), "fileUnavailable", "The source metadata cannot be read."},
        {"other type", (folder / "clip.txt").string(), "unsupportedType",
         "Metadata inspection supports MOV, MP4, INSV and common still-image files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = SourceMetadataReader().read(c.location);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().code, c.code);
        EXPECT_EQ(m.error().message, c.message);
    }

    // Not a movie inside: every phase leaves its sentence, sorted; a file:// URL names the file.
    folder.write("fake.mov", "not a movie at all");
    // Unreadable content is not a failure: the extension and both stamps are in order, so a record
    // comes back and the problems appear as warnings.
    auto fake = SourceMetadataReader().read("file://" + (folder / "fake.mov").string());
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->warnings,
              (std::vector<std::string>{"Descriptive metadata could not be loaded; missing fields remain unknown.",
                                        "The recorded creation date could not be loaded.",
                                        "Track properties could not be inspected."}));

    ASSERT_TRUE(testing::make_still(folder / "IMG.JPEG", "16x16"));
    auto still = read(folder / "IMG.JPEG");
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->tracks.empty());
    EXPECT_TRUE(still->warnings.empty());

    std::stop_source stop;
    // Stop is requested before the call, so the read ends at its first check, before the path is
    // examined.
    stop.request_stop();
    EXPECT_EQ(SourceMetadataReader().read((folder / "IMG.JPEG").string(), stop.get_token()).error().code, "cancelled");

    // A file rewritten, replaced or deleted while it is read fails as changed.
    const std::function<void(const std::filesystem::path&)> changes[] = {
        [&](const std::filesystem::path& path) { folder.write(path.filename().string(), "rewritten"); },
        [&](const std::filesystem::path& path) {
            // The replacement has the same bytes and name as the original, so comparing content or
            // size alone would miss it; the stamp has to tell the two files apart.
            folder.write("replacement", testing::read_file(path));
            std::filesystem::rename(folder / "replacement", path);
        },
        [&](const std::filesystem::path& path) { std::filesystem::remove(path); },
    };
    for (const auto& change : changes) {
        // Each round starts from an intact copy. Overwriting is needed because the first two
        // changes leave a file behind, while the last removes it.
        std::filesystem::copy_file(folder / "IMG.JPEG", folder / "changing.jpg",
                                   std::filesystem::copy_options::overwrite_existing);
        // The observer runs after the content was read and before the closing stamp, so the image
        // itself is read successfully and only the comparison of stamps can fail.
        auto changed = SourceMetadataReader(change).read((folder / "changing.jpg").string());
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().code, "changedDuringRead");
        EXPECT_EQ(changed.error().message,
                  "The source changed while its metadata was being read. Try again with the original file.");
    }
}

}  // namespace
}  // namespace tessary::media
