/*
 * Turns per-chunk speech probabilities into padded speech segments and cuts out their audio. The
 * scan works in whole samples: scanSpeech opens, closes and splits runs chunk by chunk, drops the
 * short ones and pads what is left, and segmentSpeech clamps those ranges to the recording and
 * converts them to seconds. The overload for samples scores the recording first and hands its
 * results on, and segmentSpeechAudio maps the seconds back to sample positions. The scan keeps
 * nothing between calls, so the results must start at the recording's first chunk.
 */
#include "Brenvale/vad/vad_manager.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessary::brenvale {

namespace {

// A silence inside a speech run that gave way to speech again before it closed the run. It is
// remembered as a place to split should the run grow too long.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 0;
};

struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The cast drops the fraction, so 0.0001 s (1.6 samples) becomes 1. It needs a finite value that
// fits 64 bits, so the configuration's ranges have to be checked before the scan.
std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(seconds * VadManager::sampleRate); }

// The silence a run that grew too long is split at: the longest of those quiet enough, else the longest of
// all or the most recent; the earliest among equally long ones.
std::optional<CandidateSilence> chooseSplitSilence(const std::vector<CandidateSilence>& candidates,
                                                   const VadSegmentationConfig& config) {
    const auto longest = [](const std::vector<CandidateSilence>& among) -> std::optional<CandidateSilence> {
        std::optional<CandidateSilence> best;
        for (const CandidateSilence& c : among)
            if (!best || c.duration > best->duration) best = c;
        return best;
    };
    std::vector<CandidateSilence> quiet;
    for (const CandidateSilence& c : candidates)
        if (c.minProbability <= config.silenceThresholdForSplit) quiet.push_back(c);
    if (!quiet.empty()) return longest(quiet);
    if (candidates.empty()) return std::nullopt;
    if (config.useMaxPossibleSilenceAtMaxSpeech) return longest(candidates);
    // Candidates are added in time order, so the last one is the most recent.
    return candidates.back();
}

// The unpadded speech ranges of the chunk probabilities.
std::vector<SampleRange> scanSpeech(const std::vector<float>& probabilities, std::int64_t totalSamples,
                                    const VadSegmentationConfig& config, float speech, float lower) {
    const std::int64_t minimumSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t minimumSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t splitSilenceMinimum = samplesOf(config.minSilenceAtMaxSpeech);
    const std::int64_t padding = samplesOf(config.speechPadding);
    // Stays empty for an infinite limit, which has no integer value to cast to. The limit is
    // tested once per chunk and padding is added later at both ends, so one chunk and two paddings
    // come off first; a setting smaller than that gives 0, not a negative limit.
    std::optional<std::int64_t> maximumSpeech;
    if (std::isfinite(config.maxSpeechDuration))
        maximumSpeech =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(config.maxSpeechDuration * VadManager::sampleRate) -
                                          VadManager::chunkSize - 2 * padding);

    struct PendingSilence {
        std::int64_t start = 0;
        float lowest = 1;
    };
    bool inSpeech = false;
    std::int64_t speechStart = 0;
    std::optional<PendingSilence> pending;
    std::vector<CandidateSilence> candidates;
    std::vector<SampleRange> ranges;
    // Ends the current run at `end` and stores it if it is long enough before padding. The first
    // test drops a run of no length even when the minimum is 0, as when a silence opens exactly at
    // a split point and later closes the run there.
    const auto keep = [&](std::int64_t end) {
        if (speechStart < end && end - speechStart >= minimumSpeech)
            ranges.push_back({speechStart, std::min(totalSamples, end)});
    };
    // Opens (or extends) the pending silence on a quiet chunk; ends the run once the silence is long enough.
    const auto quietChunk = [&](std::int64_t s, float p) {
        if (!pending) pending = PendingSilence{s, p};
        pending->lowest = std::min(pending->lowest, p);
        // Measured to the start of this chunk, which does not count itself: with a minimum of
        // 12000 samples, a silence from 24576 closes the run at the chunk starting at 36864 (12288
        // samples). The run then ends at 24576, where the silence began. A minimum of 0 closes it
        // on the first quiet chunk.
        if (s - pending->start >= minimumSilence) {
            keep(pending->start);
            inSpeech = false;
            pending.reset();
            candidates.clear();
        }
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const std::int64_t s = static_cast<std::int64_t>(i) * VadManager::chunkSize;
        const float p = probabilities[i];
        if (p >= speech) {
            // Speech ends the silence, whose length now includes chunks between the thresholds.
            // Recording it before the length check below lets a silence that ended just now serve
            // as the split point.
            if (pending && s - pending->start > splitSilenceMinimum)
                candidates.push_back({pending->start, s - pending->start, pending->lowest});
            pending.reset();
            if (!inSpeech) {
                inSpeech = true;
                speechStart = s;
                continue;
            }
        } else if (!inSpeech) {
            // Quiet outside a run opens nothing, so a pending silence exists only while a run is
            // open.
            continue;
        }
        if (maximumSpeech && s - speechStart > *maximumSpeech) {
            const std::optional<CandidateSilence> silence = chooseSplitSilence(candidates, config);
            // With a silence from 28672 lasting 4096 samples, the first range ends at 28672 and
            // the run goes on from 32768. The silence itself belongs to neither range until
            // padding is added.
            keep(silence ? silence->start : s);
            candidates.clear();
            // The run goes on after the split silence, or from the split point itself when there was none to
            // cut at, so no speech falls outside every segment.
            speechStart = silence ? silence->start + silence->duration : s;
            // An open silence is restarted at this chunk if it is quiet; keeping its old start
            // could place it before the new start of the run.
            pending.reset();
            if (p < lower) quietChunk(s, p);
            continue;
        }
        if (p >= lower) continue;  // between the thresholds: neither opens nor cancels a silence
        quietChunk(s, p);
    }
    // A run still open here was not closed by a silence, so it reaches the end of the recording,
    // with a short quiet tail included.
    if (inSpeech && speechStart < totalSamples && totalSamples - speechStart >= minimumSpeech)
        ranges.push_back({speechStart, totalSamples});

    // The front and back accesses below need at least one range.
    if (ranges.empty()) return ranges;
    ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        const std::int64_t gap = ranges[i + 1].start - ranges[i].end;
        // Neighbours closer than two paddings share the gap so they cannot overlap: a gap of 4096
        // with a padding of 4800 moves each side by 2048. After a split without a silence the gap
        // is 0 and neither side moves.
        const std::int64_t shift = gap < 2 * padding ? gap / 2 : padding;
        ranges[i].end = std::min(totalSamples, ranges[i].end + shift);
        ranges[i + 1].start = std::max<std::int64_t>(0, ranges[i + 1].start - shift);
    }
    ranges.back().end = std::min(totalSamples, ranges.back().end + padding);
    return ranges;
}

}  // namespace

VadResultOr<std::vector<VadSegment>> VadManager::segmentSpeech(const std::vector<VadResult>& results,
                                                               std::int64_t totalSamples,
                                                               const VadSegmentationConfig& config) const {
    // Comes before the empty check, so a bad configuration is refused even with no results.
    if (auto invalid = config.rangeError()) return std::unexpected(VadError::invalidConfiguration(std::move(*invalid)));
    if (results.empty() || totalSamples < 1) return std::vector<VadSegment>{};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult& result : results) probabilities.push_back(result.probability);
    const float speech = config.speechThreshold(m_config.defaultThreshold);
    const float lower = config.effectiveNegativeThreshold(speech);
    std::vector<VadSegment> segments;
    for (const SampleRange& range : scanSpeech(probabilities, totalSamples, config, speech, lower)) {
        // Results may reach past `totalSamples`, so a range can start beyond the end; it is
        // clamped to nothing and dropped. The lower bound for the end is the clamped start, which
        // keeps the pair in order.
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        if (start == end) continue;
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

VadResultOr<std::vector<VadSegment>> VadManager::segmentSpeech(const std::vector<float>& samples,
                                                               const VadSegmentationConfig& config) {
    // Refused before the model runs over the recording.
    if (auto invalid = config.rangeError()) return std::unexpected(VadError::invalidConfiguration(std::move(*invalid)));
    auto results = process(samples);
    if (!results) return std::unexpected(std::move(results).error());
    return segmentSpeech(*results, static_cast<std::int64_t>(samples.size()), config);
}

VadResultOr<std::vector<std::vector<float>>> VadManager::segmentSpeechAudio(const std::vector<float>& samples,
                                                                            const VadSegmentationConfig& config) {
    auto segments = segmentSpeech(samples, config);
    if (!segments) return std::unexpected(std::move(segments).error());
    const auto length = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> audio;
    for (const VadSegment& segment : *segments) {
        // The positions come back from seconds, so they are clamped again before they become
        // iterator offsets; `lo` as the lower bound of `hi` keeps the iterator pair valid.
        const std::int64_t lo = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, length);
        const std::int64_t hi = std::clamp<std::int64_t>(segment.endSample(sampleRate), lo, length);
        audio.emplace_back(samples.begin() + lo, samples.begin() + hi);
    }
    return audio;
}

}  // namespace tessary::brenvale
