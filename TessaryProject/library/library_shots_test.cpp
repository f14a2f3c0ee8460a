/*
 * Tests how detected shots are filtered and how the shots record is written, read back and
 * refused. The filter tests call libraryShotSignals directly with times in seconds. The record
 * tests use a real cache folder in a temporary project and compare file bytes with JSON text built
 * by hand, so a change to the stored format shows up even if the encoder and decoder change
 * together.
 */
#include "TessaryProject/library/library_shots.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;

// Dereferences the result unchecked, so pass only a value and timescale that MediaTime accepts.
MediaTime shot_time(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }

TEST(LibraryShotSignals, KeepsOrderedShotsInWholeMillisecondsWithinTheSource) {
    // The fields in order are sharpness, faceQuality, eyesOpen and stability; the two optional
    // ones are left unset here.
    const media::ShotQuality quality{0.5, std::nullopt, std::nullopt, 1.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<media::DetectedShot> detected = {
        {-0.25, 1.0004, quality},  // raised to zero, rounded down
        {1.0006, 2.5, quality},    // starts at 1.001, after the previous end
        {2.4, 3.0, quality},       // starts before the previous end: dropped
        {nan, 4.0, quality},       // not finite: dropped
        {3.0, 3.0002, quality},    // empty once rounded: dropped
        {3.0, 12.0, quality},      // end limited to the duration
        {11.0, 13.0, quality},     // wholly past the end: empty, dropped
    };
    // Expected times are in lowest terms: the second shot ends at 2500 ms, written as 5/2, and the
    // third is cut from 12 s to the 10 s duration passed below.
    const std::vector<ShotSignal> want = {
        {{shot_time(0, 1), shot_time(1, 1)}, quality},
        {{shot_time(1001, 1000), shot_time(5, 2)}, quality},
        {{shot_time(3, 1), shot_time(10, 1)}, quality},
    };
    EXPECT_EQ(libraryShotSignals(detected, shot_time(10, 1)), want);
}

}  // namespace
}  // namespace tessary::project

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

// The folder, the record and the read call must all use this one key, or read returns nothing.
const std::string kShotsKey(64, 'f');

// Start, end and quality are pasted in as raw JSON, so a case can supply a null, a missing or an
// out-of-range measure. "end" comes before "start" because the stored keys are sorted.
std::string shot(const char* start, const char* end, const char* quality = R"({"sharpness":0.5,"stability":1.0})") {
    return std::string("{\"quality\":") + quality + ",\"range\":{\"end\":" + end + ",\"start\":" + start + "}}";
}

// The defaults make a valid envelope, so a case can change the key or the version alone and fail
// for that reason.
std::string shotsRecord(const std::string& shots, const std::string& key = kShotsKey, const char* version = "2") {
    return "{\"shots\":[" + shots + "],\"sourceIdentity\":\"" + key + "\",\"version\":" + version + "}";
}

TEST(LibraryShots, WritesTheCompactSortedFormAndReadsItBack) {
    TemporaryFolder project("library-shots");
    auto folder = LibraryCacheFolder::prepare(project.path(), kShotsKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    const media::ShotQuality plain{0.5, std::nullopt, std::nullopt, 1.0};
    // The second shot starts at 3/2, exactly where the first ends, and sets all four measures, so
    // both touching ranges and the optional fields go through the file.
    const LibraryShots record{
        2,
        kShotsKey,
        {{{shot_time(0, 1), shot_time(3, 2)}, plain}, {{shot_time(3, 2), shot_time(2, 1)}, {1.0, 0.25, 0.5, 0.0}}}};
    ASSERT_TRUE(record.write(*folder));
    // Compares the whole text: unset measures are left out rather than written as null, and zero
    // is stored as value 0 over timescale 1.
    EXPECT_EQ(test_support::read_file(folder->path() / "shots.json"),
              shotsRecord(shot(R"({"timescale":1,"value":0})", R"({"timescale":2,"value":3})") + "," +
                          shot(R"({"timescale":2,"value":3})", R"({"timescale":1,"value":2})",
                               R"({"eyesOpen":0.5,"faceQuality":0.25,"sharpness":1.0,"stability":0.0})")));
    // The duration equals the last shot's end, so read trims nothing and the shots must come back
    // unchanged.
    EXPECT_EQ(LibraryShots::read(*folder, kShotsKey, shot_time(2, 1)), record.shots);

    ASSERT_TRUE((LibraryShots{2, kShotsKey, {}}.write(*folder)));
    EXPECT_EQ(LibraryShots::read(*folder, kShotsKey, shot_time(2, 1)), std::vector<ShotSignal>{})
        << "no shots is an answer";

    // The infinite sharpness makes encoding fail, which ends write before it reaches the folder.
    // The read below must then still find the empty record stored just above.
    const LibraryShots broken{
        2, kShotsKey, {{{shot_time(0, 1), shot_time(1, 1)}, {std::numeric_limits<double>::infinity(), {}, {}, 1}}}};
    EXPECT_FALSE(broken.write(*folder));
    EXPECT_EQ(LibraryShots::read(*folder, kShotsKey, shot_time(2, 1)), std::vector<ShotSignal>{})
        << "the earlier record stays";
}

TEST(LibraryShots, ReadsOnlyRecordsValidForTheSource) {
    const char* zero = R"({"timescale":1,"value":0})";
    const char* two = R"({"timescale":1,"value":2})";
    const char* ten = R"({"timescale":1,"value":10})";
    const media::ShotQuality plain{0.5, std::nullopt, std::nullopt, 1.0};
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::vector<ShotSignal>> want;  // duration 10 s
    };
    // The cases sit on both sides of each limit. For the 10 s source an end at 10001 ms is
    // accepted and trimmed to 10 s, while 10002 ms is refused. A second shot starting at 2 s after
    // one ending at 2 s is accepted, while one starting at 1999 ms is refused.
    const Case cases[] = {
        {"1 ms late is brought back", shotsRecord(shot(zero, R"({"timescale":1000,"value":10001})")),
         std::vector<ShotSignal>{{{shot_time(0, 1), shot_time(10, 1)}, plain}}},
        {"2 ms late", shotsRecord(shot(zero, R"({"timescale":1000,"value":10002})")), std::nullopt},
        {"touching shots", shotsRecord(shot(zero, two) + "," + shot(two, ten)),
         std::vector<ShotSignal>{{{shot_time(0, 1), shot_time(2, 1)}, plain},
                                 {{shot_time(2, 1), shot_time(10, 1)}, plain}}},
        {"overlap of 1 ms", shotsRecord(shot(zero, two) + "," + shot(R"({"timescale":1000,"value":1999})", ten)),
         std::nullopt},
        {"sharpness just over 1", shotsRecord(shot(zero, two, R"({"sharpness":1.0000001,"stability":1.0})")),
         std::nullopt},
        {"null face quality reads as absent",
         shotsRecord(shot(zero, two, R"({"faceQuality":null,"sharpness":0.5,"stability":1.0})")),
         std::vector<ShotSignal>{{{shot_time(0, 1), shot_time(2, 1)}, plain}}},
        {"missing stability", shotsRecord(shot(zero, two, R"({"sharpness":0.5})")), std::nullopt},
        {"version 1", shotsRecord(shot(zero, two), kShotsKey, "1"), std::nullopt},
        {"another source", shotsRecord(shot(zero, two), std::string(64, 'e')), std::nullopt},
        {"empty file", "", std::nullopt},
        {"shot without range", shotsRecord(R"({"quality":{"sharpness":0.5,"stability":1.0}})"), std::nullopt},
    };
    TemporaryFolder project("library-shots");
    auto folder = LibraryCacheFolder::prepare(project.path(), kShotsKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Writes the file directly instead of through LibraryShots::write, so malformed bytes can
        // be stored. Each case replaces the file of the one before.
        test_support::write_file(folder->path() / "shots.json", item.bytes);
        EXPECT_EQ(LibraryShots::read(*folder, kShotsKey, shot_time(10, 1)), item.want);
    }
}

TEST(LibraryShotSignals, DropsOverlapsAndShotsEmptyOnceRounded) {
    const media::ShotQuality quality{0.5, std::nullopt, std::nullopt, 1.0};
    // The second shot overlaps the first and is dropped, yet the third is kept because it is
    // measured against the first one's end at 2 s. The last runs from -0.4 raised to 0 up to
    // 0.0004 rounded to 0, so it is empty.
    const std::vector<media::DetectedShot> detected = {
        {0.0, 2.0, quality}, {1.5, 3.0, quality}, {3.0, 4.0, quality}, {-0.4, 0.0004, quality}};
    EXPECT_EQ(libraryShotSignals(detected, shot_time(10, 1)),
              (std::vector<ShotSignal>{{{shot_time(0, 1), shot_time(2, 1)}, quality},
                                       {{shot_time(3, 1), shot_time(4, 1)}, quality}}));
    // Rounding goes to the nearest millisecond in both directions: 1.0004 s falls to 1000 ms and
    // 2.0006 s rises to 2001 ms.
    EXPECT_EQ(libraryShotSignals({{1.0004, 2.0006, quality}}, shot_time(10, 1)),
              (std::vector<ShotSignal>{{{shot_time(1, 1), shot_time(2001, 1000)}, quality}}));
}

TEST(LibraryShotSignals, KeepsTheFirstHundredThousand) {
    std::vector<media::DetectedShot> detected;
    // Makes 100,001 shots, each 1 ms long with a 1 ms gap after it; index 3 runs from 0.006 to
    // 0.007. The last ends at 200.001 s, well inside the 1000 s source, so the count limit alone
    // drops a shot.
    for (int index = 0; index <= 100'000; ++index) detected.push_back({index * 0.002, index * 0.002 + 0.001, {}});
    const auto kept = libraryShotSignals(detected, shot_time(1000, 1));
    ASSERT_EQ(kept.size(), 100'000U);
    // The last kept shot has index 99,999 and starts at 199,998 ms, which shows that the extra one
    // was cut from the end of the list.
    EXPECT_EQ(kept.back().range.start, shot_time(99'999 * 2, 1000));
    // isValid checks the count before it walks the shots, so the identical copies are refused for
    // their number before their order is looked at.
    EXPECT_FALSE((LibraryShots{2, kShotsKey, std::vector<ShotSignal>(100'001, kept.front())}.isValid(
        kShotsKey, shot_time(1000, 1))));
}

}  // namespace
}  // namespace tessary::project
