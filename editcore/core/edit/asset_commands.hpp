#pragma once

#include <string_view>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

// The commands that record facts about sources (register, identify, relink, attach a transcript) and set an
// asset's display title. Each changes the working project in place or fails; the common frame of
// apply_commands validates afterwards.
namespace tessary::edit {

// Checks the asset; appends it, or accepts an identical asset already registered under its id. Else the
// asset's own rule error, or asset_conflict when the id is registered with other metadata.
[[nodiscard]] Result<void> register_asset(timeline::Project& project, const timeline::Asset& asset);

// Points the asset at a new file whose measured content hash must be the one it already carries: the hash
// form error (invalid_project), unknown_asset when `asset` is null, asset_conflict for another hash, or
// the changed asset's rule error.
[[nodiscard]] Result<void> relink_asset(timeline::Asset* asset, const timeline::Locator& locator,
                                        std::string_view content_hash);

[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::RegisterAsset& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::IdentifyAsset& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::RelinkAsset& command);
// A transcript with an id already present must be identical (the frame accepts that case before calling
// here); a new one must be a newer generation than its asset's current transcript, which no edit may use.
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::AttachTranscript& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::SetAssetTitle& command);

// True when the project holds a transcript equal in every field to this one (attaching it changes nothing).
[[nodiscard]] bool holds_transcript(const timeline::Project& project, const timeline::Transcript& transcript);

}  // namespace tessary::edit
