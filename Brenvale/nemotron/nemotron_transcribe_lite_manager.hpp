#pragma once

// Transcribe-Lite: a whole recording in one pass. Normalised log-mel features go through the encoder in 40 s
// windows with 4 s of context on each side, the states through the CTC head in windows of 500 frames with 50 of
// context, and the greedy CTC ids become words with their start times. One call at a time per engine.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/nemotron/frame_blocks.hpp"
#include "Brenvale/nemotron/nemotron_transcribe_lite_models.hpp"
#include "platform/json/json_value.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale {

namespace NemotronTranscribeLiteConfig {
inline constexpr int sampleRate = 16000;
inline constexpr int hopLength = 160;
inline constexpr int nFFT = 512;
inline constexpr int winLength = 400;
inline constexpr int nMels = 128;
inline constexpr std::int64_t stack = 8;
inline constexpr std::int64_t coreMelFrames = 4000;
inline constexpr std::int64_t contextMelFrames = 400;
inline constexpr std::int64_t windowMelFrames = 4800;
inline constexpr std::int64_t coreEncoderFrames = 500;
inline constexpr std::int64_t contextEncoderFrames = 50;
inline constexpr std::int64_t windowEncoderFrames = 600;
inline constexpr std::int64_t encoderChannels = 1280;
inline constexpr double encoderFrameSeconds = 0.08;
inline constexpr double ctcFrameSeconds = 0.04;
inline constexpr std::int64_t blankId = 23862;
inline constexpr std::string_view wordStart = "\u2581";
}  // namespace NemotronTranscribeLiteConfig

struct NemotronTranscribeLiteWord {
    std::string text;
    double start = 0;
    std::optional<int> speaker;
    friend bool operator==(const NemotronTranscribeLiteWord&, const NemotronTranscribeLiteWord&) = default;

    // {"text", "start"} and "speaker" only when present.
    [[nodiscard]] platform::JsonValue toJson() const;
    // "text" and "start" required, "speaker" optional.
    [[nodiscard]] static std::optional<NemotronTranscribeLiteWord> fromJson(const platform::JsonValue& json);
};

struct NemotronTranscribeLiteResult {
    struct Timings {
        double encoderSeconds = 0;
        double ctcSeconds = 0;
        std::optional<double> diarizerSeconds;
        double totalSeconds = 0;
    };
    struct Turn {
        std::optional<int> speaker;
        double start = 0;
        std::vector<NemotronTranscribeLiteWord> words;
        [[nodiscard]] std::string text() const;
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    std::vector<NemotronTranscribeLiteWord> words;
    double durationSeconds = 0;
    Timings timings;

    [[nodiscard]] std::string text() const;
    // Maximal runs of words with one speaker.
    [[nodiscard]] std::vector<Turn> turns() const;
    // Seconds of audio per second of processing; 0 without processing time.
    [[nodiscard]] double rtfx() const;
};

class NemotronTranscribeLiteManager {
public:
    // A core range [start, end) with its context [contextStart, contextEnd).
    struct Window {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t contextStart = 0;
        std::int64_t contextEnd = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    // Refused (`processingFailed`) for tables of other sizes than a 400-value window and a 128 × 257 filterbank.
    [[nodiscard]] static AsrResult<std::unique_ptr<NemotronTranscribeLiteManager>> create(
        NemotronTranscribeLiteModels models);
    // Fetches and loads the set below the per-user models folder.
    [[nodiscard]] static AsrResult<std::unique_ptr<NemotronTranscribeLiteManager>> load(
        model_runtime::ComputeUnits computeUnits, const ProgressHandler& progressHandler = {},
        std::stop_token stop = {});

    [[nodiscard]] AsrResult<void> warmup();
    [[nodiscard]] AsrResult<NemotronTranscribeLiteResult> transcribe(const std::filesystem::path& audioURL);
    [[nodiscard]] AsrResult<NemotronTranscribeLiteResult> transcribe(std::span<const float> audio);

    // Cores of `core` frames from 0 while below `total` (at least one), each with `context` frames around it.
    [[nodiscard]] static std::vector<Window> windows(std::int64_t total, std::int64_t core, std::int64_t context);
    // Greedy CTC: repeats directly after themselves, blanks, ids outside the vocabulary and special pieces are
    // dropped; a "▁" piece starts a word at its 40 ms frame, any other piece continues the last one.
    [[nodiscard]] static std::vector<NemotronTranscribeLiteWord> assembleWords(
        std::span<const std::int32_t> ids, const std::vector<std::string>& vocabulary);

private:
    // The recording's log-mel features and each band's normalisation: (value − means[b]) ÷ divisors[b], applied
    // as a window's frames are copied into the encoder input (no normalised copy of an hour is ever written).
    struct Features {
        FrameBlocks mel;  // a band's frames are a row
        std::array<double, NemotronTranscribeLiteConfig::nMels> means{};
        std::array<double, NemotronTranscribeLiteConfig::nMels> divisors{};
    };

    NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models,
                                  std::vector<std::unique_ptr<AudioMelSpectrogram>> mels)
        : m_models(std::move(models)), m_mels(std::move(mels)) {}
    [[nodiscard]] Features features(std::span<const float> audio, std::int64_t frames);
    // The encoder states (a channel's frames are a row); the features' blocks are given back as the windows pass.
    [[nodiscard]] AsrResult<FrameBlocks> encode(Features& features, std::int64_t frames) const;
    [[nodiscard]] AsrResult<std::vector<std::int32_t>> decodeIds(FrameBlocks& states, std::int64_t encoderFrames) const;

    std::mutex m_mutex;  // one call at a time; the front end's work buffers are the engine's
    NemotronTranscribeLiteModels m_models;
    std::vector<std::unique_ptr<AudioMelSpectrogram>> m_mels;  // one front end per worker of the features
};

}  // namespace tessary::brenvale
