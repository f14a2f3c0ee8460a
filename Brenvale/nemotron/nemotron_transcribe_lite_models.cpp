/*
 * Brings the encoder, the CTC head, the vocabulary and the two mel tables from a folder into
 * memory. load reads them one after another, stops at the first failure and checks the sizes the
 * later stages rely on. downloadAndLoad settles the folder and passes load as a callback to
 * loadPinnedRepository, so a loading error comes back through that call. Failures travel as
 * AsrResult values, with TRY returning early.
 */
#include "Brenvale/nemotron/nemotron_transcribe_lite_models.hpp"

#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/vocabulary/pinned_repository.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"
#include "platform/json/json_value.hpp"

#include <cstring>
#include <system_error>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// Built on first use, which the language makes safe across threads, and shared from then on.
const AppLogger& transcribeLiteModelsLogger() {
    static const AppLogger logger("NemotronTranscribeLiteModels");
    return logger;
}

// The compiled model, else its package compiled into a private temporary folder that goes once it is loaded.
AsrResult<model_runtime::Model> loadLiteModel(const fs::path& folder, std::string_view relative,
                                              const model_runtime::ModelConfiguration& configuration) {
    const fs::path compiled = folder / relative;
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined counts as absent
    // and the package is tried next.
    if (fs::exists(compiled, error)) return from_model(model_runtime::Model::load(compiled, configuration));
    // The package is expected beside the compiled model, with the same name and another extension.
    fs::path package = compiled;
    package.replace_extension(".mlpackage");
    if (!fs::exists(package, error))
        return std::unexpected(
            ASRError::processingFailed("Nemotron 3.5 Transcribe Lite model not found: " + std::string(relative)));
    const fs::path temporary = TRY(from_model(model_runtime::compile_model_package(package)));
    auto loaded = from_model(model_runtime::Model::load(temporary, configuration));
    std::error_code ignored;  // the model is in memory now; a copy left over is private to this user
    // Runs whether or not the load succeeded, since `loaded` is only returned afterwards. The
    // parent goes too, as it is the temporary folder around the compiled model. A failed removal
    // does not fail the load.
    fs::remove_all(temporary.parent_path(), ignored);
    return loaded;
}

// Reads a file of bare float32 values with no header, so its length is the only check possible
// here: 1600 bytes make 400 values. An empty file gives an empty table, which load then refuses by
// its size.
AsrResult<std::vector<float>> readFloatTable(const fs::path& file) {
    const auto bytes = read_text_file(file);
    if (!bytes) return std::unexpected(ASRError::processingFailed(bytes.error()));
    if (bytes->size() % 4 != 0)
        return std::unexpected(ASRError::processingFailed(file.filename().string() + " is not a float32 table"));
    std::vector<float> values(bytes->size() / 4);
    // Little-endian on every platform this builds for.
    if (!values.empty()) std::memcpy(values.data(), bytes->data(), bytes->size());
    return values;
}

// A piece's position in the array is its token id, the index assembleWords uses. An element that
// is not a string therefore refuses the whole file, as skipping it would shift every id after it.
AsrResult<std::vector<std::string>> readLiteVocabulary(const fs::path& file) {
    const auto text = read_text_file(file);
    if (!text) return std::unexpected(ASRError::processingFailed(text.error()));
    const auto parsed = platform::parse_json(*text);
    if (!parsed) return std::unexpected(ASRError::processingFailed(parsed.error().message));
    const ASRError wrongForm =
        ASRError::processingFailed("Failed to parse " + file.filename().string() + " (expected a JSON array)");
    if (!parsed->is_array()) return std::unexpected(wrongForm);
    std::vector<std::string> pieces;
    pieces.reserve(parsed->as_array().size());
    for (const auto& piece : parsed->as_array()) {
        if (!piece.is_string()) return std::unexpected(wrongForm);
        pieces.push_back(piece.as_string());
    }
    return pieces;
}

}  // namespace

AsrResult<NemotronTranscribeLiteModels> NemotronTranscribeLiteModels::load(const fs::path& folder,
                                                                           model_runtime::ComputeUnits computeUnits) {
    const model_runtime::ModelConfiguration configuration{computeUnits, false, {}};
    auto encoder = TRY(loadLiteModel(folder, ModelNames::NemotronTranscribeLite::encoderFile, configuration));
    auto ctcHead = TRY(loadLiteModel(folder, ModelNames::NemotronTranscribeLite::ctcHeadFile, configuration));
    auto vocabulary = TRY(readLiteVocabulary(folder / ModelNames::NemotronTranscribeLite::vocabularyFile));
    auto window = TRY(readFloatTable(folder / ModelNames::NemotronTranscribeLite::melWindowFile));
    auto filterbank = TRY(readFloatTable(folder / ModelNames::NemotronTranscribeLite::melFilterbankFile));
    // The front end needs 400 window values and 128 · 257 = 32896 filterbank values, where 257 is
    // 512 / 2 + 1, the bins of a 512-point real transform.
    if (window.size() != melWindowSize || filterbank.size() != melFilterbankSize)
        return std::unexpected(ASRError::processingFailed("Unexpected mel table sizes: window " +
                                                          std::to_string(window.size()) + ", filterbank " +
                                                          std::to_string(filterbank.size())));
    // A vocabulary of another size would not match the ids of the CTC head, and words would come
    // out wrong without an error.
    if (vocabulary.size() != vocabularySize)
        return std::unexpected(ASRError::processingFailed("Unexpected vocabulary size " +
                                                          std::to_string(vocabulary.size()) + ", expected " +
                                                          std::to_string(vocabularySize)));
    transcribeLiteModelsLogger().info("Loaded Nemotron 3.5 Transcribe Lite (vocab " + std::to_string(vocabularySize) +
                                      ")");
    return NemotronTranscribeLiteModels{std::move(encoder), std::move(ctcHead), std::move(vocabulary),
                                        std::move(window), std::move(filterbank)};
}

AsrResult<NemotronTranscribeLiteModels> NemotronTranscribeLiteModels::downloadAndLoad(
    model_runtime::ComputeUnits computeUnits, const ProgressHandler& progressHandler, std::stop_token stop,
    const std::optional<fs::path>& modelsRoot, const std::optional<RepositoryPin>& pin) {
    // A root given by the caller wins; the per-user folder is looked up only without one, and a
    // failure there ends the call.
    const fs::path root = modelsRoot ? *modelsRoot : TRY(perUserModelsRoot());
    const fs::path folder = root / std::string(folderName(Repo::nemotron35TranscribeLite));
    // The callback can return only success or an error, so the loaded models leave it through this
    // variable. It is optional because there is nothing to hold until the callback has run.
    std::optional<NemotronTranscribeLiteModels> models;
    TRY(loadPinnedRepository(
        Repo::nemotron35TranscribeLite, root, pin, ModelNames::NemotronTranscribeLite::requiredModels(), {},
        progressHandler,
        [&]() -> AsrResult<void> {
            // Loads from the folder computed above, which must be the one loadPinnedRepository
            // fills under the same root.
            models = TRY(load(folder, computeUnits));
            return {};
        },
        std::move(stop)));
    // Reached only when TRY saw success; the dereference relies on the callback having run by
    // then.
    return std::move(*models);
}

}  // namespace tessary::brenvale
