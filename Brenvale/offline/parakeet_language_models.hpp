#pragma once

// One loader for every per-language Parakeet transducer set: a preprocessor, an encoder (in some sets in two
// precisions), a decoder, an optional joint and a vocabulary, named by a configuration the caller supplies,
// fetched at the repository's pinned revision and loaded with the hub's one recovery for a broken cache.

#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct ParakeetLanguageModelConfig {
    std::int64_t blankId = 0;
    Repo repo = Repo::parakeetCtc110m;
    std::string displayName;
    std::string logCategory;
    std::string preprocessorFile;
    std::string encoderFile;  // the int8 encoder where the set has two
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool hasEncoderChoice = false;
    std::optional<std::string> fullPrecisionEncoderFile;

    [[nodiscard]] std::string chosenEncoder(bool useInt8Encoder) const;
    // Preprocessor, chosen encoder, decoder, then the joint when the set has one.
    [[nodiscard]] std::vector<std::string> loaderList(bool useInt8Encoder) const;
    // "int8", "fp32" or "default".
    [[nodiscard]] std::string encoderLabel(bool useInt8Encoder) const;
};

struct ParakeetLanguageModels {
    model_runtime::Model preprocessor;
    model_runtime::Model encoder;
    model_runtime::Model decoder;
    std::optional<model_runtime::Model> joint;
    model_runtime::ModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
    std::int64_t blankId = 0;

    using Result = std::expected<ParakeetLanguageModels, AsrModelsError>;

    // CPU and neural engine, low-precision accumulation allowed.
    [[nodiscard]] static model_runtime::ModelConfiguration defaultConfiguration();
    // The repository's folder below the per-user models folder.
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> defaultCacheDirectory(
        const ParakeetLanguageModelConfig& config);
    [[nodiscard]] static bool modelsExist(const ParakeetLanguageModelConfig& config,
                                          const std::filesystem::path& directory);
    // Loads the set from its folder (the hub fetching what is missing at `pin`, the recorded pin when none is
    // given), then its vocabulary.
    [[nodiscard]] static Result load(const ParakeetLanguageModelConfig& config, const std::filesystem::path& directory,
                                     bool useInt8Encoder = true,
                                     const std::optional<model_runtime::ModelConfiguration>& configuration = {},
                                     const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
                                     const std::optional<RepositoryPin>& pin = {});
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> download(
        const ParakeetLanguageModelConfig& config, const std::optional<std::filesystem::path>& directory = {},
        bool useInt8Encoder = true, bool downloadBothEncoders = false, bool force = false,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
        const std::optional<RepositoryPin>& pin = {});
    [[nodiscard]] static Result downloadAndLoad(
        const ParakeetLanguageModelConfig& config, const std::optional<std::filesystem::path>& directory = {},
        bool useInt8Encoder = true, const std::optional<model_runtime::ModelConfiguration>& configuration = {},
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
        const std::optional<RepositoryPin>& pin = {});
    // The vocabulary file of the folder in either form.
    [[nodiscard]] static std::expected<std::map<std::int64_t, std::string>, AsrModelsError> parseVocabulary(
        const ParakeetLanguageModelConfig& config, const std::filesystem::path& directory);
};

}  // namespace tessary::brenvale
