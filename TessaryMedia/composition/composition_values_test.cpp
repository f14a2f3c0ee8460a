// Small values of the composition: audio placements as JSON, the transform check, picture placement and the
// reader gate.
#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/picture_transform.hpp"
#include "TessaryMedia/composition/preview_overrides.hpp"
#include "TessaryMedia/testing/test_time.hpp"
#include "project-model/model_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

using testing::time;

TEST(AudioPlacement, JsonRoundTripNeedsEveryKey) {
    AudioPlacement placement{"a1", {time(1, 48000), time(2, 1)}, {time(0, 1), time(1, 2)}, "main", 0.5};
    auto json = to_json(placement);
    // The comparison also fails when the reader returns nothing, since an empty optional never
    // equals a value.
    EXPECT_EQ(audio_placement_from_json(json), placement);
    for (const char* key : {"assetID", "source", "timeline", "layer", "volume"}) {
        SCOPED_TRACE(key);
        // Each round erases from a fresh copy, so exactly one key is missing at a time.
        auto missing = json;
        missing.as_object().erase(key);
        EXPECT_FALSE(audio_placement_from_json(missing));
    }
}

TEST(ValidateTransform, Limits) {
    struct Case {
        double scale;
        const char* fit;
        bool accepted;
    };
    // The upper limit of 16 is itself allowed, and so is a tiny positive scale such as 1e-320,
    // while zero and NaN are refused.
    const Case cases[] = {
        {0, "fit", false},  {-1, "fit", false},    {16.000001, "fit", false}, {std::nan(""), "fit", false},
        {16, "fill", true}, {1e-320, "fit", true}, {1, "stretch", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // The spherical view and the last field are the same in each case, so the accepted rows
        // also show that these values do not cause a refusal.
        model::Transform transform{0.5, 0.5, c.scale, c.fit, model::SphericalView{999, 0, 0, 0}, "anything"};
        EXPECT_EQ(bool(validateTransform(transform)), c.accepted);
    }
    model::Transform infinite{std::numeric_limits<double>::infinity(), 0.5, 1, "fit", {}, {}};
    EXPECT_EQ(validateTransform(infinite).error().code, "invalid_transform");
}

TEST(PictureRect, FitFillAndSubject) {
    model::Transform fill{0.5, 0.5, 1, "fill", {}, {}};
    FrameRect covered = pictureRect(fill, std::nullopt, 1920, 1080, 1080, 1920);
    // Filling scales by the larger ratio, 1920 / 1080, so the width is 1920 × 1.7778 = 3413.333
    // and x is (1080 - 3413.333) / 2.
    EXPECT_NEAR(covered.width, 3413.333, 0.001);
    EXPECT_NEAR(covered.height, 1920, 1e-9);
    EXPECT_NEAR(covered.x, -1166.667, 0.001);
    EXPECT_NEAR(covered.y, 0, 1e-9);
    model::Transform fit{0.5, 0.5, 1, "fit", {}, {}};
    FrameRect inside = pictureRect(fit, std::nullopt, 1920, 1080, 1080, 1920);
    EXPECT_NEAR(inside.width, 1080, 1e-9);
    // Fitting scales by the smaller ratio, 1080 / 1920 = 0.5625, which leaves (1920 - 607.5) / 2 =
    // 656.25 above and below.
    EXPECT_NEAR(inside.height, 607.5, 1e-9);
    EXPECT_NEAR(inside.y, 656.25, 1e-9);
    // The subject at the right is brought in until the picture's right edge meets the frame's.
    EXPECT_NEAR(pictureRect(fill, SubjectPoint{0.9, 0.5}, 1920, 1080, 1080, 1920).x, 1080 - 3413.333, 0.001);
    // Here the subject can be centred: 540 - 0.6 × 3413.333 = -1508, which is still right of the
    // limit of -2333.333.
    EXPECT_NEAR(pictureRect(fill, SubjectPoint{0.6, 0.5}, 1920, 1080, 1080, 1920).x, -1508.0, 0.001);
    // The picture is exactly as high as the frame, so there is no room to follow the subject
    // vertically.
    EXPECT_EQ(pictureRect(fill, SubjectPoint{0.6, 0.9}, 1920, 1080, 1080, 1920).y, 0);
    EXPECT_EQ(pictureRect(fill, std::nullopt, 0, 1080, 1080, 1920), FrameRect{});
    model::Transform top{0.5, 0, 1, "fit", {}, {}};
    FrameRect atTop = pictureRect(top, std::nullopt, 100, 100, 100, 100);
    EXPECT_EQ(atTop.y + atTop.height / 2, 100);  // y = 0 is the top edge in bottom-up frame space
}

// Stands in for a reader: it counts the cancellations and no longer reports reading after the
// first.
class CountingReader : public GatedReader {
public:
    bool isReading() const override { return reading; }
    void cancelReading() override {
        ++cancels;
        reading = false;
    }
    bool reading = true;
    int cancels = 0;
};

TEST(ReaderGate, StopWaitsForTheLastRead) {
    CountingReader idle;
    ReaderGate open(idle);
    open.stop();
    EXPECT_EQ(idle.cancels, 1);
    open.stop();
    EXPECT_EQ(idle.cancels, 1);

    CountingReader busy;
    ReaderGate gate(busy);
    ASSERT_TRUE(gate.beginRead());
    ASSERT_TRUE(gate.beginRead());
    gate.stop();
    // Once stopped, the gate lets no new read begin, but the two already begun hold back the
    // cancellation until the second has ended.
    EXPECT_FALSE(gate.beginRead());
    gate.endRead();
    EXPECT_EQ(busy.cancels, 0);
    gate.endRead();
    EXPECT_EQ(busy.cancels, 1);

    CountingReader unstarted;
    // A reader that is not reading must not be cancelled at all.
    unstarted.reading = false;
    ReaderGate never(unstarted);
    never.stop();
    EXPECT_EQ(unstarted.cancels, 0);
}

TEST(PreviewOverrides, SetRemoveAndClear) {
    PreviewOverrides overrides;
    overrides.setTransform("clip", model::Transform{0.2, 0.3, 1, "fit", {}, {}});
    overrides.setCaption(model::Transform{0.5, 0.8, 2, "fit", {}, {}});
    // The caption's transform is kept apart from the clips', so it does not add to this count.
    EXPECT_EQ(overrides.snapshot().transforms.size(), 1u);
    overrides.setTransform("clip", std::nullopt);
    EXPECT_TRUE(overrides.snapshot().transforms.empty());
    overrides.clear();
    // Equality with a default snapshot shows that clear removes the caption's transform too.
    EXPECT_EQ(overrides.snapshot(), PreviewSnapshot{});
}

}  // namespace
}  // namespace tessary::media
