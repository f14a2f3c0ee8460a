#include "Brenvale/auxiliary/pinned_download.hpp"

#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "platform/sha256.hpp"

namespace tessary::brenvale {

AsrResult<void> downloadPinned(Repo repo, const std::filesystem::path& modelsRoot,
                               const ProgressHandler& progressHandler, std::stop_token stop) {
    const std::optional<RepositoryPin> pin = recordedPin(repo);
    if (!pin)
        return std::unexpected(ASRError::downloadFailed(HubError::fromDownload(DownloadError::invalidArtifact(
            std::string(rawValue(repo)), "no pinned revision and file digests are recorded"))));
    ModelRegistry::setRevisionOverride(std::string(rawValue(repo)), pin->revision);
    if (auto fetched = ModelHub::download(repo, modelsRoot, {}, {}, DownloadConfig::defaultConfig(), progressHandler,
                                          std::move(stop));
        !fetched)
        return std::unexpected(ASRError::downloadFailed(std::move(fetched).error()));
    const std::filesystem::path folder = modelsRoot / std::string(folderName(repo));
    for (const auto& [path, digest] : pin->sha256) {
        const auto bytes = read_text_file(folder / path);
        if (!bytes || platform::sha256_hex(*bytes) != digest)
            return std::unexpected(ASRError::downloadFailed(
                HubError::fromDownload(DownloadError::invalidArtifact(path, "its SHA-256 is not the pinned one"))));
    }
    return {};
}

}  // namespace tessary::brenvale
