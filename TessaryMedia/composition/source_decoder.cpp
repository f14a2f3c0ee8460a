#include "TessaryMedia/composition/detail/source_decoder.hpp"

#include "base/try.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <numeric>

namespace tessary::media {

namespace {

// How far ahead of the current frame decoding forward is still cheaper than seeking to a keyframe.
constexpr double kForwardDecodeSeconds = 2.0;
constexpr int kMaxDecoderThreads = 8;
// Half a second of sound decoded ahead of a sought sample: many times what AAC (one frame), MP3 (its bit
// reservoir) or Opus (80 ms) need to settle, and cheap beside a video seek.
constexpr std::int64_t kAudioPreRollSamples = 24000;

MediaRenderError decoder_error(const std::string& detail) {
    return render_error("decoder_unavailable", "The source could not be decoded: " + detail);
}

MediaResult<platform::CodecContextPtr> open_codec(const AVStream* stream, bool pictures) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return std::unexpected(decoder_error("no decoder"));
    platform::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
        return std::unexpected(decoder_error("decoder parameters"));
    codec->pkt_timebase = stream->time_base;
    if (pictures) {
        // The processors this process may run on (a pinned or limited one has fewer than the machine): more
        // frame threads than those only add frames of delay to every seek.
        codec->thread_count = std::clamp<int>(av_cpu_count(), 1, kMaxDecoderThreads);
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return std::unexpected(decoder_error("decoder start"));
    return codec;
}

MediaResult<platform::MovieInput> open_movie(const std::filesystem::path& path, int streamIndex, std::stop_token stop) {
    auto input = platform::MovieInput::open(path, std::move(stop));
    if (!input) return std::unexpected(media_error(input.error()));
    if (streamIndex < 0 || unsigned(streamIndex) >= input->format()->nb_streams)
        return std::unexpected(decoder_error("no such stream"));
    for (unsigned i = 0; i < input->format()->nb_streams; ++i)
        input->format()->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return std::move(*input);
}

// Feeds the decoder the next packet of the stream; false at the end of the file (the decoder is then drained).
bool feed(AVFormatContext* format, AVCodecContext* codec, int stream, bool& flushing) {
    platform::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int read = av_read_frame(format, packet.get());
        if (read < 0) {
            if (!flushing) avcodec_send_packet(codec, nullptr);
            flushing = true;
            return false;
        }
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
        // A packet the decoder refuses is skipped: its frames simply never come.
        (void)sent;
        return true;
    }
}

}  // namespace

VideoStreamDecoder::VideoStreamDecoder(platform::MovieInput input, platform::CodecContextPtr codec, int streamIndex)
    : m_input(std::move(input)),
      m_codec(std::move(codec)),
      m_stream(streamIndex),
      m_timeBase(m_input.format()->streams[streamIndex]->time_base) {}

MediaResult<std::unique_ptr<VideoStreamDecoder>> VideoStreamDecoder::open(const std::filesystem::path& path,
                                                                          int streamIndex, std::stop_token stop) {
    auto input = TRY(open_movie(path, streamIndex, std::move(stop)));
    auto codec = TRY(open_codec(input.format()->streams[streamIndex], true));
    return std::unique_ptr<VideoStreamDecoder>(new VideoStreamDecoder(std::move(input), std::move(codec), streamIndex));
}

bool VideoStreamDecoder::is_at_or_before(const DecodedFrame& frame, const SourcePosition& position) const {
    return media::is_at_or_before(frame.pts, m_timeBase.num, m_timeBase.den, position);
}

std::shared_ptr<const DecodedFrame> VideoStreamDecoder::decodeNext() {
    platform::FramePtr frame(av_frame_alloc());
    while (!m_failed) {
        const int got = avcodec_receive_frame(m_codec.get(), frame.get());
        if (got == 0) {
            const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE || (frame->flags & AV_FRAME_FLAG_DISCARD)) {
                av_frame_unref(frame.get());
                continue;
            }
            auto decoded = std::make_shared<DecodedFrame>();
            decoded->frame = std::move(frame);
            decoded->pts = pts;
            decoded->timeBase = m_timeBase;
            return decoded;
        }
        if (got == AVERROR_EOF) {
            m_ended = true;
            return nullptr;
        }
        if (got != AVERROR(EAGAIN)) {
            m_failed = true;
            return nullptr;
        }
        if (m_flushing) {
            m_ended = true;
            return nullptr;
        }
        feed(m_input.format(), m_codec.get(), m_stream, m_flushing);
    }
    return nullptr;
}

bool VideoStreamDecoder::seek(const SourcePosition& position) {
    const long double seconds =
        static_cast<long double>(position.numerator) / static_cast<long double>(position.denominator);
    const auto target = static_cast<std::int64_t>(seconds * m_timeBase.den / m_timeBase.num);
    if (av_seek_frame(m_input.format(), m_stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(m_codec.get());
    m_current.reset();
    m_lookahead.reset();
    m_flushing = m_ended = m_failed = false;
    return true;
}

std::shared_ptr<const DecodedFrame> VideoStreamDecoder::frameAt(const SourcePosition& position) {
    const bool behind = m_current && !is_at_or_before(*m_current, position);
    bool farAhead = false;
    if (m_current) {
        const double current = double(m_current->pts) * m_timeBase.num / m_timeBase.den;
        const double wanted =
            double(static_cast<long double>(position.numerator) / static_cast<long double>(position.denominator));
        farAhead = wanted - current > kForwardDecodeSeconds;
    }
    if (behind || farAhead || m_failed) {
        if (!seek(position)) return nullptr;
    }
    for (;;) {
        if (!m_lookahead) {
            if (m_ended || m_failed) break;
            m_lookahead = decodeNext();
            if (!m_lookahead) break;
        }
        if (!is_at_or_before(*m_lookahead, position)) break;
        m_current = std::move(m_lookahead);
    }
    if (m_current && is_at_or_before(*m_current, position)) return m_current;
    return nullptr;
}

AudioStreamDecoder::AudioStreamDecoder(platform::MovieInput input, platform::CodecContextPtr codec, int streamIndex)
    : m_input(std::move(input)),
      m_codec(std::move(codec)),
      m_stream(streamIndex),
      m_timeBase(m_input.format()->streams[streamIndex]->time_base) {}

MediaResult<std::unique_ptr<AudioStreamDecoder>> AudioStreamDecoder::open(const std::filesystem::path& path,
                                                                          int streamIndex, std::stop_token stop) {
    auto input = TRY(open_movie(path, streamIndex, std::move(stop)));
    auto codec = TRY(open_codec(input.format()->streams[streamIndex], false));
    std::unique_ptr<AudioStreamDecoder> decoder(
        new AudioStreamDecoder(std::move(input), std::move(codec), streamIndex));
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    if (decoder->m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, decoder->m_codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &decoder->m_codec->ch_layout);
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, 48000, &in,
                                         decoder->m_codec->sample_fmt, decoder->m_codec->sample_rate, 0, nullptr);
    decoder->m_resampler.reset(resampler);  // owned before anything can fail
    av_channel_layout_uninit(&in);
    if (made < 0 || swr_init(decoder->m_resampler.get()) < 0) return std::unexpected(decoder_error("resampler"));
    return decoder;
}

MediaResult<void> AudioStreamDecoder::seek(std::int64_t sample) {
    // Decoding starts a pre-roll before the wanted sample: a lapped-transform coder (AAC) rebuilds a frame only
    // from the one before it, and MP3 reaches back into earlier frames for its bits. What comes out before the
    // wanted sample is discarded by position.
    const AVStream* stream = m_input.format()->streams[m_stream];
    const std::int64_t wanted =
        av_rescale_q_rnd(sample - kAudioPreRollSamples, AVRational{1, 48000}, m_timeBase, AV_ROUND_DOWN);
    // At or before the stream's first packet the seek goes to that packet itself, never to the first at or after
    // zero: the encoder's priming packet (with its skip count, or an edit list's) comes before zero.
    std::int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), 0))
        first = std::min(first, entry->timestamp);
    const std::int64_t target = std::max(wanted, first);
    if (av_seek_frame(m_input.format(), m_stream, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(m_input.format(), m_stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return std::unexpected(decoder_error("seek"));
    // A fresh decoder rather than a flushed one: AAC keeps state across a flush (the generator that fills its
    // noise bands), and a sought stretch must sound exactly as it does when played through from the start.
    auto fresh = open_codec(stream, false);
    if (!fresh) return std::unexpected(fresh.error());
    m_codec = std::move(*fresh);
    swr_init(m_resampler.get());
    m_buffer.clear();
    m_positioned = false;
    m_ended = false;
    m_flushing = false;
    return {};
}

MediaResult<bool> AudioStreamDecoder::decodeMore() {
    platform::FramePtr frame(av_frame_alloc());
    for (;;) {
        const int got = avcodec_receive_frame(m_codec.get(), frame.get());
        if (got == 0 && (frame->flags & AV_FRAME_FLAG_DISCARD)) {
            // Sound an edit list leaves out.
            av_frame_unref(frame.get());
            continue;
        }
        if (got == 0) break;
        if (got == AVERROR_EOF || (got == AVERROR(EAGAIN) && m_flushing)) return false;
        if (got != AVERROR(EAGAIN)) return std::unexpected(decoder_error("audio decoding"));
        feed(m_input.format(), m_codec.get(), m_stream, m_flushing);
    }
    const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    int skip = 0;  // input samples before the first one resampled
    if (!m_positioned) {
        // The decoder has already dropped what the stream says to skip (priming, an edit list's start) and moved
        // the time along, so the first sample kept lies exactly at this time. Resampling starts on an input sample
        // that falls exactly on a 48 kHz sample (every 147th at 44.1 kHz), as it does at the start of the stream,
        // so that a sought stretch comes out sample for sample as when played through.
        const int rate = std::max(frame->sample_rate, 1);
        const std::int64_t inputPeriod = rate / std::gcd(rate, 48000), outputPeriod = 48000 / std::gcd(rate, 48000);
        const std::int64_t at =
            av_rescale_q_rnd(pts == AV_NOPTS_VALUE ? 0 : pts, m_timeBase, AVRational{1, rate}, AV_ROUND_NEAR_INF);
        const std::int64_t aligned =
            (at >= 0 ? (at + inputPeriod - 1) / inputPeriod : -(-at / inputPeriod)) * inputPeriod;
        if (aligned - at >= frame->nb_samples) return true;  // wholly before the first aligned sample
        skip = int(aligned - at);
        m_bufferStart = aligned / inputPeriod * outputPeriod;
        m_positioned = true;
    } else if (pts != AV_NOPTS_VALUE) {
        // A frame the decoder could not make leaves a hole: the next one keeps its own place, after silence.
        const std::int64_t at = av_rescale_q_rnd(pts, m_timeBase, AVRational{1, 48000}, AV_ROUND_NEAR_INF);
        const std::int64_t end = m_bufferStart + std::int64_t(m_buffer.size() / 2);
        const std::int64_t frameLength = av_rescale(frame->nb_samples, 48000, std::max(frame->sample_rate, 1));
        if (at - end > frameLength / 2) m_buffer.resize(m_buffer.size() + std::size_t(at - end) * 2, 0.0f);
    }
    const int count = frame->nb_samples - skip;
    const AVSampleFormat format = AVSampleFormat(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    const int channels = frame->ch_layout.nb_channels;
    std::vector<const std::uint8_t*> input(std::size_t(std::max(channels, 1)));
    if (av_sample_fmt_is_planar(format)) {
        for (int channel = 0; channel < channels; ++channel)
            input[std::size_t(channel)] = frame->extended_data[channel] + std::ptrdiff_t(skip) * bytes;
    } else {
        input[0] = frame->extended_data[0] + std::ptrdiff_t(skip) * bytes * channels;
    }
    const int capacity = swr_get_out_samples(m_resampler.get(), count);
    if (capacity < 0) return std::unexpected(decoder_error("resampling"));
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + std::size_t(capacity) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(m_buffer.data() + old);
    const int converted = swr_convert(m_resampler.get(), &out, capacity, input.data(), count);
    if (converted < 0) return std::unexpected(decoder_error("resampling"));
    m_buffer.resize(old + std::size_t(converted) * 2);
    return true;
}

MediaResult<std::vector<float>> AudioStreamDecoder::read(std::int64_t first, std::int64_t count) {
    std::vector<float> out(std::size_t(std::max<std::int64_t>(count, 0)) * 2, 0.0f);
    if (count <= 0) return out;
    const std::int64_t bufferEnd = m_bufferStart + std::int64_t(m_buffer.size() / 2);
    if (!m_positioned || first < m_bufferStart || first > bufferEnd + 48000) TRY_VOID(seek(first));
    while (!m_ended && (!m_positioned || m_bufferStart + std::int64_t(m_buffer.size() / 2) < first + count)) {
        auto more = TRY(decodeMore());
        if (!more) m_ended = true;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = first + i - m_bufferStart;
        if (at < 0 || std::size_t(at) * 2 + 1 >= m_buffer.size()) continue;
        out[std::size_t(i) * 2] = m_buffer[std::size_t(at) * 2];
        out[std::size_t(i) * 2 + 1] = m_buffer[std::size_t(at) * 2 + 1];
    }
    // Keep a second behind the read for the next call; drop the rest.
    const std::int64_t keepFrom = first + count - 48000 - m_bufferStart;
    if (keepFrom > 0 && std::size_t(keepFrom) * 2 < m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(keepFrom) * 2);
        m_bufferStart += keepFrom;
    }
    return out;
}

}  // namespace tessary::media
