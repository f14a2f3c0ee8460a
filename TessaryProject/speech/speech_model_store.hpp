#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelModels/model_installer.hpp"
#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store.hpp"
#include "QuorvelModels/model_store_location.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"

namespace tessary::speech {

// Which shared model store this process uses for the default speech model, what the model is, and where its
// entry is or will be. Process-wide; every member may be called from any thread.
class SpeechModelStore {
public:
    static constexpr std::string_view overrideVariable = "TESSARY_MODEL_STORE";
    static constexpr std::string_view appIdentifier = "com.tessary.app";
    static constexpr std::string_view modelBecameReady = "com.tessary.speechModelBecameReady";
    static constexpr std::string_view repository = "Vandrel/parakeet-ultra-coreml";
    static constexpr std::string_view revision = "95eaa59a39d4394f047a4dc5cce480388a60d1b6";

    // The store chosen at launch, or none to switch the shared store off for this launch.
    static void configure(std::optional<model_store::ModelStore> store);
    // The store in use: the configured one, the default shared store before any choice, nothing when off.
    [[nodiscard]] static std::optional<model_store::ModelStore> current();
    // The store root the environment asks for: a non-empty TESSARY_MODEL_STORE, else the per-user folder.
    [[nodiscard]] static model_store::ModelStoreLocation::Resolved resolvedLocation(const Environment& environment);

    // The pinned files of the model build (paths, sizes, digests). Nothing while the sizes and digests are
    // not recorded: the model is then never downloaded, and only a copy that is already present is used.
    [[nodiscard]] static const std::optional<model_store::ModelManifest>& manifest();
    // The relative paths of the model's 19 files.
    [[nodiscard]] static const std::vector<std::string>& filePaths();

    // The installed model's entry folder: nothing without a store or a pinned manifest, or when not installed.
    [[nodiscard]] static std::optional<std::filesystem::path> installedModel();
    // Where the model's entry is or will be: in the current store, else in the per-user store.
    [[nodiscard]] static std::filesystem::path expectedModel();
    // The two answers the speech configuration asks of the store.
    [[nodiscard]] static DefaultModelPlace defaultModelPlace();

    // The manifests this application uses, which the store's garbage collection keeps: the speech model's
    // (when pinned), then every built-in chat model's in catalogue order, then the offered picture model's.
    [[nodiscard]] static std::vector<model_store::ModelManifest> usedManifests();
    // Installs a manifest into a store on the calling thread, reporting its phases; a stop request cancels it
    // and keeps the partial files.
    using Install = std::function<model_store::Result<std::filesystem::path>(
        const model_store::ModelStore&, const model_store::ModelManifest&,
        std::function<void(const model_store::ModelInstaller::Phase&)> onPhase, std::stop_token)>;
    // The store's installer with these downloads' settings (trusted certificates, limits), by default its own.
    [[nodiscard]] static Install installer(std::optional<model_store::DownloadConfiguration> configuration);

    // Records those uses for "com.tessary.app", with `installing` among them (the model a caller is about to
    // install, which the collection must not take away), then collects the store's garbage; the removed items.
    // The first failure is returned and stops the rest.
    [[nodiscard]] static model_store::Result<std::vector<std::string>> recordUsesAndCollectGarbage(
        const model_store::ModelStore& store, const std::optional<model_store::ModelManifest>& installing = {});
};

}  // namespace tessary::speech
