#pragma once

// The SenseVoice recogniser's fixed numbers, its encoder precisions and its model set (preprocessor, encoder,
// vocabulary) below the per-user models folder.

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

namespace SenseVoiceConfig {
inline constexpr int featureDim = 560;
inline constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t maxFrames = 1800;
// The first bucket at least `frames` long; 1800 when none is.
[[nodiscard]] std::int64_t pickBucket(std::int64_t frames);
}  // namespace SenseVoiceConfig

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
[[nodiscard]] std::string_view rawValue(SenseVoiceEncoderPrecision precision);
[[nodiscard]] std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view rawValue);
// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32".
[[nodiscard]] std::string_view encoderModelName(SenseVoiceEncoderPrecision precision);

struct SenseVoiceModels {
    model_runtime::Model preprocessor;
    model_runtime::Model encoder;
    std::map<std::int64_t, std::string> vocabulary;

    [[nodiscard]] static NameSet requiredFiles(SenseVoiceEncoderPrecision precision);
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);
    [[nodiscard]] static AsrResult<SenseVoiceModels> load(const std::filesystem::path& directory,
                                                          SenseVoiceEncoderPrecision precision);
    // The set's folder below the per-user models folder, fetched at the pinned revision unless complete (or
    // `force`, which removes it first).
    [[nodiscard]] static AsrResult<std::filesystem::path> download(SenseVoiceEncoderPrecision precision,
                                                                   bool force = false,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // Fetches what is missing and loads, with one recovery; below `modelsRoot` at `pin` when given.
    [[nodiscard]] static AsrResult<SenseVoiceModels> downloadAndLoad(
        SenseVoiceEncoderPrecision precision, const ProgressHandler& progressHandler = {}, std::stop_token stop = {},
        const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
        const std::optional<RepositoryPin>& pin = std::nullopt);
};

}  // namespace tessary::brenvale
