#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/model/output.hpp"

// Operations on whole clips (c1, c2, ... by the view) and on the project as a whole: each reads the plan's
// current view or project, commits one small group of commands and answers one sentence.
namespace tessary::agent::plan {

using ClipOutcome = std::expected<std::string, std::string>;

// Sets a clip's sound, picture and volume (1 < volume <= 100 reads as a percentage): "Updated <clip>.".
// A volume that is not a finite number fails without committing.
[[nodiscard]] ClipOutcome set_clip(Plan& plan, const view::ProjectView& view, const std::string& clip,
                                   std::optional<bool> sound, std::optional<bool> picture,
                                   std::optional<double> volume);

// Turns the sound of whole clips off, all or nothing: "Muted <ids>.".
[[nodiscard]] ClipOutcome mute_clips(Plan& plan, const std::vector<std::string>& clips);

// Makes a clip's crop follow its subject, or go back to its fixed crop.
[[nodiscard]] ClipOutcome reframe(Plan& plan, const view::ProjectView& view, const std::string& clip, bool on);

// Moves a clip to a 1-based position (also where it already is): "Moved <clip> to position <p>.".
[[nodiscard]] ClipOutcome move_clip(Plan& plan, const view::ProjectView& view, const std::string& clip,
                                    std::uint64_t position);

// Removes a whole clip, on-screen text or media overlay: "Removed <id>. The video is now <seconds> s.".
[[nodiscard]] ClipOutcome remove(Plan& plan, const view::ProjectView& view, const std::string& id);

// "Renamed to \"<title>\".".
[[nodiscard]] ClipOutcome rename(Plan& plan, const std::string& title);

// Changes the output format: "The format is now <label>.", or "The format is already <label>." without
// committing.
[[nodiscard]] ClipOutcome format(Plan& plan, timeline::OutputPreset preset);

}  // namespace tessary::agent::plan
