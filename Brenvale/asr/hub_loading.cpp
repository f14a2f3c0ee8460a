#include "Brenvale/asr/hub_loading.hpp"

#include "Brenvale/model-hub/model_hub.hpp"

namespace tessary::brenvale {

namespace {

// The recognition error as the hub sees it: a cancellation stays one, a model failure counts as the model
// cache's, anything else as a failure a fresh download may cure.
HubError asHubError(const ASRError& error) {
    if (error.kind == ASRError::Kind::cancelled) return HubError::taskCancelled();
    if (error.hubError) return *error.hubError;
    HubError hub;
    hub.domain = error.kind == ASRError::Kind::modelFailed ? ErrorDomain::model : ErrorDomain::other;
    hub.code = static_cast<int>(error.kind);
    hub.description = error.errorDescription();
    return hub;
}

}  // namespace

AsrResult<void> loadRepositoryWithRecovery(Repo repo, const std::filesystem::path& modelsRoot,
                                           const NameSet& requiredFiles, OptionalText variant,
                                           const ProgressHandler& progressHandler,
                                           const std::function<AsrResult<void>()>& load, std::stop_token stop) {
    std::optional<ASRError> loadFailure;
    const HubResult<void> loaded = ModelHub::loadWithRecoveryImpl(
        repo, modelsRoot, requiredFiles, variant, DownloadConfig::defaultConfig(), progressHandler,
        [&]() -> HubResult<void> {
            AsrResult<void> done = load();
            if (done) {
                loadFailure.reset();
                return {};
            }
            loadFailure = done.error();
            return std::unexpected(asHubError(done.error()));
        },
        stop);
    if (loaded) return {};
    // The load step's own failure, when that is what the hub passed on.
    if (loadFailure) {
        const HubError asLoaded = asHubError(*loadFailure);
        if (loaded.error().domain == asLoaded.domain && loaded.error().code == asLoaded.code &&
            loaded.error().description == asLoaded.description)
            return std::unexpected(*loadFailure);
    }
    return std::unexpected(ASRError::downloadFailed(loaded.error()));
}

}  // namespace tessary::brenvale
