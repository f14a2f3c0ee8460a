#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/chunk_merge.hpp"
#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/asr/unified_config.hpp"
#include "Brenvale/asr/unified_decoding.hpp"
#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

// The offline window layout of a unified family: 15 s windows (whole frames) overlapping by 2 s.
struct UnifiedBatchLayout {
    UnifiedConfig config;
    [[nodiscard]] std::int64_t offlineWindowSamples() const {
        return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
    }
    [[nodiscard]] std::int64_t overlapSamples() const {
        return config.frameSamples *
               (std::min(offlineWindowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
    }
    // 0, then every stride while the audio reaches past the end of the window before.
    [[nodiscard]] std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
};

// Offline recognition with a unified model family: 15 s windows encoded and decoded one after another, their
// tokens merged at the seams into one text with timings; optionally rescored by a vocabulary-boosting session.
// Also serves the streaming interface by buffering appended audio and transcribing it all at `finish`.
// One call at a time.
class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    UnifiedAsrManager(std::optional<model_runtime::ModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);

    // The family's offline encoder, prediction and joint models and "vocab.json" from `folder`. A failure is
    // returned; what loaded before it stays.
    [[nodiscard]] AsrResult<void> loadModels(const std::filesystem::path& folder);
    // The same from the family's folder below `root` (default: the per-user models folder), after the model hub
    // has fetched what is missing there. A `configuration` replaces the encoder's compute settings first. A
    // load that fails is retried once after the hub deletes and fetches the files again; a hub failure comes
    // back as downloadFailed, a load failure as its own error.
    [[nodiscard]] AsrResult<void> loadModels(std::optional<std::filesystem::path> root,
                                             std::optional<model_runtime::ModelConfiguration> configuration,
                                             const ProgressHandler& progressHandler, std::stop_token stop = {});
    // A session that rescores each transcription (none removes it).
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
        m_vocabularyBoosting = std::move(session);
    }
    // The session that rescores each transcription, if any.
    [[nodiscard]] const std::shared_ptr<VocabularyBoostingSession>& vocabularyBoosting() const {
        return m_vocabularyBoosting;
    }

    // 16 kHz mono samples; notInitialized before loading.
    [[nodiscard]] AsrResult<std::string> transcribe(const std::vector<float>& samples);
    [[nodiscard]] AsrResult<ASRResult> transcribeDetailed(const std::vector<float>& samples);
    [[nodiscard]] AsrResult<TranscriptionWithTimings> transcribeWithTimings(const std::vector<float>& samples);
    // Any decoded buffer, converted to 16 kHz mono first; a conversion failure is processingFailed.
    [[nodiscard]] AsrResult<std::string> transcribe(const PcmBuffer& buffer);
    // The merged token tuples of all windows (frames from the start of the audio).
    [[nodiscard]] AsrResult<std::vector<TimedToken>> transcribeWindows(const std::vector<float>& samples);
    // One window [start, end), zero-padded to 15 s, decoded from the blank with frames offset by its start.
    [[nodiscard]] AsrResult<std::vector<TimedToken>> decodeWindow(const std::vector<float>& samples, std::int64_t start,
                                                                  std::int64_t end);
    // Timings of the tokens that have a piece: one frame each, shortened so none overlaps the next or runs
    // past the audio.
    [[nodiscard]] static std::vector<TokenTiming> makeTokenTimings(const std::vector<TimedToken>& tokens,
                                                                   const Vocabulary& vocabulary, double audioDuration,
                                                                   double frameSeconds);

    [[nodiscard]] const UnifiedConfig& config() const { return m_config; }
    [[nodiscard]] const UnifiedBatchLayout& layout() const { return m_layout; }
    [[nodiscard]] const model_runtime::ModelConfiguration& mlConfiguration() const { return m_mlConfiguration; }

    // The streaming interface.
    [[nodiscard]] std::string displayName() const override;
    // The family's files through the hub into the default models folder.
    [[nodiscard]] AsrResult<void> loadModels() override;
    [[nodiscard]] AsrResult<void> appendAudio(std::span<const float> samples) override;
    // A decoded buffer, converted to 16 kHz mono; on a conversion failure nothing is appended.
    [[nodiscard]] AsrResult<void> appendAudio(const PcmBuffer& buffer);
    [[nodiscard]] AsrResult<void> processBufferedAudio() override { return {}; }
    [[nodiscard]] AsrResult<std::string> finish() override;
    [[nodiscard]] AsrResult<void> reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(std::function<void(const std::string&)> callback) override {
        m_partialCallback = std::move(callback);
    }
    [[nodiscard]] std::string getPartialTranscript() const override { return m_lastTranscript; }

private:
    [[nodiscard]] std::string textOf(const std::vector<TimedToken>& tokens) const;
    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyBoosting(
        const std::string& text, const std::vector<TimedToken>& tokens, const std::vector<float>& samples);

    AppLogger m_logger{"UnifiedOffline"};
    std::optional<model_runtime::Model> m_encoder;
    std::optional<model_runtime::Model> m_decoder;
    std::optional<model_runtime::Model> m_jointDecision;
    std::optional<UnifiedRnntDecoder> m_rnntDecoder;
    std::optional<Tokenizer> m_tokenizer;
    std::unique_ptr<UnifiedMelExtractor> m_melExtractor;
    std::optional<model_runtime::MultiArray> m_promptIdArray;
    AudioConverter m_audioConverter;
    model_runtime::ModelConfiguration m_mlConfiguration;
    UnifiedConfig m_config;
    UnifiedEncoderPrecision m_encoderPrecision;
    UnifiedBatchLayout m_layout;
    std::vector<float> m_bufferedSamples;
    std::string m_lastTranscript;
    std::function<void(const std::string&)> m_partialCallback;
    std::shared_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
};

}  // namespace tessary::brenvale
