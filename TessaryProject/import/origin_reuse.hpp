#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "project-model/asset.hpp"
#include "project-model/project.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace tessary::project {

// A collected recording the selected original file may stand for, and the proof that it may.
struct OriginReuse {
    model::Asset asset;
    OriginReuseProof proof;
};

// The collected recording of the project under `root` that the selected original file may reuse, with its proof;
// nothing when no collected asset names this file as its origin or none proves to hold its bytes and SRT
// companion. Candidates are proven in order: same bytes, same SRT companion bytes, and a collected file that still
// lies where its locator says; changed_source when the chosen collected copy no longer hashes to the original's
// bytes or a companion changed while read. "cancelled" once `stop` is requested.
[[nodiscard]] Result<std::optional<OriginReuse>> find_origin_reuse(const SourceCheck& selected,
                                                                   const model::Asset& probed,
                                                                   const model::Project& project,
                                                                   const std::filesystem::path& root,
                                                                   std::stop_token stop);

// The proof of a stored origin-reuse job, checked against the job and the asset it names and then proven again
// (both files and their companions still hold the bytes it was made from, else changed_source); missing_asset when
// the asset is gone, invalid_operation when the proof no longer fits or the asset has no content hash.
[[nodiscard]] Result<OriginReuseProof> reproven_origin_reuse(const ImportJob& job, const model::Project& project,
                                                             const std::filesystem::path& root, std::stop_token stop);

}  // namespace tessary::project
