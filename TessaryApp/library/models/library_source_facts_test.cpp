/*
 * Checks the source texts against literal strings, starting from one helper that builds a plain
 * video item. The tests then add or remove a fact at a time and compare the whole text again, so
 * the order of parts and the separators are covered along with the wording. Later checks within a
 * test depend on the changes made before them, so their order matters. Where a date is formatted,
 * the locale and zone are passed explicitly, so the expected text does not follow the machine's
 * settings.
 */
#include "TessaryApp/library/models/library_source_facts.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// Builds a video with a content hash, no analysis, no shot count and no projection. Tests rely on
// these gaps: what they do not set must not show in the text.
project::LibraryItem source(std::string id, std::string state = "ready") {
    project::LibraryItem item;
    item.asset.id = id;
    item.asset.name = id + ".mov";
    item.asset.kind = "video";
    // 655 tenths are 65.5 seconds, which the facts line shows as 1:05.5.
    item.asset.duration = *model::MediaTime::create(655, 10);
    item.asset.width = 1920;
    item.asset.height = 1080;
    // A placeholder for a hash; the code under test checks its presence and copies it into keys,
    // but does not look at its form.
    item.asset.contentHash = std::string(64, 'a');
    item.state = std::move(state);
    return item;
}

TEST(LibrarySourceFacts, FrameRatesLoseTheirTrailingZeros) {
    // 23.976 rounds up to 23.98, while 0.004 rounds to 0.00 and loses both its zeros and its
    // point.
    const std::pair<double, const char*> cases[] = {
        {29.97, "29.97 fps"}, {25, "25 fps"}, {23.976, "23.98 fps"}, {59.5, "59.5 fps"}, {0.004, "0 fps"}};
    for (const auto& [rate, text] : cases) EXPECT_EQ(frame_rate_text(rate), text) << rate;
}

TEST(LibrarySourceFacts, FactsLineTakesWhatIsKnown) {
    project::LibraryItem item = source("talk");
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080");
    item.shotCount = 1;
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080 · 1 shot");
    item.shotCount = 12;
    project::LibraryAnalysis analysis;
    media::SourceMetadataTrack sound;
    sound.mediaType = "soun";
    // The sound track comes first and has a rate of its own, so a lookup that took the first track
    // of whatever type would show 44.1 fps.
    sound.nominalFrameRate = 44.1;
    media::SourceMetadataTrack picture;
    picture.mediaType = "vide";
    picture.nominalFrameRate = 29.97;
    analysis.metadata.tracks = {sound, picture};
    item.analysis = analysis;
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080 · 29.97 fps · 12 shots");
    // The kind alone swaps the duration for "Still image"; the item still holds its 65.5 seconds.
    item.asset.kind = "image";
    item.analysis.reset();
    item.shotCount.reset();
    EXPECT_EQ(source_facts(item), "Still image · 1920 × 1080");
}

TEST(LibrarySourceFacts, NoticesNameTheRemedyAndPreparedVideosTheirName) {
    struct Case {
        const char* state;
        bool hashed;
        std::optional<std::string> notice;
    };
    // States other than the two file problems give no notice, "failed" included. The last two rows
    // show that a missing hash outweighs the difference between missing and changed.
    const Case cases[] = {
        {"ready", true, std::nullopt},
        {"failed", true, std::nullopt},
        {"missing", true, "This file can’t be opened. Choose Locate Source to reconnect it."},
        {"sourceChanged", true, "This file has changed. Choose Locate Source to reconnect the original."},
        {"missing", false, "This file can’t be opened. Add it again when it’s available."},
        {"sourceChanged", false, "This file can’t be opened. Add it again when it’s available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.hashed ? " with a hash" : " without one"));
        project::LibraryItem item = source("a", c.state);
        if (!c.hashed) item.asset.contentHash.reset();
        EXPECT_EQ(source_notice(item), c.notice);
    }

    project::LibraryItem original = source("original");
    original.preparedAssetId = "prepared";
    project::LibraryItem prepared = source("prepared");
    EXPECT_EQ(prepared_name(original, {original}), std::nullopt);  // the linked video is not in the pane
    // Without a title the file's display name is used, which here is "prepared" and not
    // "prepared.mov".
    EXPECT_EQ(prepared_name(original, {original, prepared}), "prepared");
    prepared.title = "Framed";
    EXPECT_EQ(prepared_name(original, {original, prepared}), "Framed");
    // The link is followed one way: the prepared video has no linked id itself, so it gets no
    // name.
    EXPECT_EQ(prepared_name(prepared, {original, prepared}), std::nullopt);
}

TEST(LibrarySourceFacts, TheFileSizeJoinsTheFactsOnlyUnderASizeKey) {
    project::LibraryItem item = source("talk");
    item.shotCount = 3;
    // An item without a projection is keyed as "flat".
    EXPECT_EQ(size_key(item), "talk#" + std::string(64, 'a') + "#flat");
    // The size counts in decimal units, so 1,500,000 bytes make exactly 1.5 MB.
    EXPECT_EQ(source_facts(item, 1'500'000), "1:05.5 · 1920 × 1080 · 3 shots · 1.5 MB");
    // A camera original and a missing file have no poster: their key is the id and the hash alone.
    item.asset.projection = "insta360_dual_fisheye";
    EXPECT_EQ(size_key(item), "talk#" + std::string(64, 'a'));
    item.asset.projection.reset();
    item.state = "missing";
    EXPECT_EQ(size_key(item), "talk#" + std::string(64, 'a'));
    // With the hash gone there is no key, and the same size passed in below must vanish from the
    // facts.
    item.asset.contentHash.reset();
    EXPECT_EQ(size_key(item), std::nullopt);
    EXPECT_EQ(source_facts(item, 1'500'000), "1:05.5 · 1920 × 1080 · 3 shots");
}

TEST(LibrarySourceFacts, CaptureDatesWithoutAZoneShowTheRecordedClockEverywhere) {
    // Leaving out the second argument makes a date with no UTC text, which takes the wall-clock
    // path.
    const auto date = [](std::string raw, std::optional<std::string> utc = std::nullopt) {
        return media::SourceCaptureDate{std::move(raw), std::move(utc), std::nullopt};
    };
    struct Case {
        media::SourceCaptureDate date;
        const char* zone;
        const char* text;
    };
    // For dates with a UTC text the zone moves the clock: 12:03 UTC is 21:03 in Tokyo and 08:03 in
    // New York in May, and 23:30 on 31 December falls in the next year in Berlin. The unreadable
    // rows include a day that does not exist, a time without seconds and a UTC text that is no
    // date.
    const Case cases[] = {
        // The camera's wall clock, whatever the user's zone; a fraction is ignored, "T" or a space alike.
        {date("2024:05:01 14:03:59"), "America/Los_Angeles", "1 May 2024, 14:03"},
        {date("2024:05:01 14:03:59"), "Asia/Tokyo", "1 May 2024, 14:03"},
        {date("2024-05-01T14:03:59.250"), "Europe/Berlin", "1 May 2024, 14:03"},
        // With its instant: shown in the user's zone, with or without a fraction.
        {date("2024-05-01T14:03:59+02:00", "2024-05-01T12:03:59Z"), "Asia/Tokyo", "1 May 2024, 21:03"},
        {date("2024-05-01T14:03:59.5+02:00", "2024-05-01T12:03:59.500Z"), "America/New_York", "1 May 2024, 08:03"},
        {date("2024-12-31T23:30:00Z", "2024-12-31T23:30:00Z"), "Europe/Berlin", "1 Jan 2025, 00:30"},
        // Nothing that reads as a date: the text as it was recorded.
        {date("last Tuesday"), "UTC", "last Tuesday"},
        {date("2024:02:30 10:00:00"), "UTC", "2024:02:30 10:00:00"},
        {date("2024-05-01 14:03"), "UTC", "2024-05-01 14:03"},
        {date("recorded", "not a date"), "UTC", "recorded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.rawValue + " in " + c.zone);
        // The British locale is fixed because the order of day and month and the 24-hour clock
        // depend on it.
        EXPECT_EQ(capture_date_text(c.date, "en_GB", c.zone), c.text);
    }
}

TEST(LibrarySourceFacts, FileDetailsNameWhatTheFileRecorded) {
    project::LibraryItem item = source("talk");
    EXPECT_EQ(file_details(item), "File details aren’t ready yet.");
    item.analysis = project::LibraryAnalysis{};
    EXPECT_EQ(file_details(item), "File details aren’t ready yet.");  // no companion identity yet
    // Setting the identity is what moves the answer from "not ready" to "nothing to say"; the
    // metadata is still empty.
    item.analysis->metadataCompanionIdentity = std::string(64, 'c');
    EXPECT_EQ(file_details(item), "No additional file details.");

    media::SourceMetadata& metadata = item.analysis->metadata;
    // With the make alone the label is "Camera make"; adding the model below must change both
    // label and name.
    metadata.cameraMake = {{"Canon"}, {}};
    EXPECT_EQ(file_details(item), "Camera make: Canon");
    metadata.cameraModel = {{"Canon EOS R5"}, {}};
    metadata.creationDate = {{"2024:05:01 14:03:59", std::nullopt, std::nullopt}, {}};
    metadata.software = {{"Firmware 1.8"}, {}};
    // Both coordinates are rounded to five decimals: 51.5007292 becomes 51.50073 and -0.1246254
    // becomes -0.12463.
    metadata.location = {{51.5007292, -0.1246254, std::nullopt, ""}, {}};
    media::SourceMetadataVideoFormat hevc;
    hevc.codec = "hvc1";
    hevc.colorPrimaries = "ITU_R_709_2";
    hevc.transferFunction = "ITU_R_709_2";
    hevc.bitsPerComponent = 10;
    media::SourceMetadataTrack first;
    first.trackID = 1;
    first.mediaType = "vide";
    first.formats = {hevc};
    first.declaresHDR = false;
    media::SourceMetadataTrack sound;
    sound.trackID = 2;
    sound.mediaType = "soun";
    // The sound track carries the same video format on purpose, so only its media type can keep it
    // out of the lines.
    sound.formats = {hevc};
    // A copy that differs in its id alone, which is not part of the compared lines, so both tracks
    // fall into one group.
    media::SourceMetadataTrack second = first;
    second.trackID = 3;
    metadata.tracks = {first, sound, second};
    metadata.sidecar = media::SourceMetadataSidecar{"talk.srt", std::vector<media::SourceMetadataSidecarCue>(1), false};
    metadata.warnings = {
        "Camera-native stitching, pairing and vendor telemetry are not decoded by this metadata "
        "reader.",
        "The capture date was unreadable."};
    // Two video tracks with the same lines: one group, no heading; one colour name for equal primaries and
    // transfer; the sound track says nothing.
    EXPECT_EQ(file_details(item, "en_GB", "Asia/Tokyo"),
              "Camera model: Canon EOS R5\n"
              "Capture date: 1 May 2024, 14:03 (time zone unspecified)\n"
              "Software: Firmware 1.8\n"
              "Recorded location: 51.50073, -0.12463\n"
              "Format: HEVC\nColor: Rec. 709\nColor depth: 10-bit\nHDR video: No\n"
              "Companion file: 1 sample\n"
              "Camera stitching, pairing and telemetry details aren’t available here.\n"
              "The capture date was unreadable.");

    // Different tracks: a heading each, naming its own track; unknown codecs and colours stay as recorded.
    metadata = {};
    // The second track keeps id 3, so its heading must show the recorded id and not its place in
    // the list.
    metadata.tracks = {first, second};
    metadata.tracks[1].formats[0].codec = "apch";
    metadata.tracks[1].formats[0].colorPrimaries = "ITU_R_2020";
    metadata.tracks[1].formats[0].transferFunction = "SMPTE_ST_2084_PQ";
    metadata.tracks[1].formats[0].logTransferFunction = "Apple Log";
    // Without a bit depth the "Color depth" line disappears for this track, while the first one
    // keeps its own.
    metadata.tracks[1].formats[0].bitsPerComponent.reset();
    metadata.tracks[1].declaresHDR = true;
    metadata.sidecar = media::SourceMetadataSidecar{"talk.srt", std::vector<media::SourceMetadataSidecarCue>(2), true};
    // The UTC text is now present, so the date shows 12:03 in UTC instead of the recorded 14:03,
    // and the note about the time zone is gone.
    metadata.creationDate = {{"2024-05-01T14:03:59+02:00", "2024-05-01T12:03:59Z", 120}, {}};
    EXPECT_EQ(file_details(item, "en_GB", "UTC"),
              "Capture date: 1 May 2024, 12:03\n"
              "Video track 1\nFormat: HEVC\nColor: Rec. 709\nColor depth: 10-bit\nHDR video: No\n"
              "Video track 3\nFormat: apch\nColor: Rec. 2020 · PQ\nRecorded log transfer: Apple Log\nHDR video: Yes\n"
              "Companion file: 2 samples (limited sample)");
    // Tracks without anything to say are left out, and a camera name of spaces too.
    metadata = {};
    metadata.cameraMake = {{"  "}, {}};
    media::SourceMetadataTrack bare;
    bare.mediaType = "vide";
    // Both tracks yield no lines and share one empty group; it is dropped, so not even a "Video
    // tracks" heading remains.
    metadata.tracks = {bare, bare};
    EXPECT_EQ(file_details(item), "No additional file details.");
}

}  // namespace
}  // namespace tessary::app
