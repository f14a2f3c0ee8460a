#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/edit/command.hpp"

// The pause operations: they change how long the silences between words last, never cutting a word. Every
// change to one pause is a pair of set_pause_edge commands committed together, ordered so that the pause
// never passes through a state whose start follows its end.
namespace tessary::agent::pauses {

using Outcome = std::expected<std::string, std::string>;

// Shortens every pause longer than max + 0.05 s to max around its middle, in one commit. "max must be between
// 0 and 5 seconds" outside that range; "No pause is longer than <max> s." commits nothing.
[[nodiscard]] Outcome tighten_pauses(plan::Plan& plan, const view::ProjectView& view, double max);

// Gives each pause the length, one commit per pause (those set before a failure stay set):
// "Set <count> pause(s) to <seconds> s.".
[[nodiscard]] Outcome set_pause(plan::Plan& plan, const std::vector<view::PauseUnit>& pauses, double seconds);

// Commits the two edge moves that give one pause `seconds` of length (clamped to 0 and its full range),
// centred where it plays now as far as its full range allows.
[[nodiscard]] std::expected<void, std::string> set_pause_length(plan::Plan& plan, const view::PauseUnit& pause,
                                                                double seconds);

// The edge moves set_pause_length commits, and the seconds by which they shorten the pause (negative when
// they lengthen it); "<time> is not a usable time in seconds" for an edge outside 0 to 86400 s.
struct PauseEdits {
    std::vector<edit::Command> commands;
    double saved = 0;
};
[[nodiscard]] std::expected<PauseEdits, std::string> pause_length_edits(const view::PauseUnit& pause, double seconds);

// The edge moves of one pause measured against silence, and the seconds they remove.
struct DeadAirTrim {
    std::vector<edit::Command> edits;
    double removed = 0;
};

// The dead-air trims of every pause of the clips that play measured sound, in view order; none (not an
// empty list) when no clip that plays sound has measured silences. Commits nothing.
[[nodiscard]] std::expected<std::optional<std::vector<DeadAirTrim>>, std::string> dead_air_edits(
    const plan::Plan& plan, const view::ProjectView& view, double pad);

// Removes the measured silence of every pause but a pad next to speech, in one commit. "pad must be between
// 0 and 1 second"; a sentence asking to measure first when nothing is measured; "No measured silence is left
// to remove between words." commits nothing.
[[nodiscard]] Outcome remove_dead_air(plan::Plan& plan, const view::ProjectView& view, double pad);

// The commands that move a pause's two edges to [start, end]: the right edge first when the new start lies
// after where the pause ends now, else the left edge first.
[[nodiscard]] std::vector<edit::Command> edge_edits(const view::PauseUnit& pause, const time::MediaTime& start,
                                                    const time::MediaTime& end);

}  // namespace tessary::agent::pauses
