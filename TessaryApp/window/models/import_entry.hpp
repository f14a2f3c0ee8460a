#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "TessaryProject/import/import_records.hpp"
#include "project-model/model_error.hpp"
#include "project-model/snapshot.hpp"

// Where media handed to the editor window goes, and what the window says about it afterwards: the rules of the
// import entries (drops, Paste, opened files, the Import Media panel), free of views and threads.
namespace tessary::app {

// Where a caller wants incoming media to go.
struct IncomingPlacement {
    struct AtPlayhead {};  // one item over the clip at the playhead; more are appended
    struct AtEnd {};       // appended to the end of the main sequence
    struct Library {};     // into the project's source library only
    struct Timeline {      // a drop on the timeline: at a clip boundary when given, else at the time
        double time = 0;
        std::optional<std::int64_t> boundary;
    };
    std::variant<AtPlayhead, AtEnd, Library, Timeline> value;
};

// Whether the file is a 360-degree camera original (extension ".insv", any case).
[[nodiscard]] bool is_360_original(const std::filesystem::path& file);

// Where a file placed at a timeline time goes: over the clip at that time, at the matching source time
// (timescale 600000), or appended when there is no snapshot, no clip there, the time is at or past the end, or
// the clip's source time is unknown. Fails with the time's error when it does not convert.
[[nodiscard]] model::Result<project::ImportDestination> destination_at(const model::Snapshot* snapshot, double seconds);

// The destination of `count` incoming items for a placement, the playhead and the snapshot.
[[nodiscard]] model::Result<project::ImportDestination> routed_destination(const IncomingPlacement& placement,
                                                                           std::size_t count,
                                                                           const model::Snapshot* snapshot,
                                                                           double playhead);

// The paths in file-name order: the last path component, numbers by value and case ignored as the current
// locale collates; a stable sort, so names that compare equal keep their order.
[[nodiscard]] std::vector<std::filesystem::path> sorted_by_file_name(std::vector<std::filesystem::path> paths);

// The note about 360-degree originals set aside from the chosen files; none when none was.
[[nodiscard]] std::optional<std::string> skipped_originals_notice(const std::vector<std::filesystem::path>& chosen);

// The warning that a newly placed video overlay shows only part of its source: the first media overlay not in
// `excluded` decides; none when it is not a video or the whole rest of the source fits (0.05 s allowed).
[[nodiscard]] std::optional<std::string> overlay_fit_notice(const model::Snapshot& snapshot,
                                                            const std::set<std::string>& excluded);

// The first main-sequence segment not among the prior ones; none when every segment is prior.
[[nodiscard]] std::optional<std::string> first_new_segment(const model::Project& project,
                                                           const std::set<std::string>& prior);

// The ids of the main sequence's segments and of the overlays of a project.
[[nodiscard]] std::set<std::string> segment_ids(const model::Project& project);
[[nodiscard]] std::set<std::string> overlay_ids(const model::Project& project);

}  // namespace tessary::app
