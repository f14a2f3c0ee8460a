#pragma once

#include <span>
#include <string_view>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/time/time_range.hpp"

// The commands that place, split, trim, move and remove clips of the main sequence, and set the flags,
// volume and transform of any placement (clip first, then overlay). Each changes the working project in
// place or fails; the common frame of apply_commands validates afterwards.
namespace tessary::edit {

// Whether a piece of a split overlay is the first piece kept (it keeps the overlay's id) or a second one
// (it gets an id derived from the overlay's id, its new parent and its start).
enum class SplitPiece { first, second };

// One piece of an overlay whose parent clip is split: the overlay moved to `parent_id` and `piece`, its
// media source start or text animation advanced by how far the piece starts into the old anchor, so the
// piece continues where the overlay was. time_overflow when a time leaves the safe range.
[[nodiscard]] Result<timeline::Overlay> split_overlay(const timeline::Overlay& overlay, std::string_view parent_id,
                                                      const time::TimeRange& piece, SplitPiece kind);

// Fits the omissions and pause edits of one half of a split clip to the half's original source domain:
// omissions are cut to it (those outside it dropped, ids kept), pause edits are dropped when their pause
// misses it and otherwise clamped into it. The pause lookup's error (stale_transcript, unknown_pause).
[[nodiscard]] Result<void> rebase_split_edits(const timeline::TranscriptIndex& transcripts,
                                              timeline::MainSegment& half);

[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Append& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Split& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Remove& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Reorder& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::Trim& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetFlags& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetVolume& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetTransform& command);

}  // namespace tessary::edit
