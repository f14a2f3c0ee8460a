#pragma once

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/project.hpp"

// The commands that add and replace overlays and change the wording, animation and style of text
// overlays. Each changes the working project in place or fails; the common frame of apply_commands then
// validates the placement rules (parent, anchor, unique ids, no overlap per kind and parent).
namespace tessary::edit {

// Refuses a text whose font size exceeds the output's larger side, unless `current` is a text content of the
// same size (a size set under a larger output may stay): invalid_project "Text fontSize must be at most
// <bound> for this output". Media content always passes.
[[nodiscard]] Result<void> check_text_font_size(const timeline::Project& project,
                                                const timeline::OverlayContent& content,
                                                const timeline::OverlayContent* current);

[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::AddOverlay& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::UpdateOverlay& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetText& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetTypewriter& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetTextStyle& command);

}  // namespace tessary::edit
