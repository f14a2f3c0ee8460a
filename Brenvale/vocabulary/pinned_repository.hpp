#pragma once

// Fetching and loading a model set below a models folder.
// Downloads follow the speech models' pin table: a repository is fetched only at its recorded (or the
// caller's) pinned revision, and every pinned file of the set must have its recorded digest.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessary::brenvale {

// Whether none of the names needs downloading in the folder (the hub's artifact check: a compiled model must
// be complete, any other file must exist).
[[nodiscard]] bool artifactsPresent(const NameSet& names, const std::filesystem::path& folder);

// Makes the required files present below `modelsRoot` at `pin` (the recorded pin when none is given) and runs
// `load`, with the hub's one delete-and-download recovery; before every load the pinned files of the required
// set must have their digests. Without any pin a complete folder still loads, and a missing file is refused.
[[nodiscard]] AsrResult<void> loadPinnedRepository(Repo repo, const std::filesystem::path& modelsRoot,
                                                   const std::optional<RepositoryPin>& pin,
                                                   const NameSet& requiredFiles, OptionalText variant,
                                                   const ProgressHandler& progressHandler,
                                                   const std::function<AsrResult<void>()>& load, std::stop_token stop);

}  // namespace tessary::brenvale
