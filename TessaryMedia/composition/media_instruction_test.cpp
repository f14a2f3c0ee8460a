/*
 * Checks how ranges are cut into instructions, how a time is looked up among them, and how
 * overlays are ordered and texts filtered. The helpers build layers and captions with little more
 * than a range, so the expected pieces can be worked out by hand. The clock is null throughout
 * because the cutting only passes it on.
 */
#include "TessaryMedia/composition/media_instruction.hpp"

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

PictureLayer layer(std::string id, NativeTime start, NativeTime end, std::optional<std::int32_t> track) {
    PictureLayer out;
    out.id = std::move(id);
    out.range = range_from_to(start, end);
    out.trackID = track;
    return out;
}

std::shared_ptr<const PreparedCaption> caption(NativeTime start, NativeTime end) {
    auto out = std::make_shared<PreparedCaption>();
    out->range = range_from_to(start, end);
    return out;
}

// With nothing to draw, the two fixed cuts at 0 and 3 still give one instruction over the whole
// time.
TEST(MakeInstructions, NothingGivesOneInstruction) {
    auto instructions = makeInstructions({}, {}, {3, 1}, nullptr).value();
    ASSERT_EQ(instructions.size(), 1u);
    EXPECT_TRUE(instructions[0]->layers.empty());
    EXPECT_TRUE(instructions[0]->requiredSourceTrackIDs.empty());
    EXPECT_TRUE(same_time(instructions[0]->timeRange.duration, {3, 1}));
}

TEST(MakeInstructions, CutsAtEveryStartAndEnd) {
    // The cuts are 0, 1, 2, 5/2 and 3, which makes four pieces. Layer c ends at 5, outside the
    // composition, and adds no cut of its own.
    auto instructions =
        makeInstructions({layer("a", {0, 1}, {2, 1}, 7), layer("b", {1, 1}, {3, 1}, 3), layer("c", {1, 1}, {5, 1}, 7)},
                         {caption({5, 2}, {3, 1})}, {3, 1}, nullptr)
            .value();
    ASSERT_EQ(instructions.size(), 4u);
    EXPECT_EQ(instructions[0]->layers.size(), 1u);
    ASSERT_EQ(instructions[1]->layers.size(), 3u);
    EXPECT_EQ(instructions[1]->layers[0].id, "a");  // list order is kept: bottom first
    // Layers a and c both use track 7, which is listed once, and the ids are ascending whatever
    // the layer order.
    EXPECT_EQ(instructions[1]->requiredSourceTrackIDs, (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(instructions[2]->layers.size(), 2u);
    EXPECT_TRUE(instructions[2]->captions.empty());
    EXPECT_EQ(instructions[3]->captions.size(), 1u);
    // The layer that runs past the end is cut there.
    EXPECT_TRUE(same_time(instructions.back()->timeRange.end(), {3, 1}));
    VideoComposition video{1920, 1080, {1, 30}, instructions};
    EXPECT_EQ(video.instructionAt({3, 2}), instructions[1]);
    EXPECT_EQ(video.instructionAt({0, 1}), instructions[0]);
    // The end is exclusive, so the composition's last moment belongs to no instruction.
    EXPECT_EQ(video.instructionAt({3, 1}), nullptr);
}

// Ranges are half open: at time 1 the caption is already gone and the layer is present, so no
// piece holds both.
TEST(MakeInstructions, ACaptionEndingWhereALayerStartsMakesOneCut) {
    auto instructions =
        makeInstructions({layer("a", {1, 1}, {2, 1}, std::nullopt)}, {caption({0, 1}, {1, 1})}, {2, 1}, nullptr)
            .value();
    ASSERT_EQ(instructions.size(), 2u);
    EXPECT_TRUE(instructions[0]->layers.empty());
    EXPECT_EQ(instructions[0]->captions.size(), 1u);
    EXPECT_EQ(instructions[1]->layers.size(), 1u);
    EXPECT_TRUE(instructions[1]->captions.empty());
}

// 333333/1000000 is less than 1/3 by one part in 3000000. At a timescale of 600 both would round
// to 200 and the input order would win, leaving "third" in front.
TEST(MakeInstructions, OverlaysSortExactlyAndStably) {
    model::RenderOverlay third, first, second;
    third.id = "third";
    third.timeline.start = model::MediaTime::create(1, 3).value();
    first.id = "first";
    first.timeline.start = model::MediaTime::create(333333, 1000000).value();
    second.id = "second";
    second.timeline.start = model::MediaTime::create(333333, 1000000).value();
    auto sorted = sorted_overlays({third, first, second});
    EXPECT_EQ(sorted[0].id, "first");
    EXPECT_EQ(sorted[1].id, "second");
    EXPECT_EQ(sorted[2].id, "third");
}

// showVideo is not set on the hidden text, so this depends on its default being false.
TEST(MakeInstructions, HiddenTextsAreNeverLaidOut) {
    model::RenderText shown, hidden;
    shown.showVideo = true;
    hidden.text = std::string(70000, 'x');  // would be refused if it were laid out
    EXPECT_EQ(visibleTexts({hidden, shown}).size(), 1u);
}

}  // namespace
}  // namespace tessary::media
