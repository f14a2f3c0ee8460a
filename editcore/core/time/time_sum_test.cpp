/*
 * Holds TimeSum to its contract by running it beside a plain chain of MediaTime::add calls and
 * comparing the two after every step. One helper does the comparing; the first test feeds it short
 * sequences aimed at particular branches, the second a long reproducible mix. Both sides start at
 * zero and carry their state from step to step, so the order of the times in a sequence matters.
 */
#include "editcore/core/time/time_sum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::time {
namespace {

constexpr std::int64_t kLargest = kMaxSafeInteger;

MediaTime time_of(std::int64_t value, std::int64_t timescale = 1) {
    return MediaTime::create(value, timescale).value();
}

// Each step against the chain of adds: the same total, the same failure at the same step, and after a failure the
// total as it was (the chain goes on from there).
void expect_as_chain_of_adds(const std::vector<MediaTime>& times) {
    // One TimeSum lives through the whole sequence, so a common multiple grown by an early step is
    // still in use for later ones.
    TimeSum sum;
    MediaTime chain;
    for (std::size_t step = 0; step < times.size(); ++step) {
        const MediaTime time = times[step];
        const Result<MediaTime> want = MediaTime::add(chain, time);
        const Result<void> got = sum.add(time);
        // Stops at the first disagreement: from there the two totals differ, and later mismatches
        // would say nothing new.
        ASSERT_EQ(got.has_value(), want.has_value()) << "step " << step << ": " << time.fraction_text();
        if (want)
            chain = *want;
        else
            EXPECT_EQ(got.error(), want.error()) << "step " << step;
        // Runs after refused steps too, which shows that a failure left the sum's numerator and
        // denominator alone. total() reduces, so a sum held as 750/1000 compares as 3/4.
        ASSERT_EQ(sum.total(), chain) << "step " << step << ": " << time.fraction_text();
    }
}

TEST(TimeSum, TotalsAsAChainOfAdds) {
    // A safe timescale by itself, but tripled it passes 2^53 - 1. Adding 1/3 to 1/2^52 therefore
    // cannot use the common multiple and goes through MediaTime::add.
    constexpr std::int64_t k2to52 = std::int64_t{1} << 52;
    std::vector<MediaTime> clip_lengths;  // milliseconds, reduced: timescales that divide 1000
    // Gives 202 lengths, the first 7/1000 and the second 13916/1000, reduced to 3479/250.
    for (std::int64_t ms = 1; ms < 400'000; ms += 1'987) clip_lengths.push_back(time_of(ms * 7, 1000));
    struct Case {
        const char* name;
        std::vector<MediaTime> times;
    };
    // With several clocks, 1/48000 + 1/44100 has gcd 300, so the total is scaled by 147 and the
    // new time by 160: 307/7056000. At the safe limit, the fourth step and the added half are
    // refused, -kLargest then brings kLargest - 1 down to -1, the next -kLargest is refused, and
    // the last step gives -2. Two halves of kLargest make the numerator 2 * kLargest, which is
    // unsafe until it reduces to kLargest/1.
    const Case cases[] = {
        {"nothing", {}},
        {"lengths in milliseconds", clip_lengths},
        {"clocks of several rates, the common multiple growing",
         {time_of(1, 48000), time_of(1, 44100), time_of(1001, 30000), time_of(1, 90000), time_of(3, 1000),
          time_of(7, 48000), time_of(-1, 44100), time_of(2, 3), time_of(5, 7), time_of(1, 1001),
          time_of(-1001, 30000)}},
        {"totals that cancel to zero and go negative",
         {time_of(3, 8), time_of(-3, 8), time_of(-5, 1000), time_of(5, 1000), time_of(-7, 3), time_of(1, 2)}},
        {"the safe limit reached, then passed",
         {time_of(kLargest - 2), time_of(1), time_of(1), time_of(1), time_of(-1), time_of(1, 2), time_of(-kLargest),
          time_of(-kLargest), time_of(-1)}},
        {"a numerator past the safe range that reduces into it",
         {time_of(kLargest, 2), time_of(kLargest, 2), time_of(-kLargest, 2)}},
        {"a numerator past the safe range that does not",
         {time_of(kLargest, 2), time_of(kLargest - 2, 2), time_of(3, 2)}},
        {"a common multiple past the safe range",
         {time_of(1, k2to52), time_of(1, 5'559'060'566'555'523), time_of(1, 999'999'937), time_of(1, 999'999'929),
          time_of(-1, k2to52)}},
        {"a common multiple just past the safe range", {time_of(1, k2to52), time_of(1, 3), time_of(2, 3)}},
        // Unreduced times, as callers may build them: 3/(3 2^51) is 1/2^51, so the sum is 3/2^52 though the
        // common multiple of the timescales, 3 2^52, is past the safe range.
        {"a common multiple past the safe range, the sum reducing",
         {time_of(1, k2to52), MediaTime{3, 3 * (k2to52 / 2)}}},
        {"unreduced times of one timescale", {MediaTime{500, 1000}, MediaTime{250, 1000}, MediaTime{-750, 1000}}},
        {"products past 64 bits",
         {time_of(kLargest, 3), time_of(kLargest - 1, 5), time_of(-kLargest, 7), time_of(1, kLargest),
          time_of(kLargest - 1, kLargest)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_as_chain_of_adds(c.times);
    }
}

// A long walk over all of those times in a fixed pseudo-random order: timescales met again after others grew the
// common multiple, totals near the edges after failures.
TEST(TimeSum, LongMixedSequencesTotalAsAChainOfAdds) {
    // Times near the limit sit among small ones so that the total keeps being pushed to the edge
    // and back. The last entry is deliberately unreduced.
    const std::vector<MediaTime> pool = {time_of(0),
                                         time_of(1),
                                         time_of(-1),
                                         time_of(7, 1000),
                                         time_of(-617, 500),
                                         time_of(3, 125),
                                         time_of(1, 48000),
                                         time_of(-1, 44100),
                                         time_of(1001, 30000),
                                         time_of(1, 90000),
                                         time_of(5, 7),
                                         time_of(kLargest),
                                         time_of(-kLargest),
                                         time_of(kLargest, 1000),
                                         time_of(-kLargest, 3),
                                         time_of(1, 999'999'937),
                                         time_of(1, kLargest),
                                         time_of(kLargest - 1, kLargest),
                                         time_of(2, 3),
                                         time_of(11, 1001),
                                         MediaTime{250, 1000}};
    std::vector<MediaTime> times;
    // A fixed seed with unsigned arithmetic, which wraps modulo 2^64, gives the same sequence on
    // every run, so a reported step number can be reproduced.
    std::uint64_t state = 12345;
    for (int step = 0; step < 4000; ++step) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the index from the high bits: the low bits of such a generator repeat after short
        // periods, the lowest one simply alternating.
        times.push_back(pool[(state >> 33) % pool.size()]);
    }
    expect_as_chain_of_adds(times);
}

}  // namespace
}  // namespace tessary::time
