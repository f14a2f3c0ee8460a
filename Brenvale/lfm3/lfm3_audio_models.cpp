/*
 * Finds the per-user models folder, brings the pinned pack into it through the model hub and turns
 * the pack folder into loaded models. The short downloadAndLoad settles the folder and the
 * recorded pin, then hands over to the long one, which checks the pinned digests and calls load
 * inside the hub's recovery. load reads the config first, because the embedding size, the stage
 * functions and the package names all come from it. Errors travel back as LFM3Result, and inside
 * the recovery they are also turned into hub errors, so the hub can act on them while the caller
 * still gets the detailed one.
 */
#include "Brenvale/lfm3/lfm3_audio_models.hpp"

#include "Brenvale/lfm3/lfm3_files.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"
#include "platform/sha256.hpp"

#include <cstdlib>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using Units = model_runtime::ComputeUnits;

// Built at the first call and shared from then on; the language runs the initialisation once even
// when several threads arrive together.
const AppLogger& modelsLogger() {
    static const AppLogger logger("LFM3AudioModels");
    return logger;
}

// loadCoreMLModel appends its own extension, so the package name has to lose its one first. Just
// the last extension goes: "a.b.mlpackage" gives "a.b".
std::string withoutExtension(const std::string& package) { return fs::path(package).replace_extension().string(); }

bool compilesGpuKernels(Units units) { return units == Units::cpu_and_gpu || units == Units::all; }

// Advice alone: the load goes on whatever is found here. The default units put the language model
// on the GPU, so with them the disk is looked at.
void warnAboutDiskSpace(const LFM3AudioComputeUnits& units) {
    if (!compilesGpuKernels(units.languageModel) && !compilesGpuKernels(units.offlineEncoder) &&
        !compilesGpuKernels(units.depthDecoder))
        return;
    // Free space that can't be read counts as enough, and so does exactly the threshold.
    const std::optional<std::int64_t> free = availableCapacity();
    if (!free || *free >= kLFM3DiskSpaceThreshold) return;
    // Whole decimal gigabytes, rounded down: 29,999,999,999 bytes free are shown as 29 GB.
    modelsLogger().warning(
        "Only " + std::to_string(*free / 1'000'000'000) +
        " GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the "
        "compiled-model cache, and below 30 GB free the system can purge them mid-load (load errors, "
        "or an abort on the first prediction). Free up disk space if that happens.");
}

// Stops at the first file that can't be read or whose digest differs; both give the same error.
// The comparison is of text, so a pin must spell its digests exactly as sha256_hex does.
LFM3Result<void> verifyPinnedFiles(const RepositoryPin& pin, const fs::path& folder) {
    for (const auto& [path, digest] : pin.sha256) {
        auto bytes = lfm3::readFile(folder / path);
        // The cache's fault, which one fresh download may cure.
        if (!bytes || platform::sha256_hex(*bytes) != digest)
            return std::unexpected(LFM3AudioError::invalidModel(path + " does not have its pinned SHA-256"));
    }
    return {};
}

// Tests presence, not contents. A path that can't be examined counts as missing, since exists
// gives false when it sets the error code.
bool packComplete(const fs::path& pack, const NameSet& required) {
    std::error_code error;
    for (const std::string& file : required)
        if (!fs::exists(pack / file, error)) return false;
    return true;
}

}  // namespace

// A relative or empty variable is passed over as if unset, because the first character must be a
// slash. XDG_DATA_HOME=/srv/data gives /srv/data/Brenvale/Models. The folder is named here, not
// created.
LFM3Result<fs::path> LFM3AudioModels::modelsRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path data;
    if (xdg != nullptr && xdg[0] == '/')
        data = xdg;
    else if (home != nullptr && home[0] == '/')
        data = fs::path(home) / ".local" / "share";
    else
        return std::unexpected(LFM3AudioError::modelNotFound("per-user data folder (XDG_DATA_HOME or HOME)"));
    return data / "Brenvale" / "Models";
}

LFM3Result<model_runtime::Model> LFM3AudioModels::loadCoreMLModel(const std::string& name, const fs::path& directory,
                                                                  const std::optional<std::string>& functionName,
                                                                  Units computeUnits) {
    const fs::path compiled = directory / "coreml" / (name + ".mlmodelc");
    const fs::path package = directory / "coreml" / (name + ".mlpackage");
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = computeUnits;
    configuration.function_name = functionName;
    std::error_code error;
    // The compiled form wins when both are present, which spares the compilation below.
    if (fs::exists(compiled, error)) return fromModel(model_runtime::Model::load(compiled, configuration));
    if (!fs::exists(package, error))
        return std::unexpected(LFM3AudioError::modelNotFound("coreml/" + name + ".mlmodelc"));
    // Compiled afresh on every load into a private folder, which goes once the model is loaded.
    const fs::path built = TRY(fromModel(model_runtime::compile_model_package(package)));
    // Held in a variable rather than unwrapped with TRY: an early return on failure would leave
    // the compiled folder behind.
    auto loaded = fromModel(model_runtime::Model::load(built, configuration));
    // The parent goes, as the compiled model lies inside the private folder. A failed removal
    // lands in the error code and doesn't change the result of the load.
    fs::remove_all(built.parent_path(), error);
    return loaded;
}

void LFM3AudioModels::clearCoreAICache(const std::optional<fs::path>& /*coreAIDirectory*/) {}

LFM3Result<LFM3AudioModels> LFM3AudioModels::load(const fs::path& pack, LFM3AudioBackend backend,
                                                  const std::optional<fs::path>& /*coreAIDirectory*/,
                                                  bool /*includeSpeech*/, LFM3AudioComputeUnits units) {
    if (backend == LFM3AudioBackend::coreAI)
        return std::unexpected(LFM3AudioError::unsupportedPlatform(std::string(kLFM3CoreAIRefusal)));
    // Comes before the model loads, since they are what compiles the kernels and uses up the disk.
    warnAboutDiskSpace(units);
    LFM3AudioModels models;
    models.config = TRY(LFM3AudioPackConfig::load(pack / "assets" / "config.json"));
    // The size check must come first, as the two after it index the shape. A negative size would
    // make the byte count below meaningless.
    const std::vector<std::int64_t>& shape = models.config.embedding.shape;
    if (shape.size() != 2 || shape[0] < 0 || shape[1] < 0)
        return std::unexpected(LFM3AudioError::invalidModel("embedding shape"));
    // Two bytes for each float16 value: a shape of 1000 by 64 asks for a file of 128,000 bytes,
    // and loadData refuses any other length.
    models.embedding = {
        shape[0], shape[1],
        TRY(LFM3AudioEmbeddingTable::loadData(pack / "assets" / "embed_tokens.f16.bin", shape[0] * shape[1] * 2))};
    models.tokenizerPath = pack / "assets" / "tokenizer.json";
    // Checked now so that a pack without its tokenizer fails before the slow model loads.
    std::error_code error;
    if (!fs::exists(models.tokenizerPath, error))
        return std::unexpected(LFM3AudioError::modelNotFound("assets/tokenizer.json"));

    // The key joins stage index and function name, so one function name used by stages 0 and 1
    // gives two models, "0:name" and "1:name".
    std::map<std::string, LFM3AudioStageModel> stages;
    for (const auto& entry : models.config.backboneFunctions()) {
        for (std::size_t k = 0; k < entry.calls.size(); ++k) {
            const std::string& function = entry.calls[k];
            const std::string key = std::to_string(k) + ":" + function;
            // Several entries may call the same function of a stage; the first one loads it, and
            // also decides whether that load is deferred.
            if (stages.contains(key)) continue;
            // An entry with more calls than there are stages would index past the end: with two
            // stages, a third call is refused as "stage 2".
            if (k >= models.config.stages.size())
                return std::unexpected(LFM3AudioError::invalidModel("stage " + std::to_string(k)));
            const std::string package = withoutExtension(models.config.stages[k].package);
            if (deferredPrefillSizes.contains(entry.q)) {
                // The loader runs after this method has returned, so it holds copies of the pack
                // path, names and units; references would dangle by then. A missing or broken
                // model for these sizes therefore shows at first use, not here.
                stages.emplace(
                    key, LFM3AudioStageModel{
                             LFM3AudioStageModel::Loader([package, pack, function, units = units.languageModel] {
                                 modelsLogger().info("Loading backbone " + package + " " + function + " on first use");
                                 return loadCoreMLModel(package, pack, function, units);
                             })});
            } else {
                stages.emplace(key,
                               LFM3AudioStageModel{TRY(loadCoreMLModel(package, pack, function, units.languageModel))});
            }
        }
    }
    model_runtime::Model head =
        TRY(loadCoreMLModel(withoutExtension(models.config.head.package), pack, std::nullopt, units.languageModel));
    // Three functions of one package, "n12", "n96" and "n375", each kept under its size. Size 12
    // runs on the live units, the two larger ones on the offline units.
    for (std::int64_t size : {12, 96, 375})
        models.encoder.emplace(size, TRY(loadCoreMLModel("AudioEncoder-fp16", pack, "n" + std::to_string(size),
                                                         size == 12 ? units.liveEncoder : units.offlineEncoder)));
    models.languageModel = CoreML{std::move(stages), std::move(head)};
    modelsLogger().info("Loaded LFM3-Audio-2B (coreml, recognition only)");
    return models;
}

LFM3Result<LFM3AudioModels> LFM3AudioModels::downloadAndLoad(LFM3AudioBackend backend, bool /*includeSpeech*/,
                                                             LFM3AudioComputeUnits computeUnits,
                                                             const ProgressHandler& progressHandler,
                                                             std::stop_token stop) {
    if (backend == LFM3AudioBackend::coreAI)
        return std::unexpected(LFM3AudioError::unsupportedPlatform(std::string(kLFM3CoreAIRefusal)));
    // Resolved after the backend check, so an unsupported backend is reported as such even where
    // no data folder can be found.
    const fs::path root = TRY(modelsRoot());
    return downloadAndLoad(root, recordedPin(Repo::lfm3Audio), backend, computeUnits, progressHandler, std::move(stop));
}

LFM3Result<LFM3AudioModels> LFM3AudioModels::downloadAndLoad(const fs::path& root,
                                                             const std::optional<RepositoryPin>& pin,
                                                             LFM3AudioBackend backend, LFM3AudioComputeUnits units,
                                                             const ProgressHandler& progressHandler,
                                                             std::stop_token stop) {
    if (backend == LFM3AudioBackend::coreAI)
        return std::unexpected(LFM3AudioError::unsupportedPlatform(std::string(kLFM3CoreAIRefusal)));
    const fs::path pack = root / std::string(folderName(Repo::lfm3Audio));
    const fs::path coreAI = root / std::string(folderName(Repo::lfm3AudioCoreAI));
    const NameSet required = ModelNames::LFM3Audio::requiredModels(std::string_view("recognition"));
    // The load step: a failure with little disk space is the cache's fault no more, and keeps it.
    const auto loadPack = [&]() -> LFM3Result<LFM3AudioModels> {
        auto loaded = load(pack, backend, coreAI, false, units);
        if (loaded) return loaded;
        // Measured after the failure, because the load itself may have used up the space. When the
        // figure is unknown or high enough, the original error stands.
        const std::optional<std::int64_t> free = availableCapacity();
        if (!free || *free >= kLFM3DiskSpaceThreshold) return loaded;
        return std::unexpected(LFM3AudioError::lowDiskSpace(*free, loaded.error().localizedDescription()));
    };
    if (!pin) {
        // A moving revision would load whatever code the repository holds then: only a pack already here loads.
        if (packComplete(pack, required)) return loadPack();
        return std::unexpected(LFM3AudioError::fromHub(HubError::fromDownload(DownloadError::invalidArtifact(
            std::string(rawValue(Repo::lfm3Audio)), "no pinned revision and file digests are recorded"))));
    }
    // Must be set before the hub runs: the digests belong to this revision, and files of another
    // one would fail the check.
    ModelRegistry::setRevisionOverride(std::string(rawValue(Repo::lfm3Audio)), pin->revision);
    // The hub passes back its own error type; this keeps the detailed error of the latest load
    // attempt beside it.
    std::optional<LFM3AudioError> lastLoadError;
    auto loaded = ModelHub::loadWithRecovery<LFM3AudioModels>(
        Repo::lfm3Audio, root, required, std::string_view("recognition"), DownloadConfig::defaultConfig(),
        progressHandler,
        [&]() -> HubResult<LFM3AudioModels> {
            // The hub may run this step again after a fresh download, and an error of the first
            // attempt must not outlive a later one.
            lastLoadError.reset();
            auto verified = verifyPinnedFiles(*pin, pack);
            // Files whose digests differ are never handed to the model runtime; the mismatch
            // itself becomes the load error.
            auto models = verified ? loadPack() : LFM3Result<LFM3AudioModels>(std::unexpected(verified.error()));
            if (models) return std::move(*models);
            lastLoadError = models.error();
            return std::unexpected(models.error().asHubError());
        },
        stop);
    if (loaded) return std::move(*loaded);
    // The kept error is returned just when it is the one the hub ended on. If the first load fails
    // its digest check and the fresh download then fails, the kept error is still the digest one,
    // but the descriptions differ and the hub's error is returned below.
    if (lastLoadError && lastLoadError->asHubError().description == loaded.error().description)
        return std::unexpected(*lastLoadError);
    return std::unexpected(LFM3AudioError::fromHub(std::move(loaded).error()));
}

}  // namespace tessary::brenvale
