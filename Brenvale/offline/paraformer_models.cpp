/*
 * Locates, downloads and loads the Paraformer model set for a chosen precision. The precision
 * selects the encoder and decoder; the preprocessor, the weight model and the vocabulary are
 * shared. Both precisions use one repository folder under the models root, and the required names
 * decide whether that folder is complete for the precision asked for. downloadAndLoad hands load
 * to the repository helper as a callback, while download just makes the files present and returns
 * their folder.
 */
#include "Brenvale/offline/paraformer_models.hpp"

#include "Brenvale/auxiliary/model_pair_files.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/offline/offline_vocabulary.hpp"
#include "Brenvale/vocabulary/pinned_repository.hpp"
#include "base/try.hpp"

#include <system_error>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;

// Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
// order of other globals.
const AppLogger& paraformerModelsLogger() {
    static const AppLogger logger("ParaformerModels");
    return logger;
}

const ModelPairFamily& paraformerFamily() {
    static const ModelPairFamily family{"Paraformer", Repo::paraformerLargeZh, "", "", paraformerModelsLogger()};
    return family;
}

std::string_view encoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8
                                                  : ModelNames::ParaformerZh::encoder;
}

std::string_view decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8
                                                  : ModelNames::ParaformerZh::decoder;
}

}  // namespace

namespace ParaformerConfig {
// Takes the first bucket that fits, which is the smallest as long as encoderBuckets is in
// ascending order. With buckets of 100 and 200, 150 frames get 200 and exactly 100 get 100. A
// count above the listed buckets gets 1800, even if it is larger than that, so callers have to
// limit the frames themselves.
std::int64_t pickEncoderBucket(std::int64_t frames) {
    for (std::int64_t bucket : encoderBuckets)
        if (bucket >= frames) return bucket;
    return 1800;
}
}  // namespace ParaformerConfig

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

// The inverse of rawValue. The match is exact, so "INT8" gives no precision.
std::optional<ParaformerPrecision> paraformerPrecision(std::string_view rawValue) {
    if (rawValue == "fp16") return ParaformerPrecision::fp16;
    if (rawValue == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

// Accepts both vocabulary forms, array and object. A file failure keeps its own description, while
// invalid JSON and a wrong form both give the caller's message, so the parser's detail is not
// passed on.
AsrResult<std::map<std::int64_t, std::string>> readEngineVocabulary(const fs::path& directory,
                                                                    std::string_view wrongFormMessage) {
    auto vocabulary = readVocabularyFile(directory / "vocab.json");
    if (vocabulary) return std::move(*vocabulary);
    if (vocabulary.error().kind == VocabularyReadError::Kind::fileFailed)
        return std::unexpected(ASRError::processingFailed(vocabulary.error().description));
    return std::unexpected(ASRError::processingFailed(std::string(wrongFormMessage)));
}

// The encoder and decoder constants are bare names that load also uses, so the compiled-model
// suffix is added here. Since the set depends on the precision, a folder complete for int8 does
// not count as complete for fp16 without the fp16 encoder and decoder.
NameSet ParaformerModels::requiredModels(ParaformerPrecision precision) {
    return {std::string(ModelNames::ParaformerZh::preprocessorFile), std::string(encoderName(precision)) + ".mlmodelc",
            std::string(ModelNames::ParaformerZh::cifAlphasFile), std::string(decoderName(precision)) + ".mlmodelc",
            std::string(ModelNames::ParaformerZh::vocabularyFile)};
}

// Has to stay in step with the folder that download and downloadAndLoad build from the same root
// and repository name.
AsrResult<fs::path> ParaformerModels::defaultDirectory() {
    return TRY(perUserModelsRoot()) / std::string(folderName(Repo::paraformerLargeZh));
}

bool ParaformerModels::modelsExist(const fs::path& directory, ParaformerPrecision precision) {
    return artifactsPresent(requiredModels(precision), directory);
}

// Loads one part after another and returns at the first failure; parts already loaded are then
// released. The preprocessor is held to the CPU, while the other three models may also use the
// neural engine.
AsrResult<ParaformerModels> ParaformerModels::load(const fs::path& directory, ParaformerPrecision precision) {
    const auto& family = paraformerFamily();
    auto preprocessor =
        TRY(loadModelOrPackage(family, ModelNames::ParaformerZh::preprocessor, directory, ComputeUnits::cpu_only));
    auto encoder =
        TRY(loadModelOrPackage(family, encoderName(precision), directory, ComputeUnits::cpu_and_neural_engine));
    auto cifAlphas = TRY(loadModelOrPackage(family, ModelNames::ParaformerZh::cifAlphas, directory,
                                            ComputeUnits::cpu_and_neural_engine));
    auto decoder =
        TRY(loadModelOrPackage(family, decoderName(precision), directory, ComputeUnits::cpu_and_neural_engine));
    auto vocabulary = TRY(readEngineVocabulary(directory, "Failed to parse vocab.json (expected array or dict)"));
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                  ", vocab: " + std::to_string(vocabulary.size()) + ")");
    return ParaformerModels{std::move(preprocessor), std::move(encoder), std::move(cifAlphas), std::move(decoder),
                            std::move(vocabulary)};
}

AsrResult<fs::path> ParaformerModels::download(ParaformerPrecision precision, bool force,
                                               const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = TRY(perUserModelsRoot());
    const fs::path directory = root / std::string(folderName(Repo::paraformerLargeZh));
    if (force) {
        std::error_code ignored;  // nothing to remove is no obstacle to the download
        // Removes the folder shared by both precisions, so a forced download of one also discards
        // the files of the other. The error_code overload reports failure without throwing.
        fs::remove_all(directory, ignored);
    } else if (modelsExist(directory, precision)) {
        paraformerModelsLogger().info("Paraformer models already present at: " + directory.string());
        return directory;
    }
    paraformerModelsLogger().info("Downloading Paraformer models from HuggingFace...");
    // The helper is given the root, not the repository folder that is returned below.
    TRY(downloadPinned(Repo::paraformerLargeZh, root, progressHandler, std::move(stop)));
    paraformerModelsLogger().info("Successfully downloaded Paraformer models");
    return directory;
}

AsrResult<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                              const ProgressHandler& progressHandler,
                                                              std::stop_token stop,
                                                              const std::optional<fs::path>& modelsRoot,
                                                              const std::optional<RepositoryPin>& pin) {
    // The per-user root is looked up just when no root was passed, so a caller with its own root
    // cannot fail on that lookup.
    const fs::path root = modelsRoot ? *modelsRoot : TRY(perUserModelsRoot());
    const fs::path directory = root / std::string(folderName(Repo::paraformerLargeZh));
    std::optional<ParaformerModels> models;
    TRY(loadPinnedRepository(
        Repo::paraformerLargeZh, root, pin, requiredModels(precision), {}, progressHandler,
        [&]() -> AsrResult<void> {
            // The callback can report no more than success or failure, so the loaded models leave
            // through the captured optional.
            models = TRY(load(directory, precision));
            return {};
        },
        std::move(stop)));
    // Reached after the helper has succeeded; the dereference relies on that success including a
    // completed load callback.
    return std::move(*models);
}

}  // namespace tessary::brenvale
