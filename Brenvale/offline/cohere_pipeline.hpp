#pragma once

// The Cohere engine: one window of up to 35 s through the encoder and the cache-external decoder, greedy with a
// repetition penalty and an n-gram ban, and audio of any length in overlapping windows joined at their common
// token runs. Every call keeps its state to itself: calls may run side by side on one pipeline.

#include "Brenvale/offline/cohere_config.hpp"
#include "Brenvale/offline/cohere_mel_spectrogram.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

class CoherePipeline {
public:
    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;  // without the prompt and the end token
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        int cappedWindows = 0;
    };

    // A window: 3500 mel frames, which the encoder maps to 438 frames.
    static constexpr std::int64_t windowFrames = 3500;
    static constexpr std::int64_t encoderWindowFrames = 438;
    static constexpr std::int64_t hopSamples = 480000;
    static constexpr int mergeMaxOverlap = 48;
    static constexpr int mergeMinMatch = 4;

    // Refused (`invalidInput`) for a front end of fewer than 128 bands: the encoder takes 128.
    [[nodiscard]] static CohereResult<CoherePipeline> create(std::shared_ptr<const CohereMelSpectrogram> mel);

    // The first 35 s of `audio` (16 kHz mono).
    [[nodiscard]] CohereResult<TranscriptionResult> transcribe(std::span<const float> audio,
                                                               const CohereLoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::optional<std::int64_t> maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) const;
    // Audio of any length: one window up to 35 s, else windows of 35 s every 30 s.
    [[nodiscard]] CohereResult<TranscriptionResult> transcribeLong(std::span<const float> audio,
                                                                   const CohereLoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::optional<std::int64_t> maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const;

    [[nodiscard]] const CohereMelSpectrogram& melExtractor() const { return *m_mel; }

    // max(1, min(encoderSeqLen, ceil(featureLength × encoderFrames ÷ melFrames))).
    [[nodiscard]] static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                         std::int64_t melFrames, std::int64_t encoderFrames);
    // The ids a window may generate: what the cache holds after the prompt, at most `maxNewTokens`.
    [[nodiscard]] static std::int64_t tokenBudget(std::optional<std::int64_t> maxNewTokens, std::int64_t cacheLength);
    static void applyRepetitionPenalty(std::span<float> logits, std::span<const std::int64_t> history, float penalty);
    static void applyNoRepeatNgram(std::span<float> logits, std::span<const std::int64_t> history, int size);
    [[nodiscard]] static std::string detokenize(std::span<const std::int64_t> ids,
                                                const std::map<std::int64_t, std::string>& vocabulary);
    [[nodiscard]] static std::vector<std::int64_t> mergeTokenWindows(std::vector<std::int64_t> accumulated,
                                                                     std::span<const std::int64_t> window,
                                                                     int maxOverlap, int minMatch);
    // Additive masks (0 attends, -10000 masks) in the cache's element type.
    [[nodiscard]] static model_runtime::MultiArray makeCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                          std::int64_t validFrames,
                                                                          model_runtime::DataType type);
    [[nodiscard]] static model_runtime::MultiArray makeSelfAttentionMask(std::int64_t step, std::int64_t cacheLength,
                                                                         bool staticMask, model_runtime::DataType type);

    struct EncoderOutput {
        model_runtime::MultiArray hiddenStates;
        std::int64_t validFrames = 0;
    };
    struct DecoderOutput {
        std::vector<std::int64_t> ids;
        bool capped = false;
    };

private:
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : m_mel(std::move(mel)) {}
    // The window's features, computed in the memory `scratch` holds (which they take over).
    [[nodiscard]] CohereResult<CohereMelSpectrogram::Fixed> features(std::span<const float> audio,
                                                                     CohereMelSpectrogram::Output& scratch) const;
    [[nodiscard]] static CohereResult<EncoderOutput> runEncoder(const CohereMelSpectrogram::Rows& mel,
                                                                std::int64_t featureLength,
                                                                const model_runtime::Model& encoder);
    [[nodiscard]] static CohereResult<DecoderOutput> runDecoder(const EncoderOutput& encoded, std::int64_t budget,
                                                                int noRepeatNgram, const CohereLoadedModels& models,
                                                                CohereAsrConfig::Language language,
                                                                float repetitionPenalty);
    std::shared_ptr<const CohereMelSpectrogram> m_mel;
};

}  // namespace tessary::brenvale
