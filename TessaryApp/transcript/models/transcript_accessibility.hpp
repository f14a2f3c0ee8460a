#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project-model/render_plan.hpp"

// What assistive clients are told about the transcript's items, without the window: labels, help, the values of a
// pause's two edges and how a step moves them, and the reading order of the elements.
namespace tessary::app {

inline constexpr std::string_view kDeletedHelp =
    "Restore these words and their original media. Shift-arrow across several to restore them together.";
inline constexpr std::string_view kPartialWordHelp = "Select and preview this partial word. Cut it independently.";
inline constexpr std::string_view kWordHelp =
    "Select and preview this word. Use the Edit Caption action to change its caption text; the video stays the same.";
inline constexpr std::string_view kPauseEdgeHelp =
    "Adjust this source edge by 0.05 seconds. Removed pause time remains recoverable.";
inline constexpr std::string_view kHeadingRenameHelp =
    "Rename this video in Tessary. The original file keeps its name.";
// How far one increment or decrement moves a pause edge, in seconds.
inline constexpr double kPauseEdgeStep = 0.05;

// The label of a word, cut passage or other item: `display` is what the transcript shows for it.
[[nodiscard]] std::string accessible_item_label(const model::TranscriptElement& element, std::string_view display,
                                                bool agentMarked);
[[nodiscard]] std::string_view accessible_item_help(const model::TranscriptElement& element);
// "Pause, 1.50 seconds": the source length, never below zero.
[[nodiscard]] std::string accessible_pause_label(const model::TranscriptElement& pause, bool agentMarked);

// One edge of a pause as a slider: its value, the range it may move in, and whether it can move at all (the
// pause has bounds, there is a way to send the change, and the range is not empty).
struct PauseEdgeSlider {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    bool enabled = false;
    friend bool operator==(const PauseEdgeSlider&, const PauseEdgeSlider&) = default;
};
[[nodiscard]] PauseEdgeSlider pause_edge_slider(const model::TranscriptElement& pause, bool right, bool canEdit);

// Where a step of `delta` seconds from `current` takes an edge: a left edge stays between the bounds' start and
// the right edge, a right edge between the left edge and the bounds' end. None when the pause has no bounds or the
// edge would not move.
[[nodiscard]] std::optional<double> stepped_pause_edge(const model::TranscriptElement& pause, bool right,
                                                       double current, double delta);

// Seconds rounded to milliseconds, halves away from zero.
[[nodiscard]] double rounded_to_milliseconds(double seconds);

// A rectangle's top-left corner, enough to order elements.
struct ReadingPosition {
    double top = 0;
    double left = 0;
};
// The positions' indices in reading order: top to bottom, then left to right; equal ones keep their order.
[[nodiscard]] std::vector<int> reading_order(const std::vector<ReadingPosition>& positions);

// "Restore 1 deleted passage", "Restore 3 deleted passages".
[[nodiscard]] std::string restoreActionTitle(int count);

}  // namespace tessary::app
