#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/loudness_meter.hpp"
#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

// Some of a mix: 48 kHz interleaved stereo floats from frame `start` on.
struct AudioChunk {
    std::int64_t start = 0;
    std::vector<float> samples;
};

// A pull reader of a mix, in order. next() answers the next chunk, nothing at the end, or the error that ended
// reading; stop() may come from any thread while next() runs and makes it end soon ("cancelled").
class MixSource {
public:
    virtual ~MixSource() = default;
    [[nodiscard]] virtual MediaResult<std::optional<AudioChunk>> next() = 0;
    virtual void stop() = 0;
};

// Opens a fresh reader of the mix for each pass; null when the mix has no audible track.
using MixSourceFactory = std::function<std::unique_ptr<MixSource>()>;

// Feeds exactly `total` frames of a mix into `sink` (interleaved stereo floats, null for silence): gaps between
// chunks become silence, frames already fed are skipped, frames past `total` are ignored and a short mix is
// padded. `onChunk` runs for every chunk received (progress). Errors: the source's or the sink's; cancelled
// after stop.
using MixSink = std::function<MediaResult<void>(const float* samples, std::int64_t frames)>;
[[nodiscard]] MediaResult<void> feed_mix(MixSource& source, std::int64_t total, const MixSink& sink,
                                         const std::function<void(std::int64_t cursor)>& onChunk,
                                         const std::stop_token& stop);

// One measurement pass over the whole mix, under the stall watchdog ("Loudness measurement"): without a
// leveler the mix itself, with one the 16-bit samples it produces (divided by 32767, lookahead flushed).
// Nothing when the mix has no audible track. Progress goes from 0 to 1.
[[nodiscard]] MediaResult<std::optional<LoudnessMeasurement>> measureLoudness(
    const MixSourceFactory& open, std::int64_t total, std::chrono::nanoseconds stallLimit,
    std::shared_ptr<ExportLeveler> leveler = nullptr, std::function<void(double)> progress = {},
    std::stop_token stop = {});

// The gain that brings a mix to a target without limiting, 0 when it has no loudness.
[[nodiscard]] MediaResult<double> loudnessGain(const MixSourceFactory& open, std::int64_t total,
                                               const LoudnessTarget& target, std::stop_token stop = {});

// How an export or snippet is levelled: the receipt's loudness record (without a limiter) and the leveler.
struct ExportLeveling {
    MediaExportLoudness loudness;
    std::shared_ptr<ExportLeveler> leveler;
    // The second pass's measurement through the limiter at the gain before it made up the loudness lost to
    // limiting (that gain being limitedGain of the first), when it ran.
    std::optional<LoudnessMeasurement> limited{};
};

// The levelling decision: measure; when the levelled peaks would pass the limiter ceiling, measure again
// through the limiter and make up the loudness that limiting cost (within the same caps). Nothing when the mix
// has no audible track.
[[nodiscard]] MediaResult<std::optional<ExportLeveling>> leveling(const MixSourceFactory& open, std::int64_t total,
                                                                  const LoudnessTarget& target,
                                                                  std::chrono::nanoseconds stallLimit,
                                                                  std::function<void(double)> progress = {},
                                                                  std::stop_token stop = {});

}  // namespace tessary::media
