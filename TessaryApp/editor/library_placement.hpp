#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/project.hpp"
#include "project-model/transform.hpp"

// Placing a source of the project's library on the timeline: one request becomes the edit commands of one
// batch, built from the project as it is when the batch's turn comes.
namespace tessary::editor {

struct LibraryPlacement {
    std::string assetID;
    model::TimeRange range;                    // the part of the source to use
    std::optional<model::SphericalView> view;  // the 360 view of an equirectangular source
    project::ImportDestination destination;
    std::string clipID;                    // of a main-sequence placement
    std::string occurrenceID;              // of a main-sequence placement
    std::optional<std::string> overlayID;  // of an overlay placement
};

// The text that makes two identical requests one placement: "reel@<index|end>" or
// "overlay@<parent>@<value>/<timescale>", then "|<asset>|<start>-<end>" with each time as "<value>/<timescale>".
[[nodiscard]] std::string placement_key(const LibraryPlacement& placement);

// The commands of a placement on `project`: append (+ trim unless a still image, + set_transform with a 360
// view) for the main sequence, add_overlay for an overlay, none for the library. needs_preparation for a
// camera original or a source no longer in the project; invalid_overlay_drop when the parent clip is gone or
// nothing of the overlay would show; the overlay rules' own errors unchanged.
[[nodiscard]] project::Result<std::vector<model::CommandDictionary>> library_placement_commands(
    const LibraryPlacement& placement, const model::Project& project);

// The part of a dragged source to place: the whole source without a drag range (a still lasts 5 seconds);
// with one, only a video and only a range inside it (0 <= start < end <= duration, exactly); none otherwise.
[[nodiscard]] std::optional<model::TimeRange> library_drop_range(const model::Asset& asset,
                                                                 const std::optional<model::TimeRange>& dragged);

}  // namespace tessary::editor
