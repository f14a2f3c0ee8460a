#include "TessaryMedia/analysis/subject_region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

using SubjectAnalysis::Candidate;

SubjectRegion face(double x, double y, double size = 0.2, double confidence = 1) {
    return SubjectRegion{{x, y, size, size}, std::nullopt, std::nullopt, confidence};
}

TEST(SubjectRegion, WeightRules) {
    const double centred = *face(0.4, 0.4).weight();
    EXPECT_NEAR(centred, std::sqrt(0.04), 1e-12);  // fully visible, at the centre, sure
    struct Case {
        const char* name;
        SubjectRegion region;
        std::optional<double> factor;  // of `centred`, when the box keeps its centre
    };
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double degrees = 3.141592653589793 / 180;
    const Case cases[] = {
        {"rolled 90 degrees", SubjectRegion{{0.4, 0.4, 0.2, 0.2}, 90 * degrees, std::nullopt, 1}, std::nullopt},
        {"rolled a full turn and 10 degrees", SubjectRegion{{0.4, 0.4, 0.2, 0.2}, 370 * degrees, std::nullopt, 1}, 1},
        {"turned 70 degrees", SubjectRegion{{0.4, 0.4, 0.2, 0.2}, std::nullopt, 70 * degrees, 1}, 0.6},
        {"turned 60 degrees", SubjectRegion{{0.4, 0.4, 0.2, 0.2}, std::nullopt, 60 * degrees, 1}, 1},
        {"half sure", face(0.4, 0.4, 0.2, 0.5), 0.5},
        {"zero confidence", face(0.4, 0.4, 0.2, 0), std::nullopt},
        {"negative confidence", face(0.4, 0.4, 0.2, -1), std::nullopt},
        {"NaN confidence", face(0.4, 0.4, 0.2, kNaN), std::nullopt},
        {"empty box", face(0.4, 0.4, 0), std::nullopt},
        {"NaN box", face(kNaN, 0.4), std::nullopt},
        {"outside the picture", face(1.2, 0.4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = c.region.weight();
        ASSERT_EQ(w.has_value(), c.factor.has_value());
        if (w) {
            EXPECT_NEAR(*w, centred * *c.factor, 1e-12);
        }
    }
    // Touching the left edge: × 0.4, and its distance from the centre counts too.
    const SubjectRegion edge = face(0.005, 0.4);
    const double distance = std::hypot(0.105 - 0.5, 0.0);
    EXPECT_NEAR(*edge.weight(), centred * 0.4 * (1 - 0.65 * distance / 0.7071067811865476), 1e-12);
    // Half outside: only the visible part counts, and it is penalised for what is hidden.
    const SubjectRegion half = SubjectRegion{{-0.1, 0.4, 0.2, 0.2}, std::nullopt, std::nullopt, 1};
    const double visible = 0.1 * 0.2;
    EXPECT_NEAR(*half.weight(),
                std::sqrt(visible) * 0.5 * 0.4 * (1 - 0.65 * std::hypot(0.05 - 0.5, 0.0) / 0.7071067811865476), 1e-12);
}

TEST(SubjectRegion, BestIndexAndCandidates) {
    EXPECT_EQ(SubjectRegion::bestIndex({}), std::nullopt);
    EXPECT_EQ(SubjectRegion::bestIndex({face(0.4, 0.4, 0.2, 0)}), std::nullopt);
    EXPECT_EQ(SubjectRegion::bestIndex({face(0.1, 0.1, 0.1), face(0.4, 0.4), face(0.4, 0.4)}), 1u);

    // Nine faces: the eight heaviest remain, heaviest first, equal weights in detection order.
    std::vector<SubjectRegion> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(face(0.4, 0.4, 0.2, i == 4 ? 0.1 : (i < 4 ? 0.5 : 0.9)));
    const auto kept = SubjectAnalysis::candidates(nine, 0.5);
    ASSERT_EQ(kept.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(kept[i].weight, 0.2 * 0.9, 1e-12);
    for (std::size_t i = 4; i < 8; ++i) EXPECT_NEAR(kept[i].weight, 0.2 * 0.5, 1e-12);

    // A person's point sits a quarter of the way down the box; points clamp into the picture.
    const auto person = SubjectAnalysis::candidates({SubjectRegion{{0.4, 0.2, 0.2, 0.6}, {}, {}, 1}}, 0.25);
    ASSERT_EQ(person.size(), 1u);
    EXPECT_NEAR(person[0].point.x, 0.5, 1e-12);
    EXPECT_NEAR(person[0].point.y, 0.35, 1e-12);
    const auto outside = SubjectAnalysis::candidates({SubjectRegion{{0.9, 0.9, 0.4, 0.4}, {}, {}, 1}}, 0.5);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].point, (SubjectPoint{1, 1}));
}

TEST(SubjectRegion, ChoosingPoints) {
    const Candidate left{{0.3, 0.5}, 1.0}, right{{0.7, 0.5}, 1.1};
    // A single frame: support 1.25, the heavier wins.
    EXPECT_EQ(SubjectAnalysis::choosePoints({{left, right}}, 0.125),
              (std::vector<std::optional<SubjectPoint>>{right.point}));
    // Two people of similar weight: once chosen, the left one stays while it scores at least 60 % of the best.
    std::vector<std::vector<Candidate>> frames(20, {left});
    for (std::size_t i = 10; i < 20; ++i) frames[i] = {left, right};
    frames[5].clear();  // a frame that failed: no point, the choice carries over
    const auto points = SubjectAnalysis::choosePoints(frames, 0.125);
    EXPECT_FALSE(points[5].has_value());
    for (std::size_t i = 0; i < 20; ++i)
        if (i != 5) {
            EXPECT_EQ(points[i], left.point) << i;
        }
    // Far heavier elsewhere: the choice moves.
    for (std::size_t i = 10; i < 20; ++i) frames[i] = {left, Candidate{{0.7, 0.5}, 5.0}};
    EXPECT_EQ(SubjectAnalysis::choosePoints(frames, 0.125)[15], (SubjectPoint{0.7, 0.5}));
}

}  // namespace
}  // namespace tessary::media
