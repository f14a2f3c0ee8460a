// Where the windows of a long source start and end: a nominal grid of overlapping windows whose starts move to
// quiet points (or to pauses before a window's end), the trailing silence cut from the last window and the last
// window reaching back so that it is as long as the others.
#include "Brenvale/asr/chunk_processor.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

// Six frames of 1,280 samples. Starts placed by the quiet-point search leave at least this much
// audio shared with the window before; pause cuts do not go through this bound.
constexpr std::int64_t kMinimumOverlap = 7680;
constexpr std::int64_t kEnergyBlockFrames = 256;

// Whole frames let a sample position become a frame number by plain division: 240,000 gives 187
// frames, or 239,360 samples.
std::int64_t floor_to_frame(std::int64_t samples) { return samples / kFrameSamples * kFrameSamples; }

float sum_of_squares(const float* samples, std::size_t count) {
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return sum;
}

// Works on its own copy because it sorts. With an even count it returns the higher middle value, 3
// for {1, 2, 3, 4}. The list must not be empty, which both callers check first.
float upper_median(std::vector<float> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

bool is_middle_version(std::optional<AsrModelVersion> version) {
    // The test compares the enumerators' numeric values, so membership follows their order: a
    // version numbered between v3 and bark3Clean belongs too. No version gives false.
    return version && static_cast<int>(*version) >= static_cast<int>(AsrModelVersion::v3) &&
           static_cast<int>(*version) <= static_cast<int>(AsrModelVersion::bark3Clean);
}

AsrResult<std::vector<float>> ChunkProcessor::read(std::int64_t offset, std::int64_t count) const {
    // The clamp keeps a negative count from turning into a huge unsigned size; such a read yields
    // an empty buffer and never touches the source.
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0)
        if (auto copied = sampleSource->copySamples(buffer.data(), offset, count); !copied)
            return std::unexpected(ASRError::processingFailed(copied.error().errorDescription()));
    return buffer;
}

WindowGeometry ChunkProcessor::windowGeometry(bool usesMelChunkContext, std::optional<AsrModelVersion> version) const {
    WindowGeometry geometry;
    geometry.contextSamples = usesMelChunkContext ? melContextSamples : 0;
    // With the 240,000-sample model window and no mel context, 239,840 rounds down to 187 frames,
    // or 239,360 samples. A context of 1,280 samples costs one frame and leaves 238,080.
    geometry.chunkSamples = floor_to_frame(
        std::max<std::int64_t>(ASRConstants::maxModelSamples - 160 - geometry.contextSamples, kFrameSamples));
    // Mel context and warm-up exclude each other. The prefix length is 0 unless
    // noMelWarmupPrefixFrames is raised, and then planChunkStarts is told not to ask for prefixes.
    geometry.warmupSamples =
        !usesMelChunkContext && is_middle_version(version) ? noMelWarmupPrefixFrames * kFrameSamples : 0;
    geometry.strideSamples = strideSamples(geometry.chunkSamples);
    return geometry;
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunk) const {
    const double product = overlapSeconds * ASRConstants::sampleRate;
    // The makers always pass 2 s; anything that does not fit is clamped rather than undefined.
    const std::int64_t overlapSamples =
        std::isfinite(product) ? static_cast<std::int64_t>(std::clamp(product, -9.0e18, 9.0e18)) : 0;
    // Half a chunk caps the overlap. For a chunk of 239,360 and 2 s (32,000 samples, 25 frames),
    // the stride is 207,360 samples, or 162 frames. The floor of one frame on the next line keeps
    // the planners moving forward.
    const std::int64_t overlap = floor_to_frame(std::min(chunk / 2, overlapSamples));
    return floor_to_frame(std::max(chunk - overlap, kFrameSamples));
}

std::vector<ChunkStartDecision> ChunkProcessor::uniformChunkStarts(std::int64_t stride) const {
    std::vector<ChunkStartDecision> decisions{{0, false, false}};
    // The test on the stride prevents an endless loop; without a positive stride only the start at
    // 0 remains.
    for (std::int64_t start = stride; stride > 0 && start < totalSamples; start += stride)
        decisions.push_back({start, false, false});
    return decisions;
}

AsrResult<std::vector<float>> ChunkProcessor::frameEnergies() const {
    std::vector<float> energies;
    if (totalSamples <= 0) return energies;
    energies.reserve(static_cast<std::size_t>((totalSamples + kFrameSamples - 1) / kFrameSamples));
    // Blocks hold a whole number of frames, so entry k is the energy of the frame starting at k *
    // kFrameSamples. findPauseCut indexes by that rule.
    for (std::int64_t block = 0; block < totalSamples; block += kEnergyBlockFrames * kFrameSamples) {
        const std::int64_t count = std::min(kEnergyBlockFrames * kFrameSamples, totalSamples - block);
        const std::vector<float> samples = TRY(read(block, count));
        for (std::int64_t frame = 0; frame < count; frame += kFrameSamples)
            energies.push_back(sum_of_squares(samples.data() + frame,
                                              static_cast<std::size_t>(std::min(kFrameSamples, count - frame))));
    }
    return energies;
}

// Looks for the latest pause near the end of the window that began at previousStart. Loudness is
// judged against the whole window, but only boundaries in its final 80,000 samples can be chosen.
// A result is a frame boundary at least one frame after previousStart, so planning advances with
// each cut.
std::optional<std::int64_t> ChunkProcessor::findPauseCut(std::int64_t previousStart, std::int64_t chunk,
                                                         const std::vector<float>& energies) const {
    const std::int64_t windowEnd = previousStart + chunk;
    const std::int64_t last = std::min(totalSamples, windowEnd) - kFrameSamples;
    const std::int64_t searchStart = std::max(windowEnd - 80000, previousStart + kFrameSamples);
    if (searchStart >= last) return std::nullopt;
    struct Candidate {
        std::int64_t position;
        float energy;
    };
    std::vector<Candidate> all;
    const auto frameCount = static_cast<std::int64_t>(energies.size());
    // Each candidate is the boundary between frames k - 1 and k. Its energy is their two sums over
    // 2,560 samples, a mean square. Starting one frame in keeps k - 1 inside the window.
    for (std::int64_t k = (previousStart + kFrameSamples) / kFrameSamples; k * kFrameSamples <= last && k < frameCount;
         ++k)
        all.push_back({k * kFrameSamples,
                       (energies[static_cast<std::size_t>(k - 1)] + energies[static_cast<std::size_t>(k)]) / 2560.0f});
    if (all.empty()) return std::nullopt;
    float peak = 0;
    for (const Candidate& candidate : all) peak = std::max(peak, candidate.energy);
    // A window of pure silence has no speech to set a level against, so it is left to the other
    // placement rules.
    if (peak <= 0) return std::nullopt;
    std::vector<Candidate> kept;
    for (const Candidate& candidate : all)
        if (candidate.position >= searchStart) kept.push_back(candidate);
    if (kept.size() < 3) return std::nullopt;
    // Quiet means an RMS below 18% of the loudest boundary's, but not below 0.004, so that faint
    // noise still counts as quiet in a soft recording. A peak mean square of 0.01 is an RMS of
    // 0.1, giving a level of 0.018 and a threshold of 0.000324.
    const float level = std::max(0.18f * std::sqrt(peak), 0.004f);
    const float threshold = level * level;
    const auto quiet = [&](std::size_t i) { return kept[i].energy <= threshold; };
    // Scans from the end so that the window stays as long as possible. Here i is the last boundary
    // of a quiet run and j is walked back to its first.
    for (std::size_t i = kept.size(); i-- > 0;) {
        if (!quiet(i)) continue;
        std::size_t j = i;
        while (j > 0 && quiet(j - 1)) --j;
        // Three quiet boundaries in a row are required, so a single dip between sounds is no
        // pause. The cut goes to the middle, rounded down: a run from 7 to 10 gives 8.
        if (i - j + 1 >= 3) return kept[(i + j) / 2].position;
        if (j == 0) break;
        i = j;  // the loop's decrement continues at j - 1
    }
    return std::nullopt;
}

// Checks up to ten blocks of 320 samples. The answer is false only when all ten are quiet and the
// source goes on beyond them; reaching the end of the audio inside this stretch counts as signal.
AsrResult<bool> ChunkProcessor::hasSignalAfter(std::int64_t position) const {
    for (std::int64_t at = position; at < position + 3200; at += 320) {
        const std::int64_t count = std::min<std::int64_t>(320, totalSamples - at);
        if (count <= 0) return true;
        const std::vector<float> block = TRY(read(at, count));
        const float rms = std::sqrt(sum_of_squares(block.data(), block.size()) / static_cast<float>(count));
        if (rms >= 0.003f) return true;
        if (at + 320 >= totalSamples) return true;
    }
    return false;
}

// The range is clipped to the source and the sum divided by the samples really read, so boundaries
// near either end stay comparable. An empty range gives 0.
AsrResult<float> ChunkProcessor::meanSquare(std::int64_t center, std::int64_t halfWidth) const {
    const std::int64_t from = std::max<std::int64_t>(center - halfWidth, 0);
    const std::int64_t to = std::min(center + halfWidth, totalSamples);
    if (to <= from) return 0.0f;
    const std::vector<float> samples = TRY(read(from, to - from));
    return sum_of_squares(samples.data(), samples.size()) / static_cast<float>(to - from);
}

AsrResult<std::int64_t> ChunkProcessor::audibleEnd() const {
    if (totalSamples < 1) return totalSamples;
    for (std::int64_t end = totalSamples;;) {
        // Frames are counted back from the end of the source, not from the grid at 0, so the
        // result need not be a frame multiple: 250,000 samples with two silent frames at the end
        // give 247,440.
        const std::int64_t from = std::max<std::int64_t>(end - kFrameSamples, 0);
        const std::vector<float> samples = TRY(read(from, end - from));
        const float rms = std::sqrt(sum_of_squares(samples.data(), samples.size()) / static_cast<float>(end - from));
        if (rms >= 0.0005f) return end;
        if (end <= kFrameSamples) return totalSamples;
        end = from;
    }
}

// Each round places one start after previousStart, trying in turn a pause cut, a very quiet point
// within 50 frames of the nominal start, a fairly quiet one within 6, and the nominal start
// itself. Energies are computed only when pauses are searched, since that reads the whole source.
AsrResult<std::vector<ChunkStartDecision>> ChunkProcessor::planChunkStarts(std::int64_t chunk, std::int64_t stride,
                                                                           bool allowWarmupPrefix,
                                                                           bool searchPauses) const {
    std::vector<ChunkStartDecision> decisions{{0, false, false}};
    std::vector<float> energies;
    if (searchPauses) energies = TRY(frameEnergies());
    std::int64_t previousStart = 0;
    std::int64_t nominal = stride;
    const std::int64_t lastFrame = (totalSamples - 1) / kFrameSamples;
    while (nominal < totalSamples) {
        if (searchPauses)
            if (const auto cut = findPauseCut(previousStart, chunk, energies)) {
                decisions.push_back({*cut, false, true});
                previousStart = *cut;
                // A pause cut moves the grid: the next nominal start counts from the cut. The
                // other placements leave the grid where it was.
                nominal = *cut + stride;
                continue;
            }
        const std::int64_t latest = previousStart + chunk - kMinimumOverlap;
        const std::int64_t n = nominal / kFrameSamples;
        // The nominal frame is held between one frame after the previous start and the latest
        // start that keeps the minimum overlap. For the first round with chunk 239,360 and stride
        // 207,360, latest is 231,680 and the default stays 207,360.
        const std::int64_t defaultStart = std::min(latest, std::max(previousStart + kFrameSamples, n * kFrameSamples));
        // The smallest mean square around an admissible boundary in [first, last] (first met wins ties).
        struct Search {
            std::vector<float> values;
            float smallest = 0;
            std::int64_t position = 0;
        };
        const auto search = [&](std::int64_t first, std::int64_t last) -> AsrResult<Search> {
            Search found;
            for (std::int64_t k = first; k <= last; ++k) {
                const std::int64_t K = k * kFrameSamples;
                // Boundaries that would not advance, or would overlap too little, are left out of
                // the median as well as the minimum. In that first round the wide search covers
                // frames 112 to 181 instead of 112 to 212.
                if (K <= previousStart || K > latest) continue;
                const float value = TRY(meanSquare(K, kFrameSamples));
                if (found.values.empty() || value < found.smallest) {
                    found.smallest = value;
                    found.position = K;
                }
                found.values.push_back(value);
            }
            return found;
        };
        ChunkStartDecision decision{defaultStart, false, false};
        const Search wide = TRY(search(std::max<std::int64_t>(n - 50, 1), std::min(n + 50, lastFrame)));
        bool placed = false;
        if (!wide.values.empty()) {
            const float median = upper_median(wide.values);
            // The quietest boundary must lie at or below 5% of the median, so evenly loud audio
            // does not qualify. When the median is 0, at least half the boundaries are digital
            // silence and a zero is accepted directly.
            if ((median > 0 && wide.smallest <= 0.05f * median) || (median <= 0 && wide.smallest <= 0)) {
                placed = true;
                decision = {wide.position, false, true};
                if (allowWarmupPrefix) {
                    decision.useWarmupPrefix = TRY(hasSignalAfter(wide.position));
                    // The latest start the following window could take if this one began at the
                    // quiet point.
                    const std::int64_t tail = wide.position + chunk - kMinimumOverlap;
                    if (median > 0 && decision.useWarmupPrefix && wide.position < defaultStart && tail < totalSamples) {
                        const float a = TRY(meanSquare(defaultStart, kFrameSamples));
                        const float b = TRY(meanSquare(tail, kFrameSamples));
                        // Moving the start earlier also moves the window's end earlier. If both
                        // the nominal start and that tail are loud, above 80% of the median, the
                        // quiet point is given up for the nominal start, without prefix or cut.
                        if (a > 0.8f * median && b > 0.8f * median) decision = {defaultStart, false, false};
                    }
                }
            }
        }
        if (!placed) {
            const Search narrow = TRY(search(std::max<std::int64_t>(n - 6, 1), std::min(n + 6, lastFrame)));
            if (!narrow.values.empty()) {
                const float median = upper_median(narrow.values);
                // The looser 35% limit only nudges the start. pauseCut stays false, so the
                // previous window keeps its full overlap.
                if ((median > 0 && narrow.smallest <= 0.35f * median) || (median <= 0 && narrow.smallest <= 0))
                    decision = {narrow.position, false, false};
            }
        }
        // Starts must strictly increase or later windows would repeat. The bounds above already
        // ensure this unless the chunk is no longer than the minimum overlap; then a plain stride
        // is taken.
        if (decision.start <= previousStart) {
            decision.start = std::min(totalSamples, previousStart + stride);
            decision.pauseCut = false;
        }
        decisions.push_back(decision);
        previousStart = decision.start;
        nominal += stride;
    }
    return decisions;
}

WindowPlan ChunkProcessor::planWindows(const std::vector<ChunkStartDecision>& decisions, const WindowGeometry& geometry,
                                       std::int64_t trimmedEnd, bool trimming, bool pauseCutting) const {
    WindowPlan plan;
    if (totalSamples <= 0 || decisions.empty()) return plan;
    const std::int64_t chunk = geometry.chunkSamples;
    std::int64_t start = decisions[0].start;
    bool warmup = decisions[0].useWarmupPrefix;
    for (std::size_t i = 0;; ++i) {
        // Window 0 has nothing before it, and the prefix is capped at the start so that no read
        // begins before sample 0.
        std::int64_t w = i > 0 && warmup ? std::min(start, geometry.warmupSamples) : 0;
        const std::int64_t remaining = trimmedEnd - start;
        if (trimming && start + std::max(chunk - w, kFrameSamples) >= totalSamples && start >= 1 && remaining >= 1) {
            // The room left in the last window is filled with earlier audio. With chunk 239,360,
            // start 207,360 and both ends at 300,000, 92,640 samples remain, the spare is 114
            // frames (145,920), and reading begins at 61,440. Rounding down keeps the total within
            // the chunk.
            const std::int64_t spare = floor_to_frame(chunk - remaining);
            if (spare >= 1) w = std::max(w, std::min(spare, floor_to_frame(start)));
        }
        const std::int64_t reach = start + std::max(chunk - w, kFrameSamples);
        const std::int64_t chunkEnd = std::min(reach, totalSamples);
        if (start >= chunkEnd) break;
        // A window that reaches the trimmed end is the last one too: after it there is only silence, and only a
        // last window flushes the token of its final frame.
        const bool isLast = reach >= totalSamples || (trimming && reach >= trimmedEnd);
        std::int64_t audioEnd = trimming && isLast ? std::min(trimmedEnd, chunkEnd) : chunkEnd;
        // When the next start is a pause cut, this window stops exactly there and the two share no
        // audio. This applies only with pause cutting on.
        if (pauseCutting && !isLast && i + 1 < decisions.size() && decisions[i + 1].pauseCut)
            audioEnd = std::min(audioEnd, decisions[i + 1].start);
        if (start >= audioEnd) break;
        const std::int64_t context = i > 0 && w == 0 ? geometry.contextSamples : 0;
        plan.windows.push_back({static_cast<std::int64_t>(i), start, w, context, chunkEnd, audioEnd, isLast});
        // The frame span includes a warm-up or reach-back but leaves out mel context, which yields
        // no tokens of its own time range.
        const std::int64_t lead = w >= 1 ? std::max(w, context) : 0;
        plan.frames.push_back({(start - lead) / kFrameSamples, audioEnd / kFrameSamples});
        if (isLast) break;
        if (i + 1 < decisions.size()) {
            start = decisions[i + 1].start;
            warmup = decisions[i + 1].useWarmupPrefix;
        } else {
            // Runs when the decisions end before the audio does, for example when a prefix
            // shortened the last window's reach.
            start += geometry.strideSamples;
            warmup = false;
        }
        if (start >= totalSamples) break;
    }
    return plan;
}

AsrResult<WindowPlan> ChunkProcessor::plan(const AsrManager& manager) const {
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool usesMel = manager.usesMelChunkContext();
    const bool ladder = !manager.encoderLadderSeconds().empty();
    const WindowGeometry geometry = windowGeometry(usesMel, version);
    std::vector<ChunkStartDecision> decisions;
    // Only middle versions without mel context get starts fitted to the audio; the others keep the
    // uniform grid. Pause cuts also need a non-empty encoder ladder.
    if (geometry.warmupSamples > 0 || (!usesMel && is_middle_version(version)))
        decisions =
            TRY(planChunkStarts(geometry.chunkSamples, geometry.strideSamples, geometry.warmupSamples > 0, ladder));
    else
        decisions = uniformChunkStarts(geometry.strideSamples);
    // Trimming covers one version more than start placement does: tdtJa keeps uniform starts but
    // still loses its trailing silence.
    const bool trimming = is_middle_version(version) || version == AsrModelVersion::tdtJa;
    const std::int64_t trimmedEnd = trimming ? TRY(audibleEnd()) : totalSamples;
    return planWindows(decisions, geometry, trimmedEnd, trimming, ladder);
}

}  // namespace tessary::brenvale
