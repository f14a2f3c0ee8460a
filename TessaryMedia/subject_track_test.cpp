/*
 * Tests the subject track's validity rules and JSON form, then the crop size and the window path
 * built from them. The path tests use short synthetic tracks, mostly sampled every 0.125 s, so
 * that sample and centre indices can be worked out by hand. They cover the path's length, rest and
 * motion within a shot, and jumps at cuts.
 */
#include "TessaryMedia/subject_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SubjectTrack track_of(double interval, std::vector<std::optional<SubjectPoint>> points, std::vector<double> cuts = {}) {
    return SubjectTrack{interval, std::move(points), std::move(cuts)};
}

// Limits are tested from both sides where they matter: 1.0 passes and 1.0000001 fails, 57,601
// points pass and one more fails. Unordered cuts are valid because path() sorts them.
TEST(SubjectTrack, Validity) {
    struct Case {
        const char* name;
        SubjectTrack track;
        bool valid;
    };
    const Case cases[] = {
        {"empty with interval", track_of(0.125, {}), true},
        {"zero interval", track_of(0, {}), false},
        {"infinite interval", track_of(INFINITY, {}), false},
        {"x exactly 1", track_of(0.125, {SubjectPoint{1.0, 0.0}, std::nullopt}), true},
        {"x above 1", track_of(0.125, {SubjectPoint{1.0000001, 0.5}}), false},
        {"NaN y", track_of(0.125, {SubjectPoint{0.5, kNaN}}), false},
        {"cut at 0", track_of(0.125, {}, {0.0}), false},
        {"cuts unordered", track_of(0.125, {}, {3.0, 1.0}), true},
        {"57,601 points", track_of(0.125, std::vector<std::optional<SubjectPoint>>(57'601)), true},
        {"57,602 points", track_of(0.125, std::vector<std::optional<SubjectPoint>>(57'602)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.track.isValid(), c.valid);
    }
}

TEST(SubjectTrack, JsonKeepsPointsAndDropsCuts) {
    const SubjectTrack track = track_of(0.25, {SubjectPoint{0.25, 0.75}, std::nullopt}, {1.5});
    // 0.25 and 0.75 are exact in binary, so the text can be compared literally.
    auto text = platform::write_json(to_json(track), platform::JsonStyle::compact);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"interval":0.25,"points":[{"x":0.25,"y":0.75},null]})");
    auto parsed = platform::parse_json(*text);
    ASSERT_TRUE(parsed.has_value());
    auto decoded = subject_track_from_json(*parsed);
    ASSERT_TRUE(decoded.has_value());
    // Equality covers the cuts too, so this also shows that the 1.5 did not survive.
    EXPECT_EQ(*decoded, track_of(0.25, track.points));

    // In order: no interval, no points, a point without y, a point that is a number, and an
    // interval given as text. All are well-formed JSON, so the failure has to come from the track
    // reader.
    for (const char* bad : {R"({"points":[]})", R"({"interval":1})", R"({"interval":1,"points":[{"x":1}]})",
                            R"({"interval":1,"points":[3]})", R"({"interval":"1","points":[]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(subject_track_from_json(*platform::parse_json(bad)).has_value());
    }
}

TEST(SubjectFraming, CropFractions) {
    using SubjectFraming::Size;
    const Size source{1920, 1080}, canvas{1080, 1920};
    EXPECT_EQ(SubjectFraming::crop(source, canvas, "fit", 1), (Size{1, 1}));
    const Size fill = SubjectFraming::crop(source, canvas, "fill", 1);
    // Filling scales by 1920 / 1080, so the visible width is 1080 / (1920 × 1920 / 1080) = 0.5625²
    // = 0.31640625.
    EXPECT_NEAR(fill.width, 0.31640625, 1e-15);
    EXPECT_EQ(fill.height, 1);
    EXPECT_EQ(SubjectFraming::crop(source, canvas, "fill", 0), (Size{1, 1}));
    EXPECT_EQ(SubjectFraming::crop(source, Size{0, 1920}, "fill", 1), (Size{1, 1}));
    EXPECT_EQ(SubjectFraming::crop(Size{kNaN, 1}, canvas, "fill", 1), (Size{1, 1}));
    // The same shape at scale 2 shows half of each side.
    EXPECT_LT(SubjectFraming::crop(source, source, "fit", 2).width, 0.51);
}

TEST(SubjectFraming, PathLengthsAndNeutralCentres) {
    using SubjectFraming::Size;
    // Without points the track's own length is 0, which still gives one centre.
    const SubjectPath none = SubjectFraming::path(track_of(0.125, {}), Size{0.5, 0.5}, 0);
    ASSERT_EQ(none.centers.size(), 1u);
    EXPECT_EQ(none.centers[0], (SubjectPoint{0.5, 0.5}));
    const SubjectPath ten = SubjectFraming::path(track_of(0.125, {}), Size{0.5, 0.5}, 10);
    EXPECT_EQ(ten.centers.size(), 301u);
    for (const SubjectPoint& p : ten.centers) EXPECT_EQ(p, (SubjectPoint{0.5, 0.5}));
    // 80 samples of 0.125 s make 10 s, so the NaN duration must lead to the same 301 centres as an
    // explicit 10.
    const SubjectTrack eighty = track_of(0.125, std::vector<std::optional<SubjectPoint>>(80, SubjectPoint{0.9, 0.1}));
    EXPECT_EQ(SubjectFraming::path(eighty, Size{0.3, 0.3}, kNaN).centers.size(), 301u);
    EXPECT_EQ(SubjectFraming::path(eighty, Size{0.3, 0.3}, kNaN).step, SubjectFraming::step);
    // A full-size window has no room to move, so the subject at (0.9, 0.1) has no effect.
    for (const SubjectPoint& p : SubjectFraming::path(eighty, Size{1, 1}, 10).centers)
        EXPECT_EQ(p, (SubjectPoint{0.5, 0.5}));
}

TEST(SubjectFraming, WindowRestsInTheDeadZoneAndFollowsSlowly) {
    using SubjectFraming::Size;
    // Within 0.05 crop sizes of the start (0.5 × 0.02 = 0.01 in picture terms): never moves.
    std::vector<std::optional<SubjectPoint>> points(40, SubjectPoint{0.5, 0.5});
    // The subject shifts at 2.5 s by 0.009, which is 0.045 of a window 0.2 wide and so just inside
    // the dead zone.
    for (std::size_t i = 20; i < 40; ++i) points[i] = SubjectPoint{0.509, 0.5};
    for (const SubjectPoint& p : SubjectFraming::path(track_of(0.125, points), Size{0.2, 0.2}, 5).centers)
        EXPECT_EQ(p, (SubjectPoint{0.5, 0.5}));

    // A jump to the right: the window moves monotonically, never faster than 0.5 crop sizes per second.
    for (std::size_t i = 20; i < 40; ++i) points[i] = SubjectPoint{0.8, 0.5};
    const SubjectPath moving = SubjectFraming::path(track_of(0.125, points), Size{0.2, 0.2}, 5);
    for (std::size_t k = 1; k < moving.centers.size(); ++k) {
        const double dx = moving.centers[k].x - moving.centers[k - 1].x;
        EXPECT_GE(dx, -1e-12);
        // The limit per centre is 0.5 × 0.2 / 30, about 0.0033 of the picture.
        EXPECT_LE(dx, 0.5 * 0.2 * SubjectFraming::step + 1e-12);
    }
    // In the 2.5 s left the window could cover at most 0.25 and reach 0.75; 0.6 leaves room for it
    // to gather speed.
    EXPECT_GT(moving.centers.back().x, 0.6);
}

TEST(SubjectFraming, CutsJumpWithoutBlending) {
    using SubjectFraming::Size;
    std::vector<std::optional<SubjectPoint>> points(32);
    for (std::size_t i = 0; i < 16; ++i) points[i] = SubjectPoint{0.2, 0.5};
    for (std::size_t i = 16; i < 32; ++i) points[i] = SubjectPoint{0.8, 0.5};
    // Sample 16 lies on the cut at 2.0 s. The gap at 17 must take 0.8 from sample 16, and the one
    // at 15 must take 0.2 from sample 14.
    points[17].reset();  // gaps stay inside their shot
    points[15].reset();
    // Of these cuts only 2.0 counts: the others are not above 0 or not below the duration of 4.
    const SubjectPath path = SubjectFraming::path(track_of(0.125, points, {2.0, -1.0, 0.0, 4.0, 9.0}), Size{0.3, 1}, 4);
    const SubjectPoint atCut = path.centers[60];  // 2.0 s
    EXPECT_NEAR(atCut.x, 0.8, 1e-12);
    EXPECT_EQ(atCut.y, 0.5);  // a full-height window keeps y centred
    // One centre before the cut the window has not begun to move towards the new shot.
    EXPECT_NEAR(path.centers[59].x, 0.2, 1e-12);
    // Halfway between the two, rounding may favour either side, so both are accepted; a blend near
    // 0.5 is not.
    const SubjectPoint between = path.center(59.5 * SubjectFraming::step);
    EXPECT_TRUE(between == path.centers[59] || between == path.centers[60]);
    EXPECT_EQ(path.center(-1), path.centers.front());
    EXPECT_EQ(path.center(0), path.centers.front());
    EXPECT_EQ(path.center(kNaN), path.centers.front());
    EXPECT_EQ(path.center(1000), path.centers.back());
    // A default path has step 0, but the check for no centres comes before the division.
    EXPECT_EQ(SubjectPath{}.center(1), (SubjectPoint{0.5, 0.5}));
}

}  // namespace
}  // namespace tessary::media
