/*
 * Turns audio buffers, sample vectors and sound files into mono float samples at the converter's
 * rate. Channels are mixed down first and the rate is changed afterwards, by libswresample for one
 * or two channels and by linear interpolation for three or more. Files are decoded with FFmpeg
 * packet by packet, and each piece goes to a sink as soon as it is ready, so a long file need not
 * be held whole. Both resamplers carry state between chunks: feed them in order, then flush or
 * finish them once, or the end of the sound is lost.
 */
#include "Brenvale/audio/audio_converter.hpp"

#include "platform/ffmpeg_owners.hpp"
#include "platform/movie_input.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tessary::brenvale {
namespace {

// Input samples per resampler call. It keeps the counts, which libswresample takes as int, far
// from overflow for long recordings.
constexpr std::int64_t kLargestChunk = 1'048'576;
// Spare output samples on top of the computed need, so that rounding or samples held in the filter
// do not leave the buffer short.
constexpr std::int64_t kHeadroom = 4096;

using SwrPtr = platform::ResamplerPtr;

// The status is set to 0 because, of the messages below, only the sample buffer copy failure
// prints it.
AudioConverterError converter_failure(AudioConverterError::Kind kind, std::string detail = {}) {
    return {kind, std::move(detail), 0};
}

// A band-limited mono float resampler from one rate to another, fed in chunks.
class MonoResampler {
public:
    static AudioResult<MonoResampler> create(int sourceRate, int targetRate) {
        SwrContext* raw = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, targetRate, &mono, AV_SAMPLE_FMT_FLT, sourceRate, 0,
                                nullptr) < 0)
            return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateConverter));
        // The owner takes the context here, so the early return below frees it; `raw` stays a
        // plain alias for setting the options. They must be set before swr_init, which builds the
        // filter from them.
        SwrPtr context(raw);
        // The highest quality the built-in resampler offers: long filters, fine phases, exact ratios.
        av_opt_set_int(raw, "filter_size", 64, 0);
        // The value is a power of two: 12 asks for 4096 filter phases.
        av_opt_set_int(raw, "phase_shift", 12, 0);
        av_opt_set_int(raw, "linear_interp", 1, 0);
        av_opt_set_int(raw, "exact_rational", 1, 0);
        av_opt_set_double(raw, "cutoff", 0.97, 0);
        if (swr_init(raw) < 0)
            return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateConverter));
        return MonoResampler(std::move(context), sourceRate, targetRate);
    }

    // Appends the output for `count` more input samples (none: flushes the filter's tail).
    AudioResult<void> feed(const float* samples, int count, std::vector<float>& output) {
        // The delay is asked for in source samples so that it can be added to count before
        // scaling. With no delay, 1,048,576 samples from 48000 to 16000 Hz need 349,526 after
        // rounding up, plus 4096 of headroom: 353,622.
        const int capacity = static_cast<int>(av_rescale_rnd(swr_get_delay(m_context.get(), m_sourceRate) + count,
                                                             m_targetRate, m_sourceRate, AV_ROUND_UP)) +
                             static_cast<int>(kHeadroom);
        const std::size_t at = output.size();
        output.resize(at + static_cast<std::size_t>(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(output.data() + at);
        const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
        // A null input pointer tells libswresample to flush, so a flush must come after the last
        // samples.
        const int got = swr_convert(m_context.get(), &out, capacity, samples ? &in : nullptr, count);
        if (got < 0) {
            // Takes back the space added for this call, so a failure leaves the earlier output as
            // it was.
            output.resize(at);
            return std::unexpected(
                converter_failure(AudioConverterError::Kind::conversionFailed, platform::ffmpeg_error_text(got)));
        }
        // Trims the buffer to what was really written; the next call appends right behind it.
        output.resize(at + static_cast<std::size_t>(got));
        return {};
    }

private:
    MonoResampler(SwrPtr context, int sourceRate, int targetRate)
        : m_context(std::move(context)), m_sourceRate(sourceRate), m_targetRate(targetRate) {}
    SwrPtr m_context;
    int m_sourceRate;
    int m_targetRate;
};

// Linear interpolation of a mono stream by the ratio r = source rate ÷ target rate: output i reads position
// r × i, between samples k and k + 1. Fed in chunks; the last output positions are settled once the length is
// known.
class LinearResampler {
public:
    LinearResampler(double sourceRate, double targetRate) : m_ratio(sourceRate / targetRate) {}

    void feed(const std::vector<float>& mono, std::vector<float>& output) {
        m_window.insert(m_window.end(), mono.begin(), mono.end());
        m_total += static_cast<std::int64_t>(mono.size());
        for (;; ++m_next) {
            // The position is computed afresh from the output index instead of adding the ratio
            // each time, so rounding errors do not build up and chunk borders do not shift it.
            // From 44100 to 16000 Hz the ratio is 2.75625: output 1 lies between samples 2 and 3
            // with t = 0.75625.
            const double p = m_ratio * static_cast<double>(m_next);
            const auto k = static_cast<std::int64_t>(p);
            // Interpolation needs the sample after k as well. If that has not arrived, m_next
            // stays put and the same output is tried again with the next chunk.
            if (k + 1 >= m_total) break;
            const float t = static_cast<float>(p - static_cast<double>(k));
            output.push_back((1 - t) * at(k) + at(k + 1) * t);
        }
        // Keep only what later outputs can still read.
        const auto keepFrom = static_cast<std::int64_t>(m_ratio * static_cast<double>(m_next));
        // When downsampling, the next position can lie beyond the samples held, so the drop is
        // capped at the window's size. At ratio 2.75625, four samples yield outputs 0 and 1;
        // output 2 needs sample 5, so all four go and m_base becomes 4.
        const std::int64_t drop = std::min<std::int64_t>(keepFrom - m_base, static_cast<std::int64_t>(m_window.size()));
        if (drop > 0) {
            m_window.erase(m_window.begin(), m_window.begin() + drop);
            m_base += drop;
        }
    }

    // Adds the outputs that feed held back for want of a following sample, repeating the nearest
    // earlier one without interpolation. At ratio 0.5, three samples give four outputs in feed;
    // the length is 3 / 0.5 = 6, so sample 2 is appended twice.
    void finish(std::vector<float>& output) {
        const auto length = static_cast<std::int64_t>(static_cast<double>(m_total) / m_ratio);
        for (; m_next < length; ++m_next) {
            const auto k = static_cast<std::int64_t>(m_ratio * static_cast<double>(m_next));
            output.push_back(k < m_total ? at(k) : 0.0f);
        }
        // Positions already emitted beyond the final length cannot occur: every emitted k + 1 < total.
    }

private:
    // Takes an index into the whole stream; it must not be below m_base, since those samples have
    // been dropped.
    [[nodiscard]] float at(std::int64_t index) const { return m_window[static_cast<std::size_t>(index - m_base)]; }
    double m_ratio;
    std::vector<float> m_window;
    // Stream index of the first sample in m_window. m_total counts all samples fed so far, and
    // m_next is the next output to produce.
    std::int64_t m_base = 0;
    std::int64_t m_total = 0;
    std::int64_t m_next = 0;
};

// Mono of planar float channels: the mean of two (an explicit 0.5 matrix), the channel-order sum times 1/n of
// more.
// A buffer the downmix may read: float samples in every declared channel, each at least `frameLength` long,
// at a usable rate. Anything else would be read past its end or resampled from nonsense.
bool holds_its_frames(const PcmBuffer& buffer) {
    if (buffer.channelCount < 1 || buffer.floatChannelData.size() != static_cast<std::size_t>(buffer.channelCount))
        return false;
    // A negative length has to be caught before the cast below, which would turn it into a huge
    // size. Zero passes and gives empty output.
    if (buffer.frameLength < 0 || !std::isfinite(buffer.sampleRate) || buffer.sampleRate <= 0) return false;
    // A channel may be longer than frameLength; the surplus is ignored.
    return std::all_of(buffer.floatChannelData.begin(), buffer.floatChannelData.end(), [&](const auto& channel) {
        return channel.size() >= static_cast<std::size_t>(buffer.frameLength);
    });
}

// Needs at least one channel and a non-negative frame count, with every pointer good for that many
// floats; callers check this beforehand. Three channels holding 0.3, 0.6 and 0.9 give 0.6.
std::vector<float> downmix(const std::vector<const float*>& channels, std::int64_t frames) {
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const std::size_t count = channels.size();
    if (count == 1) {
        std::memcpy(mono.data(), channels[0], mono.size() * sizeof(float));
    } else if (count == 2) {
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * channels[0][i] + 0.5f * channels[1][i];
    } else {
        const float scale = 1.0f / static_cast<float>(count);
        for (std::size_t i = 0; i < mono.size(); ++i) {
            float sum = 0.0f;
            for (const float* channel : channels) sum += channel[i];
            mono[i] = scale * sum;
        }
    }
    return mono;
}

}  // namespace

std::string AudioConverterError::errorDescription() const {
    // There is no default case, so compilers that check enum switches can point out a kind that
    // has no sentence. The return after the switch covers a value that no case names.
    switch (kind) {
    case Kind::conversionFailed: return "Audio conversion failed: " + (detail.empty() ? "Unknown error" : detail);
    case Kind::sampleBufferCopyFailed:
        return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
    case Kind::failedToCreateConverter: return "Failed to create audio converter";
    case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat:
        return "Failed to create a source audio format description for CMSampleBuffer.";
    case Kind::fileFailed: return detail;
    case Kind::cancelled: return "The operation was cancelled.";
    }
    return detail;
}

AudioResult<std::vector<float>> AudioConverter::resampleManually(const PcmBuffer& buffer, double targetRate) {
    if (!holds_its_frames(buffer))
        return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateBuffer));
    std::vector<const float*> channels;
    for (const auto& channel : buffer.floatChannelData) channels.push_back(channel.data());
    std::vector<float> mono = downmix(channels, buffer.frameLength);
    // Equal rates skip the resampler, so the samples come back exactly as mixed.
    if (buffer.sampleRate == targetRate) return mono;
    std::vector<float> output;
    LinearResampler resampler(buffer.sampleRate, targetRate);
    resampler.feed(mono, output);
    resampler.finish(output);
    return output;
}

AudioResult<std::vector<float>> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    // Three or more channels take the linear path, as they do in decodeAudioFile, so a buffer and
    // a file of the same layout are treated alike. The frame check for them happens inside
    // resampleManually.
    if (buffer.channelCount >= 3) return resampleManually(buffer, m_sampleRate);
    if (!holds_its_frames(buffer))
        return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateBuffer));
    std::vector<const float*> channels;
    for (const auto& channel : buffer.floatChannelData) channels.push_back(channel.data());
    const std::vector<float> mono = downmix(channels, buffer.frameLength);
    // Stereo at the target rate falls through to resample, which returns the mix unchanged because
    // the rates are equal.
    if (buffer.channelCount == 1 && buffer.sampleRate == m_sampleRate) return mono;
    return resample(mono, buffer.sampleRate);
}

AudioResult<std::vector<float>> AudioConverter::resample(const std::vector<float>& samples, double sourceRate) const {
    if (samples.empty()) return std::vector<float>{};
    if (sourceRate == m_sampleRate) return samples;
    // The resampler takes whole rates, so a fractional source rate is rounded to the nearest
    // integer.
    auto resampler = MonoResampler::create(static_cast<int>(std::lround(sourceRate)), m_sampleRate);
    if (!resampler) return std::unexpected(resampler.error());
    std::vector<float> output;
    output.reserve(
        static_cast<std::size_t>(std::ceil(m_sampleRate / sourceRate * static_cast<double>(samples.size()))) +
        kHeadroom);
    // 2,500,000 samples go in as two chunks of 1,048,576 and one of 402,848. The resampler keeps
    // its filter history between calls, so the chunk borders leave no seam.
    for (std::size_t at = 0; at < samples.size(); at += kLargestChunk) {
        const auto count = static_cast<int>(std::min<std::size_t>(kLargestChunk, samples.size() - at));
        if (auto fed = resampler->feed(samples.data() + at, count, output); !fed) return std::unexpected(fed.error());
    }
    if (auto flushed = resampler->feed(nullptr, 0, output); !flushed) return std::unexpected(flushed.error());
    if (m_debug)
        m_logger.debug("Audio resample: " + std::to_string(samples.size()) + " samples → " +
                       std::to_string(output.size()) + " samples");
    return output;
}

AudioResult<std::vector<float>> AudioConverter::resampleAudioFile(const std::filesystem::path& path,
                                                                  std::stop_token stop) const {
    std::vector<float> output;
    // Collects the pieces into one vector. If decoding fails later, that vector is discarded and
    // the caller gets only the error.
    const auto keep = [&](std::span<const float> samples) -> AudioResult<void> {
        output.insert(output.end(), samples.begin(), samples.end());
        return {};
    };
    if (auto decoded = decodeAudioFile(path, keep, std::move(stop)); !decoded) return std::unexpected(decoded.error());
    return output;
}

AudioResult<void> AudioConverter::decodeAudioFile(const std::filesystem::path& path, const Sink& sink,
                                                  std::stop_token stop) const {
    // Returns a std::unexpected rather than a full result, so the same helper serves functions and
    // lambdas with different value types.
    const auto fileError = [&](std::string what) {
        return std::unexpected(
            converter_failure(AudioConverterError::Kind::fileFailed, path.string() + ": " + std::move(what)));
    };
    auto input = platform::MovieInput::open_probed(path, kSoundDemuxers, stop);
    if (!input) {
        if (input.error().is_cancelled())
            return std::unexpected(converter_failure(AudioConverterError::Kind::cancelled));
        return fileError(input.error().message());
    }
    AVFormatContext* format = input->format();
    if (const int code = avformat_find_stream_info(format, nullptr); code < 0)
        return fileError(platform::ffmpeg_error_text(code));
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) return fileError("no audio stream");
    const AVStream* stream = format->streams[streamIndex];
    platform::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateConverter));
    if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return fileError("the audio cannot be decoded");
    // Read once the decoder is open; the resampler choice and the planes depend on both values,
    // and every frame is checked against them.
    const int sourceRate = decoder->sample_rate;
    const int channelCount = decoder->ch_layout.nb_channels;
    if (sourceRate <= 0 || channelCount <= 0) return fileError("no sample rate or channels");

    // Every frame becomes planar float at its own rate and layout first (a format change only, exact for
    // integer and float samples), then mono, then the target rate.
    SwrPtr planar;
    std::optional<MonoResampler> bandLimited;
    std::optional<LinearResampler> linear;
    // At equal rates neither resampler is made, and take passes the mono samples straight on.
    if (sourceRate != m_sampleRate) {
        if (channelCount >= 3) {
            linear.emplace(sourceRate, m_sampleRate);
        } else {
            auto made = MonoResampler::create(sourceRate, m_sampleRate);
            if (!made) return std::unexpected(made.error());
            bandLimited.emplace(std::move(made).value());
        }
    }
    std::vector<float> output;  // the pieces handed to the sink
    // The sink is not called for an empty piece, which occurs when a short frame yields no output
    // yet. The buffer is cleared even if the sink fails; its error then ends the decoding.
    const auto handOn = [&]() -> AudioResult<void> {
        if (output.empty()) return {};
        auto taken = sink(output);
        output.clear();
        return taken;
    };
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channelCount));
    const auto take = [&](const AVFrame* frame) -> AudioResult<void> {
        // The planes and resamplers are set up for one layout and rate, so a change midway ends
        // the decoding with an error.
        if (frame->ch_layout.nb_channels != channelCount || frame->sample_rate != sourceRate)
            return fileError("the audio changes its channels or rate midway");
        // Built on the first frame, because the sample format and layout are taken from the frame
        // itself.
        if (!planar) {
            SwrContext* raw = nullptr;
            // FFmpeg 5.1 takes the layouts as non-const pointers but only reads them.
            auto* layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
            if (swr_alloc_set_opts2(&raw, layout, AV_SAMPLE_FMT_FLTP, sourceRate, layout,
                                    static_cast<AVSampleFormat>(frame->format), sourceRate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                // Covers both failures above: the context may exist or be null, and swr_free
                // accepts either.
                swr_free(&raw);
                return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateConverter));
            }
            planar.reset(raw);
        }
        std::vector<std::uint8_t*> pointers;
        for (auto& plane : planes) {
            // Resized for each frame, since frame sizes may vary. The pointers are collected anew
            // because a resize can move the memory.
            plane.resize(static_cast<std::size_t>(frame->nb_samples));
            pointers.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
        }
        const int got = swr_convert(planar.get(), pointers.data(), frame->nb_samples,
                                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0)
            return std::unexpected(
                converter_failure(AudioConverterError::Kind::conversionFailed, platform::ffmpeg_error_text(got)));
        std::vector<const float*> channels;
        for (const auto& plane : planes) channels.push_back(plane.data());
        const std::vector<float> mono = downmix(channels, got);
        if (linear) {
            linear->feed(mono, output);
        } else if (bandLimited) {
            if (auto fed = bandLimited->feed(mono.data(), static_cast<int>(mono.size()), output); !fed)
                return std::unexpected(fed.error());
        } else {
            output.insert(output.end(), mono.begin(), mono.end());
        }
        return handOn();
    };

    platform::PacketPtr packet(av_packet_alloc());
    platform::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return std::unexpected(converter_failure(AudioConverterError::Kind::failedToCreateBuffer));
    // Takes every frame the decoder has ready, so that it has room for the next packet. EAGAIN
    // means it wants more input, which is the normal way out while reading.
    const auto drain = [&]() -> AudioResult<bool> {  // true at the decoder's end
        for (;;) {
            const int code = avcodec_receive_frame(decoder.get(), frame.get());
            if (code == AVERROR(EAGAIN)) return false;
            if (code == AVERROR_EOF) return true;
            if (code < 0) return fileError("decoding failed: " + platform::ffmpeg_error_text(code));
            auto taken = take(frame.get());
            av_frame_unref(frame.get());
            if (!taken) return std::unexpected(taken.error());
        }
    };
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(converter_failure(AudioConverterError::Kind::cancelled));
        const int code = av_read_frame(format, packet.get());
        if (code == AVERROR_EOF) break;
        // A read failure midway is a failure, not the end: a shorter transcript would pass for a whole one.
        if (code < 0) {
            // A stop requested during the read is reported as cancellation, not as a read failure.
            if (stop.stop_requested()) return std::unexpected(converter_failure(AudioConverterError::Kind::cancelled));
            return fileError("reading failed: " + platform::ffmpeg_error_text(code));
        }
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // The packet can be released at once: the decoder keeps its own reference to any data
            // it still needs.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return fileError("decoding failed: " + platform::ffmpeg_error_text(sent));
            if (auto drained = drain(); !drained) return std::unexpected(drained.error());
        } else {
            // Packets of other streams must be released too, since the same packet object is
            // reused for the next read.
            av_packet_unref(packet.get());
        }
    }
    // A null packet tells the decoder that no more input follows, so it gives out the frames it
    // was holding back. This comes before the resamplers are finished, because those frames still
    // pass through them.
    if (avcodec_send_packet(decoder.get(), nullptr) >= 0)
        if (auto drained = drain(); !drained) return std::unexpected(drained.error());
    if (linear) linear->finish(output);
    if (bandLimited)
        if (auto flushed = bandLimited->feed(nullptr, 0, output); !flushed) return std::unexpected(flushed.error());
    // Hands over the resampler's tail, which no later frame would carry to the sink.
    return handOn();
}

}  // namespace tessary::brenvale
