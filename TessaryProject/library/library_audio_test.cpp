/*
 * Checks the stored silences and the finding of silences in an audio envelope. The record tests
 * compare exact JSON text and then place handwritten records in the cache folder, so the reader is
 * tried on input the writer would not produce. The envelope tests build levels from runs of
 * windows and compare exact fractions of a second.
 */
#include "TessaryProject/library/library_audio.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;
using model::TimeRange;
using test_support::TemporaryFolder;

const std::string kKey(64, 'b');

// Dereferences the result without a check, so it is meant for values and timescales that
// MediaTime::create accepts.
MediaTime t(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }

// Takes both times as ready JSON text, so that a case can pass in malformed ones. The end is
// written first because the keys are sorted.
std::string range(const char* start, const char* end) {
    return std::string("{\"end\":") + end + ",\"start\":" + start + "}";
}

// The version is inserted as raw text, which lets a case pass a quoted "2" to stand for the wrong
// type.
std::string record(const std::string& silences, const std::string& key = kKey, const char* version = "2") {
    return "{\"silences\":[" + silences + "],\"sourceIdentity\":\"" + key + "\",\"version\":" + version + "}";
}

TEST(LibraryAudio, WritesTheCompactSortedReducedFormAndReadsItBack) {
    TemporaryFolder project("library-audio");
    auto folder = LibraryCacheFolder::prepare(project.path(), kKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    // The times are deliberately not in lowest terms: 3/6 has to be written as 1/2, and 2500/1000
    // as 5/2.
    const LibraryAudio audio{2, kKey, {{t(3, 6), t(3, 2)}, {t(2, 1), t(2500, 1000)}}};
    ASSERT_TRUE(audio.write(*folder));
    EXPECT_EQ(test_support::read_file(folder->path() / "audio.json"),
              record(range("{\"timescale\":2,\"value\":1}", "{\"timescale\":2,\"value\":3}") + "," +
                     range("{\"timescale\":1,\"value\":2}", "{\"timescale\":2,\"value\":5}")));
    EXPECT_EQ(LibraryAudio::read(*folder, kKey, t(3, 1)), audio.silences);
    EXPECT_EQ(LibraryAudio::read(*folder, std::string(64, 'c'), t(3, 1)), std::nullopt) << "another source's key";
    // With a duration of 2 s the first silence, 0.5 s to 1.5 s, still fits, but the second starts
    // exactly at the end of the source and so makes the whole record invalid.
    EXPECT_EQ(LibraryAudio::read(*folder, kKey, t(2, 1)), std::nullopt) << "a shorter source";

    const LibraryAudio none{2, kKey, {}};
    ASSERT_TRUE(none.write(*folder));
    // An empty list must stay distinct from nullopt, which would tell the caller to analyse the
    // source again.
    EXPECT_EQ(LibraryAudio::read(*folder, kKey, t(3, 1)), std::vector<TimeRange>{}) << "no silences is an answer";
}

TEST(LibraryAudio, ReadsOnlyRecordsValidForTheSource) {
    const std::string second = "{\"timescale\":1,\"value\":1}";
    const std::string twoSeconds = "{\"timescale\":1,\"value\":2}";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::vector<TimeRange>> want;  // duration 2 s
    };
    // The first two cases lie on either side of the 1 ms tolerance: 4001/2000 s is 0.5 ms late and
    // is trimmed to 2 s, while 2002/1000 s is 2 ms late and refused. In the overlapping case the
    // second silence starts at 1 s, before the first ends at 2 s. The huge value is 2^64 - 1, more
    // than a signed 64-bit number holds.
    const Case cases[] = {
        {"end half a millisecond late is brought back",
         record(range(second.c_str(), "{\"timescale\":2000,\"value\":4001}")),
         std::vector<TimeRange>{{t(1, 1), t(2, 1)}}},
        {"end two milliseconds late", record(range(second.c_str(), "{\"timescale\":1000,\"value\":2002}")),
         std::nullopt},
        {"overlapping silences",
         record(range("{\"timescale\":1,\"value\":0}", twoSeconds.c_str()) + "," +
                range(second.c_str(), twoSeconds.c_str())),
         std::nullopt},
        {"empty silence", record(range(second.c_str(), second.c_str())), std::nullopt},
        {"version 1", record(range(second.c_str(), twoSeconds.c_str()), kKey, "1"), std::nullopt},
        {"version as text", record(range(second.c_str(), twoSeconds.c_str()), kKey, "\"2\""), std::nullopt},
        {"missing key", "{\"silences\":[],\"version\":2}", std::nullopt},
        {"time without timescale", record("{\"end\":{\"value\":2},\"start\":{\"timescale\":1,\"value\":1}}"),
         std::nullopt},
        {"fractional time", record(range("{\"timescale\":1,\"value\":0.5}", twoSeconds.c_str())), std::nullopt},
        {"zero timescale", record(range("{\"timescale\":0,\"value\":1}", twoSeconds.c_str())), std::nullopt},
        {"huge value", record(range("{\"timescale\":1,\"value\":18446744073709551615}", twoSeconds.c_str())),
         std::nullopt},
        {"not JSON", "{\"silences\":[", std::nullopt},
        {"not an object", "[]", std::nullopt},
    };
    TemporaryFolder project("library-audio");
    auto folder = LibraryCacheFolder::prepare(project.path(), kKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case overwrites the record of the one before, so they can share one folder.
        test_support::write_file(folder->path() / "audio.json", item.bytes);
        EXPECT_EQ(LibraryAudio::read(*folder, kKey, t(2, 1)), item.want);
    }
}

TEST(LibraryAudio, NeverTrustsMoreThanAHundredThousandSilences) {
    std::vector<TimeRange> many;
    // The loop includes its upper bound and so makes 100,001 silences, one too many. Each lasts 1
    // ms with a 1 ms gap, and the last ends at 200.001 s, well inside the 1000 s duration, so only
    // the count can make the list invalid.
    for (std::int64_t index = 0; index <= 100'000; ++index)
        many.push_back({t(2 * index, 1000), t(2 * index + 1, 1000)});
    const LibraryAudio audio{2, kKey, many};
    EXPECT_FALSE(audio.isValid(kKey, t(1000, 1)));
    // Dropping one entry brings the list to exactly 100,000, which must still be valid.
    many.pop_back();
    EXPECT_TRUE((LibraryAudio{2, kKey, many}.isValid(kKey, t(1000, 1))));

    TemporaryFolder project("library-audio");
    auto folder = LibraryCacheFolder::prepare(project.path(), kKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    // encoded does not check the count, so the oversized list can be written out to try the
    // reader.
    auto bytes = audio.encoded();
    ASSERT_TRUE(bytes);
    test_support::write_file(folder->path() / "audio.json", *bytes);
    EXPECT_EQ(LibraryAudio::read(*folder, kKey, t(1000, 1)), std::nullopt);
}

// Each pair is a number of windows and their level, appended in order: {10, -10.0F} adds ten
// windows at -10.
media::AudioEnvelope envelope(std::initializer_list<std::pair<int, float>> runs) {
    media::AudioEnvelope result;
    for (const auto& [windows, level] : runs) result.levels.insert(result.levels.end(), windows, level);
    return result;
}

TEST(LibrarySilences, TurnsQuietStretchesIntoWholeMilliseconds) {
    // 20 ms windows: loud to 0.2 s, quiet to 0.6 s, loud to 2 s.
    const auto quietAt = envelope({{10, -10.0F}, {20, -100.0F}, {70, -10.0F}});
    EXPECT_EQ(librarySilences(quietAt, t(2, 1)), (std::vector<TimeRange>{{t(1, 5), t(3, 5)}}));
    // The same stretch past the end of a shorter source collapses and is skipped; one across the end is cut.
    EXPECT_EQ(librarySilences(quietAt, t(1, 10)), std::vector<TimeRange>{});
    // Only 0.3 s of the stretch is left after the cut at 0.5 s, yet it is kept: the 0.4 s minimum
    // applies to the quiet stretch in the envelope, not to what remains of it.
    EXPECT_EQ(librarySilences(quietAt, t(1, 2)), (std::vector<TimeRange>{{t(1, 5), t(1, 2)}}));
    // A stretch shorter than 0.4 s is not a silence.
    EXPECT_EQ(librarySilences(envelope({{10, -10.0F}, {15, -100.0F}, {70, -10.0F}}), t(2, 1)),
              std::vector<TimeRange>{});
}

}  // namespace
}  // namespace tessary::project
