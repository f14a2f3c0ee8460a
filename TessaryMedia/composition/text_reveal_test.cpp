/*
 * Checks both kinds of reveal at their edges: the exact moment a step takes effect, the limits the
 * builders accept, and the error for each refusal. Times are written as fractions of a second, so
 * a boundary such as 999/1000 against 1 is hit exactly. Accepted reveals are then asked for counts
 * at chosen times.
 */
#include "TessaryMedia/composition/text_reveal.hpp"
#include "TessaryMedia/testing/test_time.hpp"

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

using testing::time;

TEST(TextReveal, WordsCountTheLastStepAtOrBeforeTheTime) {
    const NativeTimeRange range{{0, 1}, {4, 1}};
    auto reveal = captionReveal({{time(1, 1), 2}, {time(2, 1), 3}, {time(2, 1), 5}}, range, 8).value();
    // One millisecond before the first step nothing is visible yet.
    EXPECT_EQ(reveal.visibleGraphemeCount({999, 1000}, range.start, 8), 0);
    EXPECT_EQ(reveal.visibleGraphemeCount({1, 1}, range.start, 8), 2);
    EXPECT_EQ(reveal.visibleGraphemeCount({2, 1}, range.start, 8), 5);  // the later of two equal times decides
    EXPECT_EQ(reveal.visibleGraphemeCount({39, 10}, range.start, 8), 5);
    // The step says 5, but a text of 4 graphemes caps the count.
    EXPECT_EQ(reveal.visibleGraphemeCount({39, 10}, range.start, 4), 4);
}

TEST(TextReveal, CaptionRevealRefusals) {
    // Start and duration, so the phrase runs from 1 s up to, but not including, 3 s.
    const NativeTimeRange range{{1, 1}, {2, 1}};
    struct Case {
        const char* name;
        std::vector<model::CaptionReveal> reveals;
        const char* message;  // nullptr: accepted
    };
    // Each refused row breaks a single rule; in the last one the counts rise, so the time alone
    // causes the error.
    const Case cases[] = {
        {"at the start", {{time(1, 1), 0}}, nullptr},
        {"count equal to the text", {{time(1, 1), 4}}, nullptr},
        {"equal steps", {{time(1, 1), 2}, {time(1, 1), 2}}, nullptr},
        {"at the end", {{time(3, 1), 1}}, "A caption reveal is outside its phrase or text."},
        {"before the start", {{time(1, 2), 1}}, "A caption reveal is outside its phrase or text."},
        {"count above the text", {{time(1, 1), 5}}, "A caption reveal is outside its phrase or text."},
        {"count goes down", {{time(1, 1), 3}, {time(2, 1), 2}}, "Caption words must appear in order."},
        {"time goes back", {{time(2, 1), 1}, {time(3, 2), 2}}, "Caption words must appear in order."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reveal = captionReveal(c.reveals, range, 4);
        if (!c.message) {
            EXPECT_TRUE(reveal);
            continue;
        }
        // Must stop the test here, since reading error() from a successful result is undefined.
        ASSERT_FALSE(reveal);
        EXPECT_EQ(reveal.error().code, "caption_reveal");
        EXPECT_EQ(reveal.error().message, c.message);
    }
}

TEST(TextReveal, Typewriter) {
    const NativeTime start{10, 1};
    auto typing = typewriterReveal(10.0, time(0, 1)).value();
    EXPECT_EQ(typing.visibleGraphemeCount(start, start, 20), 1);
    EXPECT_EQ(typing.visibleGraphemeCount({101, 10}, start, 20), 2);
    // 1.9 s at 10 per second is 19, plus the first grapheme gives 20, the whole text.
    EXPECT_EQ(typing.visibleGraphemeCount({119, 10}, start, 20), 20);
    EXPECT_EQ(typing.visibleGraphemeCount({5, 1}, start, 20), 1);  // before the start counts as no typing
    // Half a second already typed before the start adds 5 graphemes to the first one.
    auto resumed = typewriterReveal(10.0, time(1, 2)).value();
    EXPECT_EQ(resumed.visibleGraphemeCount(start, start, 20), 6);

    // The upper limit itself is accepted; the loop below starts just above it.
    EXPECT_TRUE(typewriterReveal(240.0, time(0, 1)));
    for (double cps : {240.5, 0.0, -1.0}) {
        SCOPED_TRACE(cps);
        EXPECT_EQ(typewriterReveal(cps, time(0, 1)).error().code, "text_animation");
    }
    EXPECT_EQ(typewriterReveal(1.0, time(-1, 1)).error().code, "text_animation");
    EXPECT_TRUE(std::holds_alternative<TextReveal::All>(typewriterReveal(std::nullopt, time(0, 1))->kind));
}

}  // namespace
}  // namespace tessary::media
