/*
 * Runs a mix through the loudness meter and turns the result into a gain and a leveler. feed_mix()
 * shapes the pulled chunks into an exact number of frames, measureLoudness() runs it under a stall
 * watchdog, and leveling() measures the plain mix once and, if its peaks would pass the ceiling,
 * again through a limiter. Each pass opens its own source, since a source is read in order and has
 * no rewind. The leveler handed back is newly built, not the one a measuring pass has already fed.
 */
#include "TessaryMedia/export/loudness_pass.hpp"

#include <algorithm>

#include "TessaryMedia/export/blocking_call.hpp"

namespace tessary::media {
namespace {

constexpr std::int64_t kPassSilenceChunk = 4096;
constexpr float kFromSixteenBits = 3.0518509e-05F;  // 1 / 32767

// The meter fed either directly or through a leveler, whose 16-bit output it measures.
struct MeteredMix {
    LoudnessMeter meter{2};
    std::shared_ptr<ExportLeveler> leveler;
    std::vector<float> converted;

    void feedLevelled(const std::vector<std::int16_t>& samples) {
        converted.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            converted[i] = static_cast<float>(samples[i]) * kFromSixteenBits;
        // The count comes from what the leveler gave back, which its lookahead can make differ
        // from what it was fed. An empty result feeds nothing.
        meter.process(converted.data(), static_cast<std::int64_t>(samples.size() / 2));
    }
    void feed(const float* samples, std::int64_t frames) {
        if (!leveler) {
            if (samples)
                meter.process(samples, frames);
            else
                meter.processSilence(frames);
            return;
        }
        if (samples) {
            feedLevelled(leveler->level(samples, frames));
            return;
        }
        // A gap can be as long as the whole mix; feeding it in pieces keeps the converted buffer
        // small.
        for (std::int64_t done = 0; done < frames;) {
            const auto chunk = std::min(kPassSilenceChunk, frames - done);
            feedLevelled(leveler->level(nullptr, chunk));
            done += chunk;
        }
    }
};

}  // namespace

MediaResult<void> feed_mix(MixSource& source, std::int64_t total, const MixSink& sink,
                           const std::function<void(std::int64_t cursor)>& onChunk, const std::stop_token& stop) {
    // Frames handed to the sink so far; it never passes `total`.
    std::int64_t cursor = 0;
    while (cursor < total) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        auto chunk = source.next();
        if (!chunk) return std::unexpected(std::move(chunk).error());
        if (!*chunk) break;
        const auto& [start, samples] = **chunk;
        if (onChunk) onChunk(cursor);
        if (cursor < start) {
            // A chunk may start past the end: with cursor 18, start 40 and total 35, the sink gets
            // 17 silent frames and nothing of the chunk.
            const auto gapEnd = std::min(total, start);
            if (auto fed = sink(nullptr, gapEnd - cursor); !fed) return fed;
            cursor = gapEnd;
        }
        const auto frames = static_cast<std::int64_t>(samples.size() / 2);
        // With cursor 15, a chunk of 6 frames from 12 has 3 skipped and 3 taken. One that lies
        // wholly behind the cursor makes `take` negative and is dropped.
        const auto skip = std::max<std::int64_t>(0, cursor - start);
        const auto take = std::min(total - cursor, frames - skip);
        if (take < 1) continue;
        if (auto fed = sink(samples.data() + 2 * skip, take); !fed) return fed;
        cursor += take;
    }
    // Checked again after the loop, because a stopped source may simply end; the cut mix would
    // otherwise be padded with silence and pass as complete.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (cursor < total) return sink(nullptr, total - cursor);
    return {};
}

MediaResult<std::optional<LoudnessMeasurement>> measureLoudness(const MixSourceFactory& open, std::int64_t total,
                                                                std::chrono::nanoseconds stallLimit,
                                                                std::shared_ptr<ExportLeveler> leveler,
                                                                std::function<void(double)> progress,
                                                                std::stop_token stop) {
    std::shared_ptr<MixSource> source = open();
    if (!source) return std::optional<LoudnessMeasurement>{};
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // Shared with both callbacks below, as the source is, so neither is destroyed while a callback
    // still holds it.
    auto abandoned = std::make_shared<std::stop_source>();
    auto result = start_watched<LoudnessMeasurement>(
        stallLimit, [stallLimit] { return stalled_error("Loudness measurement", stallLimit); },
        [source, abandoned] {
            // The flag goes up before the source is stopped, so feed_mix() already sees it when
            // next() returns.
            abandoned->request_stop();
            source->stop();
        },
        [source, abandoned, leveler, total, progress](BlockingCall& call) -> MediaResult<LoudnessMeasurement> {
            MeteredMix mix;
            mix.leveler = leveler;
            // One percent of the mix from 4,800,000 frames on, where that equals 48000; shorter
            // mixes use 48000 frames.
            const std::int64_t step = total >= 4'800'000 ? total / 100 : 48000;
            std::int64_t reported = 0;
            auto fed = feed_mix(
                *source, total,
                [&](const float* samples, std::int64_t frames) -> MediaResult<void> {
                    mix.feed(samples, frames);
                    return {};
                },
                [&](std::int64_t cursor) {
                    // Noted for each chunk, even when the caller's own progress is held back by
                    // `step`.
                    call.noteProgress();
                    if (progress && cursor - reported >= step) {
                        progress(static_cast<double>(cursor) / static_cast<double>(total));
                        reported = cursor;
                    }
                },
                abandoned->get_token());
            if (!fed) return std::unexpected(std::move(fed).error());
            // Flushes the frames still in the lookahead; without this the end of the mix would go
            // unmeasured.
            if (mix.leveler) mix.feedLevelled(mix.leveler->finish());
            if (progress) progress(1.0);
            return mix.meter.measurement();
        },
        stop);
    if (!result) return std::unexpected(std::move(result).error());
    return std::optional<LoudnessMeasurement>{*result};
}

MediaResult<double> loudnessGain(const MixSourceFactory& open, std::int64_t total, const LoudnessTarget& target,
                                 std::stop_token stop) {
    auto measured = measureLoudness(open, total, std::chrono::seconds(30), nullptr, {}, std::move(stop));
    if (!measured) return std::unexpected(std::move(measured).error());
    return *measured ? target.gain(**measured) : 0.0;
}

MediaResult<std::optional<ExportLeveling>> leveling(const MixSourceFactory& open, std::int64_t total,
                                                    const LoudnessTarget& target, std::chrono::nanoseconds stallLimit,
                                                    std::function<void(double)> progress, std::stop_token stop) {
    // The caller's progress goes to this pass alone, so it can reach 1 while a second pass is
    // still to run.
    auto first = measureLoudness(open, total, stallLimit, nullptr, std::move(progress), stop);
    if (!first) return std::unexpected(std::move(first).error());
    if (!*first) return std::optional<ExportLeveling>{};
    const auto& measured = **first;
    const double ceiling = target.limiterCeiling();
    const double g = target.limitedGain(measured);
    // The 1e-9 absorbs rounding when the raised peak lands on the ceiling, as with a peak of -4, a
    // gain of 2.5 and a ceiling of -1.5. A mix without a peak needs no limiter either.
    if (!measured.truePeak || ceiling + 1e-9 >= *measured.truePeak + g)
        return ExportLeveling{{target, measured, g, std::nullopt}, std::make_shared<ExportLeveler>(g, false, ceiling)};
    auto second = measureLoudness(open, total, stallLimit, std::make_shared<ExportLeveler>(g, true, ceiling), {}, stop);
    if (!second) return std::unexpected(std::move(second).error());
    double g2 = g;
    if (*second && (*second)->integrated) {
        const double cap = std::min(ceiling - *measured.truePeak + target.maximumLimiting, target.maximumBoost);
        // The gain only ever rises here. If g is 6, the target -14 and the limited result -14.6,
        // the candidate is 6.6 unless the cap is lower; a rise of 0.01 or less is ignored.
        const double candidate = std::min(cap, g + std::max(0.0, target.integrated - *(*second)->integrated));
        if (candidate > g + 0.01) g2 = candidate;
    }
    return ExportLeveling{
        {target, measured, g2, std::nullopt}, std::make_shared<ExportLeveler>(g2, true, ceiling), *second};
}

}  // namespace tessary::media
