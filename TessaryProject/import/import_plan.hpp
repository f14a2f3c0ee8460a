#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/snapshot.hpp"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::project {

// "relative" assets/<name> for a regular file directly in the project's assets folder (links resolved), else
// "external" with the standardised absolute path.
[[nodiscard]] model::Locator import_locator(const std::filesystem::path& file, const std::filesystem::path& project);

// One selection of files to plan, and where.
struct ImportSelection {
    const std::vector<std::filesystem::path>& files;
    const ImportDestination& destination;
    const std::string& operationID;   // the ids of what the import adds are derived from it
    std::filesystem::path root;       // the project's folder
    const model::Snapshot& snapshot;  // the project as inspected
    std::stop_token stop;
    std::function<Result<void>()> checkCancelled;  // before each file; a failure ends the plan
    std::function<Result<void>()> afterProbe;      // after each probe (tests); a failure ends the plan
};

// What an import of a selection commits: the commands that place every file, in selection order, a transcription
// job per distinct file, and the checks and proofs that must still hold for its sources when it commits.
struct ImportPlan {
    std::vector<model::CommandDictionary> commands;
    std::vector<ImportJob> jobs;
    std::vector<SourceCheck> checks;
    std::vector<OriginReuseProof> proofs;
};

// Plans the selection: probes every file, makes it the project's asset it already is (proven to be this very file:
// where its locator leads, and its import identity record or its digest), its flat interpretation or a collected
// original, else a new asset with ids that repeat for the same operation, and places it. invalid_overlay_drop
// unless one file drops inside an existing clip; invalid_import for a position outside the timeline; changed_source
// for a file the project holds with other media properties; multiple_audio_tracks; the probe's, stamp's, identity
// record's and checks' failures pass through; "cancelled" once `stop` is requested.
[[nodiscard]] Result<ImportPlan> plan_import(const ImportSelection& selection);

}  // namespace tessary::project
