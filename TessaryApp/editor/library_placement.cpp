/*
 * Turns a request to place a library source into edit commands, gives the request a text key and
 * works out which part of a source a drag selects. The functions share no state and leave the
 * project they read unchanged, so the caller has to apply the returned commands. A main-sequence
 * request becomes an append followed by commands that name the new clip by its id, while an
 * overlay request becomes one command whose anchor is computed against the parent clip.
 */
#include "TessaryApp/editor/library_placement.hpp"

#include <algorithm>

#include "TessaryProject/import/import_rules.hpp"
#include "base/try.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor {

using project::ImportDestination;
using project::StoreError;

namespace {

// The exact fraction rather than decimal seconds, so rounding cannot give two different times the
// same text.
std::string time_text(model::MediaTime time) {
    return std::to_string(time.value()) + "/" + std::to_string(time.timescale());
}

StoreError as_store_error(const model::ModelError& error) { return StoreError{error.code, error.message}; }

}  // namespace

// The clip, occurrence and overlay ids are left out, so a repeat of a request under fresh ids
// still gets the same key. Index 0 gives "reel@0", distinct from "reel@end", because the optional
// is tested for presence and not for its value.
std::string placement_key(const LibraryPlacement& placement) {
    std::string key;
    if (auto* main = std::get_if<ImportDestination::Main>(&placement.destination.value))
        key = "reel@" + (main->index ? std::to_string(*main->index) : std::string("end"));
    else if (auto* overlay = std::get_if<ImportDestination::Overlay>(&placement.destination.value))
        key = "overlay@" + overlay->parentID + "@" + time_text(overlay->at);
    return key + "|" + placement.assetID + "|" + time_text(placement.range.start) + "-" +
           time_text(placement.range.end);
}

project::Result<std::vector<model::CommandDictionary>> library_placement_commands(const LibraryPlacement& placement,
                                                                                  const model::Project& project) {
    // Answered before the asset lookup, so a library placement succeeds with no commands even if
    // its asset is gone.
    if (std::holds_alternative<ImportDestination::Library>(placement.destination.value))
        return std::vector<model::CommandDictionary>{};
    const auto asset =
        std::ranges::find_if(project.assets, [&](const model::Asset& a) { return a.id == placement.assetID; });
    // The end() test must stay first, since the second operand dereferences the iterator.
    if (asset == project.assets.end() || asset->projection == "insta360_dual_fisheye")
        return std::unexpected(
            StoreError{"needs_preparation", "Link a prepared video before adding this camera original to the reel."});

    if (auto* main = std::get_if<ImportDestination::Main>(&placement.destination.value)) {
        // Refused before the unsigned cast below, which would turn -1 into 18446744073709551615.
        if (main->index && *main->index < 0)
            return std::unexpected(StoreError{"invalid_index", "Insertion index is outside the main sequence"});
        model::commands::Append append{*asset, placement.clipID, placement.occurrenceID, std::nullopt, std::nullopt};
        if (main->index) append.index = static_cast<std::uint64_t>(*main->index);
        std::vector<model::CommandDictionary> commands;
        // A still takes its length from the range's end alone: 0 to 5 s gives a stillDuration of 5
        // s. Other sources are appended and then trimmed under the same clip id, so the append has
        // to come first.
        if (asset->kind == "image") {
            append.stillDuration = placement.range.end;
            commands.push_back(model::to_command(append));
        } else {
            commands.push_back(model::to_command(append));
            commands.push_back(model::to_command(model::commands::Trim{placement.clipID, placement.range}));
        }
        // Also names the appended clip by id, so it must follow the append.
        if (placement.view)
            commands.push_back(model::to_command(model::commands::SetTransform{
                placement.clipID, model::Transform{0.5, 0.5, 1.0, "fill", placement.view, std::nullopt}}));
        return commands;
    }

    const auto& overlay = std::get<ImportDestination::Overlay>(placement.destination.value);
    const StoreError changed{"invalid_overlay_drop", "That clip changed. Drop the source on the timeline again."};
    const auto parent =
        std::ranges::find_if(project.main, [&](const model::MainSegment& s) { return s.id == overlay.parentID; });
    // Must precede the overlayAnchor call, which dereferences parent.
    if (!placement.overlayID || parent == project.main.end()) return std::unexpected(changed);
    const model::TimeRange anchor = TRY(project::overlayAnchor(*asset, overlay.at, *parent, project.overlays));
    // The overlay wants to run for the length of the source range: 0 to 10 s dropped at 4 s asks
    // for an end of 14 s, and an earlier anchor end shortens it. Time arithmetic can fail, so both
    // results are checked before use.
    auto length = placement.range.end.subtracting(placement.range.start);
    if (!length) return std::unexpected(as_store_error(length.error()));
    auto wanted = overlay.at.adding(*length);
    if (!wanted) return std::unexpected(as_store_error(wanted.error()));
    const model::MediaTime end = std::min(*wanted, anchor.end);
    // Nothing of it would show: the anchored piece is empty or lies where the clip was cut away.
    if (!(anchor.start < end) || end <= parent->source.start || anchor.start >= parent->source.end)
        return std::unexpected(StoreError{"invalid_overlay_drop", "Drop the source on a visible part of the clip."});
    model::Overlay added;
    added.id = *placement.overlayID;
    added.parentId = overlay.parentID;
    // The start comes from the computed anchor, not directly from the drop time.
    added.anchor = {anchor.start, end};
    // Only the start of the source range is passed here; the length to show is carried by the
    // anchor.
    added.content = model::OverlayContent::media(asset->id, placement.range.start);
    added.showVideo = true;
    added.playAudio = false;
    added.volume = 1.0;
    const double scale =
        asset->projection == "equirectangular" ? 1.0 : project::overlayWidthScale(*asset, project.output);
    added.transform = model::Transform{0.5, 0.5, scale, "fit", placement.view, std::nullopt};
    return std::vector<model::CommandDictionary>{model::to_command(model::commands::AddOverlay{std::nullopt, added})};
}

std::optional<model::TimeRange> library_drop_range(const model::Asset& asset,
                                                   const std::optional<model::TimeRange>& dragged) {
    // Without a drag range a still gets 0 to 5 s and other kinds their full duration.
    if (!dragged) {
        const model::MediaTime length = asset.kind == "image" ? *model::MediaTime::create(5, 1) : asset.duration;
        return model::TimeRange{model::MediaTime::zero, length};
    }
    // For a 10 s video, 2 to 10 s passes because the end may equal the duration; 2 to 11 s and the
    // empty 4 to 4 s are refused. A still with a drag range is refused too.
    if (asset.kind != "video" || dragged->start < model::MediaTime::zero || !(dragged->start < dragged->end) ||
        asset.duration < dragged->end)
        return std::nullopt;
    return dragged;
}

}  // namespace tessary::editor
