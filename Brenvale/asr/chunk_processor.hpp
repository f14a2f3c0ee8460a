#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/chunk_merge.hpp"
#include "Brenvale/asr/language.hpp"
#include "Brenvale/audio/audio_sample_source.hpp"
#include "Brenvale/model-hub/app_logger.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

// v3 through bark3Clean: the versions whose windows are planned at quiet points and trimmed.
[[nodiscard]] bool is_middle_version(std::optional<AsrModelVersion> version);

// The token tuples of a decoded window: none when it has no token or an encoder length of 0; durations of
// another count become zeros. Token, timestamp and confidence counts that differ fail with the misalignment
// error, or give no token when `failOnMisalignment` is false.
[[nodiscard]] AsrResult<std::vector<TimedToken>> decoded_tokens(const WindowInference& decoded,
                                                                bool failOnMisalignment);

// Decodes `samples` from a fresh zeroed decoder state, zero-padded to `padTo` (a longer buffer goes whole), with
// the empty-decode recovery; `arguments.validLength` becomes the sample count given.
[[nodiscard]] AsrResult<WindowInference> decode_fresh_window(AsrManager& manager, int decoderLayers,
                                                             std::vector<float> samples, std::int64_t padTo,
                                                             WindowDecodeArguments arguments, std::stop_token stop);

// For a window decoded after a warm-up prefix: tokens are emitted only from the window's own start (a sample
// position), the prefix only primes the decoder.
void emit_from_window_start(WindowDecodeArguments& arguments, std::int64_t windowStart);

// Lengths of the windows of one plan, in samples.
struct WindowGeometry {
    std::int64_t chunkSamples = 0;
    std::int64_t strideSamples = 0;
    std::int64_t contextSamples = 0;  // mel context before every window after the first (0: none)
    std::int64_t warmupSamples = 0;   // warm-up prefix of a window that asks for one (0: none)
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// One planned window start.
struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool pauseCut = false;  // placed at a quiet point or pause; the previous window may end here
    friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
};

// One window as it is decoded: its samples are [start - max(warmupSamples, contextSamples), audioEnd).
struct PlannedWindow {
    std::int64_t index = 0;
    std::int64_t start = 0;
    std::int64_t warmupSamples = 0;
    std::int64_t contextSamples = 0;
    std::int64_t chunkEnd = 0;
    std::int64_t audioEnd = 0;
    bool isLastChunk = false;
    friend bool operator==(const PlannedWindow&, const PlannedWindow&) = default;
};

struct WindowPlan {
    std::vector<PlannedWindow> windows;
    std::vector<WindowFrames> frames;  // one per window
};

// What one window decode gives back: its tokens (absolute frames) and the worker it ran on.
struct TaskResult {
    std::int64_t index = 0;
    std::vector<TimedToken> tokens;
    std::size_t workerIndex = 0;
};

// The worker managers of one long transcription: the calling manager first, then managers made over the same
// loaded models (sharing them), so that windows decode side by side.
struct WorkerPool {
    std::vector<std::unique_ptr<AsrManager>> owned;
    std::vector<AsrManager*> workers;
};

// The fixed settings of the dual-decode probe: how many windows after window 0 are probed, the warm-up prefix
// of plan B, and the thresholds of the choice between the plans.
struct DualDecodeProbeSettings {
    int probeWindowCount = 3;
    int warmupPrefixFrames = 7;
    float confidenceMargin = 0.001f;
    float maxBToARatio = 0.9f;
    float minBToARatio = 0.6f;
    float minCToARatio = 1.15f;
    float confidenceTolerance = 0.03f;
    float minCAgreement = 0.75f;
};

// What the probe windows gave under each plan: token counts, mean confidences (minus infinity without tokens)
// and the share of plan A's tokens that plan C found too.
struct DualDecodeTallies {
    std::int64_t countA = 0;
    std::int64_t countB = 0;
    std::int64_t countC = 0;
    float confidenceA = 0;
    float confidenceB = 0;
    float confidenceC = 0;
    float agreementC = 1;
};
// 'C' when plan C finds clearly more tokens that agree with A at A's confidence, else 'B' when plan B finds
// somewhat fewer at a better confidence, else 'A'.
[[nodiscard]] char choose_dual_decode_plan(const DualDecodeTallies& tallies, const DualDecodeProbeSettings& settings);

// Token ids, frames, confidences and durations of a token list.
[[nodiscard]] TokenLists unzipTokenTuples(const std::vector<TimedToken>& tokens);

// Receives the fraction of a long transcription launched so far (0 to 1).
using ChunkProgressHandler = std::function<void(double)>;

// Recognition of a source longer than one model window (240,000 samples): overlapping windows planned at quiet
// points, decoded in parallel on a pool of managers, merged at their seams and repaired where voiced audio at a
// seam lost its tokens.
//
// Entry point: `process(manager, startTime, progress, language, stop)` (or `AsrManager::processSource`, which
// makes the processor and feeds the manager's progress stream). It runs on the calling thread and starts one
// thread per window in flight, at most `ASRConfig::parallelChunkConcurrency` at a time, each on its own worker
// manager. Results are kept by window index, so the output does not depend on the order in which windows
// finish; the first failure (or a stop request) stops every running decode and is returned once all ended.
// The sample source is read window by window and never copied whole; it must outlive the call and allow reads
// from several threads at once (both sample sources do).
class ChunkProcessor {
public:
    ChunkProcessor(const AudioSampleSource& source, std::int64_t totalSamples)
        : sampleSource(&source), totalSamples(totalSamples) {}

    const AudioSampleSource* sampleSource;
    std::int64_t totalSamples;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

    // --- Planning ---
    [[nodiscard]] WindowGeometry windowGeometry(bool usesMelChunkContext, std::optional<AsrModelVersion> version) const;
    [[nodiscard]] std::int64_t strideSamples(std::int64_t chunk) const;
    [[nodiscard]] std::vector<ChunkStartDecision> uniformChunkStarts(std::int64_t stride) const;
    // Starts at quiet points near the nominal grid (and, with `searchPauses`, at pauses near a window's end).
    [[nodiscard]] AsrResult<std::vector<ChunkStartDecision>> planChunkStarts(std::int64_t chunk, std::int64_t stride,
                                                                             bool allowWarmupPrefix,
                                                                             bool searchPauses) const;
    // Sum of squares of every 1,280-sample frame (the last may be partial), read in blocks of 256 frames.
    [[nodiscard]] AsrResult<std::vector<float>> frameEnergies() const;
    [[nodiscard]] std::optional<std::int64_t> findPauseCut(std::int64_t previousStart, std::int64_t chunk,
                                                           const std::vector<float>& energies) const;
    [[nodiscard]] AsrResult<bool> hasSignalAfter(std::int64_t position) const;
    [[nodiscard]] AsrResult<float> meanSquare(std::int64_t center, std::int64_t halfWidth) const;
    // The end without its trailing silent frames (all of it when every frame is silent).
    [[nodiscard]] AsrResult<std::int64_t> audibleEnd() const;
    [[nodiscard]] WindowPlan planWindows(const std::vector<ChunkStartDecision>& decisions,
                                         const WindowGeometry& geometry, std::int64_t trimmedEnd, bool trimming,
                                         bool pauseCutting) const;
    // The whole plan as the driver makes it for the manager's models.
    [[nodiscard]] AsrResult<WindowPlan> plan(const AsrManager& manager) const;

    // --- Decoding ---
    // One window from a fresh decoder state, padded to `padTo`, with the empty-decode recovery.
    [[nodiscard]] static AsrResult<TaskResult> decodeWindow(int decoderLayers, std::vector<float> samples,
                                                            const PlannedWindow& window, AsrManager& manager,
                                                            std::int64_t padTo, const std::optional<Language>& language,
                                                            std::size_t workerIndex, std::stop_token stop = {});
    // The calling manager plus size - 1 managers over its models; nothing for size < 1 or without models.
    [[nodiscard]] std::optional<WorkerPool> makeWorkerPool(int size, AsrManager& manager) const;

    // The whole source as one result (see the class comment).
    [[nodiscard]] AsrResult<ASRResult> process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                               const ChunkProgressHandler& progressHandler,
                                               const std::optional<Language>& language,
                                               std::stop_token stop = {}) const;

    // --- Dual decode: three start plans probed on the first windows, the rest decoded under the chosen one ---
    // The frame span of the window at `index` of `starts` (nothing past the end); a window reaching the end of the
    // audio reaches back before its start so that it spans a whole chunk.
    [[nodiscard]] std::optional<WindowFrames> windowFrames(std::size_t index,
                                                           const std::vector<ChunkStartDecision>& starts,
                                                           bool warmupEnabled, const DualDecodeProbeSettings& settings,
                                                           std::int64_t chunk, std::int64_t audioEndLimit) const;
    // One window cut from the source at `start` (with `warmup` samples before it) and decoded with the recovery.
    [[nodiscard]] AsrResult<std::vector<TimedToken>> decodeWindowFromSource(
        std::int64_t start, std::int64_t chunk, std::int64_t warmup, std::int64_t audioEndLimit, AsrManager& manager,
        int decoderLayers, std::int64_t padTo, const std::optional<Language>& language,
        std::stop_token stop = {}) const;
    // Hands decoded window `index` to the manager's window handler (windows past `starts` take their span from
    // the last entry of `fallback`).
    void reportWindow(std::size_t index, const std::vector<ChunkStartDecision>& starts, bool warmupEnabled,
                      const DualDecodeProbeSettings& settings, std::int64_t chunk, std::int64_t audioEndLimit,
                      const std::vector<ChunkStartDecision>& fallback, const AsrManager& manager,
                      std::int64_t windowCount, const std::vector<std::vector<TimedToken>>& results) const;
    // The whole source window after window on the first worker, under the plan the probe chose.
    [[nodiscard]] AsrResult<ASRResult> transcribeDualDecode(
        AsrManager& manager, const std::vector<AsrManager*>& workers, int decoderLayers, std::int64_t padTo,
        std::chrono::steady_clock::time_point startTime, const ChunkProgressHandler& progressHandler,
        const std::optional<Language>& language, std::stop_token stop = {}) const;

    // --- Seam-gap repair ---
    // A gap between tokens to decode again, with its audio placements.
    struct SeamGapPlacement {
        std::int64_t start = 0;
        std::vector<float> audio;
        bool isLastChunk = false;
    };
    struct SeamGapProbe {
        std::int64_t gapStartFrame = 0;
        std::int64_t gapEndFrame = 0;
        std::optional<SeamWord> leadWord;
        SeamWord tailWord;
        std::vector<SeamGapPlacement> placements;
    };
    // 0.3 × the 75th percentile of the RMS of the non-silent frames, within [0.0005, 0.008].
    [[nodiscard]] AsrResult<float> seamSpeechThreshold() const;
    [[nodiscard]] AsrResult<double> voicedSeconds(std::int64_t start, std::int64_t end, float threshold) const;
    // Up to three passes that decode voiced gaps between tokens again and splice what they find back in.
    [[nodiscard]] AsrResult<std::vector<TimedToken>> repairSeamGaps(
        std::vector<TimedToken> tokens, const std::vector<AsrManager*>& workers, int decoderLayers,
        std::int64_t windowSamples, const std::vector<double>& encoderLadderSeconds, double minimumGapSeconds,
        float speechThreshold, const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary,
        const std::optional<Language>& language, std::stop_token stop = {}) const;
    // The tokens of one probe that belong inside its gap, from the first placement whose pick is confident.
    [[nodiscard]] static AsrResult<std::vector<TimedToken>> decodeSeamGapProbe(
        const SeamGapProbe& probe, AsrManager& manager, int decoderLayers, std::int64_t padTo,
        const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary,
        const std::optional<Language>& language, std::stop_token stop = {});

private:
    // `count` samples from `offset` into a zeroed buffer.
    [[nodiscard]] AsrResult<std::vector<float>> read(std::int64_t offset, std::int64_t count) const;
};

}  // namespace tessary::brenvale
