#pragma once

// The Transcribe-Lite model set: the windowed encoder, the CTC head, the vocabulary and the mel front end's
// window and filterbank, read from one folder below the per-user models folder.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct NemotronTranscribeLiteModels {
    static constexpr std::size_t vocabularySize = 23862;
    static constexpr std::size_t melWindowSize = 400;
    static constexpr std::size_t melFilterbankSize = 128 * 257;

    model_runtime::Model encoder;
    model_runtime::Model ctcHead;
    std::vector<std::string> vocabulary;  // the position is the token id
    std::vector<float> melWindow;
    std::vector<float> melFilterbank;  // 128 bands of 257 bins, band after band

    // Loads the folder: both models ("<name>.mlmodelc", else the package of the same stem compiled privately),
    // the vocabulary and the two tables, each checked.
    [[nodiscard]] static AsrResult<NemotronTranscribeLiteModels> load(const std::filesystem::path& folder,
                                                                      model_runtime::ComputeUnits computeUnits);
    // The folder below the per-user models folder (or `modelsRoot`), fetched at the repository's pinned
    // revision (or `pin`) where files are missing, then loaded with the hub's one recovery.
    [[nodiscard]] static AsrResult<NemotronTranscribeLiteModels> downloadAndLoad(
        model_runtime::ComputeUnits computeUnits, const ProgressHandler& progressHandler = {},
        std::stop_token stop = {}, const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
        const std::optional<RepositoryPin>& pin = std::nullopt);
};

}  // namespace tessary::brenvale
