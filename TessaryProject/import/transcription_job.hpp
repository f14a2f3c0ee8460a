#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"

#include <optional>
#include <stop_token>
#include <string>

namespace tessary::project {

// The transcription job of `asset` of the committed project of `store`, proven still to be the file the project
// registered: by its import identity record while the asset has no digest, else by probing it again (as a library
// source when `forLibrary`; same media, one audio track at most, unchanged while probed). missing_import_identity,
// changed_source or multiple_audio_tracks otherwise; the locator's, stamp's, record's and probe's failures pass
// through.
[[nodiscard]] Result<ImportJob> transcription_job(ProjectStoreActor& store, const model::Asset& asset,
                                                  std::optional<bool> verifyIdentity, bool forLibrary,
                                                  std::stop_token stop);
// The job that transcribes `asset` again to replace its fallback transcript: from its import identity record (of
// project `projectID`) when that names the file as it is, else proven as transcription_job proves it.
[[nodiscard]] Result<ImportJob> upgrade_job(ProjectStoreActor& store, const model::Asset& asset,
                                            const std::string& projectID, bool forLibrary);

}  // namespace tessary::project
