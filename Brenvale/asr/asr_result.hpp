#pragma once

#include "Brenvale/asr/vocabulary_boosting.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// One emitted token with its place in time (seconds).
struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

// One word: its text without marker or surrounding blanks, from its first token's start to its last's end.
struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

// Measured stage durations of one run.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    // The eight-line report ("Performance Metrics:" …), no final line feed.
    [[nodiscard]] std::string summary() const;
    friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;
};

// The result of one transcription. The rescoring fields stay absent in this core.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;

    // Seconds of audio per second of processing, in single precision (unguarded against 0).
    [[nodiscard]] float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
    // A copy with another text and the three vocabulary-boosting fields set as given.
    [[nodiscard]] ASRResult withRescoring(
        std::string newText, std::optional<std::vector<std::string>> detected,
        std::optional<std::vector<std::string>> applied,
        std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements) const {
        ASRResult copy = *this;
        copy.text = std::move(newText);
        copy.ctcDetectedTerms = std::move(detected);
        copy.ctcAppliedTerms = std::move(applied);
        copy.ctcReplacements = std::move(replacements);
        return copy;
    }
    friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

// Groups token timings into words: a piece opening with U+2581 or a space starts a word, others continue it;
// "", "<blank>" and "<pad>" are skipped; words blank after trimming are dropped.
[[nodiscard]] std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

// Trims spaces and tabs (not line breaks) from both ends.
[[nodiscard]] std::string trim_blanks(std::string_view text);

}  // namespace tessary::brenvale
