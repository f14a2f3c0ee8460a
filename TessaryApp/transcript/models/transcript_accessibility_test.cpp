/*
 * Runs the transcript's accessibility functions over tables of small hand-built elements and
 * compares labels, help, edge values, steps and order with fixed answers. The functions take their
 * input as arguments and the tests share no state, so rows can be added or reordered freely. Each
 * loop puts its row's name in the failure trace, so a failing row can be told apart from its
 * neighbours.
 */
#include "TessaryApp/transcript/models/transcript_accessibility.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

model::MediaTime spoken_at(double seconds) { return model::MediaTime::fromSeconds(seconds, 600000).value(); }

// Gives every element the id "e1", so these elements can't stand together in a list that is
// searched by id.
model::TranscriptElement element(std::string kind, std::string text, double start = 0, double end = 1) {
    model::TranscriptElement e;
    e.id = "e1";
    e.kind = std::move(kind);
    e.text = std::move(text);
    e.source = {spoken_at(start), spoken_at(end)};
    return e;
}

TEST(TranscriptAccessibility, ItemLabels) {
    model::TranscriptElement partial = element("word", "wor");
    partial.partial = true;
    struct Case {
        const char* name;
        model::TranscriptElement element;
        std::string display;
        bool marked;
        std::string label;
        std::string_view help;
    };
    // In the hidden word row the element's text is empty while the display is not: the label is
    // built from the display, and the empty text is what adds the suffix.
    const Case cases[] = {
        {"word", element("word", "Hello"), "Hello", false, "Hello", kWordHelp},
        {"hidden word shows its recognised words", element("word", ""), "Hello there", false,
         "Hello there, hidden in captions", kWordHelp},
        {"partial word", partial, "wor", false, "wor, partial word", kPartialWordHelp},
        {"cut passage", element("deleted", "um so"), "um so", false, "Deleted words: um so", kDeletedHelp},
        {"agent mark comes last", element("deleted", "um"), "um", true, "Deleted words: um, changed by agent",
         kDeletedHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accessible_item_label(c.element, c.display, c.marked), c.label);
        EXPECT_EQ(accessible_item_help(c.element), c.help);
    }
    // 3.5 - 2 gives 1.50; the next line's 2 - 3 would give -1 and must be held at 0.00.
    EXPECT_EQ(accessible_pause_label(element("pause", "", 2, 3.5), false), "Pause, 1.50 seconds");
    EXPECT_EQ(accessible_pause_label(element("pause", "", 3, 2), true), "Pause, 0.00 seconds, changed by agent")
        << "a pause ending before it starts reads as no time";
}

TEST(TranscriptAccessibility, PauseEdgesAsSliders) {
    // The start of 2.0004 tells value and limit apart: as the left edge's value it rounds to 2.0,
    // but as the right edge's minimum it stays 2.0004.
    model::TranscriptElement bounded = element("pause", "", 2.0004, 3);
    bounded.pauseBounds = model::TimeRange{spoken_at(1.5), spoken_at(4)};
    const model::TranscriptElement unbounded = element("pause", "", 2, 3);
    // Its bounds start and end at 2, so the range is empty and the edge is disabled even with
    // canEdit true.
    model::TranscriptElement closed = element("pause", "", 2, 2);
    closed.pauseBounds = model::TimeRange{spoken_at(2), spoken_at(2)};
    struct Case {
        const char* name;
        // A reference, so the pauses above must outlive the table.
        const model::TranscriptElement& pause;
        bool right;
        bool canEdit;
        PauseEdgeSlider want;
    };
    const Case cases[] = {
        {"left edge", bounded, false, true, {2.0, 1.5, 3, true}},
        {"right edge", bounded, true, true, {3, 2.0004, 4, true}},
        {"no way to send the change", bounded, true, false, {3, 2.0004, 4, false}},
        {"without bounds the left edge starts at zero", unbounded, false, true, {2, 0, 3, false}},
        {"without bounds the right edge ends at the pause", unbounded, true, true, {3, 2, 3, false}},
        {"an empty range cannot move", closed, false, true, {2, 2, 2, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PauseEdgeSlider got = pause_edge_slider(c.pause, c.right, c.canEdit);
        EXPECT_DOUBLE_EQ(got.value, c.want.value);
        EXPECT_NEAR(got.minimum, c.want.minimum, 1e-9);
        EXPECT_NEAR(got.maximum, c.want.maximum, 1e-9);
        EXPECT_EQ(got.enabled, c.want.enabled);
    }
    EXPECT_EQ(rounded_to_milliseconds(0.0125), 0.013) << "halves away from zero";
    EXPECT_EQ(rounded_to_milliseconds(-0.0125), -0.013);
}

TEST(TranscriptAccessibility, SteppingAPauseEdgeStopsAtItsLimits) {
    model::TranscriptElement pause = element("pause", "", 2, 3);
    // The bounds start only 0.02 before the pause, less than one step: 2 - 0.05 = 1.95 is held at
    // 1.98.
    pause.pauseBounds = model::TimeRange{spoken_at(1.98), spoken_at(4)};
    struct Case {
        const char* name;
        bool right;
        double current;
        double delta;
        std::optional<double> want;
    };
    // Steps count from the given current value, not from the pause's stored edge: the right edge
    // row starts at 2.02 although the pause ends at 3, and 1.97 is held at the left edge, 2.
    const Case cases[] = {
        {"left edge earlier", false, 2, -0.05, 1.98},
        {"left edge later", false, 2, 0.05, 2.05},
        {"left edge at the right edge stays", false, 3, 0.05, std::nullopt},
        {"left edge at the bounds' start stays", false, 1.98, -0.05, std::nullopt},
        {"right edge never passes the left edge", true, 2.02, -0.05, 2},
        {"right edge at the bounds' end stays", true, 4, 0.05, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> got = stepped_pause_edge(pause, c.right, c.current, c.delta);
        // Ends the test on a mismatch, so the comparison below never reads a missing value.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-9);
        }
    }
    EXPECT_FALSE(stepped_pause_edge(element("pause", "", 2, 3), false, 2, -0.05)) << "no bounds, no step";
}

TEST(TranscriptAccessibility, ReadingOrderIsTopToBottomThenLeftToRightAndStable) {
    // Index 2 has the smallest top, 0. Three share top 10: indices 1 and 3 tie at left 20 and keep
    // their order, then 0 at left 50. Index 4, at top 30, is last.
    EXPECT_EQ(reading_order({{10, 50}, {10, 20}, {0, 90}, {10, 20}, {30, 0}}), (std::vector<int>{2, 1, 3, 0, 4}));
    EXPECT_EQ(restoreActionTitle(1), "Restore 1 deleted passage");
    EXPECT_EQ(restoreActionTitle(2), "Restore 2 deleted passages");
}

}  // namespace
}  // namespace tessary::app
