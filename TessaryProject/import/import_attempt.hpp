#pragma once

#include "TessaryProject/import/import_attempt_record.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessary::project {

// Imports the files through `importer` (whose store is `store`) as importFilesWithResult does, under an operation
// kept until the import has been answered (ImportAttempt): the same files, unchanged, into the same place after an
// import that was cut short, or whose failure was reported after its commit went through, continue that operation
// and add nothing twice. Its errors and importFilesWithResult's pass through.
[[nodiscard]] Result<ImportSelectionResult> import_files_once(ImportCoordinator& importer, ProjectStoreActor& store,
                                                              const std::vector<std::filesystem::path>& files,
                                                              const ImportDestination& destination);

}  // namespace tessary::project
