#pragma once

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

// The commands that act on the project as a whole: take over an externally edited document, rename it, set
// its output format.
namespace tessary::edit {

// Replaces the working project with the given one, which must have the same id and revision, pass
// validation and carry the same assets, transcripts and output (wrong_project, stale_revision, its
// validation error, immutable_evidence).
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::AdoptExternal& command);
// Sets the title exactly as given; a blank, over-long or control-character title is invalid_project.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Rename& command);
// Sets the output to the preset's frame size at 30 fps and 48000 Hz; never fails.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetOutput& command);

}  // namespace tessary::edit
