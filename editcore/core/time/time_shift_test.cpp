#include "editcore/core/time/time_shift.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::time {
namespace {

MediaTime time_at(std::int64_t value, std::int64_t timescale = 1) {
    return MediaTime::create(value, timescale).value();
}

void expect_as_add(TimeShift& shift, MediaTime by, MediaTime time) {
    SCOPED_TRACE(by.fraction_text() + " + " + time.fraction_text());
    const Result<MediaTime> expected = MediaTime::add(by, time);
    const Result<MediaTime> got = shift.add(time);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
        EXPECT_EQ(*got, *expected);
    } else {
        EXPECT_EQ(got.error(), expected.error());
    }
}

// Every sum equals MediaTime::add's, reduced alike, over shifts and times of small, shared, unrelated, large and
// extreme timescales, negative values and zero sums, with each shift reused for many times and shifts changing
// while the common multiples learned are kept.
TEST(TimeShift, AddsAsMediaTimeAdds) {
    constexpr std::int64_t kSafe = kMaxSafeInteger;
    const std::vector<MediaTime> shifts = {
        time_at(0),        time_at(5, 7),     time_at(-7, 3),    time_at(1234, 1000),   time_at(617, 500),
        time_at(1, 48000), time_at(3, 65536), time_at(1, 65537), time_at(kSafe - 1, 2), time_at(-kSafe, kSafe),
        time_at(kSafe),    time_at(-kSafe),   time_at(7, 90000), time_at(2, 3)};
    std::vector<MediaTime> times = {
        time_at(0), time_at(1), time_at(-1), time_at(1, 2), time_at(-5, 7), time_at(999, 1000), time_at(-617, 500),
        time_at(1, 48000), time_at(47999, 48000), time_at(1, 65536), time_at(kSafe), time_at(-kSafe),
        time_at(kSafe, kSafe - 1), time_at(1, kSafe), time_at(kSafe - 2, 3),
        // Common multiples that are powers of two, and sums near 2^63 over them.
        time_at(1, 1024), time_at(-1023, 1024), time_at(5, 8192), time_at(-65535, 65536), time_at(kSafe, 1024)};
    for (std::int64_t ms = 0; ms < 3000; ms += 7) times.push_back(time_at(ms, 1000));
    for (std::int64_t tick = -600; tick < 600; tick += 13) times.push_back(time_at(tick, 600));
    TimeShift shift;
    for (const MediaTime by : shifts) {
        shift.shift_by(by);
        for (const MediaTime time : times) expect_as_add(shift, by, time);
        // Each time again, the scales now found first.
        for (const MediaTime time : times) expect_as_add(shift, by, time);
    }
    // Past the kept tables, every sum still comes out right.
    for (std::int64_t timescale = 1; timescale < 200; timescale += 3) {
        shift.shift_by(time_at(1, timescale));
        for (const MediaTime time : times) expect_as_add(shift, time_at(1, timescale), time);
    }
}

}  // namespace
}  // namespace tessary::time
