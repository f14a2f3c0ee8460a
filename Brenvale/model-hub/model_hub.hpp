#pragma once

// The hub's download and loading entry points for the model loaders of the speech package. Every operation
// blocks its caller until it ends and may be cancelled through its stop token, which reaches the running
// listing, transfer or back-off wait.

#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/model-hub/speech_enums.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale::ModelHub {

// Brings the required files of `repo` (its catalogue set for the variant, plus `additionalModelNames`) into
// `<directory>/<folder name>` at the repository's revision: lists the hub, adopts or prepares the folder and
// its marker, then fetches every missing file one after another with resume, retries and the stall watchdog.
// Every file whose listing carries a content id is checked against it before it is moved into place.
[[nodiscard]] HubResult<void> download(Repo repo, const std::filesystem::path& directory, OptionalText variant = {},
                                       const NameSet& additionalModelNames = {},
                                       const DownloadConfig& config = DownloadConfig::defaultConfig(),
                                       const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// Brings every file below `subdirectory` of the repository (minus what `shouldSkip` leaves out) into
// `<directory>/<path>`, several files at a time.
[[nodiscard]] HubResult<void> download(Repo repo, std::string_view subdirectory, const std::filesystem::path& directory,
                                       const DownloadConfig& config = DownloadConfig::defaultConfig(),
                                       const ProgressHandler& progressHandler = {},
                                       const std::function<bool(const std::string&)>& shouldSkip = {},
                                       std::stop_token stop = {},
                                       const std::optional<SessionConfiguration>& sessionConfiguration = {});

// Loading with one recovery: makes sure the required files are present (downloading them when not), runs
// `load`, and when it fails for a reason a fresh download may cure, deletes the repository folder, downloads
// again and runs `load` once more. Offline, cancelled, transient and cache-preserving failures never delete.
template <class T> using LoadStep = std::function<HubResult<T>()>;
[[nodiscard]] HubResult<void> loadWithRecoveryImpl(Repo repo, const std::filesystem::path& directory,
                                                   const NameSet& requiredFiles, OptionalText variant,
                                                   const DownloadConfig& config, const ProgressHandler& progressHandler,
                                                   const std::function<HubResult<void>()>& load, std::stop_token stop);
template <class T> [[nodiscard]] HubResult<T> loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                                               const NameSet& requiredFiles, OptionalText variant,
                                                               const DownloadConfig& config,
                                                               const ProgressHandler& progressHandler,
                                                               const LoadStep<T>& load, std::stop_token stop = {}) {
    std::optional<T> value;
    HubResult<void> done = loadWithRecoveryImpl(
        repo, directory, requiredFiles, variant, config, progressHandler,
        [&]() -> HubResult<void> {
            HubResult<T> loaded = load();
            if (!loaded) return std::unexpected(std::move(loaded).error());
            value = std::move(*loaded);
            return {};
        },
        stop);
    if (!done) return std::unexpected(std::move(done).error());
    return std::move(*value);
}

// Loads the named compiled models of `repo` through the model runtime, downloading what is missing; before
// its one second attempt it deletes only the listed entries. `checkFiles`, when given, runs once the files are
// present and before any of them is loaded (a model is code: a file that fails it is never loaded); its
// failure counts like a failed load.
[[nodiscard]] HubResult<std::map<std::string, model_runtime::Model>> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    model_runtime::ComputeUnits computeUnits, OptionalText variant = {},
    const DownloadConfig& config = DownloadConfig::defaultConfig(), const ProgressHandler& progressHandler = {},
    std::stop_token stop = {}, const std::function<HubResult<void>()>& checkFiles = {});

// After a second failed load: logs whether the local files are smaller than the hub publishes.
void diagnoseLoadFailure(Repo repo, const std::filesystem::path& directory, const NameSet& fileNames,
                         std::stop_token stop = {});

// The model runtime's failure as a hub error (domain `model`).
[[nodiscard]] HubError modelError(const model_runtime::ModelError& error);
// The audio language model's failure (its case number and description) as a hub error that declares whether
// the model cache may be at fault; the model's own error type answers that.
[[nodiscard]] HubError audioLanguageModelError(int caseNumber, bool preservesModelCache, std::string description);

// Parts of the downloads, open for their tests.
[[nodiscard]] bool isWantedRepoEntry(std::string_view path, bool isDirectory, OptionalText subPath,
                                     const std::vector<std::string>& prefixes, bool takesLooseMetadata);
[[nodiscard]] bool matchesLocalContent(std::string_view path, bool isDirectory, OptionalText subPath,
                                       const std::set<std::string>& bundles, const std::set<std::string>& files);
[[nodiscard]] HubResult<std::vector<RemoteFile>> extendListingForUnmarkedCache(
    const std::vector<RemoteFile>& listing, const std::filesystem::path& repositoryFolder, Repo repo,
    std::string_view revision, OptionalText subPath, bool searchRoot, const SessionConfiguration& connection,
    std::stop_token stop);
// The listed path percent-encoded with the characters URL paths allow.
[[nodiscard]] std::string percentEncodedPath(std::string_view path);

}  // namespace tessary::brenvale::ModelHub
