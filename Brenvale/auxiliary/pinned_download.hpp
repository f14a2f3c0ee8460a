#pragma once

// Downloads of the auxiliary models follow the speech models' pin table: a repository is fetched only at its
// recorded revision, and every recorded file must have its recorded digest afterwards.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/repo.hpp"

#include <filesystem>
#include <stop_token>

namespace tessary::brenvale {

// Fetches the repository's required files into `modelsRoot`/<folder name>. Without a recorded pin it fails
// with `downloadFailed` (the hub's `invalidArtifact`) before anything is fetched; a file whose digest differs
// from the pin fails the same way.
[[nodiscard]] AsrResult<void> downloadPinned(Repo repo, const std::filesystem::path& modelsRoot,
                                             const ProgressHandler& progressHandler, std::stop_token stop);

}  // namespace tessary::brenvale
