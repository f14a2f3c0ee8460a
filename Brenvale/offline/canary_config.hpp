#pragma once

// The fixed numbers of the Canary engine, its 25 languages with their prompt tokens, the ten-token task prompt
// and the voice activity preset for transcription by speech segments.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/speech_enums.hpp"
#include "Brenvale/vad/vad_types.hpp"
#include "model-runtime/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

namespace CanaryConfig {
inline constexpr int sampleRate = 16000;
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr std::int32_t eosId = 3;
inline constexpr std::int32_t padId = 2;
inline constexpr std::int32_t bosId = 4;
inline constexpr int promptSourceLangIndex = 4;
inline constexpr int promptTargetLangIndex = 5;
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
}  // namespace CanaryConfig

enum class CanaryLanguage {
    bulgarian,
    croatian,
    czech,
    danish,
    dutch,
    english,
    estonian,
    finnish,
    french,
    german,
    greek,
    hungarian,
    italian,
    latvian,
    lithuanian,
    maltese,
    polish,
    portuguese,
    romanian,
    russian,
    slovak,
    slovenian,
    spanish,
    swedish,
    ukrainian
};
namespace CanaryLanguages {
// Every language, in table order.
[[nodiscard]] const std::array<CanaryLanguage, 25>& allCases();
// The ISO 639-1 code.
[[nodiscard]] std::string_view rawValue(CanaryLanguage language);
[[nodiscard]] std::int32_t tokenId(CanaryLanguage language);
[[nodiscard]] std::optional<CanaryLanguage> fromRawValue(std::string_view code);
}  // namespace CanaryLanguages

namespace CanaryConfig {
// The task prompt: transcription in any language, translation only into or out of English; any other pair is
// refused with `processingFailed`.
[[nodiscard]] AsrResult<std::vector<std::int32_t>> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);
// The segmentation meant for transcription by speech segments (`minSilence` seconds, not negative).
[[nodiscard]] VadSegmentationConfig vadSegmentation(double minSilence);
}  // namespace CanaryConfig

namespace CanaryPrecisions {
// "EncoderInt4", "Encoder", "EncoderInt8"; "DecoderInt4", "Decoder", "DecoderInt8".
[[nodiscard]] std::string_view encoderName(CanaryPrecision precision);
[[nodiscard]] std::string_view decoderName(CanaryPrecision precision);
// The encoder's and decoder's units: the CPU alone for int8, CPU and neural engine otherwise.
[[nodiscard]] model_runtime::ComputeUnits computeUnits(CanaryPrecision precision);
}  // namespace CanaryPrecisions

}  // namespace tessary::brenvale
