/*
 * Decides which revision of a model repository may be used and guards the caller's load step with
 * a digest check. The pin comes from the caller or, failing that, from the recorded table; with
 * neither, the folder is loaded as it stands or the call is refused, and the hub loader is not
 * reached. Otherwise the revision is registered first, then the hub loader gets a wrapper that
 * checks the files and only then runs the caller's load.
 */
#include "Brenvale/vocabulary/pinned_repository.hpp"

#include "Brenvale/asr/hub_loading.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "platform/sha256.hpp"

#include <algorithm>

namespace tessary::brenvale {

namespace fs = std::filesystem;

// An empty name set counts as present.
bool artifactsPresent(const NameSet& names, const fs::path& folder) {
    return std::ranges::none_of(names, [&](const auto& name) { return ModelHub::isArtifactIncomplete(name, folder); });
}

AsrResult<void> loadPinnedRepository(Repo repo, const fs::path& modelsRoot, const std::optional<RepositoryPin>& pin,
                                     const NameSet& requiredFiles, OptionalText variant,
                                     const ProgressHandler& progressHandler,
                                     const std::function<AsrResult<void>()>& load, std::stop_token stop) {
    const fs::path folder = modelsRoot / std::string(folderName(repo));
    const std::optional<RepositoryPin> chosen = pin ? pin : recordedPin(repo);
    if (!chosen) {
        // Nothing may be fetched; what is already here loads as it is.
        if (artifactsPresent(requiredFiles, folder)) return load();
        return std::unexpected(ASRError::downloadFailed(HubError::fromDownload(DownloadError::invalidArtifact(
            std::string(rawValue(repo)), "no pinned revision and file digests are recorded"))));
    }
    ModelRegistry::setRevisionOverride(std::string(rawValue(repo)), chosen->revision);
    // A pack is code: the pinned files are checked before anything of them is loaded.
    const auto checkedLoad = [&]() -> AsrResult<void> {
        for (const auto& [path, digest] : chosen->sha256) {
            // The added slash lets a required directory name cover the files below it without
            // matching a longer sibling: "enc" matches "enc/weights" but not "enc2/weights".
            const bool required = std::ranges::any_of(requiredFiles, [&](const auto& name) {
                return path == name || path.starts_with(std::string(name) + "/");
            });
            // Pinned files outside the required set are skipped, so an absent optional file does
            // not fail the load.
            if (!required) continue;
            const auto bytes = read_text_file(folder / path);
            // A file that cannot be read fails in the same way as one with a differing digest.
            if (!bytes || platform::sha256_hex(*bytes) != digest)
                // A damaged cached file: the hub's recovery fetches it once more.
                return std::unexpected(
                    ASRError::processingFailed("Model file " + path + " is not the pinned one (its SHA-256 differs)"));
        }
        return load();
    };
    return loadRepositoryWithRecovery(repo, modelsRoot, requiredFiles, variant, progressHandler, checkedLoad,
                                      std::move(stop));
}

}  // namespace tessary::brenvale
