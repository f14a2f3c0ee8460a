/*
 * Turns a folder of files into one CtcModels value: the mel front end, the encoder and the
 * id-to-text vocabulary. There are two ways in. loadDirect reads a folder the caller names and
 * compiles a model package where no compiled model is found, while download and load go through
 * loadThroughHub, which insists on a recorded pin and compares file digests before it hands out a
 * model. On both ways the mel model runs on the CPU only and the encoder on CPU and neural engine.
 * Errors of the model runtime and of the hub are turned into AsrModelsError where they arise, so
 * callers meet a single error type.
 */
#include "Brenvale/vocabulary/ctc_models.hpp"

#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"
#include "platform/json/json_document.hpp"
#include "platform/sha256.hpp"

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;

// These names are both paths inside a model folder and, for the two models, the keys under which
// the hub's result is searched, so they must match the files exactly.
constexpr std::string_view kMelSpectrogram = "MelSpectrogram.mlmodelc";
constexpr std::string_view kAudioEncoder = "AudioEncoder.mlmodelc";
constexpr std::string_view kVocabulary = "vocab.json";

// Built on first use, which C++ guarantees to happen once even with several threads, and
// independent of the order in which globals are initialised.
const AppLogger& ctcModelsLogger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// The detail, when there is one, follows the message in brackets; an empty detail adds no empty
// pair.
AsrModelsError fromModel(const model_runtime::ModelError& error) {
    return AsrModelsError(AsrModelsError::Kind::modelFailed,
                          error.message + (error.detail.empty() ? "" : " (" + error.detail + ")"));
}

// The text is taken before the error is moved into the result. Keeping the hub error itself lets a
// caller examine the cause and not just its wording.
AsrModelsError fromHub(HubError error) {
    AsrModelsError failure(AsrModelsError::Kind::downloadFailed, error.localizedDescription());
    failure.hubError = std::move(error);
    return failure;
}

// Loads a compiled model; a folder that holds a package manifest instead is compiled, the copy loaded and
// removed (every load would otherwise leave one in the temporary folder). A folder that is no package keeps
// the load's own error, so a damaged pack is reported as what is wrong with it.
std::expected<model_runtime::Model, AsrModelsError> loadOrCompile(const fs::path& model, std::string_view name,
                                                                  const model_runtime::ModelConfiguration& config) {
    // The direct load is tried first, so a folder that is already compiled never pays for a
    // compilation.
    auto direct = model_runtime::Model::load(model, config);
    if (direct) {
        ctcModelsLogger().info("Loaded " + std::string(name) + " directly from: " + model.string());
        return std::move(*direct);
    }
    std::error_code status;
    // The error_code form does not throw; a path that cannot be examined counts as having no
    // package manifest, and the direct load's error is reported.
    if (!fs::exists(model / std::string(model_runtime::kPackageManifestPath), status)) {
        model_runtime::ModelError error = std::move(direct).error();
        // Only the error for a missing manifest gets this wording, since it means the folder is
        // neither kind of model. Other errors keep their own detail.
        if (error.code == model_runtime::ModelErrorCode::no_manifest)
            error.detail = model.string() + " holds neither " + std::string(model_runtime::kManifestFileName) +
                           " (a compiled model) nor " + std::string(model_runtime::kPackageManifestPath) +
                           " (a model package)";
        return std::unexpected(fromModel(error));
    }
    ctcModelsLogger().info("Direct load failed, attempting compilation...");
    auto compiled = model_runtime::compile_model_package(model);
    if (!compiled) return std::unexpected(fromModel(compiled.error()));
    // The copy can be removed only after this load has read it, and the removal stands before the
    // result is tested so that a failed load leaves no copy behind either.
    auto loaded = model_runtime::Model::load(*compiled, config);
    std::error_code ignored;  // the model is in memory now; a copy left over is private to this user
    // Removes the folder around the compiled model, not just the model, so this relies on
    // compile_model_package giving each result a parent folder of its own.
    fs::remove_all(compiled->parent_path(), ignored);
    if (!loaded) return std::unexpected(fromModel(loaded.error()));
    return std::move(*loaded);
}

// Checks every pinned file of the folder against its digest; the first that differs or is missing is refused.
HubResult<void> verifyPinnedFiles(const RepositoryPin& pin, const fs::path& folder) {
    // Only the paths listed in the pin are read, so a pin has to list every file to cover the
    // folder. The digests are compared as text and must be written the way sha256_hex writes them.
    for (const auto& [path, digest] : pin.sha256) {
        const auto bytes = read_text_file(folder / path);
        // An unreadable file is reported like one with the wrong digest, and the path in the error
        // tells which it was.
        if (!bytes || platform::sha256_hex(*bytes) != digest)
            return std::unexpected(
                HubError::fromDownload(DownloadError::invalidArtifact(path, "its SHA-256 is not the pinned one")));
    }
    return {};
}

// The hub's loading of one model of the pair, at the pinned revision; refused without a pin.
std::expected<model_runtime::Model, AsrModelsError> loadThroughHub(CtcModelVariant variant, std::string_view name,
                                                                   const fs::path& parent, ComputeUnits units) {
    const Repo repository = repo(variant);
    const std::optional<RepositoryPin> pin = recordedPin(repository);
    // Refused before the hub is touched, so nothing is fetched for a repository without a pin.
    if (!pin)
        return std::unexpected(fromHub(HubError::fromDownload(DownloadError::invalidArtifact(
            std::string(rawValue(repository)), "no pinned revision and file digests are recorded"))));
    // Has to be set before loadModels, so that the hub resolves the repository at the revision the
    // digests belong to.
    ModelRegistry::setRevisionOverride(std::string(rawValue(repository)), pin->revision);
    auto models = ModelHub::loadModels(repository, {std::string(name)}, parent, units);
    if (!models) return std::unexpected(fromHub(std::move(models).error()));
    // A model is returned only after the files match. On a mismatch the loaded models go out of
    // scope and the caller receives only the error.
    if (auto verified = verifyPinnedFiles(*pin, parent / std::string(folderName(repository))); !verified)
        return std::unexpected(fromHub(std::move(verified).error()));
    // The result is looked up by the name that was asked for; a successful call that lacks it
    // still counts as a failed load.
    const auto found = models->find(std::string(name));
    if (found == models->end())
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed,
                                              "Failed to load CTC MelSpectrogram or AudioEncoder models"));
    return found->second;
}

}  // namespace

// Everything that is not ctc110m is taken for the other variant, here and in displayName and repo,
// so a third variant needs a change in all three.
std::string_view rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// The inverse of rawValue, found by comparing against each variant so that the texts are written
// in one place. The match is exact, including case, and unknown text gives nullopt.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view text) {
    for (CtcModelVariant variant : kAllCtcModelVariants)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::optional<RepositoryPin> recordedPin(Repo /*repo*/) {
    // No published revision of the CTC repositories has been verified yet; until one is recorded here with the
    // digest of every file, they are not downloaded (a folder the caller names still loads directly).
    return std::nullopt;
}

std::expected<fs::path, AsrModelsError> CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    auto folder = MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
    if (!folder)
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed, std::string(kNoPerUserModelFolder)));
    return std::move(*folder);
}

model_runtime::ModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpu_and_neural_engine);
}

// Separate from the encoder's configuration because the mel model stays on the CPU. Only the
// encoder's configuration is stored in the finished CtcModels.
model_runtime::ModelConfiguration CtcModels::melSpectrogramConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpu_only);
}

// Tests presence, not content. One missing entry, such as vocab.json after an interrupted
// download, makes the folder count as absent, and so does a path that cannot be examined.
bool CtcModels::modelsExist(const fs::path& directory) {
    std::error_code status;
    for (std::string_view name : {kMelSpectrogram, kAudioEncoder, kVocabulary})
        if (!fs::exists(directory / std::string(name), status)) return false;
    return true;
}

std::expected<fs::path, AsrModelsError> CtcModels::download(const std::optional<fs::path>& directory,
                                                            CtcModelVariant variant, bool force) {
    const fs::path target = directory ? *directory : TRY(defaultCacheDirectory(variant));
    ctcModelsLogger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    std::error_code status;
    // With force the old folder goes first, so nothing of it is reused, and a removal that fails
    // ends the call. When force is set but no folder exists, neither branch applies and the fetch
    // starts at once.
    if (force && fs::exists(target, status)) {
        fs::remove_all(target, status);
        if (status)
            return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed,
                                                  "cannot remove " + target.string() + ": " + status.message()));
    } else if (!force && modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The hub is given the parent because it places files in a folder named after the repository
    // beneath it.
    const fs::path parent = target.parent_path();
    // The returned models are dropped: these two calls matter here for bringing in the files and
    // checking them. The first that fails ends the download.
    TRY(loadThroughHub(variant, kMelSpectrogram, parent, ComputeUnits::cpu_only));
    TRY(loadThroughHub(variant, kAudioEncoder, parent, ComputeUnits::cpu_and_neural_engine));
    ctcModelsLogger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

CtcModels::Result CtcModels::load(const fs::path& directory, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + std::string(displayName(variant)) +
                           ") from: " + directory.string());
    // The models are checked in the repository's folder under this parent, while the vocabulary is
    // read from `directory` itself. The two are the same place only when `directory` carries the
    // repository's folder name, as folderName gives it.
    const fs::path parent = directory.parent_path();
    model_runtime::Model mel = TRY(loadThroughHub(variant, kMelSpectrogram, parent, ComputeUnits::cpu_only));
    model_runtime::Model encoder =
        TRY(loadThroughHub(variant, kAudioEncoder, parent, ComputeUnits::cpu_and_neural_engine));
    auto vocabulary = TRY(readVocabulary(directory));
    ctcModelsLogger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    return CtcModels{std::move(mel), std::move(encoder), defaultConfiguration(), std::move(vocabulary), variant};
}

CtcModels::Result CtcModels::downloadAndLoad(const std::optional<fs::path>& directory, CtcModelVariant variant) {
    // Without force, a folder that already holds all three entries is used as it stands and goes
    // straight on to load.
    const fs::path folder = TRY(download(directory, variant, false));
    return load(folder, variant);
}

// Uses neither hub nor pin, so it works for a folder the caller supplies under any name.
CtcModels::Result CtcModels::loadDirect(const fs::path& directory, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + directory.string());
    std::error_code status;
    const fs::path melPath = directory / std::string(kMelSpectrogram);
    // Checked ahead of loading so that an absent model is reported as modelNotFound with its path,
    // and not as a failure to load.
    if (!fs::exists(melPath, status))
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelNotFound, "MelSpectrogram", melPath));
    model_runtime::Model mel = TRY(loadOrCompile(melPath, "MelSpectrogram", melSpectrogramConfiguration()));
    const fs::path encoderPath = directory / std::string(kAudioEncoder);
    if (!fs::exists(encoderPath, status))
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelNotFound, "AudioEncoder", encoderPath));
    // Held in a variable because the same configuration loads the encoder, appears in the log and
    // is stored in the result.
    const model_runtime::ModelConfiguration configuration = defaultConfiguration();
    model_runtime::Model encoder = TRY(loadOrCompile(encoderPath, "AudioEncoder", configuration));
    ctcModelsLogger().info(
        "CTC encoder loaded with computeUnits: " + model_runtime::compute_units_name(configuration.compute_units) +
        " (MelSpectrogram: cpuOnly)");
    auto vocabulary = TRY(readVocabulary(directory));
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

std::expected<std::map<std::int64_t, std::string>, AsrModelsError> CtcModels::readVocabulary(
    const fs::path& directory) {
    const fs::path file = directory / std::string(kVocabulary);
    std::error_code status;
    if (!fs::exists(file, status))
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelNotFound, "vocab.json", file));
    const auto bytes = read_text_file(file);
    // A file that exists but cannot be read or parsed is modelFailed, whereas a missing one is
    // modelNotFound.
    if (!bytes) return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelFailed, bytes.error()));
    auto document = platform::parse_json_document(*bytes);
    if (!document) return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelFailed, document.error().message));
    std::map<std::int64_t, std::string> vocabulary;
    simdjson::dom::object object;
    // Valid JSON whose top level is not an object is no error and leaves the vocabulary empty.
    if (document->get(object) == simdjson::SUCCESS) {
        for (const auto field : object) {
            std::string_view text;
            // A single value that is not a string discards the entries read so far, so a caller
            // never gets half a vocabulary.
            if (field.value.get(text) != simdjson::SUCCESS) {
                vocabulary.clear();  // an object of another shape reads as empty
                break;
            }
            // Keys that are not decimal ids are skipped, and a repeated id keeps its last text:
            // {"0": "a", "x": "b", "2": "c"} gives entries 0 and 2. The text is copied because the
            // view points into the parsed document, which ends with this function.
            if (const auto id = parse_decimal_id(field.key)) vocabulary[*id] = std::string(text);
        }
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           file.string());
    return vocabulary;
}

}  // namespace tessary::brenvale
