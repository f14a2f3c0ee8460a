/*
 * Turns a window plan into one transcription by decoding windows in parallel and joining their
 * tokens. process reads each window on the calling thread and launches decodeWindow with a free
 * worker; finished tokens go into a slot chosen by window index. Free worker indices sit in a
 * queue that only the calling thread touches, and an index returns there once its result is
 * handled, so no manager decodes two windows at once. After the last decode the slots are merged
 * from left to right, put in order, cleared of repeated seam words and, if configured, repaired at
 * gaps.
 */
#include "Brenvale/asr/chunk_processor.hpp"

#include "Brenvale/asr/task_group.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tessary::brenvale {
namespace {

constexpr std::int64_t kModelWindow = ASRConstants::maxModelSamples;

int decoder_layers_for(std::optional<AsrModelVersion> version) {
    // The decoder state must match the model's layer count; an unknown version is treated as
    // having two layers.
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

std::optional<std::set<std::int64_t>> word_starts_for(std::optional<AsrModelVersion> version,
                                                      const Vocabulary& vocabulary) {
    // For tdtJa the merge and repair steps receive no word-start set at all, which differs from an
    // empty one.
    if (version == AsrModelVersion::tdtJa) return std::nullopt;
    return makeWordStartTokenIds(vocabulary);
}

}  // namespace

AsrResult<std::vector<TimedToken>> decoded_tokens(const WindowInference& decoded, bool failOnMisalignment) {
    const TdtHypothesis& hypothesis = decoded.hypothesis;
    std::vector<TimedToken> tokens;
    if (hypothesis.ySequence.empty() || decoded.encoderLength == 0) return tokens;
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
        // The lists are read in parallel by index, so a length mismatch must end here, before the
        // loop.
        if (!failOnMisalignment) return tokens;
        return std::unexpected(ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned"));
    }
    const bool durations = hypothesis.tokenDurations.size() == count;
    for (std::size_t i = 0; i < count; ++i)
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          durations ? hypothesis.tokenDurations[i] : 0});
    return tokens;
}

AsrResult<WindowInference> decode_fresh_window(AsrManager& manager, int decoderLayers, std::vector<float> samples,
                                               std::int64_t padTo, WindowDecodeArguments arguments,
                                               std::stop_token stop) {
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    const auto n = static_cast<std::int64_t>(samples.size());
    // The length is taken before padding, so the zeros added below are not counted as audio. The
    // decoder state is local to the call, which keeps windows independent of the order they run
    // in.
    arguments.validLength = n;
    if (n < padTo) samples.resize(static_cast<std::size_t>(padTo), 0.0f);
    return manager.decodeWindowWithRecovery(samples, arguments, state, std::move(stop));
}

void emit_from_window_start(WindowDecodeArguments& arguments, std::int64_t windowStart) {
    arguments.emitAllTokens = false;
    // The frame is counted from the start of the source, not of the buffer: a window starting at
    // sample 207,360 emits from frame 162.
    arguments.emissionStartFrame = windowStart / kFrameSamples;
    arguments.resumeFromTimeJump = false;
    arguments.startFrame = 0;
}

AsrResult<TaskResult> ChunkProcessor::decodeWindow(int decoderLayers, std::vector<float> samples,
                                                   const PlannedWindow& window, AsrManager& manager, std::int64_t padTo,
                                                   const std::optional<Language>& language, std::size_t workerIndex,
                                                   std::stop_token stop) {
    // True for a last window that reaches back as well as for a real warm-up prefix. In both cases
    // the earlier audio belongs to the previous window, so its tokens must not be emitted again.
    const bool warmup = window.warmupSamples > 0;
    // Frame 0 of the buffer is its first sample, mel context included, so that tokens come out at the source's
    // frames (counting from the window's own start put every token of a context window one frame late).
    const std::int64_t sampleOffset = window.start - std::max(window.warmupSamples, window.contextSamples);
    const auto n = static_cast<std::int64_t>(samples.size());
    // Even an empty result carries the worker index, since process needs it to free the worker.
    if (n == 0) return TaskResult{window.index, {}, workerIndex};

    WindowDecodeArguments arguments;
    // Mel context is left out of the frame count and a partial frame counts as a whole one:
    // 100,000 samples with 1,280 of context give 77.125, so 78 frames.
    arguments.frameCountOverride = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(n - window.contextSamples) / static_cast<double>(kFrameSamples)));
    arguments.contextFrameAdjustment = window.contextSamples / kFrameSamples;
    arguments.isLastChunk = window.isLastChunk;
    // With start 207,360 and a reach-back of 145,920 samples, the buffer begins at 61,440, which
    // is frame 48 of the source.
    arguments.globalFrameOffset = sampleOffset / kFrameSamples;
    arguments.language = language;
    if (warmup) emit_from_window_start(arguments, window.start);
    const WindowInference decoded =
        TRY(decode_fresh_window(manager, decoderLayers, std::move(samples), padTo, std::move(arguments), stop));
    return TaskResult{window.index, TRY(decoded_tokens(decoded, true)), workerIndex};
}

std::optional<WorkerPool> ChunkProcessor::makeWorkerPool(int size, AsrManager& manager) const {
    if (size < 1) return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    if (size == 1) return pool;
    for (int i = 1; i < size; ++i) {
        std::optional<AsrModels> models = manager.asrModels();
        if (!models) return std::nullopt;
        // Extra managers are held by unique_ptr, so the raw pointers in workers stay valid when
        // the vector grows or the pool is moved out.
        pool.owned.push_back(std::make_unique<AsrManager>(manager.config(), std::move(models)));
        pool.workers.push_back(pool.owned.back().get());
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
    return pool;
}

AsrResult<ASRResult> ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                             const ChunkProgressHandler& progressHandler,
                                             const std::optional<Language>& language, std::stop_token stop) const {
    const ASRConfig& config = manager.config();
    std::optional<WorkerPool> pool = makeWorkerPool(std::max(config.parallelChunkConcurrency, 1), manager);
    // Without models for extra managers the work still runs, one window at a time on the calling
    // manager.
    if (!pool) {
        pool.emplace();
        pool->workers.push_back(&manager);
    }
    const std::vector<AsrManager*>& workers = pool->workers;
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const int decoderLayers = decoder_layers_for(version);
    // Dual decode makes its own plans and returns its own result, so nothing below runs for it.
    if (config.dualDecodeArbitration && !manager.usesMelChunkContext() && is_middle_version(version))
        return transcribeDualDecode(manager, workers, decoderLayers, kModelWindow, startTime, progressHandler, language,
                                    stop);

    const WindowPlan plan = TRY(this->plan(manager));
    const auto windowCount = static_cast<std::int64_t>(plan.windows.size());
    const std::shared_ptr<const WindowHandler> handler = manager.windowHandler();

    // One slot per window, filled in whatever order decodes finish; reading them by index restores
    // source order.
    std::vector<std::optional<std::vector<TimedToken>>> results(plan.windows.size());
    std::deque<std::size_t> freeWorkers;
    for (std::size_t i = 0; i < workers.size(); ++i) freeWorkers.push_back(i);
    {
        // Declared after the pool, plan, slots and worker queue, so an early return destroys the
        // group before the things its threads and the handler refer to.
        TaskGroup<TaskResult> group(stop, workers.size());
        const auto handle = [&](AsrResult<TaskResult> finished) -> AsrResult<void> {
            if (!finished) return std::unexpected(std::move(finished).error());
            const TaskResult& result = *finished;
            const auto index = static_cast<std::size_t>(result.index);
            // The worker is given back here, after the error check. On failure the caller returns
            // at once, so the missing index does no harm.
            freeWorkers.push_back(result.workerIndex);
            if (handler && *handler) {
                std::vector<std::int64_t> ids;
                // The window handler is called in order of completion, which may differ from
                // window order. A frame lasts 0.08 s, so frame 162 is reported as 12.96 s.
                for (const TimedToken& token : result.tokens) ids.push_back(token.token);
                (*handler)(WindowProgress{
                    result.index, windowCount, static_cast<double>(plan.frames[index].decodeStart) * 0.08,
                    static_cast<double>(plan.frames[index].end) * 0.08, manager.convertTokensToText(ids)});
            }
            results[index] = std::move(finished)->tokens;
            return {};
        };
        for (const PlannedWindow& window : plan.windows) {
            if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
            const std::int64_t lead = std::max(window.warmupSamples, window.contextSamples);
            std::vector<float> samples = TRY(read(window.start - lead, window.audioEnd - (window.start - lead)));
            // The queue cannot be empty here: it starts with at least one worker, and the end of
            // each round waits for a result whenever the last one was taken.
            const std::size_t workerIndex = freeWorkers.front();
            freeWorkers.pop_front();
            AsrManager& worker = *workers[workerIndex];
            // Samples are moved and the window is copied into the task, as both locals change with
            // the next round. The worker and language are held by reference and outlive the group.
            TRY(group.launch(workerIndex, [decoderLayers, samples = std::move(samples), window, &worker, &language,
                                           workerIndex](std::stop_token token) mutable {
                return decodeWindow(decoderLayers, std::move(samples), window, worker, kModelWindow, language,
                                    workerIndex, token);
            }));
            // Progress follows launches, not finished decodes. A window that is not the last ends
            // before the source does, so the fractions sent here stay below 1.
            if (progressHandler && !window.isLastChunk) {
                const double fraction = static_cast<double>(window.chunkEnd) / static_cast<double>(totalSamples);
                progressHandler(std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
            }
            if (freeWorkers.empty()) TRY(handle(group.next()));
        }
        while (group.running() > 0) {
            if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
            TRY(handle(group.next()));
        }
    }

    std::vector<std::vector<TimedToken>> lists;
    for (auto& result : results)
        if (result) lists.push_back(std::move(*result));
    std::vector<TimedToken> merged;
    const Vocabulary vocabulary = manager.vocabulary();  // a copy: worker threads read it
    const std::optional<std::set<std::int64_t>> wordStartIds = word_starts_for(version, vocabulary);
    if (lists.size() == 1) {
        merged = makeTimestampsMonotonic(std::move(lists[0]));
    } else if (lists.size() >= 2) {
        const auto pieceIndex = makeLowercasedPieceIndex(vocabulary);
        merged = std::move(lists[0]);
        // Each round joins the next window to everything merged so far, while the seam is
        // described by the frame spans of the two neighbouring windows. Lists and spans share the
        // same index.
        for (std::size_t i = 1; i < lists.size(); ++i) {
            std::optional<SeamFrames> seam;
            if (config.seamTimingRealignment) seam = SeamFrames{plan.frames[i - 1], plan.frames[i]};
            merged = mergeChunks(merged, lists[i], wordStartIds, pieceIndex, overlapSeconds, seam);
        }
        // Merging can leave frames out of order, so order is restored before repeated words around
        // the seams are looked for.
        merged = dedupeSeamWords(makeTimestampsMonotonic(std::move(merged)), vocabulary, overlapSeconds);
        // A gap needs a token on both sides, so fewer than two tokens leave nothing to repair. The
        // speech threshold is worked out once for the whole source.
        if (config.seamGapRepair && merged.size() > 1) {
            const float threshold = TRY(seamSpeechThreshold());
            merged = TRY(repairSeamGaps(std::move(merged), workers, decoderLayers, kModelWindow,
                                        manager.encoderLadderSeconds(), config.seamGapRepairMinGapSeconds, threshold,
                                        wordStartIds, vocabulary, language, stop));
        }
    }

    // The result is given the full source length, not the end left after trimming silence.
    return manager.makeResult(unzipTokenTuples(merged), totalSamples, startTime);
}

}  // namespace tessary::brenvale
