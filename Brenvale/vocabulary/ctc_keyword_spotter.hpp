#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "Brenvale/vocabulary/custom_vocabulary.hpp"
#include "Brenvale/vocabulary/keyword_program.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::brenvale {

// CTC log-probabilities of audio: one row per encoder frame, one column per vocabulary entry, natural
// logarithms. The rows lie one after another in one buffer, `rowStride` values apart.
struct CtcLogProbResult {
    std::vector<float> values;
    std::size_t rowStride = 0;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;

    [[nodiscard]] std::span<const float> row(std::int64_t frame) const {
        return {values.data() + static_cast<std::size_t>(frame) * rowStride, rowStride};
    }
    [[nodiscard]] std::span<float> row(std::int64_t frame) {
        return {values.data() + static_cast<std::size_t>(frame) * rowStride, rowStride};
    }
    [[nodiscard]] LogProbMatrix matrix() const { return {values, rowStride, totalFrames}; }
};

// Where a vocabulary term was heard: its normalised score and its frames (end exclusive) and times.
struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;
    std::int64_t totalFrames = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    friend bool operator==(const KeywordDetection&, const KeywordDetection&) = default;
};

// The detections, in vocabulary order and by start within a term, with the matrix they were found in (shared,
// so later passes score more token sequences without running the models again).
struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    std::shared_ptr<const CtcLogProbResult> logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
};

// A token sequence's best match inside a span of frames: frames of the whole matrix, end exclusive.
struct WindowScore {
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    float score = 0;
    friend bool operator==(const WindowScore&, const WindowScore&) = default;
};

// Finds vocabulary terms in audio through a CTC model pair. An immutable value: copies share the models, and
// several computations may run at once.
class CtcKeywordSpotter {
public:
    CtcKeywordSpotter(std::shared_ptr<const CtcModels> models, std::int64_t blankId);

    [[nodiscard]] std::int64_t blankId() const { return m_blankId; }
    [[nodiscard]] const CtcModels& models() const { return *m_models; }
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;
    [[nodiscard]] float temperature() const { return m_temperature; }
    [[nodiscard]] float blankBias() const { return m_blankBias; }

    // The row rule on rows of logits held by the caller: divided by the temperature (unless 1), log-softmax,
    // then the blank bias subtracted from the blank column (unless 0).
    [[nodiscard]] static std::vector<std::vector<float>> applyLogSoftmax(
        const std::vector<std::vector<float>>& rawLogits, std::int64_t blankId, float temperature, float blankBias);
    // The row rule in place on one row.
    static void normalizeRow(std::span<float> row, std::int64_t blankId, float temperature, float blankBias);

    // One model window: at most `maxModelSamples` samples are used, zero padded, padding frames cut off. Audio
    // holding a NaN or an infinity is refused (`processingFailed`, naming the sample), and so is a model whose
    // output is NaN or infinite, or whose rows are too narrow to hold the blank (`modelFailed`, naming it).
    [[nodiscard]] AsrResult<CtcLogProbResult> computeLogProbs(std::span<const float> samples,
                                                              std::stop_token stop = {}) const;
    // Overlapping windows one after another; overlapping frames averaged as probabilities.
    [[nodiscard]] AsrResult<CtcLogProbResult> computeLogProbsChunked(std::span<const float> samples,
                                                                     std::stop_token stop = {}) const;

    // Runs the models over the audio (one window, or overlapping windows for more than 15 s) and every term
    // through the keyword programme. Empty audio runs nothing.
    [[nodiscard]] AsrResult<SpotKeywordsResult> spotKeywordsWithLogProbs(
        std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
        std::optional<float> minScore = std::nullopt, std::stop_token stop = {}) const;
    // Every term through the keyword programme over a matrix already computed.
    [[nodiscard]] SpotKeywordsResult spotKeywordsFromLogProbs(std::shared_ptr<const CtcLogProbResult> logProbs,
                                                              double frameDuration,
                                                              const CustomVocabularyContext& customVocabulary,
                                                              std::optional<float> minScore = std::nullopt) const;
    // The detections of every term in a matrix the caller holds.
    [[nodiscard]] std::vector<KeywordDetection> detectKeywords(const LogProbMatrix& logProbs, double frameDuration,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore = std::nullopt) const;
    // The best match of the token ids inside rows [startFrame, endFrame) (clamped to the matrix).
    [[nodiscard]] WindowScore scoreTokensInWindow(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                                                  std::int64_t startFrame, std::int64_t endFrame) const;

    // The windows of `count` samples: [start, end) pairs.
    [[nodiscard]] static std::vector<std::pair<std::int64_t, std::int64_t>> planWindows(std::int64_t count);
    // The logarithm of the mean of two probabilities given as logarithms.
    [[nodiscard]] static float averageLogProbabilities(float a, float b);

private:
    AppLogger m_logger{"CtcKeywordSpotter"};
    std::shared_ptr<const CtcModels> m_models;
    std::int64_t m_blankId;
    bool m_debugMode = false;
    float m_temperature = ContextBiasingConstants::ctcTemperature;
    float m_blankBias = ContextBiasingConstants::blankBias;
};

}  // namespace tessary::brenvale
