/*
 * Maps a model version to its constants, file names and repository, and loads a complete model set
 * from a folder on disk. The version lookups are pure functions; model_file_names builds on
 * hasFusedEncoder and isV3Family, and loadLocal uses its answer to find each file. loadLocal
 * settles the encoder's compute units first, then checks the vocabulary, and only then loads
 * models, so cheap failures surface before costly loads. Errors travel as AsrModelsError values in
 * std::expected, and TRY hands the first one to the caller.
 */
#include "Brenvale/asr/asr_models.hpp"

#include "Brenvale/asr/detail/asr_models_support.hpp"

#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "base/try.hpp"
#include "platform/json/json_document.hpp"

#include <fstream>
#include <sstream>

namespace tessary::brenvale {

using model_runtime::ComputeUnits;
using model_runtime::Model;
using model_runtime::ModelConfiguration;

namespace {

// Tells a missing file (modelNotFound, with the name and full path) from one that is there but
// does not load (modelFailed, with the runtime's message and detail).
std::expected<Model, AsrModelsError> loadModelFile(std::string_view name, const std::filesystem::path& folder,
                                                   ComputeUnits units, const ModelConfiguration& base) {
    const std::filesystem::path location = folder / name;
    // With an error_code, exists returns false instead of throwing, so a path that cannot be
    // examined is also reported as modelNotFound.
    std::error_code error;
    if (!std::filesystem::exists(location, error))
        return std::unexpected(AsrModelsError{AsrModelsError::Kind::modelNotFound, std::string(name), location});
    // Only the low-precision flag is carried over from the base; the units come from the argument,
    // because the encoder and preprocessor may run elsewhere than the rest. Any further field
    // keeps its default.
    ModelConfiguration configuration;
    configuration.compute_units = units;
    configuration.allow_low_precision_accumulation_on_gpu = base.allow_low_precision_accumulation_on_gpu;
    auto model = Model::load(location, configuration);
    if (!model)
        return std::unexpected(AsrModelsError{AsrModelsError::Kind::modelFailed,
                                              model.error().message + " (" + model.error().detail + ")", location});
    return std::move(model).value();
}

}  // namespace

namespace detail {
// The function-local static is built once, on first use, and initialised thread-safely, so callers
// may keep the reference.
const AppLogger& asr_models_logger() {
    static const AppLogger logger("AsrModels");
    return logger;
}
// The returned std::unexpected converts to a std::expected of any value type with this error, so
// functions with different results can all return it directly.
std::unexpected<AsrModelsError> loadingFailed(std::string message) {
    return std::unexpected(AsrModelsError{AsrModelsError::Kind::loadingFailed, std::move(message)});
}
}  // namespace detail

// A version not listed here counts as v3 family and so gets the v3 joint file; a new version
// outside that family must be added to the cases.
bool isV3Family(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
    case AsrModelVersion::tdtJa: return false;
    default: return true;
    }
}

// The blank id is also the number of ordinary tokens that loadLocal demands: v2 with 1024 needs
// ids 0 to 1023.
std::int64_t blankId(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
    default: return 8192;
    }
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }
int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

// The switch has no default label, so compilers with switch warnings can point out a version left
// out; the empty result is reached only by a value outside the enumerators.
std::string_view case_name(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::redux: return "redux";
    case AsrModelVersion::ultra: return "ultra";
    case AsrModelVersion::phonon2: return "phonon2";
    case AsrModelVersion::phonon25: return "phonon25";
    case AsrModelVersion::bark3: return "bark3";
    case AsrModelVersion::bark3Clean: return "bark3Clean";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "";
}

std::string AsrModelsError::errorDescription() const {
    switch (kind) {
    case Kind::modelNotFound: return "ASR model '" + message + "' not found at: " + location.string();
    case Kind::downloadFailed: return "Failed to download ASR models: " + message;
    case Kind::loadingFailed: return "Failed to load ASR models: " + message;
    case Kind::modelCompilationFailed:
        return "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
    case Kind::modelFailed: return message;
    }
    return message;
}

Repo repository(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::redux: return Repo::parakeetRedux;
    case AsrModelVersion::ultra: return Repo::parakeetUltra;
    case AsrModelVersion::phonon2: return Repo::phonon2;
    case AsrModelVersion::phonon25: return Repo::phonon25;
    case AsrModelVersion::bark3: return Repo::bark3;
    case AsrModelVersion::bark3Clean: return Repo::bark3Clean;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    // Reached only by a value that is none of the enumerators.
    return Repo::parakeetV3;
}

// Example: redux at any precision gives "Encoder.mlmodelc" and "JointDecisionv3.mlmodelc", while
// tdtJa gives "Encoder.mlmodelc", "Decoderv2.mlmodelc" and "Jointerv2.mlmodelc".
ModelFileNames model_file_names(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const bool ja = version == AsrModelVersion::tdtJa;
    ModelFileNames files;
    files.preprocessor = "Preprocessor.mlmodelc";
    // For a fused version the encoder stays empty, and callers take that as the sign that there is
    // no separate encoder to load.
    if (!hasFusedEncoder(version))
        files.encoder = std::string(version == AsrModelVersion::v3 ? encoderFileName(precision)
                                                                   : std::string_view("Encoder.mlmodelc"));
    files.decoder = ja ? "Decoderv2.mlmodelc" : "Decoder.mlmodelc";
    files.joint =
        ja ? "Jointerv2.mlmodelc" : (isV3Family(version) ? "JointDecisionv3.mlmodelc" : "JointDecision.mlmodelc");
    files.vocabulary = ja ? "vocab.json" : "parakeet_vocab.json";
    return files;
}

std::expected<ComputeUnits, AsrModelsError> AsrModels::encoderComputeUnits(AsrModelVersion version,
                                                                           ComputeUnits baseUnits,
                                                                           std::optional<ComputeUnits> given) {
    // Versions other than phonon25 take this value unchecked. For phonon25 it is final only when
    // the caller gave units.
    ComputeUnits units = given.value_or(baseUnits);
    if (version != AsrModelVersion::phonon25) return units;
    // Without an explicit choice, phonon25 turns the default base of CPU and neural engine into
    // CPU and GPU. An explicit choice is never changed, only accepted or refused below.
    if (!given) units = baseUnits == ComputeUnits::cpu_only ? ComputeUnits::cpu_only : ComputeUnits::cpu_and_gpu;
    if (units != ComputeUnits::cpu_only && units != ComputeUnits::cpu_and_gpu)
        return detail::loadingFailed(
            "Phonon-2.5 supports the GPU encoder or CPU-only diagnostics; ANE encoder parity is "
            "not validated. Use encoderComputeUnits: .cpuAndGPU.");
    return units;
}

ModelConfiguration AsrModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.compute_units = ComputeUnits::cpu_and_neural_engine;
    configuration.allow_low_precision_accumulation_on_gpu = true;
    return configuration;
}

std::expected<Vocabulary, AsrModelsError> AsrModels::loadVocabulary(const std::filesystem::path& path) {
    std::error_code exists_error;
    if (!std::filesystem::exists(path, exists_error)) {
        detail::asr_models_logger().warning("Vocabulary file not found at " + path.string() +
                                            ". Please ensure the vocab file is downloaded with the models.");
        return std::unexpected(AsrModelsError{AsrModelsError::Kind::modelNotFound, path.filename().string(), path});
    }
    // The detail goes to the log with the path, while the caller gets a fixed message.
    const auto parsingFailed = [&](const std::string& description) {
        detail::asr_models_logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " +
                                          description);
        return detail::loadingFailed("Vocabulary parsing failed");
    };
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file) return parsingFailed("the file cannot be read");
    const std::string text = std::move(bytes).str();
    auto document = platform::parse_json_document(text);
    if (!document) return parsingFailed(document.error().message);
    Vocabulary vocabulary;
    simdjson::dom::array array;
    simdjson::dom::object object;
    bool wellFormed = true;
    if (document->get(array) == simdjson::SUCCESS) {
        std::int64_t id = 0;
        for (const auto element : array) {
            std::string_view piece;
            // A non-string entry does not stop the loop: it is stored as an empty piece, and the
            // cleared flag discards the whole vocabulary afterwards.
            if (element.get(piece) != simdjson::SUCCESS) wellFormed = false;
            // The piece is copied because the view points into the parsed document, which ends
            // with this function. For ["a", "b"] the map becomes 0 to "a" and 1 to "b".
            vocabulary[id++] = std::string(piece);
        }
    } else if (document->get(object) == simdjson::SUCCESS) {
        for (const auto field : object) {
            std::string_view piece;
            if (field.value.get(piece) != simdjson::SUCCESS) wellFormed = false;
            // A key that is not a decimal id is skipped without failing the file, though its value
            // must still be a string.
            if (const auto id = parse_decimal_id(field.key)) vocabulary[*id] = std::string(piece);
        }
    } else {
        wellFormed = false;
    }
    // An empty array or object passes here with zero tokens; loadLocal then rejects it at id 0.
    if (!wellFormed) return detail::loadingFailed("Vocabulary file has unexpected format");
    detail::asr_models_logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                                     path.string());
    return vocabulary;
}

std::expected<AsrModels, AsrModelsError> AsrModels::loadLocal(const std::filesystem::path& folder,
                                                              AsrModelVersion version,
                                                              std::optional<ModelConfiguration> configuration,
                                                              ParakeetEncoderPrecision encoderPrecision,
                                                              std::optional<ComputeUnits> encoderComputeUnits) {
    // Every family runs here (the Core ML version requirements of some families do not apply).
    const ModelConfiguration base = configuration.value_or(defaultConfiguration());
    const ComputeUnits encoderUnits =
        TRY(AsrModels::encoderComputeUnits(version, base.compute_units, encoderComputeUnits));
    const ModelFileNames files = model_file_names(version, encoderPrecision);
    Vocabulary vocabulary = TRY(loadVocabulary(folder / files.vocabulary));
    // Only gaps below the blank id are refused; ids at or above it may be present and are kept.
    for (std::int64_t id = 0; id < blankId(version); ++id)
        if (!vocabulary.contains(id))
            return detail::loadingFailed("Local vocabulary must contain every token before the blank ID");

    std::optional<Model> encoder;
    if (files.encoder) encoder = TRY(loadModelFile(*files.encoder, folder, encoderUnits, base));
    std::optional<Model> ctcHead;
    std::error_code error;
    // Looked for whatever the version. Absence is fine, but a head that is present and fails to
    // load ends the whole load, whereas load only logs a warning.
    if (std::filesystem::exists(folder / "CtcHead.mlmodelc", error))
        ctcHead = TRY(loadModelFile("CtcHead.mlmodelc", folder, base.compute_units, base));
    // A fused preprocessor contains the encoder, so it gets the configured units; a separate one
    // runs on the CPU.
    const Model preprocessor = TRY(loadModelFile(
        files.preprocessor, folder, hasFusedEncoder(version) ? base.compute_units : ComputeUnits::cpu_only, base));
    const Model decoder = TRY(loadModelFile(files.decoder, folder, base.compute_units, base));
    const Model joint = TRY(loadModelFile(files.joint, folder, base.compute_units, base));
    // The values are matched to the fields by position, so their order must follow the declaration
    // of AsrModels. The empty braces leave the encoder ladder empty, since loadLocal does not
    // build one.
    return AsrModels{std::move(encoder),    preprocessor, decoder, joint, std::move(ctcHead), {}, base,
                     std::move(vocabulary), version};
}

}  // namespace tessary::brenvale
