#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/language.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/audio_sample_source.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::brenvale {

// The live source printed by its case name.
[[nodiscard]] std::string_view audioSourceName(AudioSource source);

// The sliding window's errors. The wrapping kinds carry the description of the error they wrap.
struct SlidingWindowAsrError {
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };
    Kind kind = Kind::modelProcessingFailed;
    AudioSource source = AudioSource::microphone;  // streamAlreadyExists
    std::string detail;                            // the wrapped error's description, or invalidConfiguration's text

    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const SlidingWindowAsrError&, const SlidingWindowAsrError&) = default;
};

// Window geometry in seconds, the confirmation rule and the decoder settings of a sliding-window stream.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    // The samples one model window takes at most (15 s at 16 kHz).
    static constexpr std::int64_t kMaximumWindowSamples = 240000;

    [[nodiscard]] static SlidingWindowAsrConfig defaultConfig() { return {}; }
    [[nodiscard]] static SlidingWindowAsrConfig streaming();
    // A chunk of `chunkDuration` seconds with a hypothesis chunk of half of it, at most 1 s; not validated.
    [[nodiscard]] static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // Left context, chunk and right context in samples, each truncated toward zero before the sum (durations
    // that are not finite or do not fit count as the largest Int; `validate` refuses them).
    [[nodiscard]] std::int64_t windowSamples() const;
    // Refuses a window longer than the model takes (invalidConfiguration with the sum, the samples and the
    // limit), durations that are not finite or do not fit in samples, a chunk of no sample, negative contexts
    // or durations, and a confirmation threshold outside 0 … 1 (each with the value and its range).
    [[nodiscard]] std::expected<void, SlidingWindowAsrError> validate() const;
    [[nodiscard]] SlidingWindowAsrConfig applying(TdtConfig config) const;
    [[nodiscard]] SlidingWindowAsrConfig applying(std::optional<Language> newLanguage) const;
};

// One text update of a stream: volatile or confirmed text of one window with its tokens.
struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;

    // The pieces of the timings, in order.
    [[nodiscard]] std::vector<std::string> tokens() const;
};

// Shortest round-trip decimal form with ".0" for whole numbers ("11.0", "15.5").
[[nodiscard]] std::string shortestDecimal(double value);

}  // namespace tessary::brenvale
