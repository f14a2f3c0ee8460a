#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::brenvale {

// Makes the required files of `repo` present under `modelsRoot` (downloading what is missing) and runs
// `load`, with the hub's one delete-and-download recovery after a load failure a fresh copy may cure. A load
// failure is reported as itself, a hub failure as `downloadFailed`.
[[nodiscard]] AsrResult<void> loadRepositoryWithRecovery(Repo repo, const std::filesystem::path& modelsRoot,
                                                         const NameSet& requiredFiles, OptionalText variant,
                                                         const ProgressHandler& progressHandler,
                                                         const std::function<AsrResult<void>()>& load,
                                                         std::stop_token stop = {});

}  // namespace tessary::brenvale
