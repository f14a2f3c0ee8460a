#pragma once

// The Canary model set: preprocessor, encoder, decoder, projection and tokenizer, found in its folder below the
// per-user models folder, fetched at the repository's pinned revision, and loaded.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/speech_enums.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace tessary::brenvale {

struct CanaryModels {
    model_runtime::Model preprocessor;
    model_runtime::Model encoder;
    model_runtime::Model decoder;
    model_runtime::Model projection;
    Tokenizer tokenizer;

    // "Preprocessor.mlmodelc", "Projection.mlmodelc", the precision's encoder and decoder, "vocab.json".
    [[nodiscard]] static NameSet requiredFiles(CanaryPrecision precision);
    // Every required file exists in the folder (compiled models only).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory, CanaryPrecision precision);
    // Opens the four models ("<name>.mlmodelc", else "<name>.mlpackage" compiled privately) and the tokenizer.
    [[nodiscard]] static AsrResult<CanaryModels> load(const std::filesystem::path& directory,
                                                      CanaryPrecision precision);
    // The set's folder below the per-user models folder, fetched at the recorded pin unless present (or
    // `force`, which removes the folder first). Without a per-user folder: `processingFailed`
    // "No per-user model folder (set XDG_DATA_HOME or HOME).".
    [[nodiscard]] static AsrResult<std::filesystem::path> download(CanaryPrecision precision, bool force = false,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // The same below `modelsRoot` at `pin`, or at the recorded pin when none is given.
    [[nodiscard]] static AsrResult<std::filesystem::path> downloadTo(const std::filesystem::path& modelsRoot,
                                                                     const std::optional<RepositoryPin>& pin,
                                                                     CanaryPrecision precision, bool force,
                                                                     const ProgressHandler& progressHandler,
                                                                     std::stop_token stop);
    [[nodiscard]] static AsrResult<CanaryModels> downloadAndLoad(CanaryPrecision precision,
                                                                 const ProgressHandler& progressHandler = {},
                                                                 std::stop_token stop = {});
};

}  // namespace tessary::brenvale
