/*
 * Tests the cutting of shots into parts by count and by exact boundaries, and the edge cases of
 * the vector functions. Nothing here opens a video or runs a model.
 */
#include "TessaryMedia/picture/picture_analysis.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessary::media::picture_analysis {
namespace {

// Lays the shots end to end from 0, so durations 1 and 4 become 0 to 1 and 1 to 5.
std::vector<Part> shotsOf(std::initializer_list<double> durations) {
    std::vector<Part> shots;
    double at = 0;
    for (double duration : durations) {
        shots.push_back({at, at + duration});
        at += duration;
    }
    return shots;
}

// Bounds are multiplied out and not added up, so each shot ends exactly where the next begins.
std::vector<Part> repeated(std::size_t count, double duration) {
    std::vector<Part> shots;
    for (std::size_t i = 0; i < count; ++i) shots.push_back({double(i) * duration, double(i + 1) * duration});
    return shots;
}

TEST(PictureAnalysis, CutsShotsIntoParts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<Part> shots;
        std::int64_t limit;
        std::size_t count;
    };
    // At a divisor of 10, 45 s gives 5 parts and 200 s gives 20. The 10,000 s shot would give
    // 1000, so the divisor becomes 20 and the count 500. The 300 shots of 10 s want 900 and drop
    // to one each.
    const Case cases[] = {
        {"1, 4, 20, 45 and 200 s", shotsOf({1, 4, 20, 45, 200}), 600, 1 + 2 + 3 + 5 + 20},
        {"a long shot doubles the divisor", {{0, 10'000}}, 600, 500},
        {"more one-second shots than the limit", repeated(700, 1), 600, 600},
        {"counts that doubling cannot lower fall back to one", repeated(300, 10), 600, 300},
        {"empty, NaN and infinite shots", {{5, 5}, {nan, 3}, {0, infinity}, {4, 3}}, 600, 0},
        {"limit 0", shotsOf({10}), 0, 0},
        {"exactly 2, 6 and 30 s", shotsOf({2, 6, 30, 30.5}), 600, 2 + 3 + 3 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parts(c.shots, c.limit).size(), c.count);
    }
    const auto long_shot = parts(std::vector<Part>{{0, 10'000}}, 600);
    // 500 parts of 10,000 s are 20 s long, so the second runs from 20 to 40.
    EXPECT_EQ(long_shot[1], (Part{20, 40}));
    EXPECT_EQ(long_shot.back().end, 10'000);
    const auto thirds = parts(std::vector<Part>{{0.1, 0.4}, {1, 7}}, 600);
    // The first shot lasts 0.3 s and stays whole; the second lasts exactly 6 s and is cut into
    // three parts of 2 s.
    ASSERT_EQ(thirds.size(), 4u);
    EXPECT_EQ(thirds[0], (Part{0.1, 0.4}));
    EXPECT_EQ(thirds[1], (Part{1, 3}));
    EXPECT_EQ(thirds[3].end, 7);  // the last part ends exactly at the shot's end
}

TEST(PictureAnalysis, SimilarityAndUnitLength) {
    EXPECT_EQ(similarity(std::vector<float>{}, std::vector<float>{}), std::nullopt);
    EXPECT_EQ(similarity(std::vector<float>{1, 2, 3}, std::vector<float>{1, 2, 3, 4}), std::nullopt);
    EXPECT_EQ(similarity(std::vector<float>{0.6f, 0.8f}, std::vector<float>{0.6f, 0.8f}), 0.6f * 0.6f + 0.8f * 0.8f);
    EXPECT_EQ(normalized(std::vector<float>{0, 0, 0}), std::nullopt);
    EXPECT_EQ(normalized(std::vector<float>{}), std::nullopt);
    EXPECT_EQ(normalized(std::vector<float>{1, std::numeric_limits<float>::infinity()}), std::nullopt);
    // The norm of 3 and 4 is 5.
    EXPECT_EQ(normalized(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    // The norm 1e-10 is a hundred times the floor of 1e-12.
    EXPECT_TRUE(normalized(std::vector<float>{1e-10f}));  // small but above the floor
}

}  // namespace
}  // namespace tessary::media::picture_analysis
