// Model sets through the model hub: download into the per-user cache, load with the hub's one-retry recovery,
// presence and validity checks.
#include "Brenvale/asr/asr_models.hpp"

#include "Brenvale/asr/detail/asr_models_support.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/hub_session.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/retried_fetch.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"

#include <algorithm>
#include <array>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;
using model_runtime::Model;
using model_runtime::ModelConfiguration;

namespace {

// The description is taken before the error is moved into hubError; the other way round it would
// be read from a moved-from object.
std::unexpected<AsrModelsError> hub_failed(HubError error) {
    AsrModelsError failure{AsrModelsError::Kind::downloadFailed, error.localizedDescription(), {}};
    failure.hubError = std::move(error);
    return std::unexpected(std::move(failure));
}

// Precision selects a different encoder file only for v3, so the other versions send the hub no
// variant.
OptionalText variant_of(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    return rawValue(precision);
}

// The hub keeps a repository's files in the models root (the requested folder's parent) plus its folder name.
fs::path models_root(const fs::path& folder) { return folder.parent_path(); }
// The last component of the requested folder is replaced by the repository's folder name: a
// request for "/data/mine" leads to a sibling folder under "/data". Presence checks, the
// vocabulary and the ladder must use this path, not the requested one.
fs::path model_folder(const fs::path& folder, AsrModelVersion version) {
    return models_root(folder) / fs::path(std::string(folderName(repository(version))));
}

// The override is looked up by the repository's remote path and may replace its built-in revision.
// download compares the result with the marker on disk, and ensureVocabulary puts it in the
// address, so both follow the same revision.
std::string expectedRevision(AsrModelVersion version) {
    const Repo repo = repository(version);
    return ModelRegistry::applyRevisionOverride(remotePath(repo), revision(repo));
}

// One file to load together with the units it runs on, as the files of one set can differ in
// units.
struct FileSpec {
    std::string fileName;
    ComputeUnits computeUnits;
};

// One hub load of one file; the model when the hub's answer holds it.
std::expected<std::optional<Model>, AsrModelsError> hub_load(AsrModelVersion version, Repo repo, const FileSpec& spec,
                                                             const fs::path& root, OptionalText variant,
                                                             const ProgressHandler& progressHandler,
                                                             std::stop_token stop) {
    auto loaded = ModelHub::loadModels(repo, {spec.fileName}, root, spec.computeUnits, variant,
                                       DownloadConfig::defaultConfig(), progressHandler, stop);
    (void)version;
    if (!loaded) return hub_failed(std::move(loaded).error());
    const auto found = loaded->find(spec.fileName);
    // The hub can succeed without returning the requested model. That becomes an empty optional,
    // not an error, so a caller that needs the model must test for it before dereferencing.
    if (found == loaded->end()) return std::optional<Model>();
    return std::optional<Model>(found->second);
}

// Does nothing when the file is already there. The folder must be the one from model_folder, since
// loading later looks for the vocabulary there.
std::expected<void, AsrModelsError> ensureVocabulary(const fs::path& folder, AsrModelVersion version,
                                                     std::stop_token stop) {
    // The precision passed here has no effect on the vocabulary name, so the fixed int8 serves
    // every version.
    const std::string fileName = model_file_names(version, ParakeetEncoderPrecision::int8).vocabulary;
    std::error_code error;
    if (fs::exists(folder / fileName, error)) return {};
    detail::asr_models_logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const std::string address = ModelRegistry::baseURL() + "/" +
                                ModelRegistry::applyRepoOverride(remotePath(repository(version))) + "/resolve/" +
                                expectedRevision(version) + "/" + fileName;
    // The base address comes from the registry, so its scheme is checked before a fetch is tried;
    // anything but http or https comes back as an invalid-URL error.
    if (!address.starts_with("https://") && !address.starts_with("http://"))
        return hub_failed(HubError::invalidURL(address));
    auto bytes = ModelHub::fetchFile(address, fileName, 4, 1.0, stop);
    if (!bytes) return hub_failed(std::move(bytes).error());
    // Succeeds without an error when the folder exists already, so only a real failure to create
    // it is reported.
    fs::create_directories(folder, error);
    if (error) return hub_failed(HubError::posix(error.value(), folder.string()));
    // Written atomically because the check at the top goes by existence alone: a half-written file
    // would count as present on the next run. A write failure is a downloadFailed without a
    // hubError, as the hub was not at fault.
    if (auto written = platform::write_file_atomically(folder / fileName, *bytes, 0644, platform::FolderSync::yes);
        !written)
        return std::unexpected(
            AsrModelsError{AsrModelsError::Kind::downloadFailed, written.error().message(), folder / fileName});
    detail::asr_models_logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes->size() / 1024) +
                                     " KB)");
    return {};
}

// The folder name each version's cache folder ends with, in the order the guess tries them (longer names that
// contain shorter ones first).
struct VersionFolder {
    AsrModelVersion version;
    std::string_view folder;
};
// Changes only ASCII letters, so the result does not depend on the locale and the bytes of UTF-8
// characters stay intact.
std::string lower_cased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}
// These four names are spelled out; the other versions derive theirs from the repository name. The
// literals are in lower case because versionOfFolder compares them with a lowered path.
std::string version_folder_name(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::bark3: return "bark-3.0";
    case AsrModelVersion::bark3Clean: return "bark-3.0-clean";
    case AsrModelVersion::tdtCtc110m: return "parakeet-tdt-ctc-110m";
    case AsrModelVersion::tdtJa: return "parakeet-ja";
    default: break;
    }
    std::string text(name(repository(version)));
    // Removes the seven characters of "-coreml" at their first occurrence, so a name such as
    // "abc-coreml" becomes "abc"; a name without it is kept whole.
    if (const auto at = text.find("-coreml"); at != std::string::npos) text.erase(at, 7);
    return text;
}
// The order decides the substring search in versionOfFolder. "bark-3.0-clean" contains "bark-3.0",
// so bark3Clean must come before bark3 or it would never be found that way. A new version whose
// name contains another's belongs ahead of it.
constexpr std::array kGuessOrder = {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,         AsrModelVersion::v3,
                                    AsrModelVersion::redux,      AsrModelVersion::ultra,      AsrModelVersion::phonon25,
                                    AsrModelVersion::phonon2,    AsrModelVersion::bark3Clean, AsrModelVersion::bark3,
                                    AsrModelVersion::tdtJa};

}  // namespace

std::expected<fs::path, AsrModelsError> AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    auto folder = MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
    if (!folder)
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed, std::string(kNoPerUserModelFolder)));
    return std::move(*folder);
}

bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const ModelFileNames files = model_file_names(version, precision);
    // The CTC head is left out because it is optional; a set without one still counts as complete.
    std::vector<std::string> names{files.preprocessor, files.decoder, files.joint, files.vocabulary};
    if (files.encoder) names.push_back(*files.encoder);
    const fs::path models = model_folder(folder, version);
    return std::none_of(names.begin(), names.end(),
                        [&](const std::string& name) { return ModelHub::isArtifactIncomplete(name, models); });
}

// The whole-path search runs only after every exact match has failed. "/m/bark-3.0/run1" has the
// last component "run1", which matches nothing, and the second loop then finds "bark-3.0" in the
// path. Letter case in the path does not matter.
AsrModelVersion AsrModels::versionOfFolder(const fs::path& folder) {
    const std::string last = lower_cased(folder.filename().string());
    const std::string whole = lower_cased(folder.string());
    for (AsrModelVersion version : kGuessOrder)
        if (version_folder_name(version) == last) return version;
    for (AsrModelVersion version : kGuessOrder)
        if (whole.find(version_folder_name(version)) != std::string::npos) return version;
    return AsrModelVersion::v3;
}

bool AsrModels::modelsExist(const fs::path& folder) {
    return modelsExist(folder, versionOfFolder(folder), ParakeetEncoderPrecision::int8);
}

std::expected<fs::path, AsrModelsError> AsrModels::download(
    std::optional<fs::path> target, bool force, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
    std::optional<ComputeUnits> encoderUnits, const ProgressHandler& progressHandler, std::stop_token stop) {
    // The default folder is looked up only when no target was given, so a missing per-user models
    // folder cannot fail a call that names its own.
    const fs::path folder = target ? *target : TRY(defaultCacheDirectory(version));
    detail::asr_models_logger().info("Downloading ASR models to: " + folder.string());
    const fs::path models = model_folder(folder, version);
    const std::string expected = expectedRevision(version);
    // The marker is read before a forced deletion, so after one it describes files that are gone.
    const ModelHub::MarkerReading marker = ModelHub::readRevisionMarker(models);
    const bool markerIsText = marker.state != ModelHub::MarkerReading::State::notUtf8;
    // A recorded revision must equal the expected one. An unreadable marker is accepted only when
    // "main" is expected; with a pinned revision it leads to the hub loads below. The remaining
    // states never match.
    const bool revisionMatches = marker.state == ModelHub::MarkerReading::State::revision
                                     ? marker.revision == expected
                                     : marker.state == ModelHub::MarkerReading::State::unreadable && expected == "main";
    // A forced download starts from an empty model folder. That is the folder the hub fills, which is the
    // requested one only when it is named after the repository: any other requested folder is the caller's
    // and keeps its other files.
    if (force) {
        std::error_code error;
        if (fs::exists(models, error)) {
            fs::remove_all(models, error);
            if (error) return hub_failed(HubError::posix(error.value(), models.string()));
        }
    }
    // Force is tested again because the marker values predate the deletion. The shortcut needs
    // both a matching revision and complete files, and it loads no model.
    if (!force && markerIsText && revisionMatches && modelsExist(folder, version, encoderPrecision)) {
        detail::asr_models_logger().info("ASR models already present at: " + folder.string());
        // Returns the requested folder, not the model folder inside its parent, because load and
        // modelsExist derive the latter themselves.
        return folder;
    }
    const ModelFileNames files = model_file_names(version, encoderPrecision);
    // No configuration is passed in, so the defaults apply to all but a separate preprocessor and
    // encoder.
    const ComputeUnits base = defaultConfiguration().compute_units;
    std::vector<FileSpec> specs;
    if (!files.encoder) {
        // The fused preprocessor holds the encoder and therefore runs on the base units;
        // encoderUnits has no effect for such a version.
        specs = {{files.preprocessor, base}, {files.decoder, base}, {files.joint, base}};
    } else {
        // Resolved before the first hub call, so a refused choice for phonon25 ends here without
        // fetching a model.
        const ComputeUnits units = TRY(encoderComputeUnits(version, base, encoderUnits));
        specs = {{files.preprocessor, ComputeUnits::cpu_only},
                 {*files.encoder, units},
                 {files.decoder, base},
                 {files.joint, base}};
    }
    // The files go one after another, and the first failure ends the download with the hub's
    // error.
    for (const FileSpec& spec : specs)
        (void)TRY(hub_load(version, repository(version), spec, models_root(folder),
                           variant_of(version, encoderPrecision), progressHandler, stop));  // only proves it loads
    // Comes after the models because their loads may already have brought the vocabulary; then
    // this costs one existence check.
    TRY(ensureVocabulary(models, version, stop));
    detail::asr_models_logger().info("Successfully downloaded ASR models");
    return folder;
}

// Loads the preprocessor, encoder, ladder, decoder and joint in turn, then tries the optional CTC
// head, and reads the vocabulary last. Each required model is checked for an empty answer as soon
// as it is loaded, which makes the dereferences at the end valid.
std::expected<AsrModels, AsrModelsError> AsrModels::load(const fs::path& folder,
                                                         std::optional<ModelConfiguration> configuration,
                                                         AsrModelVersion version,
                                                         ParakeetEncoderPrecision encoderPrecision,
                                                         std::optional<ComputeUnits> encoderUnits,
                                                         const ProgressHandler& progressHandler, std::stop_token stop) {
    detail::asr_models_logger().info("Loading ASR models from: " + folder.string());
    const ModelConfiguration base = configuration.value_or(defaultConfiguration());
    const fs::path root = models_root(folder);
    const fs::path models = model_folder(folder, version);
    const Repo repo = repository(version);
    const OptionalText variant = variant_of(version, encoderPrecision);
    const ModelFileNames files = model_file_names(version, encoderPrecision);
    // An empty answer is passed on without a log line, so the log names only models that were
    // really loaded.
    const auto loadSpec = [&](const FileSpec& spec) -> std::expected<std::optional<Model>, AsrModelsError> {
        auto model = TRY(hub_load(version, repo, spec, root, variant, progressHandler, stop));
        if (model)
            detail::asr_models_logger().info("Loaded " + spec.fileName + " with compute units: " +
                                             model_runtime::compute_units_name(spec.computeUnits));
        return model;
    };

    std::optional<Model> preprocessor;
    std::optional<Model> encoder;
    // A placeholder until a separate encoder is known. It lives outside the branch because the
    // ladder needs the same file name and units later.
    FileSpec encoderSpec{"", ComputeUnits::cpu_only};
    if (!files.encoder) {
        preprocessor = TRY(loadSpec({files.preprocessor, base.compute_units}));
    } else {
        // The units are settled before the preprocessor is loaded, so a refused choice fails
        // before any hub work.
        encoderSpec = {*files.encoder, TRY(encoderComputeUnits(version, base.compute_units, encoderUnits))};
        preprocessor = TRY(loadSpec({files.preprocessor, ComputeUnits::cpu_only}));
        encoder = TRY(loadSpec(encoderSpec));
    }
    if (!preprocessor) return detail::loadingFailed("Failed to load preprocessor model");
    // An empty encoder is an error only when the version has a separate encoder file; for a fused
    // version it is the normal state.
    if (files.encoder && !encoder)
        return detail::loadingFailed("Failed to load encoder model (required for split frontend)");
    std::vector<EncoderLadderFunction> ladder;
    // The ladder is built from the loaded encoder, since windows of the same length reuse it. A
    // fused version keeps an empty ladder.
    if (encoder) {
        // The encoder file the hub loaded lies in the model folder.
        ladder = loadEncoderLadder(models / encoderSpec.fileName, encoderSpec.computeUnits, *encoder);
        if (!ladder.empty()) detail::asr_models_logger().info(encoderLadderDescription(ladder));
    }
    const std::optional<Model> decoder = TRY(loadSpec({files.decoder, base.compute_units}));
    if (!decoder) return detail::loadingFailed("Failed to load decoder model");
    // Calls hub_load directly instead of loadSpec, so its success is logged separately, without
    // the compute units.
    const std::optional<Model> joint =
        TRY(hub_load(version, repo, {files.joint, base.compute_units}, root, variant, progressHandler, stop));
    if (!joint)
        return detail::loadingFailed(
            "Failed to load joint model " + files.joint +
            (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : ""));
    detail::asr_models_logger().info("Loaded " + files.joint);

    std::optional<Model> ctcHead;
    // The head is optional: a copy in the model folder is tried first, then a separate repository.
    // Failures in either place are only logged, and the set is returned without a head.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = models / "CtcHead.mlmodelc";
        std::error_code error;
        if (fs::exists(local, error)) {
            // Takes just the compute units from the base configuration; the low-precision flag
            // keeps the runtime's default here.
            ModelConfiguration headConfiguration;
            headConfiguration.compute_units = base.compute_units;
            if (auto head = Model::load(local, headConfiguration)) {
                ctcHead = *std::move(head);
                detail::asr_models_logger().info("[Beta] Loaded CTC head model from local directory");
            } else {
                detail::asr_models_logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        // Also reached when a local head exists but did not load, so the repository serves as the
        // fallback for both cases.
        if (!ctcHead) {
            auto head = hub_load(version, Repo::parakeetCtc110m, {"CtcHead.mlmodelc", base.compute_units}, root,
                                 std::nullopt, progressHandler, stop);
            if (!head) {
                // An error is logged here, whereas a successful answer without a model passes
                // silently and leaves the head empty.
                detail::asr_models_logger().warning("CTC head model not available: " + head.error().errorDescription());
            } else if (*head) {
                ctcHead = std::move(*head);
                detail::asr_models_logger().info("[Beta] Loaded CTC head model from HF repo");
            }
        }
    }
    Vocabulary vocabulary = TRY(loadVocabulary(models / files.vocabulary));
    detail::asr_models_logger().info("Successfully loaded all ASR models with optimized compute units");
    // Positional initialisation again: the order must follow the fields of AsrModels. The stored
    // configuration is the base one, so it does not show the encoder's own units.
    return AsrModels{
        std::move(encoder),    *preprocessor, *decoder, *joint, std::move(ctcHead), std::move(ladder), base,
        std::move(vocabulary), version};
}

std::expected<AsrModels, AsrModelsError> AsrModels::downloadAndLoad(
    std::optional<fs::path> target, std::optional<ModelConfiguration> configuration, AsrModelVersion version,
    ParakeetEncoderPrecision encoderPrecision, std::optional<ComputeUnits> encoderUnits,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    const ModelConfiguration base = configuration.value_or(defaultConfiguration());
    // Resolved once from the caller's configuration, because download knows only the default one.
    // With phonon25, a cpu_only base and no explicit units, this gives cpu_only; download alone
    // would pick CPU and GPU. Resolving the result again in download and load does not change it.
    const ComputeUnits units = TRY(encoderComputeUnits(version, base.compute_units, encoderUnits));
    // Not forced, so a complete set at the expected revision is reused and only load touches the
    // models.
    const fs::path folder =
        TRY(download(std::move(target), false, version, encoderPrecision, units, progressHandler, stop));
    return load(folder, configuration, version, encoderPrecision, units, progressHandler, stop);
}

std::expected<AsrModels, AsrModelsError> AsrModels::loadFromCache(std::optional<ModelConfiguration> configuration,
                                                                  AsrModelVersion version,
                                                                  std::optional<ComputeUnits> encoderUnits,
                                                                  const ProgressHandler& progressHandler,
                                                                  std::stop_token stop) {
    // A missing per-user models folder ends the call here, before anything is loaded.
    return load(TRY(defaultCacheDirectory(version)), std::move(configuration), version, ParakeetEncoderPrecision::int8,
                encoderUnits, progressHandler, stop);
}

std::expected<AsrModels, AsrModelsError> AsrModels::loadWithAutoRecovery(
    std::optional<fs::path> folder, std::optional<ModelConfiguration> configuration,
    std::optional<ComputeUnits> encoderUnits, const ProgressHandler& progressHandler, std::stop_token stop) {
    // Holds no retry of its own: recovery comes from the hub loads inside load. The default cache
    // is looked up only when no folder is given.
    return load(folder ? *folder : TRY(defaultCacheDirectory(AsrModelVersion::v3)), std::move(configuration),
                AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderUnits, progressHandler, stop);
}

// Loads straight from disk instead of through the hub, so a missing or damaged file gives false
// and is neither fetched nor replaced. The vocabulary is checked for presence but not parsed.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const auto cache = defaultCacheDirectory(version);
    if (!cache) return false;
    const fs::path& folder = *cache;
    if (!modelsExist(folder, version, encoderPrecision)) {
        detail::asr_models_logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path models = model_folder(folder, version);
    const ModelFileNames files = model_file_names(version, encoderPrecision);
    // The labels serve only the log. The encoder is listed just for versions that have a separate
    // one.
    std::vector<std::pair<std::string, std::string>> labelled{{"Preprocessor", files.preprocessor}};
    if (files.encoder) labelled.emplace_back("Encoder", *files.encoder);
    labelled.emplace_back("Decoder", files.decoder);
    labelled.emplace_back("Joint", files.joint);
    ModelConfiguration configuration;
    // The CPU is used for every model, whatever units a later load would choose, so a true result
    // says nothing about the GPU or neural engine.
    configuration.compute_units = ComputeUnits::cpu_only;
    for (const auto& [label, file] : labelled) {
        auto model = Model::load(models / file, configuration);
        if (!model) {
            detail::asr_models_logger().error("Model validation failed: " + label + " - " + model.error().message);
            // Stops at the first model that fails, so the log names one culprit even when several
            // are damaged.
            return false;
        }
    }
    return true;
}

}  // namespace tessary::brenvale
