#pragma once

// The Paraformer recogniser's fixed numbers, its precision choice and its model set (preprocessor, encoder,
// CIF weights, decoder, vocabulary) below the per-user models folder.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::brenvale {

namespace ParaformerConfig {
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int encoderDim = 512;
inline constexpr int featureDim = 560;
inline constexpr std::array<std::int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr std::int64_t decoderEncFrames = 512;
inline constexpr std::int64_t decoderMaxTokens = 128;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int64_t sosId = 1;
inline constexpr std::int64_t eosId = 2;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
// The first bucket at least `frames` long; 1800 when none is.
[[nodiscard]] std::int64_t pickEncoderBucket(std::int64_t frames);
}  // namespace ParaformerConfig

enum class ParaformerPrecision { fp16, int8 };
[[nodiscard]] std::string_view rawValue(ParaformerPrecision precision);
[[nodiscard]] std::optional<ParaformerPrecision> paraformerPrecision(std::string_view rawValue);

struct ParaformerModels {
    model_runtime::Model preprocessor;
    model_runtime::Model encoder;
    model_runtime::Model cifAlphas;
    model_runtime::Model decoder;
    std::map<std::int64_t, std::string> vocabulary;

    [[nodiscard]] static NameSet requiredModels(ParaformerPrecision precision);
    // The set's folder: the per-user models folder + "paraformer-large-zh".
    [[nodiscard]] static AsrResult<std::filesystem::path> defaultDirectory();
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory, ParaformerPrecision precision);
    [[nodiscard]] static AsrResult<ParaformerModels> load(const std::filesystem::path& directory,
                                                          ParaformerPrecision precision);
    // The folder, fetched at the pinned revision unless complete (or `force`, which removes it first).
    [[nodiscard]] static AsrResult<std::filesystem::path> download(ParaformerPrecision precision, bool force = false,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // Fetches what is missing and loads, with one recovery; below `modelsRoot` at `pin` when given.
    [[nodiscard]] static AsrResult<ParaformerModels> downloadAndLoad(
        ParaformerPrecision precision, const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
        const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
        const std::optional<RepositoryPin>& pin = std::nullopt);
};

// Reads "vocab.json" of a folder in either form; a file of neither form fails with `processingFailed` and
// `wrongFormMessage`, a read failure with its description.
[[nodiscard]] AsrResult<std::map<std::int64_t, std::string>> readEngineVocabulary(
    const std::filesystem::path& directory, std::string_view wrongFormMessage);

}  // namespace tessary::brenvale
