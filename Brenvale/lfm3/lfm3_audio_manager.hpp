#pragma once

// The audio language model's entry point: transcribes a recording (samples or a file) in one call, or live
// audio block by block. Calls may come from any thread; transcriptions, appends, finishes, starts and cancels
// pass one at a time through a first-come, first-served gate.

#include "Brenvale/lfm3/lfm3_audio_backbone.hpp"
#include "Brenvale/lfm3/lfm3_audio_encoder.hpp"
#include "Brenvale/lfm3/lfm3_audio_encoder_planner.hpp"
#include "Brenvale/lfm3/lfm3_audio_log_mel.hpp"
#include "Brenvale/lfm3/lfm3_audio_models.hpp"
#include "Brenvale/lfm3/lfm3_audio_tokenizer.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct LFM3AudioTranscription {
    std::string text;
    double audioDuration = 0;   // seconds of audio given
    double processingTime = 0;  // seconds from holding the gate to the result
    std::int64_t tokenCount = 0;
    [[nodiscard]] double rtfx() const { return processingTime > 0 ? audioDuration / processingTime : 0; }
};

class LFM3AudioManager {
public:
    // The live system prompt.
    static constexpr std::string_view kLivePrompt =
        "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n";

    // Builds the tokenizer, backbone and encoder from a loaded pack (the second packaging is refused).
    [[nodiscard]] static LFM3Result<std::unique_ptr<LFM3AudioManager>> create(LFM3AudioModels models);
    // Downloads and loads the pack, then builds the manager.
    [[nodiscard]] static LFM3Result<std::unique_ptr<LFM3AudioManager>> downloadAndLoad(
        LFM3AudioBackend backend, bool includeSpeech, LFM3AudioComputeUnits computeUnits,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    ~LFM3AudioManager();

    [[nodiscard]] LFM3AudioBackend backend() const { return m_backend; }
    [[nodiscard]] bool includesSpeech() const { return m_includesSpeech; }

    // 16 kHz mono samples to text. Audio over 40 s is cut at quiet moments into chunks of at most 30 s, each
    // decoded afresh. Refused with `liveSessionActive` while a live session is open.
    [[nodiscard]] LFM3Result<LFM3AudioTranscription> transcribe(std::span<const float> samples,
                                                                const std::optional<std::string>& language = {});
    // The file converted to 16 kHz mono first (a conversion failure is `conversionFailed`).
    [[nodiscard]] LFM3Result<LFM3AudioTranscription> transcribe(const std::filesystem::path& file,
                                                                const std::optional<std::string>& language = {});

    // Opens a live session (`liveSessionActive` when one is open) and readies the live-step functions.
    [[nodiscard]] LFM3Result<void> startLiveTranscription();
    // Feeds samples; every whole 0.96 s block is transcribed. Gives the session's transcript so far. A failure
    // leaves the session as it was before the call.
    [[nodiscard]] LFM3Result<std::string> appendLiveAudio(std::span<const float> samples);
    // Transcribes what remains and ends the session (also on failure); the transcript trimmed.
    [[nodiscard]] LFM3Result<std::string> finishLiveTranscription();
    // The transcript so far without waiting; empty without a session.
    [[nodiscard]] std::string liveTranscript() const;
    // Drops the session.
    void cancelLiveTranscription();

    // How often the backbone started a new sequence (diagnostics).
    [[nodiscard]] std::int64_t conversationStarts() const;

    struct LiveState {
        explicit LiveState(const LFM3AudioLogMel& mel) : melStream(mel) {}
        LFM3AudioMelStream melStream;
        LFM3AudioEncoderPlanner planner{12, 31, 32, {}, std::nullopt, 0, false};
        LFM3AudioMelBuffer melBuffer;
        std::vector<std::int32_t> pendingIds;
        bool fresh = true;
        std::int64_t chunks = 0;
        std::vector<std::int32_t> tokens;
    };

private:
    LFM3AudioManager() = default;
    class Gate;
    [[nodiscard]] LFM3Result<std::vector<std::int32_t>> transcribeChunk(std::span<const float> samples,
                                                                        const std::optional<std::string>& language);
    [[nodiscard]] LFM3Result<void> processLiveBlock(std::span<const float> block, std::int64_t frames, bool final,
                                                    LiveState& state);
    [[nodiscard]] LFM3Result<void> restartConversation();

    LFM3AudioBackend m_backend = LFM3AudioBackend::coreML;
    bool m_includesSpeech = false;
    std::unique_ptr<LFM3AudioTokenizer> m_tokenizer;
    std::unique_ptr<LFM3AudioCoreMLBackbone> m_languageModel;
    std::unique_ptr<LFM3AudioCoreMLEncoder> m_encoder;
    std::unique_ptr<LFM3AudioLogMel> m_mel;
    std::vector<std::int32_t> m_livePrompt;

    // The gate: tickets served in the order they were drawn.
    mutable std::mutex m_gateMutex;
    std::condition_variable m_gateTurn;
    std::uint64_t m_nextTicket = 0;  // guarded by m_gateMutex
    std::uint64_t m_serving = 0;     // guarded by m_gateMutex

    // Guards m_live and m_starts: read without the gate by liveTranscript and the offline refusal.
    mutable std::mutex m_stateMutex;
    std::optional<LiveState> m_live;
    std::int64_t m_starts = 0;
};

}  // namespace tessary::brenvale
