// Speech lost at a seam: after the merge, a long stretch without tokens over voiced audio is decoded again from
// short placements around it, and the tokens that belong inside it are spliced back in.
#include "Brenvale/asr/chunk_processor.hpp"

#include "Brenvale/asr/task_group.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace tessary::brenvale {
namespace {

// Divides by the frame size rather than by the vector's length, so the result is a true RMS only
// when the caller passes exactly one frame.
float rms_of(const std::vector<float>& samples) {
    float sum = 0;
    for (float sample : samples) sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(kFrameSamples));
}

std::string seconds(std::int64_t frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", static_cast<double>(frame) * 0.08);
    return text;
}

// Removes the first (or last) word while it is the seam word again: close in time, or a little further with the
// same folded text.
void drop_repeated_seam_word(std::vector<TimedToken>& selection, const SeamWord& word, bool atFront,
                             const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary) {
    // Loops because erasing one word can expose another that also matches the seam word; it ends
    // when no word is left or the outermost one differs.
    for (;;) {
        const auto spans = wordSpans(selection, wordStartIds, vocabulary);
        if (spans.empty()) return;
        const auto [start, end] = atFront ? spans.front() : spans.back();
        const std::int64_t d = std::llabs(selection[start].timestamp - word.timestamp);
        // With the seam word at frame 100, a word starting at 102 goes whatever its text, one at
        // 105 goes only if its folded text is equal, and one at 107 stays. An empty seam text can
        // match only by closeness.
        const bool same =
            d <= 2 || (d <= 6 && !word.text.empty() && spanWordText(start, end, selection, vocabulary) == word.text);
        if (!same) return;
        selection.erase(selection.begin() + static_cast<std::ptrdiff_t>(start),
                        selection.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

}  // namespace

AsrResult<float> ChunkProcessor::seamSpeechThreshold() const {
    std::vector<float> levels;
    for (std::int64_t block = 0; block < totalSamples; block += 256 * kFrameSamples) {
        // Cuts the block to whole frames, so a partial frame at the end of the recording is not
        // measured. The audio is read 256 frames at a time to keep memory bounded.
        const std::int64_t count = std::min(256 * kFrameSamples, totalSamples - block) / kFrameSamples * kFrameSamples;
        if (count <= 0) break;
        const std::vector<float> samples = TRY(read(block, count));
        for (std::int64_t frame = 0; frame < count; frame += kFrameSamples) {
            float sum = 0;
            for (std::int64_t i = frame; i < frame + kFrameSamples; ++i)
                sum += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
            // Frames of pure zeros are left out, otherwise long digital silence would pull the
            // percentile down.
            if (sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(kFrameSamples)));
        }
    }
    if (levels.empty()) return 0.008f;
    std::ranges::sort(levels);
    const std::size_t at =
        std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    return std::min(std::max(levels[at] * 0.3f, 0.0005f), 0.008f);
}

// Counts whole frames strictly louder than the threshold, and a shorter remainder before `end` is
// ignored. Seven such frames give 0.56 s.
AsrResult<double> ChunkProcessor::voicedSeconds(std::int64_t start, std::int64_t end, float threshold) const {
    std::int64_t voiced = 0;
    for (std::int64_t at = start; at + kFrameSamples <= end; at += kFrameSamples)
        if (rms_of(TRY(read(at, kFrameSamples))) > threshold) ++voiced;
    return static_cast<double>(voiced) * 0.08;
}

// Runs up to three passes, each of which plans probes in token order, decodes them in parallel on
// the workers and merges what they found. `tokens` must arrive sorted by time, because gaps are
// measured between neighbours, and `workers` must not be empty. A failed read or decode ends the
// whole repair with that error.
AsrResult<std::vector<TimedToken>> ChunkProcessor::repairSeamGaps(
    std::vector<TimedToken> tokens, const std::vector<AsrManager*>& workers, int decoderLayers,
    std::int64_t windowSamples, const std::vector<double>& encoderLadderSeconds, double minimumGapSeconds,
    float speechThreshold, const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary,
    const std::optional<Language>& language, std::stop_token stop) const {
    // Truncates to whole frames: 1.0 s is 12.5 frames and becomes 12. The result is never below
    // two frames.
    const std::int64_t minGapFrames = std::max<std::int64_t>(2, static_cast<std::int64_t>(minimumGapSeconds / 0.08));
    std::int64_t w = windowSamples;
    if (!encoderLadderSeconds.empty())
        w = std::min(w, static_cast<std::int64_t>(encoderLadderSeconds.front() * ASRConstants::sampleRate));
    // The probe length stays 160 samples under the smaller of the window and the first ladder
    // entry, then rounds down to whole frames, with one frame as the minimum.
    const std::int64_t probeWindow = std::max<std::int64_t>(kFrameSamples, (w - 160) / kFrameSamples * kFrameSamples);
    // Starting at -1 makes the stretch from frame 0 to the first token a gap too; otherwise only
    // stretches between two tokens are examined.
    const std::int64_t scanStart = is_middle_version(workers.front()->modelVersion()) ? -1 : 0;
    // Without word-start ids a gap cannot be checked against word boundaries, so it must last at
    // least 18 frames (1.44 s).
    const std::int64_t threshold =
        wordStartIds ? minGapFrames : std::max<std::int64_t>(18, static_cast<std::int64_t>(minimumGapSeconds / 0.08));
    // Twelve probes per minute of audio with a floor of 32, shared by all passes: ten minutes
    // allow 120.
    const auto probeLimit = std::max<std::int64_t>(
        32, static_cast<std::int64_t>(static_cast<double>(totalSamples) / 16000.0 / 60.0 * 12.0));
    // Keyed by gap start, so a gap that yielded nothing is not decoded again in the next pass,
    // while the remainder after a recovered token has a new start and can be probed.
    std::set<std::int64_t> seen;
    std::int64_t probesMade = 0;

    for (int pass = 0; pass < 3; ++pass) {
        // Probes are planned by where their placements lie; a placement's audio is read only when its probe is
        // decoded and dropped with it, so memory holds one probe's audio per worker however long the recording.
        std::vector<SeamGapProbe> probes;
        // Runs parallel to `probes` and their placements; the worker task indexes both with the
        // same numbers, so entries must be added or skipped together.
        std::vector<std::vector<std::int64_t>> placementLengths;
        for (std::int64_t k = scanStart; k + 1 < static_cast<std::int64_t>(tokens.size()); ++k) {
            if (probesMade >= probeLimit) break;
            const TimedToken& next = tokens[static_cast<std::size_t>(k + 1)];
            // With word-start ids, only gaps followed by a non-punctuation word start qualify, so
            // nothing is spliced into the middle of a word. An empty set rules out every gap.
            if (wordStartIds && (wordStartIds->empty() || !wordStartIds->contains(next.token) ||
                                 isPunctuationToken(next.token, vocabulary)))
                continue;
            std::int64_t gapStart = 0;
            if (k >= 0) {
                const TimedToken& previous = tokens[static_cast<std::size_t>(k)];
                // A zero duration counts as one frame, so a gap after a token at frame 100 starts
                // at 101 at the earliest.
                gapStart = previous.timestamp + std::max<std::int64_t>(previous.duration, 1);
            }
            const std::int64_t gap = next.timestamp - gapStart;
            if (gap < threshold || seen.contains(gapStart)) continue;
            const std::int64_t s0 = gapStart * kFrameSamples;
            const std::int64_t s1 = std::min(next.timestamp * kFrameSamples, totalSamples);
            // This test reads audio, so it comes after the cheap ones. Gaps it rejects are neither
            // marked as seen nor charged to the probe budget.
            if (s0 >= s1 || TRY(voicedSeconds(s0, s1, speechThreshold)) < 0.5) continue;
            seen.insert(gapStart);
            ++probesMade;
            std::vector<std::pair<std::int64_t, std::int64_t>> candidates;
            // Long gaps first try a full window starting at the gap and one centred on it; shorter
            // ones get only the placement with context below.
            if (gap >= 18) {
                candidates.emplace_back(s0, probeWindow);
                candidates.emplace_back((s0 + s1) / 2 - probeWindow / 2, probeWindow);
            }
            // Adds 0.8 s of context on each side. The cap to `probeWindow` below shortens the far
            // end, so a long gap can lose its trailing context.
            candidates.emplace_back(s0 - 12800, (s1 - s0) + 25600);
            SeamGapProbe probe;
            std::vector<std::int64_t>& lengths = placementLengths.emplace_back();
            probe.gapStartFrame = gapStart;
            probe.gapEndFrame = next.timestamp;
            for (const auto& [start, length] : candidates) {
                const std::int64_t len = std::min(length, probeWindow);
                // Pulls the start back so the window fits into the recording, then aligns it down
                // to a frame, because decoding turns the start into a whole frame offset.
                const std::int64_t st =
                    std::max<std::int64_t>(0, std::min(start, totalSamples - len)) / kFrameSamples * kFrameSamples;
                const std::int64_t end = st + len;
                const std::int64_t n = std::min(end, totalSamples) - st;
                if (n <= 0) continue;
                probe.placements.push_back({st, {}, end >= totalSamples});
                lengths.push_back(n);
            }
            if (k >= 0) probe.leadWord = seamWord(tokens, static_cast<std::size_t>(k), -1, wordStartIds, vocabulary);
            probe.tailWord = seamWord(tokens, static_cast<std::size_t>(k + 1), +1, wordStartIds, vocabulary);
            probes.push_back(std::move(probe));
        }
        if (probes.empty()) return tokens;

        struct ProbeResult {
            std::size_t probe;
            std::size_t worker;
            std::vector<TimedToken> tokens;
        };
        // Results are stored by probe index, so the merge order does not depend on which worker
        // finishes first.
        std::vector<std::vector<TimedToken>> found(probes.size());
        {
            TaskGroup<ProbeResult> group(stop, workers.size());
            std::deque<std::size_t> freeWorkers;
            for (std::size_t i = 0; i < workers.size(); ++i) freeWorkers.push_back(i);
            const auto handle = [&](AsrResult<ProbeResult> finished) -> AsrResult<void> {
                if (!finished) return std::unexpected(std::move(finished).error());
                found[finished->probe] = std::move(finished->tokens);
                freeWorkers.push_back(finished->worker);
                return {};
            };
            for (std::size_t p = 0; p < probes.size(); ++p) {
                // Waits for a result when all workers are busy, so one manager never decodes two
                // probes at once.
                if (freeWorkers.empty()) TRY(handle(group.next()));
                const std::size_t workerIndex = freeWorkers.front();
                freeWorkers.pop_front();
                AsrManager& worker = *workers[workerIndex];
                const SeamGapProbe& probe = probes[p];
                TRY(group.launch(workerIndex, [&, p, workerIndex](std::stop_token token) -> AsrResult<ProbeResult> {
                    // The audio is loaded into this copy, leaving the shared probe without
                    // samples.
                    SeamGapProbe read_probe = probe;
                    for (std::size_t i = 0; i < read_probe.placements.size(); ++i)
                        read_probe.placements[i].audio =
                            TRY(read(read_probe.placements[i].start, placementLengths[p][i]));
                    auto recovered = TRY(decodeSeamGapProbe(read_probe, worker, decoderLayers, windowSamples,
                                                            wordStartIds, vocabulary, language, token));
                    return ProbeResult{p, workerIndex, std::move(recovered)};
                }));
            }
            while (group.running() > 0) TRY(handle(group.next()));
        }

        std::vector<TimedToken> recovered;
        for (std::size_t p = 0; p < probes.size(); ++p) {
            if (found[p].empty()) continue;
            logger.info("Seam-gap repair: recovered " + std::to_string(found[p].size()) + " tokens in " +
                        seconds(probes[p].gapStartFrame) + "\u2013" + seconds(probes[p].gapEndFrame) + " gap");
            recovered.insert(recovered.end(), found[p].begin(), found[p].end());
        }
        if (recovered.empty()) return tokens;
        tokens.insert(tokens.end(), recovered.begin(), recovered.end());
        // The next pass measures gaps between neighbours, so the appended tokens must be put in
        // time order first.
        sortTokensByTimestamp(tokens);
    }
    return tokens;
}

// Tries the placements in order and returns the first selection that passes the confidence check;
// an empty list means none did. A decoding error is returned at once instead of moving on to the
// next placement.
AsrResult<std::vector<TimedToken>> ChunkProcessor::decodeSeamGapProbe(
    const SeamGapProbe& probe, AsrManager& manager, int decoderLayers, std::int64_t padTo,
    const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary,
    const std::optional<Language>& language, std::stop_token stop) {
    const std::int64_t gapEnd = probe.gapEndFrame;
    for (const SeamGapPlacement& placement : probe.placements) {
        if (placement.audio.empty()) continue;
        const auto n = static_cast<std::int64_t>(placement.audio.size());
        WindowDecodeArguments arguments;
        // Rounds up so that a partial last frame still counts.
        arguments.frameCountOverride = (n + kFrameSamples - 1) / kFrameSamples;
        arguments.isLastChunk = placement.isLastChunk;
        arguments.globalFrameOffset = placement.start / kFrameSamples;
        arguments.language = language;
        const WindowInference decoded =
            TRY(decode_fresh_window(manager, decoderLayers, placement.audio, padTo, std::move(arguments), stop));
        const std::vector<TimedToken> decodedList = TRY(decoded_tokens(decoded, false));
        if (decodedList.empty()) continue;

        std::vector<TimedToken> selection;
        std::optional<std::size_t> lastTaken;
        for (std::size_t i = 0; i < decodedList.size(); ++i) {
            const std::int64_t t = decodedList[i].timestamp;
            // With a lead word the gap's first frame is excluded; without one it is kept, so
            // speech at frame 0 is not lost. For a gap from 100 to 130 after a lead word, frames
            // 101 to 128 are taken.
            const bool afterStart = probe.leadWord ? t > probe.gapStartFrame : t >= probe.gapStartFrame;
            if (afterStart && t < gapEnd - 1) {
                selection.push_back(decodedList[i]);
                lastTaken = i;
            }
        }
        bool overrun = false;
        // Completes the last word by taking the tokens after it up to the next word start.
        // Punctuation that is itself a word start is taken only if a token that does not start a
        // word follows.
        if (lastTaken && wordStartIds)
            for (std::size_t j = *lastTaken + 1; j < decodedList.size(); ++j) {
                const TimedToken& token = decodedList[j];
                if (!wordStartIds->empty() && wordStartIds->contains(token.token) &&
                    (!isPunctuationToken(token.token, vocabulary) || j + 1 == decodedList.size() ||
                     wordStartIds->contains(decodedList[j + 1].token)))
                    break;
                TimedToken taken = token;
                // Keeps the token sorted before the one that closes the gap.
                taken.timestamp = std::min(token.timestamp, gapEnd - 1);
                if (token.timestamp >= gapEnd) overrun = true;
                selection.push_back(taken);
            }
        dropLeadingNonWordStarts(selection, wordStartIds, vocabulary);
        // A last word that runs into the gap's end would overlap the held tokens, so it is dropped
        // whole rather than cut.
        if (overrun)
            if (const auto spans = wordSpans(selection, wordStartIds, vocabulary); !spans.empty())
                selection.resize(spans.back().first);
        if (probe.leadWord) drop_repeated_seam_word(selection, *probe.leadWord, true, wordStartIds, vocabulary);
        drop_repeated_seam_word(selection, probe.tailWord, false, wordStartIds, vocabulary);
        // Reduces a run of trailing punctuation to its first mark.
        while (selection.size() >= 2 && !vocabulary.empty() && isPunctuationToken(selection.back().token, vocabulary) &&
               isPunctuationToken(selection[selection.size() - 2].token, vocabulary))
            selection.pop_back();
        // Repeated because removing the seam words can leave a new front that does not start a
        // word.
        dropLeadingNonWordStarts(selection, wordStartIds, vocabulary);
        if (!selection.empty() && hasConfidentMedian(selection)) return selection;
    }
    return std::vector<TimedToken>{};
}

}  // namespace tessary::brenvale
