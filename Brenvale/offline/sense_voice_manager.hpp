#pragma once

// SenseVoice: a whole recording through the preprocessor and the CTC encoder with language and
// text-normalisation queries, decoded greedily, with its language, emotion and event tags. Audio longer than
// the encoder takes is refused, never cut. One call at a time per manager.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/offline/sense_voice_models.hpp"
#include "Brenvale/offline/sense_voice_tags.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct SenseVoiceTranscription {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> tags;
    SenseVoiceTagScores scores;
    [[nodiscard]] std::optional<SenseVoiceTagScore> emotion() const {
        return scores.emotion.empty() ? std::nullopt : std::optional(scores.emotion.front());
    }
    [[nodiscard]] std::optional<SenseVoiceTagScore> event() const {
        return scores.event.empty() ? std::nullopt : std::optional(scores.event.front());
    }
};

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
    SenseVoiceManager(const SenseVoiceManager&) = delete;
    SenseVoiceManager& operator=(const SenseVoiceManager&) = delete;

    // Fetches and loads the set, with the default query ids.
    [[nodiscard]] static AsrResult<std::unique_ptr<SenseVoiceManager>> load(SenseVoiceEncoderPrecision precision,
                                                                            const ProgressHandler& progressHandler = {},
                                                                            std::stop_token stop = {});

    [[nodiscard]] const std::vector<std::int64_t>& encoderFrameCounts() const { return m_encoderFrameCounts; }
    [[nodiscard]] const SenseVoiceTagScoring::Candidates& tagCandidates() const { return m_tagCandidates; }

    [[nodiscard]] AsrResult<std::string> transcribe(const std::filesystem::path& audioURL);
    [[nodiscard]] AsrResult<std::string> transcribe(std::span<const float> audio);
    // Refused with `processingFailed` for more feature frames than the encoder's largest frame count.
    [[nodiscard]] AsrResult<SenseVoiceTranscription> transcribeDetailed(std::span<const float> audio);

    // The frame counts the encoder's "speech" input accepts: its enumerated (or single) shapes' frame axis,
    // ascending without repeats; the default buckets otherwise.
    [[nodiscard]] static std::vector<std::int64_t> readEncoderFrameCounts(const model_runtime::Model& encoder);
    // Greedy CTC ids: blanks dropped, repeats collapsed unless a blank separates them.
    [[nodiscard]] static std::vector<std::int64_t> collapse(const std::vector<std::int64_t>& ids);
    // Tags, text and language of a raw decoded text.
    [[nodiscard]] static SenseVoiceTranscription readTags(const std::string& raw);

private:
    struct Encoded {
        model_runtime::MultiArray logits;
        std::int64_t frameLimit = 0;
    };
    [[nodiscard]] AsrResult<model_runtime::MultiArray> extractFeatures(std::span<const float> audio) const;
    [[nodiscard]] AsrResult<Encoded> runEncoder(const model_runtime::MultiArray& features) const;

    std::mutex m_mutex;  // one call at a time
    SenseVoiceModels m_models;
    std::int32_t m_language;
    std::int32_t m_textNorm;
    SenseVoiceTagScoring::Candidates m_tagCandidates;
    std::vector<std::int64_t> m_encoderFrameCounts;
};

}  // namespace tessary::brenvale
