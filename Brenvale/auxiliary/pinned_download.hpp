#pragma once

// Downloads of the auxiliary models follow the speech models' pin table: a repository is fetched only at its
// recorded revision, and every recorded file must have its recorded digest afterwards.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

// The repository's recorded pin, or the hub's `invalidArtifact` refusal when none is recorded (nothing may
// then be fetched).
[[nodiscard]] HubResult<RepositoryPin> requiredPin(Repo repo);

// Fetches the repository's required files (of `variant`, where the catalogue names variants) into
// `modelsRoot`/<folder name> at `pin`'s revision, then checks every pinned file; a digest that differs (or a
// pinned file missing) fails with `invalidArtifact`.
[[nodiscard]] HubResult<void> downloadAtPin(Repo repo, const RepositoryPin& pin,
                                            const std::filesystem::path& modelsRoot,
                                            const ProgressHandler& progressHandler, std::stop_token stop,
                                            OptionalText variant = {});

// `downloadAtPin` at the recorded pin, refused before anything is fetched without one.
[[nodiscard]] AsrResult<void> downloadPinned(Repo repo, const std::filesystem::path& modelsRoot,
                                             const ProgressHandler& progressHandler, std::stop_token stop);

// The hub's loading of the named compiled models (fetching what is missing, with its one delete-and-retry
// recovery) at `pin`'s revision. Before any model is loaded every pinned file below a named model must have
// its digest; one that differs is deleted and fetched once more, and when it still differs the call fails
// with "Model file <path> is not the pinned one (its SHA-256 differs)" and nothing is loaded.
[[nodiscard]] HubResult<std::map<std::string, model_runtime::Model>> loadModelsAtPin(
    Repo repo, const RepositoryPin& pin, const std::vector<std::string>& modelNames,
    const std::filesystem::path& modelsRoot, model_runtime::ComputeUnits computeUnits,
    const std::optional<std::string>& variant, const ProgressHandler& progressHandler, std::stop_token stop);

}  // namespace tessary::brenvale
