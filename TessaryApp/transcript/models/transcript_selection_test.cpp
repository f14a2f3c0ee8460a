/*
 * Tests the two halves of a selection's life: the ids selected_ids publishes for a character
 * range, and what kept_selection carries over to a later list of elements. The first needs a
 * laid-out document because it works from character places; the second takes a plain vector, as it
 * looks only at ids and kinds.
 */
#include "TessaryApp/transcript/models/transcript_selection.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;
using transcript_testing::ShownTranscript;

// A selection publishes the words and pauses it covers whole (not blocks, not pauses without time) and every cut
// word it touches.
TEST(TranscriptSelection, WhatASelectionPublishes) {
    // Start and end are made equal, so this pause fails the start < end check even when the
    // selection covers it whole.
    model::TranscriptElement instant = shown_element("p0", "pause", "", {"a6"}, 4);
    instant.timeline.end = instant.timeline.start;
    const ShownTranscript shown({shown_element("w1", "word", "one", {"a1"}, 0),
                                 shown_element("p1", "pause", "", {"a2"}, 1), shown_element("b1", "block", "", {}, 2),
                                 shown_element("d1", "deleted", "gone", {"a4"}, 3), instant,
                                 shown_element("w2", "word", "two", {"a5"}, 5)});
    struct Case {
        const char* name;
        TextRange selection;
        SelectedIDs want;
    };
    // Selecting everything leaves out b1, a block, and p0, the pause without time, though both are
    // covered. One character of "one" covers no item whole, so both sets stay empty.
    const Case cases[] = {
        {"everything", {0, shown.document.length()}, {{"p1", "w1", "w2"}, {"d1"}}},
        {"part of a word", {shown.start(0) + 1, 1}, {{}, {}}},
        {"a cut word alone", shown.range(3), {{}, {"d1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectedIDs ids = selected_ids(shown.document, shown.items, c.selection);
        EXPECT_EQ(ids.selected, c.want.selected);
        EXPECT_EQ(ids.deleted, c.want.deleted);
    }
}

// A new snapshot keeps the selected cut words that are still cut, and the focus while its element is there.
TEST(TranscriptSelection, WhatANewSnapshotKeeps) {
    const std::vector<model::TranscriptElement> elements = {shown_element("d1", "deleted", "gone", {"a1"}, 0),
                                                            shown_element("d2", "word", "back", {"a2"}, 1),
                                                            shown_element("w1", "word", "one", {"a3"}, 2)};
    struct Case {
        const char* name;
        std::set<std::string> deleted;
        std::optional<std::string> focused;
        std::set<std::string> kept;
        bool focusStays;
    };
    // In the first case d2 is a word again, so only d1 is kept; one id of two is found, and the
    // scan goes on to the end, where it meets w1. In the second the empty set is complete at once,
    // but w9 never turns up. With no focus the scan can stop at d1, and focusStays remains false.
    const Case cases[] = {
        {"a cut word restored", {"d1", "d2"}, "w1", {"d1"}, true},
        {"the focused word gone", {}, "w9", {}, false},
        {"no focus", {"d1"}, std::nullopt, {"d1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptSelection kept = kept_selection(elements, c.deleted, c.focused);
        EXPECT_EQ(kept.deleted, c.kept);
        EXPECT_EQ(kept.focusStays, c.focusStays);
    }
}

}  // namespace
}  // namespace tessary::app
