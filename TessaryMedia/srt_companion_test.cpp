/*
 * Checks the SRT companion code at two levels. The first tests give text straight to the parsing
 * functions and look at times, telemetry, limits and cancellation. The SRTCompanionFiles tests
 * write companions to a folder and go through readSRTCompanion, checking which file is chosen,
 * where reading stops and which warnings are left. Most inputs are built with cue, whose output
 * always ends in a blank line, so a test that needs an unfinished cue writes it by hand.
 */
#include "TessaryMedia/srt_companion.hpp"

#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace tessary::media {
namespace {

using testing::TestFolder;

// A parse that fails is recorded as a test failure and gives an empty sidecar, so the calling test
// runs on instead of reading a missing value.
SourceMetadataSidecar parse(std::string_view text, bool isPrefix = false) {
    auto sidecar = parseSRTCompanion(text, "clip.srt", isPrefix);
    EXPECT_TRUE(sidecar);
    return sidecar.value_or(SourceMetadataSidecar{});
}

// Cue n from n seconds to n and a half, numbered, with its text and the blank line that ends it.
std::string cue(int n, std::string_view text = "hello") {
    char header[64];
    // Minutes and seconds are worked out from n, so cue 65 starts at 00:01:05,000. The hour is
    // fixed at zero, which suits n below 3600.
    std::snprintf(header, sizeof header, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\n", n, n / 60, n % 60, n / 60,
                  n % 60);
    return header + std::string(text) + "\n\n";
}

TEST(SRTCompanion, Times) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // The 1234-hour case is 1234 × 3600 × 1000 = 4442400000, more than 32 bits can hold. The
    // refused ones have a minute or second of 60, no milliseconds, or a letter among the digits.
    const Case cases[] = {{"00:00:01,500", 1500},         {"01:02:03.004", 3723004},
                          {"1234:00:00,000", 4442400000}, {"00:60:00,000", std::nullopt},
                          {"00:00:60,000", std::nullopt}, {"00:00:01", std::nullopt},
                          {"00:00:0x,000", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(srtMilliseconds(c.text), c.want);
    }
}

TEST(SRTCompanion, ParsesCuesWithTelemetryAndAnyLineEnds) {
    // The first cue is fully valid and the second has each value out of its range. The third has a
    // latitude without a longitude, and the empty line left after its final line feed closes it.
    const std::string lf =
        "1\n00:00:00,000 --> 00:00:01,000\n"
        "[iso : 100] [shutter : 1/250.0] [fnum : 2.8] [latitude: 22.54] [longitude: 113.95]\n"
        "second line\n\n"
        "2\n00:00:01,000 --> 00:00:02,000\n[iso : 0] [fnum : 280] [shutter : 1/0] [latitude: 95]"
        " [longitude: 1]\n\n"
        "3\n00:00:02,000 --> 00:00:03,000\nlatitude: 10\n";
    // The same text with the two other line ends; all three must give equal cues.
    std::string crlf, cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    for (const std::string& text : {lf, crlf, cr}) {
        const SourceMetadataSidecar sidecar = parse(text);
        ASSERT_EQ(sidecar.cues.size(), 3u);
        EXPECT_FALSE(sidecar.isTruncated);
        const SourceMetadataSidecarCue& first = sidecar.cues[0];
        EXPECT_EQ(first.startMilliseconds, 0);
        EXPECT_EQ(first.endMilliseconds, 1000);
        // The last 12 bytes are a line feed and the 11 of "second line": lines are joined with a
        // line feed whatever the file used.
        EXPECT_EQ(first.text.substr(first.text.size() - 12), "\nsecond line");
        ASSERT_TRUE(first.iso && first.exposureSeconds && first.fNumber && first.location);
        EXPECT_EQ(first.iso->value, 100);
        EXPECT_DOUBLE_EQ(first.exposureSeconds->value, 0.004);
        EXPECT_DOUBLE_EQ(first.fNumber->value, 2.8);
        EXPECT_DOUBLE_EQ(first.location->value.latitude, 22.54);
        EXPECT_DOUBLE_EQ(first.location->value.longitude, 113.95);
        EXPECT_EQ(first.location->value.rawValue, first.text);
        EXPECT_EQ(first.iso->provenance,
                  (SourceMetadataProvenance{SourceMetadataProvenance::Origin::sidecar, "clip.srt:cue[1]"}));
        const SourceMetadataSidecarCue& second = sidecar.cues[1];
        // ISO 0 is below 1, f-number 280 above 256, 1/0 has no usable divisor and latitude 95 lies
        // beyond 90.
        EXPECT_FALSE(second.iso || second.exposureSeconds || second.fNumber || second.location);
        EXPECT_FALSE(sidecar.cues[2].location);  // a latitude alone
        EXPECT_EQ(sidecar.cues[2].text, "latitude: 10");
    }
    EXPECT_EQ(telemetryExposureSeconds("shutter: 2"), 2.0);
    // One second past the longest exposure accepted.
    EXPECT_EQ(telemetryExposureSeconds("shutter: 3601"), std::nullopt);
}

TEST(SRTCompanion, BoundsAndTruncation) {
    // Headers that are not headers pass their lines over until the next valid one.
    auto skipped = parse("00:00:02,000 --> 00:00:01,000\nbackwards\n\n00:61:00,000 --> 00:62:00,000\nx\n\n" + cue(3));
    // The first header runs backwards and the second has a minute of 61; neither may stop the
    // valid cue behind them from being found.
    ASSERT_EQ(skipped.cues.size(), 1u);
    EXPECT_EQ(skipped.cues[0].startMilliseconds, 3000);

    // A header on the last line: an empty cue, unless the text is only a prefix.
    auto last = parse("00:00:01,000 --> 00:00:02,000");
    ASSERT_EQ(last.cues.size(), 1u);
    EXPECT_EQ(last.cues[0].text, "");
    EXPECT_FALSE(last.isTruncated);
    // The second cue has no blank line after it and the text is marked as a prefix, so its end is
    // unknown and it is left out.
    auto prefix = parse(cue(1) + "00:00:05,000 --> 00:00:06,000\npartial", true);
    EXPECT_EQ(prefix.cues.size(), 1u);
    EXPECT_TRUE(prefix.isTruncated);

    std::string sixtyFour, sixtyFive;
    for (int i = 1; i <= 64; ++i) sixtyFour += cue(i);
    sixtyFive = sixtyFour + cue(65);
    EXPECT_EQ(parse(sixtyFour).cues.size(), 64u);
    // Reaching the limit exactly isn't truncation; it takes a 65th header to set the flag.
    EXPECT_FALSE(parse(sixtyFour).isTruncated);
    EXPECT_EQ(parse(sixtyFive).cues.size(), 64u);
    EXPECT_TRUE(parse(sixtyFive).isTruncated);

    // 700 + 1 + 800 is 1501 bytes, so the second line has to be cut.
    auto longText = parse(cue(1, std::string(700, 'a') + "\n" + std::string(800, 'b')));
    ASSERT_EQ(longText.cues.size(), 1u);
    EXPECT_LE(longText.cues[0].text.size(), 1024u);
    EXPECT_EQ(longText.cues[0].text.size(), 1024u);  // 700, a line feed and the 323 bytes still free
    EXPECT_TRUE(longText.isTruncated);

    auto empty = parse("");
    EXPECT_TRUE(empty.cues.empty());
    EXPECT_FALSE(empty.isTruncated);

    std::stop_source stop;
    // The stop is requested before parsing starts, so the check ahead of the first line ends it.
    // The text can be any, since even an empty one has one line.
    stop.request_stop();
    EXPECT_EQ(parseSRTCompanion(cue(1), "clip.srt", false, stop.get_token()).error().code, "cancelled");
}

// Holds the folder and the warnings of the latest read.
class SRTCompanionFiles : public ::testing::Test {
protected:
    MediaResult<std::optional<SourceMetadataSidecar>> read(const std::filesystem::path& media) {
        // readSRTCompanion appends to the list, so it is emptied here; each expectation then
        // concerns a single read.
        warnings.clear();
        return readSRTCompanion(media, warnings);
    }
    TestFolder folder;
    std::vector<std::string> warnings;
};

TEST_F(SRTCompanionFiles, FindsTheCompanionBySpelling) {
    EXPECT_EQ(read(folder / "none.mp4").value(), std::nullopt);
    EXPECT_TRUE(warnings.empty());

    folder.write("movie.SRT", cue(1));
    // No movie file is written: the media path serves only to form the companion's name.
    auto upper = read(folder / "movie.MP4");
    ASSERT_TRUE(upper && *upper);
    EXPECT_EQ((*upper)->fileName, "movie.SRT");
    EXPECT_EQ((*upper)->cues[0].text, "hello");

    folder.write("both.srt", cue(1, "lower"));
    // Needs a file system that tells capitals apart; elsewhere this would overwrite the file
    // written just before.
    folder.write("both.SRT", cue(1, "upper"));
    EXPECT_EQ((*read(folder / "both.mov"))->cues[0].text, "lower");

    // A link is not read; the other spelling still is.
    folder.write("target.txt", cue(1));
    std::filesystem::create_symlink(folder / "target.txt", folder / "linked.srt");
    // No "linked.SRT" exists yet, so passing over the link leaves nothing to read.
    EXPECT_EQ(read(folder / "linked.mov").value(), std::nullopt);
    EXPECT_EQ(warnings, std::vector<std::string>{"A symbolic-link SRT companion was not read."});
    folder.write("linked.SRT", cue(1, "real"));
    EXPECT_EQ((*read(folder / "linked.mov"))->cues[0].text, "real");

    // A folder with the companion's name is passed over silently.
    std::filesystem::create_directory(folder / "dir.srt");
    EXPECT_EQ(read(folder / "dir.mov").value(), std::nullopt);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SRTCompanionFiles, ReadsABoundedPrefix) {
    const std::string head = cue(1);
    // Fills the file to exactly the limit with one long line that is no header. The cue in front
    // is closed by its blank line and stays whole.
    std::string exact = head + std::string(kSRTInspectedBytes - head.size(), 'x');
    folder.write("exact.srt", exact);
    auto whole = read(folder / "exact.mov");
    ASSERT_TRUE(whole && *whole);
    EXPECT_FALSE((*whole)->isTruncated);
    EXPECT_TRUE(warnings.empty());

    // One byte more is enough to make the text a prefix.
    folder.write("over.srt", exact + "y");
    auto cut = read(folder / "over.mov");
    ASSERT_TRUE(cut && *cut);
    EXPECT_TRUE((*cut)->isTruncated);
    EXPECT_EQ(warnings, std::vector<std::string>{"Only a bounded prefix of the SRT companion was inspected."});

    // A three-byte character across the boundary is dropped whole.
    std::string split = head + std::string(kSRTInspectedBytes - head.size() - 1, 'x') + "\u20AC";
    folder.write("split.srt", split);
    auto dropped = read(folder / "split.mov");
    ASSERT_TRUE(dropped && *dropped);
    EXPECT_EQ((*dropped)->cues.size(), 1u);

    // This byte can't occur in UTF-8, and the file is read whole, so nothing may be dropped to
    // make it decode.
    folder.write("invalid.srt", "\xFF");
    EXPECT_EQ(read(folder / "invalid.mov").value(), std::nullopt);
    EXPECT_EQ(warnings, std::vector<std::string>{"The SRT companion is not valid UTF-8 and was not interpreted."});
}

}  // namespace
}  // namespace tessary::media
