/*
 * Fetches and loads a Parakeet model set for one language, with file names, encoder choice and
 * blank id all taken from a `ParakeetLanguageModelConfig`. `download` makes sure the folder is
 * filled, `load` has the hub load the listed models and then reads the vocabulary, and
 * `downloadAndLoad` runs the two in that order. Both steps go through `loadModelsAtPin`, with the
 * caller's pin or else the one recorded for the repository. Failures come back as `AsrModelsError`
 * values, with hub errors wrapped inside.
 */
#include "Brenvale/offline/parakeet_language_models.hpp"

#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/offline/offline_vocabulary.hpp"

#include <system_error>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// Keeps the hub's error whole beside the text, so a caller can still tell the cause. The
// description has to be read before the error is moved.
AsrModelsError fromHubError(HubError error) {
    AsrModelsError failure(AsrModelsError::Kind::downloadFailed, error.localizedDescription());
    failure.hubError = std::move(error);
    return failure;
}

AppLogger setLogger(const ParakeetLanguageModelConfig& config) { return AppLogger(config.logCategory); }

// A pin given by the caller wins; without one, a repository that has no usable recorded pin ends
// in `downloadFailed` before the hub is asked for models.
std::expected<RepositoryPin, AsrModelsError> pinFor(const ParakeetLanguageModelConfig& config,
                                                    const std::optional<RepositoryPin>& pin) {
    if (pin) return *pin;
    auto recorded = requiredPin(config.repo);
    if (!recorded) return std::unexpected(fromHubError(std::move(recorded).error()));
    return std::move(*recorded);
}

}  // namespace

// The full-precision file is used when int8 is not asked for, the config offers a choice and that
// file is named. If one of these fails, `encoderFile` is the answer, so a config without a choice
// ignores the flag.
std::string ParakeetLanguageModelConfig::chosenEncoder(bool useInt8Encoder) const {
    if (useInt8Encoder || !hasEncoderChoice || !fullPrecisionEncoderFile) return encoderFile;
    return *fullPrecisionEncoderFile;
}

// The names the hub has to deliver. `load` later looks its models up by these same names, so both
// must go through `chosenEncoder` with the same flag.
std::vector<std::string> ParakeetLanguageModelConfig::loaderList(bool useInt8Encoder) const {
    std::vector<std::string> list{preprocessorFile, chosenEncoder(useInt8Encoder), decoderFile};
    if (jointFile) list.push_back(*jointFile);
    return list;
}

std::string ParakeetLanguageModelConfig::encoderLabel(bool useInt8Encoder) const {
    if (!hasEncoderChoice) return "default";
    return useInt8Encoder ? "int8" : "fp32";
}

// Used by `load` when the caller passes no configuration.
model_runtime::ModelConfiguration ParakeetLanguageModels::defaultConfiguration() {
    return {model_runtime::ComputeUnits::cpu_and_neural_engine, true, {}};
}

std::expected<fs::path, AsrModelsError> ParakeetLanguageModels::defaultCacheDirectory(
    const ParakeetLanguageModelConfig& config) {
    auto root = perUserModelsRoot();
    if (!root) return std::unexpected(AsrModelsError(AsrModelsError::Kind::downloadFailed, root.error().text));
    // The folder name comes from the repository, so two configs of the same repository share one
    // folder.
    return *root / std::string(folderName(config.repo));
}

// With an encoder choice either encoder is enough, so true does not tell which of the two is
// there. `load` lists the chosen one by name and so does not depend on this answer.
bool ParakeetLanguageModels::modelsExist(const ParakeetLanguageModelConfig& config, const fs::path& directory) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    const auto present = [&](const std::string& name) { return fs::exists(directory / name, error); };
    if (config.hasEncoderChoice && config.fullPrecisionEncoderFile) {
        if (!present(config.encoderFile) && !present(*config.fullPrecisionEncoderFile)) return false;
    } else if (!present(config.encoderFile)) {
        return false;
    }
    if (!present(config.preprocessorFile) || !present(config.decoderFile)) return false;
    if (config.jointFile && !present(*config.jointFile)) return false;
    return present(config.vocabularyFile);
}

std::expected<std::map<std::int64_t, std::string>, AsrModelsError> ParakeetLanguageModels::parseVocabulary(
    const ParakeetLanguageModelConfig& config, const fs::path& directory) {
    const fs::path file = directory / config.vocabularyFile;
    std::error_code error;
    // A missing file has its own kind, `modelNotFound`, apart from one that is there but cannot be
    // used.
    if (!fs::exists(file, error))
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::modelNotFound, "vocab.json", file));
    auto vocabulary = readVocabularyFile(file);
    if (!vocabulary) {
        // A read failure keeps its own description; content of the wrong form gets a fixed text.
        // Both carry the path.
        if (vocabulary.error().kind == VocabularyReadError::Kind::fileFailed)
            return std::unexpected(
                AsrModelsError(AsrModelsError::Kind::loadingFailed, vocabulary.error().description, file));
        return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed,
                                              "Failed to parse vocab.json - expected array or dictionary format",
                                              file));
    }
    setLogger(config).info("Loaded " + config.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
                           " tokens from " + file.string());
    return std::move(*vocabulary);
}

// Resolves the pin, has the hub load the listed models, picks them out by name and reads the
// vocabulary last, when the hub has had its chance to fill the folder. The first failure is
// returned and nothing half loaded leaves the method.
ParakeetLanguageModels::Result ParakeetLanguageModels::load(
    const ParakeetLanguageModelConfig& config, const fs::path& directory, bool useInt8Encoder,
    const std::optional<model_runtime::ModelConfiguration>& configuration, const ProgressHandler& progressHandler,
    std::stop_token stop, const std::optional<RepositoryPin>& pin) {
    const AppLogger logger = setLogger(config);
    logger.info("Loading " + config.displayName + " models from: " + directory.string());
    // The hub is given the compute units alone; the whole configuration is kept in the result.
    const model_runtime::ModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    // The hub gets the parent folder and the repository, while the vocabulary is read from
    // `directory` itself. Both must lead to the same folder, so a custom `directory` should end in
    // the repository's folder name, as the default one does.
    const fs::path root = directory.parent_path();
    auto repositoryPin = pinFor(config, pin);
    if (!repositoryPin) return std::unexpected(repositoryPin.error());
    // The hub fetches what is missing; a failed load deletes only the listed files and is tried once more.
    auto loaded = loadModelsAtPin(config.repo, *repositoryPin, config.loaderList(useInt8Encoder), root,
                                  chosen.compute_units, std::nullopt, progressHandler, std::move(stop));
    if (!loaded) return std::unexpected(fromHubError(std::move(loaded).error()));
    auto& models = *loaded;
    // Gives an empty value for a name the hub did not return, so that the checks below can report
    // it instead of reading past the map's end.
    const auto take = [&](const std::string& name) -> std::optional<model_runtime::Model> {
        const auto found = models.find(name);
        if (found == models.end()) return std::nullopt;
        return found->second;
    };
    auto preprocessor = take(config.preprocessorFile);
    auto encoder = take(config.chosenEncoder(useInt8Encoder));
    auto decoder = take(config.decoderFile);
    if (!preprocessor || !encoder || !decoder)
        return std::unexpected(AsrModelsError(
            AsrModelsError::Kind::loadingFailed,
            "Failed to load " + config.displayName + " models (preprocessor, encoder, or decoder missing)"));
    // Stays empty for a config without a joint file, which is a valid set; a joint that is named
    // but not delivered is an error.
    std::optional<model_runtime::Model> joint;
    if (config.jointFile) {
        joint = take(*config.jointFile);
        if (!joint)
            return std::unexpected(AsrModelsError(AsrModelsError::Kind::loadingFailed,
                                                  "Failed to load " + config.displayName + " joint model"));
    }
    logger.info("Loaded preprocessor, encoder (" + config.encoderLabel(useInt8Encoder) + "), decoder" +
                (joint ? ", and joint" : ""));
    // An error here is returned at once: the hub's second try covers the model load above, not
    // this parsing.
    auto vocabulary = parseVocabulary(config, directory);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    logger.info("Successfully loaded " + config.displayName + " models with " + std::to_string(vocabulary->size()) +
                " tokens");
    return ParakeetLanguageModels{
        std::move(*preprocessor), std::move(*encoder), std::move(*decoder), std::move(joint), chosen,
        std::move(*vocabulary),   config.blankId};
}

// Returns the folder once its files are there. Without `force`, a folder that `modelsExist`
// accepts is returned at once, with no pin lookup and no hub call, whichever encoder was asked
// for.
std::expected<fs::path, AsrModelsError> ParakeetLanguageModels::download(
    const ParakeetLanguageModelConfig& config, const std::optional<fs::path>& directory, bool useInt8Encoder,
    bool downloadBothEncoders, bool force, const ProgressHandler& progressHandler, std::stop_token stop,
    const std::optional<RepositoryPin>& pin) {
    fs::path target;
    if (directory) {
        target = *directory;
    } else {
        auto folder = defaultCacheDirectory(config);
        if (!folder) return std::unexpected(folder.error());
        target = *folder;
    }
    const AppLogger logger = setLogger(config);
    logger.info("Preparing " + config.displayName + " models at: " + target.string());
    std::error_code error;
    if (force) {
        if (fs::exists(target, error)) {
            // Removes the whole folder, the vocabulary and both encoders included. If that fails
            // the method stops, so old files are not taken for newly fetched ones.
            fs::remove_all(target, error);
            if (error)
                return std::unexpected(AsrModelsError(AsrModelsError::Kind::downloadFailed,
                                                      "Failed to remove " + target.string() + ": " + error.message(),
                                                      target));
        }
    } else if (modelsExist(config, target)) {
        logger.info(config.displayName + " models already present at: " + target.string());
        return target;
    }
    std::vector<std::string> names{config.preprocessorFile, config.decoderFile};
    if (!config.hasEncoderChoice) {
        names.push_back(config.encoderFile);
    } else {
        names.push_back(config.chosenEncoder(useInt8Encoder));
        // Adds the encoder that was not chosen: with int8 chosen the full-precision file,
        // otherwise `encoderFile`.
        if (downloadBothEncoders && config.fullPrecisionEncoderFile)
            names.push_back(useInt8Encoder ? *config.fullPrecisionEncoderFile : config.encoderFile);
    }
    if (config.jointFile) names.push_back(*config.jointFile);
    auto repositoryPin = pinFor(config, pin);
    if (!repositoryPin) return std::unexpected(repositoryPin.error());
    // This loads the models as well as fetching them; the loaded models are dropped and just
    // success or failure counts.
    auto loaded = loadModelsAtPin(config.repo, *repositoryPin, names, target.parent_path(),
                                  model_runtime::ComputeUnits::cpu_and_neural_engine, std::nullopt, progressHandler,
                                  std::move(stop));
    if (!loaded) return std::unexpected(fromHubError(std::move(loaded).error()));
    logger.info("Successfully downloaded " + config.displayName + " models");
    return target;
}

ParakeetLanguageModels::Result ParakeetLanguageModels::downloadAndLoad(
    const ParakeetLanguageModelConfig& config, const std::optional<fs::path>& directory, bool useInt8Encoder,
    const std::optional<model_runtime::ModelConfiguration>& configuration, const ProgressHandler& progressHandler,
    std::stop_token stop, const std::optional<RepositoryPin>& pin) {
    // Asks for neither the second encoder nor a forced download. `stop` is copied here because
    // `load` needs it again, and both steps get the same `pin` so they agree on the revision.
    auto target = download(config, directory, useInt8Encoder, false, false, progressHandler, stop, pin);
    if (!target) return std::unexpected(target.error());
    // Loads from the folder `download` returned, which is the default one when the caller gave
    // none.
    return load(config, *target, useInt8Encoder, configuration, progressHandler, std::move(stop), pin);
}

}  // namespace tessary::brenvale
