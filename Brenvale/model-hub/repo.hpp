#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The closed catalogue of model repositories on the model hub, in catalogue order.
enum class Repo {
    cuaS1Forms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    phonon2,
    phonon25,
    bark3,
    bark3Clean,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    nemotron35TranscribeLite,
    lfm3Audio,
    lfm3AudioCoreAI,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    paradeeInt8,
    paradeeFp32,
    paradeeV12Int8,
    paradeeV12Fp32,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::size_t kRepoCount = 58;

// Every repository in catalogue order.
[[nodiscard]] const std::array<Repo, kRepoCount>& all_repos();

// The hub id ("Vandrel/silero-vad-coreml", "Vandrel/kokoro-82m-coreml/ANE").
[[nodiscard]] std::string_view rawValue(Repo repo);
// The repository whose hub id is exactly `text` (case-sensitive, whole text); nothing otherwise.
[[nodiscard]] std::optional<Repo> repo_from_raw_value(std::string_view text);
// Organisation and repository joined by "/": the id used in hub addresses, without any sub-path.
[[nodiscard]] std::string_view remotePath(Repo repo);
// The hub id without its organisation ("kokoro-82m-coreml/ANE"); both bark sets are "bark-3.0-coreml".
[[nodiscard]] std::string_view name(Repo repo);
// The folder inside the hub repository that holds this entry's files; nothing when they lie at its root.
[[nodiscard]] std::optional<std::string_view> subPath(Repo repo);
// The entry's folder below the models folder; may hold "/".
[[nodiscard]] std::string_view folderName(Repo repo);
// "main", or the pinned 40-digit commit.
[[nodiscard]] std::string_view revision(Repo repo);

// Encoder precision of the version-3 Parakeet transducer set.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
[[nodiscard]] const std::array<ParakeetEncoderPrecision, 3>& all_parakeet_encoder_precisions();
[[nodiscard]] std::string_view rawValue(ParakeetEncoderPrecision precision);
[[nodiscard]] std::optional<ParakeetEncoderPrecision> parakeet_encoder_precision_from_raw_value(std::string_view text);
[[nodiscard]] std::string_view encoderFileName(ParakeetEncoderPrecision precision);

}  // namespace tessary::brenvale
