#pragma once

// Canary transcription and translation: 15 s windows through preprocessor, encoder and a decoder re-run on its
// whole token buffer at every step; longer audio in windows every 12 s joined at their common token run, or
// grouped by detected speech segments. One call at a time per manager.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/offline/canary_config.hpp"
#include "Brenvale/offline/canary_models.hpp"
#include "Brenvale/vad/vad_manager.hpp"
#include "Brenvale/vad/vad_types.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale {

class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
        : m_models(std::move(models)), m_prompt(std::move(prompt)) {}
    CanaryManager(const CanaryManager&) = delete;
    CanaryManager& operator=(const CanaryManager&) = delete;

    // Fetches and loads the set, for English speech to English text with punctuation.
    [[nodiscard]] static AsrResult<std::unique_ptr<CanaryManager>> load(CanaryPrecision precision,
                                                                        const ProgressHandler& progressHandler = {},
                                                                        std::stop_token stop = {});
    // The same for a language pair, checked once the models are loaded.
    [[nodiscard]] static AsrResult<std::unique_ptr<CanaryManager>> load(CanaryPrecision precision,
                                                                        CanaryLanguage source, CanaryLanguage target,
                                                                        bool pnc,
                                                                        const ProgressHandler& progressHandler = {},
                                                                        std::stop_token stop = {});

    [[nodiscard]] const std::vector<std::int32_t>& prompt() const { return m_prompt; }

    [[nodiscard]] AsrResult<std::string> transcribe(std::span<const float> audio);
    [[nodiscard]] AsrResult<std::string> transcribe(const std::filesystem::path& audioURL);
    [[nodiscard]] AsrResult<std::string> transcribe(std::span<const float> audio,
                                                    const std::vector<VadSegment>& speechSegments);
    [[nodiscard]] AsrResult<std::string> transcribe(const std::vector<float>& audio, VadManager& vad,
                                                    const VadSegmentationConfig& segmentation);
    [[nodiscard]] AsrResult<std::string> transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                                                    const VadSegmentationConfig& segmentation);

    [[nodiscard]] static std::vector<std::int32_t> mergeTokens(const std::vector<std::int32_t>& a,
                                                               const std::vector<std::int32_t>& b, int maxOverlap,
                                                               int minMatch);
    // Sample ranges in time order grouped into stretches of at most `maxSamples` (a longer range alone).
    [[nodiscard]] static std::vector<std::pair<std::int64_t, std::int64_t>> groupSpeechRanges(
        const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t maxSamples);

private:
    [[nodiscard]] AsrResult<std::string> transcribeLocked(std::span<const float> audio);
    [[nodiscard]] AsrResult<std::string> transcribeSegmentsLocked(std::span<const float> audio,
                                                                  const std::vector<VadSegment>& speechSegments);
    [[nodiscard]] AsrResult<std::vector<std::int32_t>> transcribeWindow(std::span<const float> samples) const;
    [[nodiscard]] AsrResult<std::vector<std::int32_t>> transcribeChunked(std::span<const float> samples) const;
    [[nodiscard]] AsrResult<std::vector<std::int32_t>> decodeGreedy(const model_runtime::MultiArray& embeddings,
                                                                    const model_runtime::MultiArray& mask) const;
    [[nodiscard]] std::string tokensToText(const std::vector<std::int32_t>& tokens) const;

    std::mutex m_mutex;  // one call at a time
    CanaryModels m_models;
    std::vector<std::int32_t> m_prompt;
};

}  // namespace tessary::brenvale
