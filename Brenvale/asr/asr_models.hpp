#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "model-runtime/model.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

// The Parakeet model families and the constants that differ between them.
enum class AsrModelVersion { v2, v3, redux, ultra, phonon2, phonon25, bark3, bark3Clean, tdtCtc110m, tdtJa };
[[nodiscard]] bool isV3Family(AsrModelVersion version);
[[nodiscard]] std::int64_t blankId(AsrModelVersion version);
[[nodiscard]] int decoderLayers(AsrModelVersion version);
[[nodiscard]] int encoderHiddenSize(AsrModelVersion version);
[[nodiscard]] bool hasFusedEncoder(AsrModelVersion version);
// The case name ("v2", "tdtCtc110m", …).
[[nodiscard]] std::string_view case_name(AsrModelVersion version);

// The hub repository of a version.
[[nodiscard]] Repo repository(AsrModelVersion version);

// The files of a version's set, all directly in one model folder (no encoder for a fused one).
struct ModelFileNames {
    std::string preprocessor;
    std::optional<std::string> encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
};
// The precision only matters for v3.
[[nodiscard]] ModelFileNames model_file_names(AsrModelVersion version, ParakeetEncoderPrecision precision);

// A fixed-window encoder function.
struct EncoderLadderFunction {
    double seconds = 0;
    std::int64_t melFrames = 0;
    model_runtime::Model model;
};

// Failures of model loading.
struct AsrModelsError {
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed, modelFailed };
    AsrModelsError() = default;
    AsrModelsError(Kind kind, std::string message, std::filesystem::path location = {})
        : kind(kind), message(std::move(message)), location(std::move(location)) {}
    Kind kind = Kind::loadingFailed;
    std::string message;  // the file name for modelNotFound
    std::filesystem::path location;
    // The hub's own error when the hub failed (its description is then the message of a downloadFailed).
    std::optional<HubError> hubError;
    [[nodiscard]] std::string errorDescription() const;
};

// One loaded transducer model set. Immutable; the models are shared.
struct AsrModels {
    std::optional<model_runtime::Model> encoder;
    model_runtime::Model preprocessor;
    model_runtime::Model decoder;
    model_runtime::Model joint;
    std::optional<model_runtime::Model> ctcHead;
    std::vector<EncoderLadderFunction> encoderLadder;
    model_runtime::ModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::ultra;

    [[nodiscard]] bool usesSplitFrontend() const { return !hasFusedEncoder(version); }

    // Loads a model folder already on disk: the vocabulary (every id below the blank id required), then the
    // encoder, an optional "CtcHead.mlmodelc", the preprocessor, decoder and joint. The first failure ends it.
    [[nodiscard]] static std::expected<AsrModels, AsrModelsError> loadLocal(
        const std::filesystem::path& folder, AsrModelVersion version,
        std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<model_runtime::ComputeUnits> encoderComputeUnits = std::nullopt);
    // A JSON array of pieces (index = id) or an object of decimal ids to pieces (a later equal id wins).
    [[nodiscard]] static std::expected<Vocabulary, AsrModelsError> loadVocabulary(const std::filesystem::path& path);
    [[nodiscard]] static model_runtime::ModelConfiguration defaultConfiguration();
    // The encoder's compute units: the given ones, else the base configuration's; phonon25 takes the GPU (or
    // CPU only when the base is) and refuses the neural engine.
    [[nodiscard]] static std::expected<model_runtime::ComputeUnits, AsrModelsError> encoderComputeUnits(
        AsrModelVersion version, model_runtime::ComputeUnits baseUnits,
        std::optional<model_runtime::ComputeUnits> given);

    // Loading through the model hub. Every model file is one hub load into the models root (the folder's
    // parent), which fetches what is missing and, when a load fails for a reason a fresh copy may cure,
    // deletes that file's entry and tries once more. Hub failures come as downloadFailed carrying the hub's
    // error; cancellation through `stop`.

    // The version's folder in the hub's models folder; `loadingFailed` with `kNoPerUserModelFolder` when
    // there is no per-user models folder.
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> defaultCacheDirectory(
        AsrModelVersion version);
    // Makes the set present in `target` (the default cache folder when none) and proves each model loads:
    // returns at once when every file is complete at the expected revision, unless forced (which deletes the
    // folder first). Fetches the vocabulary directly when the models came without it.
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> download(
        std::optional<std::filesystem::path> target, bool force, AsrModelVersion version,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<model_runtime::ComputeUnits> encoderUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Loads the set from `folder` through the hub (fetching what is missing), with the encoder ladder of the
    // encoder file and, for tdtCtc110m, a CTC head when one is found (its absence is only a warning).
    [[nodiscard]] static std::expected<AsrModels, AsrModelsError> load(
        const std::filesystem::path& folder,
        std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<model_runtime::ComputeUnits> encoderUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    [[nodiscard]] static std::expected<AsrModels, AsrModelsError> downloadAndLoad(
        std::optional<std::filesystem::path> target,
        std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<model_runtime::ComputeUnits> encoderUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `load` from the version's default cache folder, precision int8.
    [[nodiscard]] static std::expected<AsrModels, AsrModelsError> loadFromCache(
        std::optional<model_runtime::ModelConfiguration> configuration, AsrModelVersion version,
        std::optional<model_runtime::ComputeUnits> encoderUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `load` of v3 at int8 from `folder`, else from v3's default cache folder.
    [[nodiscard]] static std::expected<AsrModels, AsrModelsError> loadWithAutoRecovery(
        std::optional<std::filesystem::path> folder = std::nullopt,
        std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt,
        std::optional<model_runtime::ComputeUnits> encoderUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Whether every required file of the set is complete in the model folder of `folder` (a compiled model
    // must validate and hold no ".partial" file).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                                          ParakeetEncoderPrecision encoderPrecision);
    // The same with the version guessed from the folder's path (`versionOfFolder`) at int8.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& folder);
    // The version whose folder name is the path's last component, else one whose name occurs in the path
    // (in a fixed order that tries longer names first), else v3.
    [[nodiscard]] static AsrModelVersion versionOfFolder(const std::filesystem::path& folder);
    // Whether the default cache holds the set and every model of it loads (on the CPU).
    [[nodiscard]] static bool isModelValid(AsrModelVersion version,
                                           ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    // The function names a model file offers, in manifest order; empty when it cannot be read.
    [[nodiscard]] static std::vector<std::string> encoderFunctionNames(const std::filesystem::path& encoderPath);
    // The fixed-window functions "enc_<milliseconds>ms" of an encoder file, ascending by window length (equal
    // lengths in file order). A function whose expected mel frame count (seconds × 100 + 1) is the base
    // encoder's reuses it; the others are loaded and timed in the log. Never fails: an unreadable file, a
    // malformed name or a function that does not load only leaves entries out (with a warning for the latter).
    [[nodiscard]] static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderPath,
                                                                              model_runtime::ComputeUnits computeUnits,
                                                                              const model_runtime::Model& baseEncoder);
    // "Encoder ladder: 5.0 s, 15.0 s".
    [[nodiscard]] static std::string encoderLadderDescription(const std::vector<EncoderLadderFunction>& ladder);
};

}  // namespace tessary::brenvale
