/*
 * Decides which model store this process uses and answers from it where the speech model lies,
 * which manifests count as in use and how a model is installed. The choice is one process-wide
 * value behind a mutex: configure() writes it, current() copies it out, and the path queries ask
 * current(). Until a choice is made, a default store is built from the environment on first need.
 * The list of uses is written to a store before its garbage is collected, so those two steps must
 * keep their order.
 */
#include "TessaryProject/speech/speech_model_store.hpp"

#include <algorithm>
#include <mutex>
#include <variant>

#include "QuorvelModels/language_models.hpp"
#include "TessaryProject/speech/picture_model.hpp"

namespace tessary::speech {
namespace {

using model_store::ModelStore;
using model_store::ModelStoreLocation;

// Unset and Disabled are kept apart because both lack a store: Unset still leads to the default
// one, while Disabled is an explicit choice of none.
struct Unset {};
struct Disabled {};
using Choice = std::variant<Unset, Disabled, ModelStore>;

std::mutex& choice_mutex() {
    static std::mutex mutex;
    return mutex;
}

Choice& choice() {  // guarded by choice_mutex()
    static Choice value = Unset{};
    return value;
}

// Made once, from the environment of its first use; later changes of either do not move it.
const ModelStore& default_store() {
    static const ModelStore store(SpeechModelStore::resolvedLocation(process_environment()).root,
                                  ModelStore::UsesRecording::store());
    return store;
}

}  // namespace

void SpeechModelStore::configure(std::optional<ModelStore> store) {
    const std::scoped_lock lock(choice_mutex());
    if (store)
        choice() = std::move(*store);
    else
        choice() = Disabled{};
}

std::optional<ModelStore> SpeechModelStore::current() {
    Choice copy;
    {
        // Only the copy is made under the lock, so configure() need not wait while default_store()
        // resolves a location and builds a store. The choice stays Unset afterwards, so a later
        // configure() still takes effect.
        const std::scoped_lock lock(choice_mutex());
        copy = choice();
    }
    if (std::holds_alternative<Unset>(copy)) return default_store();
    if (auto* store = std::get_if<ModelStore>(&copy)) return std::move(*store);
    return std::nullopt;
}

ModelStoreLocation::Resolved SpeechModelStore::resolvedLocation(const Environment& environment) {
    std::optional<std::filesystem::path> folder;
    if (const auto found = environment.find(overrideVariable); found != environment.end() && !found->second.empty())
        folder = found->second;
    return ModelStoreLocation::resolve(folder);
}

const std::vector<std::string>& SpeechModelStore::filePaths() {
    // Counted by folder: 4 each for Decoder, Encoder and JointDecisionv3, 5 for Preprocessor with
    // its metadata.json, and 2 loose files make the 19.
    static const std::vector<std::string> paths{
        "Decoder.mlmodelc/analytics/coremldata.bin",
        "Decoder.mlmodelc/coremldata.bin",
        "Decoder.mlmodelc/model.mil",
        "Decoder.mlmodelc/weights/weight.bin",
        "Encoder.mlmodelc/analytics/coremldata.bin",
        "Encoder.mlmodelc/coremldata.bin",
        "Encoder.mlmodelc/model.mil",
        "Encoder.mlmodelc/weights/weight.bin",
        "JointDecisionv3.mlmodelc/analytics/coremldata.bin",
        "JointDecisionv3.mlmodelc/coremldata.bin",
        "JointDecisionv3.mlmodelc/model.mil",
        "JointDecisionv3.mlmodelc/weights/weight.bin",
        "Preprocessor.mlmodelc/analytics/coremldata.bin",
        "Preprocessor.mlmodelc/coremldata.bin",
        "Preprocessor.mlmodelc/metadata.json",
        "Preprocessor.mlmodelc/model.mil",
        "Preprocessor.mlmodelc/weights/weight.bin",
        "README.md",
        "parakeet_vocab.json",
    };
    return paths;
}

const std::optional<model_store::ModelManifest>& SpeechModelStore::manifest() {
    // FIXME: when the byte sizes and SHA-256 digests of the pinned model build are recorded, build the
    // manifest here from filePaths() with them; until then nothing is downloaded or verified against it.
    static const std::optional<model_store::ModelManifest> pinned;
    return pinned;
}

std::optional<std::filesystem::path> SpeechModelStore::installedModel() {
    const auto& pinned = manifest();
    if (!pinned) return std::nullopt;
    const auto store = current();
    if (!store) return std::nullopt;
    return store->installedEntry(*pinned);
}

std::filesystem::path SpeechModelStore::expectedModel() {
    const auto store = current();
    const std::filesystem::path root = store ? store->root() : ModelStoreLocation::applicationSupportRoot();
    // The name comes from the two constants and not from manifest(), so a path is given even when
    // no manifest is pinned; whether it exists is not checked.
    return root / model_store::entry_name_of(repository, revision);
}

DefaultModelPlace SpeechModelStore::defaultModelPlace() { return {&installedModel, &expectedModel}; }

std::vector<model_store::ModelManifest> SpeechModelStore::usedManifests() {
    std::vector<model_store::ModelManifest> manifests;
    if (manifest()) manifests.push_back(*manifest());
    for (const auto& chat : model_store::LanguageModels::all()) manifests.push_back(chat.manifest);
    if (const auto& picture = PictureModelStore::offered()) manifests.push_back(picture->manifest);
    return manifests;
}

SpeechModelStore::Install SpeechModelStore::installer(std::optional<model_store::DownloadConfiguration> configuration) {
    // The download settings are fixed when the function is made, but the installer is built anew
    // in each call, so one returned function can serve several installs.
    return [configuration = configuration.value_or(model_store::ModelInstaller::defaultConfiguration())](
               const ModelStore& store, const model_store::ModelManifest& manifest,
               std::function<void(const model_store::ModelInstaller::Phase&)> onPhase, std::stop_token stop) {
        model_store::ModelInstaller installer(store, manifest, configuration, std::move(onPhase));
        return installer.installNow(stop);
    };
}

model_store::Result<std::vector<std::string>> SpeechModelStore::recordUsesAndCollectGarbage(
    const ModelStore& store, const std::optional<model_store::ModelManifest>& installing) {
    std::vector<model_store::ModelManifest> uses = usedManifests();
    // A manifest that is already among the uses is not listed a second time.
    if (installing && std::ranges::find(uses, *installing) == uses.end()) uses.insert(uses.begin(), *installing);
    // A failed record ends the work here, because collecting against an outdated list of uses
    // could remove a model that is needed.
    if (auto recorded = store.recordUses(std::string(appIdentifier), uses); !recorded)
        return std::unexpected(std::move(recorded).error());
    return store.collectGarbage();
}

}  // namespace tessary::speech
