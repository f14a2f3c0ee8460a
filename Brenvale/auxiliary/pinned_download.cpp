/*
 * Ties hub downloads and loads to a pin, which is a revision plus a SHA-256 digest per file. Both
 * downloadAtPin and loadModelsAtPin register the revision with ModelRegistry, then call the hub,
 * and both compare files through firstUnpinnedFile. The download compares once the fetch has
 * succeeded, while the load hands the comparison to the hub as a callback. downloadPinned looks
 * the pin up first and turns hub errors into ASRError.
 */
#include "Brenvale/auxiliary/pinned_download.hpp"

#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "base/try.hpp"
#include "platform/sha256.hpp"

#include <algorithm>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// The first pinned file that `wanted` accepts whose digest differs or which is missing.
template <class Wanted>
std::optional<std::string> firstUnpinnedFile(const RepositoryPin& pin, const fs::path& folder, const Wanted& wanted) {
    for (const auto& [path, digest] : pin.sha256) {
        // Paths the caller does not want are skipped before the read, so they are neither loaded
        // nor hashed.
        if (!wanted(path)) continue;
        // The whole file is read into memory, and one that cannot be read is reported just like
        // one with another digest.
        const auto bytes = read_text_file(folder / path);
        if (!bytes || platform::sha256_hex(*bytes) != digest) return path;
    }
    return std::nullopt;
}

}  // namespace

HubResult<RepositoryPin> requiredPin(Repo repo) {
    std::optional<RepositoryPin> pin = recordedPin(repo);
    if (!pin)
        return std::unexpected(HubError::fromDownload(DownloadError::invalidArtifact(
            std::string(rawValue(repo)), "no pinned revision and file digests are recorded")));
    return std::move(*pin);
}

HubResult<void> downloadAtPin(Repo repo, const RepositoryPin& pin, const fs::path& modelsRoot,
                              const ProgressHandler& progressHandler, std::stop_token stop, OptionalText variant) {
    // Must precede the hub call, whose arguments carry no revision.
    ModelRegistry::setRevisionOverride(std::string(rawValue(repo)), pin.revision);
    TRY(ModelHub::download(repo, modelsRoot, variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::move(stop)));
    // The predicate accepts every path whatever `variant` is, so `pin` may list only files that
    // are in the folder after this download.
    if (auto differing =
            firstUnpinnedFile(pin, modelsRoot / std::string(folderName(repo)), [](const std::string&) { return true; }))
        return std::unexpected(HubError::fromDownload(
            DownloadError::invalidArtifact(std::move(*differing), "its SHA-256 is not the pinned one")));
    return {};
}

AsrResult<void> downloadPinned(Repo repo, const fs::path& modelsRoot, const ProgressHandler& progressHandler,
                               std::stop_token stop) {
    auto pin = requiredPin(repo);
    // The hub's error is wrapped by hand here and below, so callers get `downloadFailed` with the
    // cause inside.
    if (!pin) return std::unexpected(ASRError::downloadFailed(std::move(pin).error()));
    if (auto fetched = downloadAtPin(repo, *pin, modelsRoot, progressHandler, std::move(stop)); !fetched)
        return std::unexpected(ASRError::downloadFailed(std::move(fetched).error()));
    return {};
}

HubResult<std::map<std::string, model_runtime::Model>> loadModelsAtPin(
    Repo repo, const RepositoryPin& pin, const std::vector<std::string>& modelNames, const fs::path& modelsRoot,
    model_runtime::ComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    ModelRegistry::setRevisionOverride(std::string(rawValue(repo)), pin.revision);
    const fs::path folder = modelsRoot / std::string(folderName(repo));
    // A model is code: its pinned files are checked before any of the set is loaded. A file that differs
    // counts as a damaged cache, so the hub deletes the listed models and fetches them once more.
    const auto checkFiles = [&]() -> HubResult<void> {
        auto differing = firstUnpinnedFile(pin, folder, [&](const std::string& path) {
            // The added slash keeps the match to whole folder names: "A.mlmodelc" accepts
            // "A.mlmodelc/x.bin" but not "A.mlmodelc2/x.bin". The equality covers a model that is
            // a single file.
            return std::ranges::any_of(
                modelNames, [&](const std::string& name) { return path == name || path.starts_with(name + "/"); });
        });
        if (!differing) return {};
        return std::unexpected(
            HubError::file(FileErrorCode::readCorruptFile, (folder / *differing).string(),
                           "Model file " + *differing + " is not the pinned one (its SHA-256 differs)"));
    };
    // `checkFiles` refers to `pin`, `folder` and `modelNames` by reference, so it may run only
    // during this call.
    return ModelHub::loadModels(repo, modelNames, modelsRoot, computeUnits, variant, DownloadConfig::defaultConfig(),
                                progressHandler, std::move(stop), checkFiles);
}

}  // namespace tessary::brenvale
