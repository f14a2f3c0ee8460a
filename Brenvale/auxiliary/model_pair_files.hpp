#pragma once

// Finding, fetching and opening the two-model sets of the auxiliary audio models (a preprocessor and a
// network) in their repository folder below the per-user models folder.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <stop_token>
#include <string_view>

namespace tessary::brenvale {

// One model family: its name in messages ("FSMN-VAD", "CAM++"), repository, the two compiled file names and
// the family's logger.
struct ModelPairFamily {
    std::string_view displayName;
    Repo repo;
    std::string_view firstFile;
    std::string_view secondFile;
    const AppLogger& logger;
};

// Both compiled files exist in the folder (packages do not count).
[[nodiscard]] bool modelPairExists(const ModelPairFamily& family, const std::filesystem::path& directory);

// The repository folder below the per-user models folder, holding both models: at once when both compiled
// files are there (unless `force`, which deletes the folder first, ignoring a failure), else fetched at the
// repository's recorded pin.
[[nodiscard]] AsrResult<std::filesystem::path> downloadModelPair(const ModelPairFamily& family, bool force,
                                                                 const ProgressHandler& progressHandler,
                                                                 std::stop_token stop);

// "<name>.mlmodelc", else "<name>.mlpackage" compiled into a private temporary folder that is removed once the
// model is loaded; neither gives `processingFailed` "<family> model not found: <name>".
[[nodiscard]] AsrResult<model_runtime::Model> loadModelOrPackage(const ModelPairFamily& family, std::string_view name,
                                                                 const std::filesystem::path& directory,
                                                                 model_runtime::ComputeUnits computeUnits);

}  // namespace tessary::brenvale
