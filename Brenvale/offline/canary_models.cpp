/*
 * Turns a precision into a ready model set in two steps: getting a folder on disk, then opening
 * the models in it. downloadAndLoad runs both: download finds the per-user root, downloadTo
 * returns the folder already there or fetches one at a pin, and load opens what it holds. Failures
 * travel up as AsrResult, so the first failing step ends the chain.
 */
#include "Brenvale/offline/canary_models.hpp"

#include "Brenvale/auxiliary/model_pair_files.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/offline/canary_config.hpp"
#include "base/try.hpp"

#include <system_error>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

const AppLogger& canaryModelsLogger() {
    static const AppLogger logger("CanaryModels");
    return logger;
}

const ModelPairFamily& canaryFamily() {
    static const ModelPairFamily family{"Canary", Repo::canary1bV2, "", "", canaryModelsLogger()};
    return family;
}

}  // namespace

NameSet CanaryModels::requiredFiles(CanaryPrecision precision) { return ModelNames::Canary::requiredModels(precision); }

// The error_code overload keeps exists from throwing on a filesystem error; a name that cannot be
// checked counts as missing. Names alone are tested, not contents.
bool CanaryModels::modelsExist(const fs::path& directory, CanaryPrecision precision) {
    std::error_code error;
    for (const auto& name : requiredFiles(precision))
        if (!fs::exists(directory / name, error)) return false;
    return true;
}

// Opens the parts one after another; TRY returns at the first failure, and the models opened so
// far are released with their locals. The precision picks the names and compute units of encoder
// and decoder, while preprocessor and projection stay the same for each precision.
AsrResult<CanaryModels> CanaryModels::load(const fs::path& directory, CanaryPrecision precision) {
    const auto units = CanaryPrecisions::computeUnits(precision);
    auto preprocessor =
        TRY(loadModelOrPackage(canaryFamily(), "Preprocessor", directory, model_runtime::ComputeUnits::cpu_only));
    auto encoder = TRY(loadModelOrPackage(canaryFamily(), CanaryPrecisions::encoderName(precision), directory, units));
    auto decoder = TRY(loadModelOrPackage(canaryFamily(), CanaryPrecisions::decoderName(precision), directory, units));
    auto projection = TRY(loadModelOrPackage(canaryFamily(), "Projection", directory,
                                             model_runtime::ComputeUnits::cpu_and_neural_engine));
    auto tokenizer = Tokenizer::load(directory / "vocab.json");
    if (!tokenizer) return std::unexpected(ASRError::processingFailed(tokenizer.error()));
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    // Aggregate initialisation goes by member order, and four members share one type, so a swapped
    // pair would still compile.
    return CanaryModels{std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
                        std::move(*tokenizer)};
}

AsrResult<fs::path> CanaryModels::downloadTo(const fs::path& modelsRoot, const std::optional<RepositoryPin>& pin,
                                             CanaryPrecision precision, bool force,
                                             const ProgressHandler& progressHandler, std::stop_token stop) {
    // downloadAtPin is given modelsRoot, not this folder, so the name built here must match the
    // folder it writes below that root.
    const fs::path directory = modelsRoot / std::string(folderName(Repo::canary1bV2));
    if (force) {
        std::error_code ignored;  // nothing to remove is no obstacle to the download
        fs::remove_all(directory, ignored);
    } else if (modelsExist(directory, precision)) {
        // A complete folder ends the call before a pin is looked up, so it needs neither a
        // recorded pin nor the network.
        canaryModelsLogger().info("Canary models already present at: " + directory.string());
        return directory;
    }
    canaryModelsLogger().info("Downloading Canary models (" + std::string(rawValue(precision)) +
                              ") from HuggingFace...");
    // A pin from the caller wins over the recorded one. With neither, requiredPin is called for
    // the error it reports, and nothing is fetched.
    const auto chosen = pin ? pin : recordedPin(Repo::canary1bV2);
    if (!chosen) {
        auto refused = requiredPin(Repo::canary1bV2);
        return std::unexpected(ASRError::downloadFailed(std::move(refused).error()));
    }
    if (auto fetched =
            downloadAtPin(Repo::canary1bV2, *chosen, modelsRoot, progressHandler, std::move(stop), rawValue(precision));
        !fetched)
        return std::unexpected(ASRError::downloadFailed(std::move(fetched).error()));
    canaryModelsLogger().info("Successfully downloaded Canary models");
    return directory;
}

AsrResult<fs::path> CanaryModels::download(CanaryPrecision precision, bool force,
                                           const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = TRY(perUserModelsRoot());
    return downloadTo(root, std::nullopt, precision, force, progressHandler, std::move(stop));
}

AsrResult<CanaryModels> CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                                      std::stop_token stop) {
    const fs::path directory = TRY(download(precision, false, progressHandler, std::move(stop)));
    return load(directory, precision);
}

}  // namespace tessary::brenvale
