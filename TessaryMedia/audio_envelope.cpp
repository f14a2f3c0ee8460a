/*
 * Reduces a source's sound to one decibel level per fixed window of samples and finds the silent
 * stretches in those levels. Reading decodes frame by frame, mixes and resamples each block to
 * mono floats, and hands it to an accumulator that cuts windows across block borders. The result
 * keeps the time of the first usable frame, from which the silence search later turns window
 * indices back into seconds.
 */
#include "TessaryMedia/audio_envelope.hpp"

#include "TessaryMedia/stream_decoder.hpp"
#include "platform/ffmpeg_owners.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tessary::media {
namespace {

MediaRenderError unreadable() { return {"audio_unreadable", "The sound of this source could not be read.", {}}; }

// Levels as the audio streams in: whole windows are reduced at once, at most 319 samples wait for the next
// block.
class LevelAccumulator {
public:
    void add(std::span<const float> samples) {
        m_pending.insert(m_pending.end(), samples.begin(), samples.end());
        // Rounded down to a multiple of the window, so no partial window is reduced early and
        // block sizes don't affect the levels. With 320-sample windows, 1100 pending samples give
        // 3 levels and leave 140 waiting.
        const std::size_t whole = m_pending.size() / AudioEnvelope::kWindowSamples * AudioEnvelope::kWindowSamples;
        if (whole == 0) return;
        const std::vector<float> levels = AudioEnvelope::levelsOf(std::span(m_pending).first(whole));
        m_levels.insert(m_levels.end(), levels.begin(), levels.end());
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(whole));
    }
    // Callable only on an expiring accumulator because it moves the levels out. The remaining
    // samples still yield a level if they fill at least half a window.
    std::vector<float> finish() && {
        const std::vector<float> tail = AudioEnvelope::levelsOf(m_pending);
        m_levels.insert(m_levels.end(), tail.begin(), tail.end());
        return std::move(m_levels);
    }

private:
    std::vector<float> m_pending;
    std::vector<float> m_levels;
};

}  // namespace

// Only the last window can be short: 800 samples give windows of 320, 320 and 160, so 3 levels,
// while 799 give 2.
std::vector<float> AudioEnvelope::levelsOf(std::span<const float> samples) {
    std::vector<float> levels;
    levels.reserve(samples.size() / kWindowSamples + 1);
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t n = std::min(kWindowSamples, samples.size() - at);
        if (2 * n <= kWindowSamples - 1) break;  // under 160 samples: too short a tail for a level
        double squares = 0;
        for (std::size_t i = at; i < at + n; ++i) squares += double(samples[i]) * double(samples[i]);
        const double rms = std::sqrt(squares / double(n));
        // Digital silence has no logarithm and takes the floor directly. An RMS of 1 is 0 dB and
        // 0.1 is -20 dB.
        levels.push_back(rms > 0 ? std::max(float(20 * std::log10(rms)), floor) : floor);
        at += n;
    }
    return levels;
}

MediaResult<AudioEnvelope> AudioEnvelope::read(const std::filesystem::path& path, std::stop_token stop) {
    auto decoder = StreamDecoder::open(path, StreamKind::sound, stop);
    if (!decoder) return std::unexpected(media_error(decoder.error()));
    // A source without sound is a success with no levels, not an error.
    if (!decoder->hasStream()) return AudioEnvelope{};
    if (stop.stop_requested()) return std::unexpected(cancelled_error());

    platform::ResamplerPtr resampler;
    std::optional<double> start;
    LevelAccumulator accumulator;
    std::vector<float> converted;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int inputRate = 0, inputChannels = 0, inputFormat = -1;
    for (;;) {
        auto next = decoder->next();
        if (!next) {
            if (next.error().is_cancelled()) return std::unexpected(cancelled_error());
            return std::unexpected(unreadable());
        }
        const AVFrame* frame = *next;
        if (!frame) break;
        if (frame->nb_samples <= 0 || !frame->data[0]) continue;
        // Level 0 begins at this time, so it is taken from the first frame that really holds
        // samples; a negative or non-finite time becomes 0.
        if (!start) {
            const double at = decoder->seconds(*frame);
            start = std::isfinite(at) ? std::max(at, 0.0) : 0.0;
        }
        if (!resampler) {
            // Mixed down and resampled once, with the first frame's layout and rate; the decoder keeps them.
            SwrContext* context = nullptr;
            inputRate = frame->sample_rate;
            inputChannels = frame->ch_layout.nb_channels;
            inputFormat = frame->format;
            AVChannelLayout input{};
            // An unspecified channel order gives the mixer nothing to work with, so the default
            // layout for that channel count stands in.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                av_channel_layout_copy(&input, &frame->ch_layout) < 0)
                av_channel_layout_default(&input, std::max(frame->ch_layout.nb_channels, 1));
            const int made = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, int(sampleRate), &input,
                                                 AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&input);
            if (made < 0) return std::unexpected(unreadable());
            resampler.reset(context);
            if (swr_init(resampler.get()) < 0) return std::unexpected(unreadable());
        }
        // The resampler reads the planes its first frame described; a stream that changes them mid-way is
        // refused rather than read out of bounds.
        if (frame->sample_rate != inputRate || frame->ch_layout.nb_channels != inputChannels ||
            frame->format != inputFormat)
            return std::unexpected(unreadable());
        // This is an upper bound that includes samples the resampler has buffered; only the count
        // returned by the conversion is valid data.
        const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (room < 0) return std::unexpected(unreadable());
        converted.resize(std::size_t(room));
        auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
        const int got = swr_convert(resampler.get(), &out, room, const_cast<const std::uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got < 0) return std::unexpected(unreadable());
        accumulator.add(std::span(converted).first(std::size_t(got)));
    }
    // Checked again after the loop so that a stop arriving near the end isn't answered with a
    // finished envelope.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (resampler) {  // what the resampler still holds
        const int room = swr_get_out_samples(resampler.get(), 0);
        if (room > 0) {
            converted.resize(std::size_t(room));
            auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
            // Null input tells the resampler to flush its delayed samples; without this the end of
            // the sound would be lost.
            const int got = swr_convert(resampler.get(), &out, room, nullptr, 0);
            if (got < 0) return std::unexpected(unreadable());
            accumulator.add(std::span(converted).first(std::size_t(got)));
        }
    }
    return AudioEnvelope{start.value_or(0), std::move(accumulator).finish()};
}

std::vector<SecondsRange> AudioEnvelope::silences(float relative, float hysteresis, float absoluteCeiling,
                                                  double minimum, float floorShare, float floorContrast) const {
    const std::size_t n = levels.size();
    if (n == 0) return {};
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // Percentiles keep a few extreme windows from setting the scale. The index is truncated: with
    // 10 levels, 0.95 picks sorted[8] and 0.1 picks sorted[0].
    const auto percentile = [&](double p) {
        return sorted[std::min(std::size_t(std::trunc(p * double(n - 1))), n - 1)];
    };
    const float high = percentile(0.95);
    const float low = percentile(0.1);
    float threshold = relative + high;
    // The threshold is raised to absoluteCeiling when it lies below it; the negated comparison
    // also catches a NaN.
    if (!(threshold > absoluteCeiling)) threshold = absoluteCeiling;
    const float spread = high - low;
    // With enough contrast, the threshold must also clear the quiet level by 3 to 10 dB. For low
    // -60, high -20, relative -35 and floorShare 0.2, the threshold starts at -55 (absoluteCeiling
    // being lower), the share is 8, and the threshold rises to -52.
    if (floorContrast <= spread) {
        float share = floorShare * spread;
        if (!(share >= 3)) share = 3;  // also a NaN
        if (share >= 10) share = 10;
        if (!(threshold > low + share)) threshold = low + share;
    }
    // Silence starts below the threshold but ends only above this higher level, so small wobbles
    // don't split a range. With -52 and a hysteresis of 3, a level of -50 leaves the current state
    // unchanged.
    const float release = threshold + hysteresis;

    std::vector<SecondsRange> ranges;
    // The end index is exclusive: it is the first window that is no longer silent, or n.
    const auto emit = [&](std::size_t from, std::size_t to) {
        const double lower = start + double(from) * window;
        const double upper = start + double(to) * window;
        // The tolerance keeps a range of exactly the minimum length from being lost to rounding.
        if (upper - lower >= minimum - 1e-9) ranges.push_back({lower, upper});
    };
    std::optional<std::size_t> silentSince;
    if (levels[0] < threshold) silentSince = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (!silentSince) {
            if (levels[i] < threshold) silentSince = i;
        } else if (levels[i] > release) {
            emit(*silentSince, i);
            silentSince.reset();
        }
    }
    // Silence still running at the last window has no louder level to close it.
    if (silentSince) emit(*silentSince, n);
    return ranges;
}

}  // namespace tessary::media
