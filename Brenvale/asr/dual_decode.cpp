// The second long-audio road: three chunk-start plans (quiet points, quiet points with warm-up prefixes, the
// uniform grid) are decoded on the first windows after window 0, one plan is chosen by token counts,
// confidences and agreement, and the rest of the source is decoded window after window under it.
#include "Brenvale/asr/chunk_processor.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

// Window length in samples, with any warm-up prefix counted inside it, so a longer prefix leaves
// less new audio per window.
constexpr std::int64_t kDualChunk = 239360;

// The extent of one window of the dual-decode road.
struct SourceWindow {
    std::int64_t start = 0;
    std::int64_t warmup = 0;
    std::int64_t reach = 0;  // start + span, before clamping to the audio
    std::int64_t limit = 0;  // the audio end limit within the source
    [[nodiscard]] bool isLast() const { return reach >= limit; }
    std::int64_t end = 0;
    [[nodiscard]] std::int64_t decodeStart() const { return start - warmup; }
};

// Cuts the window at `start`, where `chunk` is the budget for warm-up plus new audio. Decoding,
// progress reports and seam frames all go through here, so they agree on the window's extent.
SourceWindow source_window(std::int64_t start, std::int64_t warmup, std::int64_t chunk, std::int64_t audioEndLimit,
                           std::int64_t totalSamples) {
    SourceWindow window{start, warmup, 0, 0, 0};
    std::int64_t span = std::max(chunk - window.warmup, kFrameSamples);
    const std::int64_t limit = std::min(audioEndLimit, totalSamples);
    window.limit = limit;
    const std::int64_t room = limit - start;
    // A window that reaches the end of the source is filled up from the left with earlier audio. A
    // start at or after the limit has no room and is left alone; the decoder then skips it as
    // empty.
    if (start + span >= totalSamples && start > 0 && room > 0) {
        // Counted in frames, chunk 10, start 16, end 20 and no warm-up give room 4 and spare 6:
        // the warm-up becomes 6, the span 4, and frames 10 to 20 are decoded. Rounding down keeps
        // the span at least as long as the room, so the window still counts as last.
        const std::int64_t spare = (chunk - room) / kFrameSamples * kFrameSamples;
        if (spare > 0) {
            // A requested prefix longer than the spare is kept, and the growth cannot reach before
            // sample 0.
            window.warmup = std::max(window.warmup, std::min(spare, start / kFrameSamples * kFrameSamples));
            span = std::max(chunk - window.warmup, kFrameSamples);
        }
    }
    window.reach = start + span;
    // Reaching the audio end limit (the audible end) makes the window the last one, as reaching the end does:
    // only a last window flushes the token of its final frame.
    window.end = window.reach < limit ? window.reach : limit;
    return window;
}

// Shortest text that reads back as the same float, with ".0" added to whole numbers: 1 becomes
// "1.0", while "0.5", "1e+20", "inf" and "nan" already hold a character of the search set.
std::string shortest(float value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, error == std::errc() ? end : text);
    if (out.find_first_of(".eninf") == std::string::npos) out += ".0";
    return out;
}

// Running totals of one plan over the probed windows. `lists` gets one entry per add(), empty ones
// too, so entry j stands for window j + 1 in all three tallies.
struct Tally {
    std::int64_t count = 0;
    float confidenceSum = 0;
    std::vector<std::vector<TimedToken>> lists;
    void add(std::vector<TimedToken> tokens) {
        count += static_cast<std::int64_t>(tokens.size());
        for (const TimedToken& token : tokens) confidenceSum += token.confidence;
        lists.push_back(std::move(tokens));
    }
    // Mean token confidence. With no tokens it is negative infinity instead of a division by zero,
    // which keeps an empty B or C from being chosen.
    [[nodiscard]] float confidence() const {
        return count >= 1 ? confidenceSum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
};

float ratio(std::int64_t count, std::int64_t countA) {
    return countA >= 1 ? static_cast<float>(count) / static_cast<float>(countA) : 1.0f;
}

}  // namespace

// C is tried first and wins when both C and B qualify. It needs enough tokens, agreement with A
// and nearly A's confidence, whereas B must beat A's confidence by more than the margin. With a
// minimum C ratio of 0.95, for instance, 90 C tokens against 100 of A rule C out whatever its
// confidence.
char choose_dual_decode_plan(const DualDecodeTallies& tallies, const DualDecodeProbeSettings& settings) {
    const float ratioB = ratio(tallies.countB, tallies.countA);
    const float ratioC = ratio(tallies.countC, tallies.countA);
    const float confA = tallies.confidenceA;
    // Every comparison is false with a NaN, which therefore never chooses B or C.
    if (tallies.countA >= 1 && ratioC >= settings.minCToARatio && tallies.agreementC >= settings.minCAgreement &&
        confA - settings.confidenceTolerance <= tallies.confidenceC &&
        tallies.confidenceC <= confA + settings.confidenceTolerance)
        return 'C';
    // The upper bound turns down a B with far more tokens than A, however confident. With no A
    // tokens the ratio is 1 and A's confidence negative infinity.
    if (settings.minBToARatio <= ratioB && ratioB <= settings.maxBToARatio &&
        tallies.confidenceB > confA + settings.confidenceMargin)
        return 'B';
    return 'A';
}

// Splits tokens into parallel lists: index i in all four belongs to the same token.
TokenLists unzipTokenTuples(const std::vector<TimedToken>& tokens) {
    TokenLists lists;
    for (const TimedToken& token : tokens) {
        lists.tokens.push_back(token.token);
        lists.frames.push_back(token.timestamp);
        lists.confidences.push_back(token.confidence);
        lists.durations.push_back(token.duration);
    }
    return lists;
}

// Extent of window `index` in frames, or nothing past the end of the plan. The warm-up rule has to
// match the one used when the window was decoded, or the extent would differ from the audio read.
std::optional<WindowFrames> ChunkProcessor::windowFrames(std::size_t index,
                                                         const std::vector<ChunkStartDecision>& starts,
                                                         bool warmupEnabled, const DualDecodeProbeSettings& settings,
                                                         std::int64_t chunk, std::int64_t audioEndLimit) const {
    if (index >= starts.size()) return std::nullopt;
    const std::int64_t start = starts[index].start;
    const std::int64_t warmup = index > 0 && warmupEnabled && starts[index].useWarmupPrefix
                                    ? std::min(start, settings.warmupPrefixFrames * kFrameSamples)
                                    : 0;
    const SourceWindow window = source_window(start, warmup, chunk, audioEndLimit, totalSamples);
    return WindowFrames{window.decodeStart() / kFrameSamples, window.end / kFrameSamples};
}

AsrResult<std::vector<TimedToken>> ChunkProcessor::decodeWindowFromSource(
    std::int64_t start, std::int64_t chunk, std::int64_t warmup, std::int64_t audioEndLimit, AsrManager& manager,
    int decoderLayers, std::int64_t padTo, const std::optional<Language>& language, std::stop_token stop) const {
    const SourceWindow window = source_window(start, warmup, chunk, audioEndLimit, totalSamples);
    // A start at or past the audio limit yields no tokens and no read, so a plan may hold such a
    // window without failing.
    if (window.start >= window.end) return std::vector<TimedToken>{};
    const std::int64_t n = window.end - window.decodeStart();
    std::vector<float> samples = TRY(read(window.decodeStart(), n));
    WindowDecodeArguments arguments;
    // Rounded up so that a partial last frame counts: 2 frames plus 1 sample give 3.
    arguments.frameCountOverride = (n + kFrameSamples - 1) / kFrameSamples;
    arguments.isLastChunk = window.isLast();
    // Counted from the first sample read, not from `start`, because the warm-up frames come first
    // in the decoded audio.
    arguments.globalFrameOffset = window.decodeStart() / kFrameSamples;
    arguments.language = language;
    // Tests the window's own warm-up, not the parameter: source_window may have added one at the
    // end of the source although the caller passed 0.
    if (window.warmup > 0) emit_from_window_start(arguments, window.start);
    const WindowInference decoded =
        TRY(decode_fresh_window(manager, decoderLayers, std::move(samples), padTo, std::move(arguments), stop));
    return decoded_tokens(decoded, true);
}

// Sends one window's extent in seconds and its unmerged text to the handler, if one is set.
// `results[index]` must be filled first, and `fallback` must not be empty.
void ChunkProcessor::reportWindow(std::size_t index, const std::vector<ChunkStartDecision>& starts, bool warmupEnabled,
                                  const DualDecodeProbeSettings& settings, std::int64_t chunk,
                                  std::int64_t audioEndLimit, const std::vector<ChunkStartDecision>& fallback,
                                  const AsrManager& manager, std::int64_t windowCount,
                                  const std::vector<std::vector<TimedToken>>& results) const {
    const std::shared_ptr<const WindowHandler> handler = manager.windowHandler();
    if (!handler || !*handler) return;
    WindowFrames frames;
    if (index < starts.size()) {
        frames = *windowFrames(index, starts, warmupEnabled, settings, chunk, audioEndLimit);
    } else {
        // A shorter plan has no window at this index; its probe took plan A's tokens, so plan A's
        // extent describes them.
        const SourceWindow window =
            source_window(fallback[std::min(fallback.size() - 1, index)].start, 0, chunk, audioEndLimit, totalSamples);
        frames = {window.decodeStart() / kFrameSamples, window.end / kFrameSamples};
    }
    std::vector<std::int64_t> ids;
    for (const TimedToken& token : results[index]) ids.push_back(token.token);
    (*handler)(WindowProgress{static_cast<std::int64_t>(index), windowCount,
                              static_cast<double>(frames.decodeStart) * 0.08, static_cast<double>(frames.end) * 0.08,
                              manager.convertTokensToText(ids)});
}

// Windows are decoded one after another, and the first error or stop request ends the call without
// a partial result. The merge comes last, once every window has its tokens.
AsrResult<ASRResult> ChunkProcessor::transcribeDualDecode(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                                          int decoderLayers, std::int64_t padTo,
                                                          std::chrono::steady_clock::time_point startTime,
                                                          const ChunkProgressHandler& progressHandler,
                                                          const std::optional<Language>& language,
                                                          std::stop_token stop) const {
    const DualDecodeProbeSettings settings;
    const std::int64_t stride = strideSamples(kDualChunk);
    const std::int64_t audible = TRY(audibleEnd());
    const std::vector<ChunkStartDecision> planA = TRY(planChunkStarts(kDualChunk, stride, false, false));
    const std::vector<ChunkStartDecision> planB = TRY(planChunkStarts(kDualChunk, stride, true, false));
    const std::vector<ChunkStartDecision> planC = uniformChunkStarts(stride);
    // One worker does all the decoding; vocabulary, config, window reports and the final result
    // still come from `manager`.
    AsrManager& worker = workers.empty() ? manager : *workers.front();
    const auto countA = static_cast<std::int64_t>(planA.size());
    const auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return decodeWindowFromSource(start, kDualChunk, warmup, audible, worker, decoderLayers, padTo, language, stop);
    };
    // Fractions are taken of plan A's window count even when another plan is chosen, so a longer
    // plan could pass 1 and is capped.
    const auto report = [&](double fraction) {
        if (progressHandler) progressHandler(std::min(fraction, 1.0));
    };

    std::vector<std::vector<TimedToken>> results;
    results.reserve(planA.size());
    results.push_back(TRY(decode(0, 0)));
    report(1.0 / static_cast<double>(countA));

    // Probe the windows after window 0 under each plan; a variant cut like plan A's takes A's tokens.
    const std::int64_t probes = std::min<std::int64_t>(countA - 1, settings.probeWindowCount);
    // With a single window there are no probes: the tallies stay empty and the choice below falls
    // to A.
    Tally a;
    Tally b;
    Tally c;
    for (std::int64_t j = 1; j <= probes; ++j) {
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        const auto at = static_cast<std::size_t>(j);
        const std::int64_t startA = planA[at].start;
        std::vector<TimedToken> tokensA = TRY(decode(startA, 0));
        if (at < planB.size()) {
            const std::int64_t startB = planB[at].start;
            const std::int64_t prefix =
                planB[at].useWarmupPrefix ? std::min(startB, settings.warmupPrefixFrames * kFrameSamples) : 0;
            b.add(startB == startA && prefix == 0 ? tokensA : TRY(decode(startB, prefix)));
        } else {
            b.add(tokensA);
        }
        if (at < planC.size() && planC[at].start != startA)
            c.add(TRY(decode(planC[at].start, 0)));
        else
            c.add(tokensA);
        // Comes last because it moves from `tokensA`, which B and C may have copied above.
        a.add(std::move(tokensA));
    }
    DualDecodeTallies tallies{a.count, b.count, c.count, a.confidence(), b.confidence(), c.confidence(), 1.0f};
    if (a.count >= 1) {
        // Half the overlap, in frames, is the allowed shift: an overlap of 1.0 s is 12.5 frames,
        // cut to 12, so tokens up to 6 frames apart can match.
        const std::int64_t tolerance = static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
        std::int64_t matches = 0;
        // Counts A's tokens that have the same id near the same time in C's window of the same
        // index. Matched C tokens are not used up, so one can serve several A tokens.
        for (std::size_t j = 0; j < a.lists.size(); ++j)
            for (const TimedToken& token : a.lists[j])
                if (std::ranges::any_of(c.lists[j], [&](const TimedToken& other) {
                        return other.token == token.token && std::llabs(other.timestamp - token.timestamp) <= tolerance;
                    }))
                    ++matches;
        tallies.agreementC = static_cast<float>(matches) / static_cast<float>(a.count);
    }
    const char letter = choose_dual_decode_plan(tallies, settings);
    const float confA = tallies.confidenceA;
    const float confB = tallies.confidenceB;
    const float confC = tallies.confidenceC;
    const float ratioB = ratio(b.count, a.count);
    const float ratioC = ratio(c.count, a.count);
    const float agreement = tallies.agreementC;
    logger.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + shortest(confA) +
                 ") B=(n=" + std::to_string(b.count) + ", conf=" + shortest(confB) +
                 ") C=(n=" + std::to_string(c.count) + ", conf=" + shortest(confC) + ") B/A=" + shortest(ratioB) +
                 " C/A=" + shortest(ratioC) + " C-agree=" + shortest(agreement) + " -> " + letter);
    const Tally& chosen = letter == 'A' ? a : letter == 'B' ? b : c;
    results.insert(results.end(), chosen.lists.begin(), chosen.lists.end());
    if (probes >= 1) report(static_cast<double>(probes + 1) / static_cast<double>(countA));

    const bool chosenB = letter == 'B';
    const std::vector<ChunkStartDecision>& plan = letter == 'A' ? planA : chosenB ? planB : planC;
    // The chosen plan may be shorter than the probed range, yet the probed windows are in
    // `results` and are reported too.
    const std::int64_t windowCount = std::max<std::int64_t>(probes + 1, static_cast<std::int64_t>(plan.size()));
    const auto reportWindowAt = [&](std::int64_t k) {
        reportWindow(static_cast<std::size_t>(k), plan, chosenB, settings, kDualChunk, audible, planA, manager,
                     windowCount, results);
    };
    // Window reports wait for the choice, since the text of a probed window depends on it.
    for (std::int64_t k = 0; k <= probes; ++k) reportWindowAt(k);
    for (std::int64_t i = probes + 1; i < static_cast<std::int64_t>(plan.size()); ++i) {
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        const ChunkStartDecision& entry = plan[static_cast<std::size_t>(i)];
        const std::int64_t prefix =
            chosenB && entry.useWarmupPrefix ? std::min(entry.start, settings.warmupPrefixFrames * kFrameSamples) : 0;
        results.push_back(TRY(decode(entry.start, prefix)));
        report(static_cast<double>(i + 1) / static_cast<double>(countA));
        reportWindowAt(i);
    }

    std::vector<TimedToken> merged;
    if (results.size() == 1) {
        merged = std::move(results[0]);
        sortTokensByTimestamp(merged);
    } else if (results.size() >= 2) {
        const Vocabulary vocabulary = manager.vocabulary();
        const auto wordStartIds = makeWordStartTokenIds(vocabulary);
        const auto pieceIndex = makeLowercasedPieceIndex(vocabulary);
        merged = results[0];
        // Each step joins the tokens merged so far with the next window. The seam stays unset when
        // realignment is off or either window lies past the chosen plan.
        for (std::size_t i = 0; i + 1 < results.size(); ++i) {
            std::optional<SeamFrames> seam;
            if (manager.config().seamTimingRealignment) {
                const auto previous = windowFrames(i, plan, chosenB, settings, kDualChunk, audible);
                const auto next = windowFrames(i + 1, plan, chosenB, settings, kDualChunk, audible);
                if (previous && next) seam = SeamFrames{*previous, *next};
            }
            merged = mergeChunks(merged, results[i + 1], wordStartIds, pieceIndex, overlapSeconds, seam);
        }
        sortTokensByTimestamp(merged);
        merged = dedupeSeamWords(merged, vocabulary, overlapSeconds);
    }
    return manager.makeResult(unzipTokenTuples(merged), totalSamples, startTime);
}

}  // namespace tessary::brenvale
