#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/import/transcription_queue.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessary::project {

// What must still hold when a stored prepared import is committed: a source check per file it relies on and the
// proofs of its origin reuses.
struct PreparedChecks {
    std::vector<SourceCheck> checks;
    std::vector<OriginReuseProof> proofs;
};

// Proves the sources a stored prepared import (`request` with its `jobs`) relies on against the committed
// `snapshot` of `store`, proving registered assets' files as `transcriptions` does for its jobs. Nothing to check
// when the stored request was planned at another revision or its dry run finds it stale; invalid_operation when it
// names no revision; missing_asset when an asset it needs is gone; a job's failed proof otherwise. Cancelled when
// `transcriptions` moves on from `epoch` or through `stop`, between jobs.
[[nodiscard]] Result<PreparedChecks> verify_prepared_import(
    ProjectStoreActor& store, const TranscriptionQueue& transcriptions, std::string_view request,
    const std::vector<ImportJob>& jobs, const model::Snapshot& snapshot, std::uint64_t epoch, std::stop_token stop);

}  // namespace tessary::project
