#include "editcore/core/time/media_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessary::time {
namespace {

constexpr std::int64_t kMax = kMaxSafeInteger;

MediaTime t(std::int64_t value, std::int64_t timescale) { return MediaTime::create(value, timescale).value(); }

TEST(MediaTime, CreateReducesAndRefusesUnsafeInput) {
    struct Case {
        const char* name;
        std::int64_t value;
        std::int64_t timescale;
        std::optional<MediaTime> want;
    };
    const Case cases[] = {
        {"zero becomes 0/1", 0, 600000, MediaTime{0, 1}},
        {"negative keeps sign", -6, 4, MediaTime{-3, 2}},
        {"reduces", 1200, 600, MediaTime{2, 1}},
        {"largest safe value", kMax, 1, MediaTime{kMax, 1}},
        {"largest safe timescale", 1, kMax, MediaTime{1, kMax}},
        {"value above safe range", kMax + 1, 1, std::nullopt},
        {"value below safe range", -(kMax + 1), 1, std::nullopt},
        {"most negative int64", INT64_MIN, 1, std::nullopt},
        {"zero timescale", 1, 0, std::nullopt},
        {"negative timescale", 1, -5, std::nullopt},
        {"timescale above safe range", 1, kMax + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = MediaTime::create(c.value, c.timescale);
        if (c.want) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), (CoreError{"invalid_time", "Time requires safe integers and a positive timescale"}));
        }
    }
}

TEST(MediaTime, ArithmeticIsExactAndOverflowIsAnError) {
    const CoreError overflow{"time_overflow", "Exact time is outside the supported safe-integer range"};
    EXPECT_EQ(MediaTime::add(t(1, 3), t(1, 6)), t(1, 2));
    EXPECT_EQ(MediaTime::sub(t(7, 600000), t(7, 600000)), MediaTime{});
    EXPECT_EQ(MediaTime::sub(t(1, 3), t(1, 2)), t(-1, 6));
    EXPECT_EQ(MediaTime::add(t(kMax, 1), t(1, 1)).error(), overflow);
    EXPECT_EQ(MediaTime::sub(t(-kMax, 1), t(1, 1)).error(), overflow);
    // Each operand is valid, but the reduced timescale of the sum is their product.
    EXPECT_EQ(MediaTime::add(t(1, kMax), t(1, kMax - 1)).error(), overflow);
    // Large intermediate products that reduce back into range succeed.
    EXPECT_EQ(MediaTime::add(t(1, kMax), t(kMax - 1, kMax)), t(1, 1));
    // Equal timescales take a shorter path; the sum is still reduced and checked.
    EXPECT_EQ(MediaTime::add(t(1, 4), t(1, 4)), t(1, 2));
    EXPECT_EQ(MediaTime::add(t(-3, 4), t(1, 4)), t(-1, 2));
    EXPECT_EQ(MediaTime::sub(t(kMax, 1), t(-kMax, 1)).error(), overflow);
    EXPECT_EQ(MediaTime::sub(t(-kMax, kMax - 2), t(kMax, kMax - 2)).error(), overflow);
    // Unequal timescales whose product needs more than 64 bits: reduced back into range, or not.
    EXPECT_EQ(MediaTime::add(t(1, std::int64_t{1} << 52), t(1, std::int64_t{1} << 51)), t(3, std::int64_t{1} << 52));
    EXPECT_EQ(MediaTime::add(t(1, std::int64_t{1} << 40), t(1, (std::int64_t{1} << 40) + 1)).error(), overflow);
}

// numerator / denominator (denominator > 0) as plain arithmetic reduces it: Euclid's gcd of the whole 128-bit
// numbers; nullopt when the reduced result leaves the safe range.
std::optional<MediaTime> plain_reduced(__int128 numerator, __int128 denominator) {
    __int128 x = numerator < 0 ? -numerator : numerator;
    __int128 y = denominator;
    while (y != 0) {
        const __int128 r = x % y;
        x = y;
        y = r;
    }
    numerator /= x;
    denominator /= x;
    if (numerator > kMax || numerator < -kMax || denominator > kMax) return std::nullopt;
    return MediaTime{static_cast<std::int64_t>(numerator), static_cast<std::int64_t>(denominator)};
}

// The sum as plain arithmetic gives it: the 128-bit cross sum over the product of the timescales, reduced.
std::optional<MediaTime> plain_sum(MediaTime a, MediaTime b, int sign) {
    return plain_reduced(__int128{a.value} * b.timescale + sign * __int128{b.value} * a.timescale,
                         __int128{a.timescale} * b.timescale);
}

// Both sums of a and b against the plain ones: the same time, or time_overflow where the plain result leaves the
// safe range.
void expect_sums_as_plain(MediaTime a, MediaTime b) {
    for (const int sign : {1, -1}) {
        const auto got = sign > 0 ? MediaTime::add(a, b) : MediaTime::sub(a, b);
        const std::optional<MediaTime> want = plain_sum(a, b, sign);
        const char* what = sign > 0 ? "add" : "sub";
        ASSERT_EQ(got.has_value(), want.has_value()) << what << " " << a.fraction_text() << " " << b.fraction_text();
        if (want)
            EXPECT_EQ(*got, *want) << what << " " << a.fraction_text() << " " << b.fraction_text();
        else
            EXPECT_EQ(got.error().code, "time_overflow") << what;
    }
}

TEST(MediaTime, SumsMatchThePlainCrossSum) {
    constexpr std::int64_t k2to52 = std::int64_t{1} << 52;
    // Timescales equal, coprime, one dividing the other, sharing some factors; values at the safe limits,
    // products past 64 bits, results of zero, and results that cancel the common factor. Some times are built
    // unreduced, as callers may: the sum is reduced all the same.
    const MediaTime times[] = {
        t(0, 1),
        t(1, 1),
        t(-1, 1),
        t(kMax, 1),
        t(-kMax, 1),
        t(1, kMax),
        t(-1, kMax),
        t(kMax - 1, kMax),
        t(1, kMax - 1),
        t(1, 2),
        t(-1, 2),
        t(3, 4),
        t(7, 8),
        t(1, 6),
        t(5, 6),
        t(7, 10),
        t(-3, 10),
        t(1, 15),
        t(11, 1000),
        t(999, 1000),
        t(617, 500),
        t(3, 125),
        t(1001, 48000),
        t(-47999, 48000),
        t(1, 30000),
        t(1001, 30000),
        t(1, k2to52),
        t(3, k2to52),
        t(-1, k2to52 - 1),
        t(kMax, k2to52),
        t(kMax, 3),
        t(-kMax, 7),
        t(kMax - 2, 6),
        t(1, 4294967296),
        t(4294967297, 4294967296),
        t(1, 4294967311),
        t(123456789, 600),
        t(1, 999999937),
        t(999999936, 999999937),
        MediaTime{2, 50},
        MediaTime{0, 1000},
        MediaTime{-6, 4},
        MediaTime{kMax - 1, 6},
        MediaTime{1000, 1000},
        t(1, 3),
        t(-2, 9),
        t(1, 44100),
        t(7, 48000),
        t(-11, 90000),
        t(1, 1001),
        t(1000, 1001),
        t(1, 5'559'060'566'555'523),   // 3^33
        t(-2, 2'384'185'791'015'625),  // 5^22
        t(3, 1'628'413'597'910'449),   // 7^18
        MediaTime{49, 343},
        MediaTime{-375, 48000},
        MediaTime{3003, 15015},
        // Their cross sum is -2^63 over 6144 before it is reduced (to -2^52/3, a safe time).
        MediaTime{-(std::int64_t{1} << 52), 3},
        MediaTime{0, 2048},
    };
    for (const MediaTime& a : times) {
        for (const MediaTime& b : times) {
            SCOPED_TRACE(a.fraction_text() + " and " + b.fraction_text());
            expect_sums_as_plain(a, b);
            const __int128 left = __int128{a.value} * b.timescale;
            const __int128 right = __int128{b.value} * a.timescale;
            EXPECT_EQ(MediaTime::cmp(a, b), left <=> right);
        }
    }
}

// Sums reduce by the factors of two and of the odd primes media clocks are counted in (3, 5, 7) before anything
// else, each as often as both numbers hold it, and by a gcd only for what other primes leave. Every timescale
// here is a product of those primes at many powers, or holds another prime beside them; the numerators are
// products of the same primes, so the common factors are found at every count, none, and all of the timescale.
TEST(MediaTime, SumsOverMediaClockPrimesMatchThePlainCrossSum) {
    const std::int64_t timescales[] = {
        1,
        2,
        3,
        5,
        7,
        8,
        9,
        25,
        49,
        125,
        243,
        375,
        1000,
        1001,
        2730,
        11025,
        44100,
        48000,
        90000,
        160'030'080'000,        // 2^10 3^6 5^4 7^3
        5'559'060'566'555'523,  // 3^33
        2'384'185'791'015'625,  // 5^22
        1'628'413'597'910'449,  // 7^18
    };
    const std::int64_t numerators[] = {
        0,
        1,
        -1,
        2,
        3,
        -5,
        7,
        15,
        -21,
        35,
        105,
        125,
        -375,
        1000,
        -3087,
        3'486'784'401,
        -95'367'431'640'625,
        232'630'513'987'207,
        kMax,
        -kMax,
        std::int64_t{1} << 52,
        1001,
    };
    // Built as they come, often not reduced (1000/1000, -375/48000): sums reduce them all the same.
    std::vector<MediaTime> times;
    for (std::size_t i = 0; i < std::size(timescales); ++i)
        for (std::size_t j = 0; j < 7; ++j)
            times.push_back(MediaTime{numerators[(i * 5 + j * 3) % std::size(numerators)], timescales[i]});
    for (const MediaTime& a : times)
        for (const MediaTime& b : times) expect_sums_as_plain(a, b);
}

TEST(MediaTime, Div) {
    EXPECT_EQ(MediaTime::div(t(3, 2), 3), t(1, 2));
    EXPECT_EQ(MediaTime::div(t(1, 1), 3), t(1, 3));
    const CoreError bad_divisor{"invalid_time", "Time divisor must be a positive safe integer"};
    EXPECT_EQ(MediaTime::div(t(1, 1), 0).error(), bad_divisor);
    EXPECT_EQ(MediaTime::div(t(0, 1), std::uint64_t{1} << 53).error(), bad_divisor);
    EXPECT_EQ(MediaTime::div(t(1, kMax), 2).error().code, "time_overflow");
}

TEST(MediaTime, ComparesByCrossProducts) {
    EXPECT_EQ(MediaTime::cmp(t(1, 2), t(300, 600)), std::strong_ordering::equal);
    EXPECT_LT(t(333, 1000), t(1, 3));
    EXPECT_LT(t(-kMax, 1), t(-kMax + 1, kMax));
    EXPECT_GT(t(kMax, 1), t(kMax - 1, 1));
    EXPECT_EQ(t(-6, 4).fraction_text(), "-3/2");
    EXPECT_EQ(MediaTime{}.fraction_text(), "0/1");
}

}  // namespace
}  // namespace tessary::time
