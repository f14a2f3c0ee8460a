/*
 * Checks exact media times from construction through rounding, arithmetic, ordering and hashing to
 * their JSON form. Many expected values are built with the same factory that the first two tests
 * check, so a failure there can mislead the later comparisons. Inputs come from tables, from a
 * repeatable random run compared with std::gcd, and from a grid of chosen factors. Refused input
 * must come back as an error result, not as an adjusted time.
 */
#include "project-model/media_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_set>

#include "project-model/model_json.hpp"

namespace tessary::model {
namespace {

constexpr std::int64_t kMax = MediaTime::kLimit;

// Suits only pairs that create accepts, since the value is taken without an assertion. The result
// is reduced: time(2, 4) has the fields 1 and 2.
MediaTime time(std::int64_t value, std::int64_t timescale) { return MediaTime::create(value, timescale).value(); }

TEST(MediaTime, CreateReducesAndBounds) {
    struct Case {
        const char* name;
        std::int64_t value, timescale;
        std::optional<std::pair<std::int64_t, std::int64_t>> want;
    };
    // A common factor is divided out of both parts: 12,345,678/1,000 shares 2 and becomes
    // 6,172,839/500. Neighbouring integers share no factor, so kMax/(kMax - 1) stays as given even
    // at the limit.
    const Case cases[] = {
        {"zero becomes 0/1", 0, 600'000, std::pair{0, 1}},
        {"reduces", 1'200'000, 600'000, std::pair{2, 1}},
        {"negative keeps sign on value", -3, 6, std::pair{-1, 2}},
        {"largest value", kMax, 1, std::pair{kMax, 1}},
        {"value above 2^53-1", kMax + 1, 1, std::nullopt},
        {"smallest value", -kMax, 1, std::pair{-kMax, 1}},
        {"value below -(2^53-1)", -kMax - 1, 1, std::nullopt},
        {"zero timescale", 5, 0, std::nullopt},
        {"negative timescale", 5, -1, std::nullopt},
        {"largest timescale", 1, kMax, std::pair{1, kMax}},
        {"timescale above 2^53-1", 1, kMax + 1, std::nullopt},
        {"already reduced", 7, 600, std::pair{7, 600}},
        {"value below the timescale", 3, 9, std::pair{1, 3}},
        {"value past many timescales", 12'345'678, 1'000, std::pair{6'172'839, 500}},
        {"negative past many timescales", -12'345'678, 1'000, std::pair{-6'172'839, 500}},
        {"negative smallest over the largest timescale", -kMax, kMax, std::pair{-1, 1}},
        {"neighbours at the top", kMax, kMax - 1, std::pair{kMax, kMax - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = MediaTime::create(c.value, c.timescale);
        if (!c.want) {
            // An ASSERT leaves the whole test, so error() is read only after the failure is
            // certain.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ModelError::Kind::invalidTime);
            EXPECT_EQ(result.error().message, "The project contains an invalid media time.");
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value(), c.want->first);
        EXPECT_EQ(result->timescale(), c.want->second);
    }
}

TEST(MediaTime, CreateGivesTheLowestTermsOfAnyValidPair) {
    std::mt19937_64 random(20261214);
    const std::int64_t bounds[] = {1, 2, 1'000, 48'000, 1 << 30, kMax};
    for (int i = 0; i < 20'000; ++i) {
        const std::int64_t bound = bounds[static_cast<std::size_t>(i) % std::size(bounds)];
        std::uniform_int_distribution<std::int64_t> values(-bound, bound), scales(1, bound);
        // Two rounds in three multiply the value by 0 to 6, which adds zeros and small factors.
        // The product is at most 6 * kMax, still well inside 64 bits, but it can leave the range
        // that create accepts.
        const std::int64_t value = values(random) * (i % 3 == 0 ? 1 : scales(random) % 7);
        const std::int64_t timescale = scales(random);
        if (value > kMax || value < -kMax) continue;
        // std::gcd is never negative and the timescale is at least 1, so dividing by g is defined
        // and leaves the sign on the value. For value 0 it equals the timescale, giving 0/1.
        const std::int64_t g = std::gcd(value, timescale);
        const auto result = MediaTime::create(value, timescale);
        ASSERT_TRUE(result) << value << "/" << timescale;
        ASSERT_EQ(result->value(), value / g) << value << "/" << timescale;
        ASSERT_EQ(result->timescale(), timescale / g) << value << "/" << timescale;
    }
    // Timescales at the edges of the ones whose primes are kept: one, a prime, seven primes, the largest kept and
    // the first beyond, each against values sharing none, some and all of its factors.
    const std::int64_t timescales[] = {1, 2, 999'983, 510'510, 1 << 20, (1 << 20) + 1, 48'000, 30'000};
    // 48,000 * 48,000 exceeds a 32-bit int, hence the 64-bit operand. Partial sharing looks like
    // 510,510/48,000: the common factor is 30, leaving 17,017/1,600.
    const std::int64_t values[] = {0,
                                   1,
                                   -1,
                                   17 * 19 * 23,
                                   510'510,
                                   999'983 * 5,
                                   3 << 20,
                                   -7 * ((1 << 20) + 1),
                                   std::int64_t{48'000} * 48'000,
                                   kMax,
                                   -kMax};
    for (const std::int64_t timescale : timescales) {
        for (const std::int64_t value : values) {
            const std::int64_t g = std::gcd(value, timescale);
            const auto result = MediaTime::create(value, timescale);
            ASSERT_TRUE(result) << value << "/" << timescale;
            EXPECT_EQ(result->value(), value / g) << value << "/" << timescale;
            EXPECT_EQ(result->timescale(), timescale / g) << value << "/" << timescale;
        }
    }
}

// Rounding happens at the requested timescale and the result is held reduced: 0.5 s at 600,000 is
// 300,000 ticks, stored as 1/2.
TEST(MediaTime, FromSecondsRoundsHalfAwayFromZero) {
    struct Case {
        const char* name;
        double seconds;
        std::int64_t timescale;
        std::optional<MediaTime> want;
    };
    // A finite input can fail too: 1e10 s at 1,000,000 gives 1e16 ticks, above 2^53-1 (about
    // 9.007e15).
    const Case cases[] = {
        {"half second", 0.5, 600'000, time(1, 2)},
        {"2.5 rounds up", 2.5, 1, time(3, 1)},
        {"-2.5 rounds down", -2.5, 1, time(-3, 1)},
        {"NaN", std::nan(""), 600'000, std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), 1, std::nullopt},
        {"product beyond 2^53-1", 1e10, 1'000'000, std::nullopt},
        {"bad timescale", 1.0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = MediaTime::fromSeconds(c.seconds, c.timescale);
        if (c.want) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, *c.want);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ModelError::Kind::invalidTime);
        }
    }
}

TEST(MediaTime, ArithmeticIsExact) {
    EXPECT_EQ(time(1, 3).adding(time(1, 6)).value(), time(1, 2));
    EXPECT_EQ(time(1, 3).subtracting(time(1, 3)).value(), MediaTime::zero);
    EXPECT_EQ(time(1, 3).subtracting(time(1, 2)).value(), time(-1, 6));
    // The sum is 2^53 over 1, one past the limit, with no factor to divide out.
    auto overflow = time(kMax, 1).adding(time(1, 1));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().kind, ModelError::Kind::invalidTime);
    // Denominators near 2^53 multiply past 64 bits before reducing; the 128-bit path must not wrap.
    EXPECT_EQ(time(1, kMax).adding(time(1, kMax)).value(), time(2, kMax));
    // Neighbouring denominators are coprime, so the reduced sum needs kMax * (kMax - 1) as its
    // timescale, far beyond the limit.
    EXPECT_FALSE(time(1, kMax).adding(time(1, kMax - 1)));
}

TEST(MediaTime, OrderingUsesCrossProducts) {
    // The cross products are 1,000,000 for 1/3 and 999,999 for the decimal approximation, so 1/3
    // is the larger.
    EXPECT_FALSE(time(1, 3) < time(333'333, 1'000'000));
    EXPECT_TRUE(time(333'333, 1'000'000) < time(1, 3));
    EXPECT_TRUE(time(-1, 2) < MediaTime::zero);
    EXPECT_TRUE(time(kMax, 1) > time(kMax - 1, 1));
    // As doubles these two quotients round to the same value; the cross products kMax - 1 and kMax
    // still tell them apart.
    EXPECT_TRUE(time(1, kMax) < time(1, kMax - 1));
    EXPECT_EQ(time(2, 4), time(1, 2));
    EXPECT_DOUBLE_EQ(time(1, 4).seconds(), 0.25);
}

TEST(MediaTime, JsonForm) {
    auto read = decode<MediaTime>(R"({"value": 2, "timescale": 4, "extra": true})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, time(1, 2));
    EXPECT_EQ(std::hash<MediaTime>{}(*read), std::hash<MediaTime>{}(time(1, 2)));
    std::unordered_set<MediaTime> set{time(1, 2)};
    EXPECT_TRUE(set.contains(*read));

    auto bad_timescale = decode<MediaTime>(R"({"value": 5, "timescale": 0})");
    ASSERT_FALSE(bad_timescale);
    // The JSON is well formed here, so the error concerns the time itself; the missing key below
    // gives the json kind and names the key.
    EXPECT_EQ(bad_timescale.error().kind, ModelError::Kind::invalidTime);

    auto missing = decode<MediaTime>(R"({"value": 5})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ModelError::Kind::json);
    EXPECT_EQ(missing.error().path, "timescale");

    auto fractional = decode<MediaTime>(R"({"value": 1.5, "timescale": 2})");
    ASSERT_FALSE(fractional);
    EXPECT_EQ(fractional.error().path, "value");

    // The written time is the reduced one, -1/2, with its keys in alphabetical order.
    EXPECT_EQ(jsonData(time(-3, 6)).value(), "{\n  \"timescale\" : 2,\n  \"value\" : -1\n}");
}

// A range from 3 s to 1 s is read without reordering, lasts 1 - 3 = -2 s and survives being
// written and read again.
TEST(TimeRange, BackwardsRangeIsKept) {
    auto range = decode<TimeRange>(R"({"start": {"value": 3, "timescale": 1}, "end": {"value": 1, "timescale": 1}})");
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->durationSeconds(), -2.0);
    EXPECT_EQ(decode<TimeRange>(jsonData(*range).value()).value(), *range);
}

}  // namespace
}  // namespace tessary::model
