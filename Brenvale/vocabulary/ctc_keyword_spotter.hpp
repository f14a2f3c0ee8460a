#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"

#include <cstdint>
#include <memory>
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

    // One model window: at most `maxModelSamples` samples are used, zero padded, padding frames cut off.
    [[nodiscard]] AsrResult<CtcLogProbResult> computeLogProbs(std::span<const float> samples,
                                                              std::stop_token stop = {}) const;
    // Overlapping windows one after another; overlapping frames averaged as probabilities.
    [[nodiscard]] AsrResult<CtcLogProbResult> computeLogProbsChunked(std::span<const float> samples,
                                                                     std::stop_token stop = {}) const;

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
