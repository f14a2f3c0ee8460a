#pragma once

#include <string_view>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/caption.hpp"
#include "editcore/core/model/project.hpp"

// The commands that set the caption style, move or hide single captions and force caption breaks. Each
// changes the working project in place or fails; the common frame of apply_commands validates afterwards.
namespace tessary::edit {

// True when the pair (transcript id, atom id) is one of the breaks.
[[nodiscard]] bool has_caption_break(const timeline::CaptionBreaks& breaks, std::string_view transcript_id,
                                     std::string_view atom_id);

// Checks the style (invalid_project) and refuses a new font size above the output's larger side; a size
// the captions already have may stay.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetCaptions& command);
// Replaces the override of the key; an override without x, y and hidden only removes. Never fails itself.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetCaptionOverride& command);
// Adds (kept sorted) or removes a break before a word atom: unknown_transcript, or unknown_atom when the
// atom is missing or not a word.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetCaptionBreak& command);

}  // namespace tessary::edit
