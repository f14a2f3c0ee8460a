/*
 * Turns transcript elements into labels, help texts and slider ranges for accessibility, and
 * orders placed items for reading. The functions keep no state and work from their arguments
 * alone. Pause edges are measured in source time and move within pauseBounds; a pause without
 * bounds has its slider disabled and takes no steps.
 */
#include "TessaryApp/transcript/models/transcript_accessibility.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tessary::app {

std::string accessible_item_label(const model::TranscriptElement& element, std::string_view display, bool agentMarked) {
    std::string label;
    if (element.kind == "deleted") {
        label = "Deleted words: " + element.text;
    } else {
        // The additions stack: a partial word displayed as "hello" and marked reads "hello,
        // partial word, changed by agent".
        label = std::string(display);
        if (element.partial) label += ", partial word";
        if (element.kind == "word" && element.text.empty()) label += ", hidden in captions";
    }
    if (agentMarked) label += ", changed by agent";
    return label;
}

std::string_view accessible_item_help(const model::TranscriptElement& element) {
    if (element.kind == "deleted") return kDeletedHelp;
    if (element.partial) return kPartialWordHelp;
    return kWordHelp;
}

std::string accessible_pause_label(const model::TranscriptElement& pause, bool agentMarked) {
    // A source range that runs backwards reads as 0.00 seconds, not as a negative length.
    const double length = std::max(0.0, pause.source.end.seconds() - pause.source.start.seconds());
    char text[64];
    std::snprintf(text, sizeof text, "Pause, %.2f seconds", length);
    return std::string(text) + (agentMarked ? ", changed by agent" : "");
}

double rounded_to_milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// Each edge is limited by the pause's other edge on one side and by pauseBounds on the other: for
// a source of 2 to 3 seconds with bounds 1.5 to 3.5, the right edge ranges over 2 to 3.5 and the
// left over 1.5 to 3.
PauseEdgeSlider pause_edge_slider(const model::TranscriptElement& pause, bool right, bool canEdit) {
    const double s0 = pause.source.start.seconds();
    const double s1 = pause.source.end.seconds();
    PauseEdgeSlider slider;
    if (right) {
        slider = {rounded_to_milliseconds(s1), s0, pause.pauseBounds ? pause.pauseBounds->end.seconds() : s1, false};
    } else {
        slider = {rounded_to_milliseconds(s0), pause.pauseBounds ? pause.pauseBounds->start.seconds() : 0, s1, false};
    }
    slider.enabled = canEdit && pause.pauseBounds && slider.maximum - slider.minimum > 1e-7;
    return slider;
}

std::optional<double> stepped_pause_edge(const model::TranscriptElement& pause, bool right, double current,
                                         double delta) {
    if (!pause.pauseBounds) return std::nullopt;
    const double x = current + delta;
    // The bound is applied last, so it wins if the two limits cross. A right edge at 3 stepped by
    // 1 with a bound ending at 3.5 gives 3.5; the same step again gives nothing.
    const double moved = right ? std::min(std::max(x, pause.source.start.seconds()), pause.pauseBounds->end.seconds())
                               : std::max(pause.pauseBounds->start.seconds(), std::min(x, pause.source.end.seconds()));
    if (std::abs(moved - current) <= 1e-7) return std::nullopt;
    return moved;
}

std::vector<int> reading_order(const std::vector<ReadingPosition>& positions) {
    std::vector<int> order(positions.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order, [&](int a, int b) {
        const ReadingPosition& p = positions[static_cast<std::size_t>(a)];
        const ReadingPosition& q = positions[static_cast<std::size_t>(b)];
        // Tops are compared exactly, so items share a row only when their tops are equal: tops 20,
        // 0, 0 with lefts 0, 50, 10 give the order 2, 1, 0.
        if (p.top != q.top) return p.top < q.top;
        return p.left < q.left;
    });
    return order;
}

std::string restoreActionTitle(int count) {
    return count == 1 ? "Restore 1 deleted passage" : "Restore " + std::to_string(count) + " deleted passages";
}

}  // namespace tessary::app
