#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "model-runtime/model.hpp"

#include <expected>
#include <filesystem>
#include <optional>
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
[[nodiscard]] std::string_view caseName(AsrModelVersion version);

// Which encoder file a v3 set uses.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

// A fixed-window encoder function.
struct EncoderLadderFunction {
    double seconds = 0;
    std::int64_t melFrames = 0;
    model_runtime::Model model;
};

// Failures of model loading.
struct AsrModelsError {
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed, modelFailed };
    Kind kind = Kind::loadingFailed;
    std::string message;  // the file name for modelNotFound
    std::filesystem::path location;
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
