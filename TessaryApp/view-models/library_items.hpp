#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TessaryApp/view-models/source_record.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "project-model/project.hpp"

// The rows of the library pane: which of the project's sources its library holds, and what state each is in.
namespace tessary::app {

struct LibraryItem {
    model::Asset asset;
    // "ready"; "missing" (no file where the project says), "sourceChanged" (the file is not the one imported),
    // "failed" (its captions failed; Retry queues them again).
    std::string state;
    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

// The catalogue's members among the project's assets, in project order. A source the editor recorded as changed
// is "sourceChanged"; one recorded missing, or whose file is not found in `directory`, "missing"; one whose
// captions failed "failed"; any other "ready".
[[nodiscard]] std::vector<LibraryItem> library_items(const model::Project& project,
                                                     const project::LibraryManifest& manifest,
                                                     const std::filesystem::path& directory,
                                                     const MissingSources& sources,
                                                     const std::set<std::string>& failedAssets);

}  // namespace tessary::app
