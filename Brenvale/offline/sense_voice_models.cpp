/*
 * Locates, fetches and loads the SenseVoice files: a preprocessor, an encoder in one of three
 * precisions and a vocabulary. The precision decides the encoder's name, the list of required
 * files and the variant text passed to the hub. download only fills the per-user folder and load
 * only reads a given folder, while downloadAndLoad passes load as a callback to the
 * pinned-repository loader, which decides when it runs.
 */
#include "Brenvale/offline/sense_voice_models.hpp"

#include "Brenvale/auxiliary/model_pair_files.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/offline/paraformer_models.hpp"
#include "Brenvale/vocabulary/pinned_repository.hpp"
#include "base/try.hpp"

#include <system_error>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;

// Built on first use, so senseVoiceFamily below can rely on it whatever the order of static
// initialisation.
const AppLogger& senseVoiceModelsLogger() {
    static const AppLogger logger("SenseVoiceModels");
    return logger;
}

const ModelPairFamily& senseVoiceFamily() {
    static const ModelPairFamily family{"SenseVoice", Repo::senseVoiceSmall, "", "", senseVoiceModelsLogger()};
    return family;
}

}  // namespace

namespace SenseVoiceConfig {
// Relies on the buckets being in ascending order. Beyond the largest it returns maxFrames, so the
// result can be smaller than the frames asked for, and the caller has to check.
std::int64_t pickBucket(std::int64_t frames) {
    for (std::int64_t bucket : buckets)
        if (bucket >= frames) return bucket;
    return maxFrames;
}
}  // namespace SenseVoiceConfig

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    // Reached only by a value outside the enumeration; encoderModelName falls back to the same
    // precision.
    return "fp16";
}

// Compares against rawValue instead of keeping its own spellings, so the two stay inverse. The
// match is exact: "int8" is found, "INT8" is not.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view text) {
    for (auto precision :
         {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

// The name has no extension: requiredFiles appends one, while load passes the bare name on.
std::string_view encoderModelName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return ModelNames::SenseVoice::encoder;
    case SenseVoiceEncoderPrecision::int8: return ModelNames::SenseVoice::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32: return ModelNames::SenseVoice::encoderFp32;
    }
    return ModelNames::SenseVoice::encoder;
}

// Names only the encoder of this precision, so a folder holding just the int8 encoder is
// incomplete for fp16 and download won't return early.
NameSet SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {std::string(ModelNames::SenseVoice::preprocessorFile),
            std::string(encoderModelName(precision)) + ".mlmodelc",
            std::string(ModelNames::SenseVoice::vocabularyFile)};
}

bool SenseVoiceModels::modelsExist(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
    return artifactsPresent(requiredFiles(precision), directory);
}

AsrResult<SenseVoiceModels> SenseVoiceModels::load(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
    // Only the fp32 encoder may run on every unit, GPU included; the other two keep to the CPU and
    // neural engine. The preprocessor stays on the CPU in all cases.
    const auto units =
        precision == SenseVoiceEncoderPrecision::fp32 ? ComputeUnits::all : ComputeUnits::cpu_and_neural_engine;
    auto preprocessor = TRY(loadModelOrPackage(senseVoiceFamily(), ModelNames::SenseVoice::preprocessor, directory,
                                               ComputeUnits::cpu_only));
    auto encoder = TRY(loadModelOrPackage(senseVoiceFamily(), encoderModelName(precision), directory, units));
    auto vocabulary = TRY(readEngineVocabulary(directory, "Failed to parse vocab.json (expected array or dict)"));
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                  ", vocab: " + std::to_string(vocabulary.size()) + ")");
    return SenseVoiceModels{std::move(preprocessor), std::move(encoder), std::move(vocabulary)};
}

AsrResult<fs::path> SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                               const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = TRY(perUserModelsRoot());
    const fs::path directory = root / std::string(folderName(Repo::senseVoiceSmall));
    // Removes the encoders of every precision, not just this one. It happens before the pin is
    // looked up, so if a later step fails the old set is already gone.
    if (force) {
        std::error_code ignored;  // nothing to remove is no obstacle to the download
        fs::remove_all(directory, ignored);
    } else if (modelsExist(directory, precision)) {
        senseVoiceModelsLogger().info("SenseVoice models already present at: " + directory.string());
        return directory;
    }
    senseVoiceModelsLogger().info("Downloading SenseVoice models from HuggingFace...");
    // Without a recorded pin nothing is fetched; the lookup's error becomes a download failure.
    auto pin = requiredPin(Repo::senseVoiceSmall);
    if (!pin) return std::unexpected(ASRError::downloadFailed(std::move(pin).error()));
    // The hub is given the root, not the model folder; the folder name is what the returned path
    // adds.
    if (auto fetched =
            downloadAtPin(Repo::senseVoiceSmall, *pin, root, progressHandler, std::move(stop), rawValue(precision));
        !fetched)
        return std::unexpected(ASRError::downloadFailed(std::move(fetched).error()));
    senseVoiceModelsLogger().info("Successfully downloaded SenseVoice models");
    return directory;
}

AsrResult<SenseVoiceModels> SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                              const ProgressHandler& progressHandler,
                                                              std::stop_token stop,
                                                              const std::optional<fs::path>& modelsRoot,
                                                              const std::optional<RepositoryPin>& pin) {
    // A given root replaces the per-user one, and then the per-user folder isn't looked up at all.
    const fs::path root = modelsRoot ? *modelsRoot : TRY(perUserModelsRoot());
    const fs::path directory = root / std::string(folderName(Repo::senseVoiceSmall));
    // The callback can report only success or failure, so the loaded set leaves it through this
    // variable.
    std::optional<SenseVoiceModels> models;
    TRY(loadPinnedRepository(
        Repo::senseVoiceSmall, root, pin, requiredFiles(precision), rawValue(precision), progressHandler,
        [&]() -> AsrResult<void> {
            // Assigned only once the whole load has succeeded; on an error TRY returns first and
            // the variable keeps its earlier state.
            models = TRY(load(directory, precision));
            return {};
        },
        std::move(stop)));
    // The dereference relies on loadPinnedRepository reporting success only after the callback has
    // succeeded; an error has already returned through TRY.
    return std::move(*models);
}

}  // namespace tessary::brenvale
