/*
 * Encodes interleaved 16-bit stereo into AAC packets. Samples wait in a buffer until a whole codec
 * frame is there, then go through send, which converts and submits them, and drain, which hands
 * finished packets to the caller's sink. Call create first, add as often as needed, and finish
 * once at the end, because flushing closes the encoder to further input. An error from FFmpeg or
 * the sink is returned at once.
 */
#include "TessaryMedia/export/aac_track_encoder.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tessary::media {
namespace {

constexpr int kAacRate = 48000;
constexpr int kAacFrame = 1024;

}  // namespace

MediaRenderError ffmpeg_failure(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return {"export_writer", std::string("The media writer stopped: ") + what + ": " + text + "."};
}

MediaResult<AacTrackEncoder> AacTrackEncoder::create() {
    const MediaRenderError setup{"export_audio_setup", "The native audio encoder could not be configured."};
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return std::unexpected(setup);
    platform::CodecContextPtr codec(avcodec_alloc_context3(aac));
    if (!codec) return std::unexpected(setup);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = kAacRate;
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->bit_rate = 192'000;
    codec->time_base = {1, kAacRate};
    // Has to be set before the codec is opened, as the header is produced then.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec.get(), aac, nullptr) < 0) return std::unexpected(setup);
    AacTrackEncoder encoder(std::move(codec));
    // One packet is allocated here and reused for all output.
    encoder.m_packet.reset(av_packet_alloc());
    if (!encoder.m_packet) return std::unexpected(setup);
    return encoder;
}

MediaResult<void> AacTrackEncoder::add(std::span<const std::int16_t> samples, const PacketSink& sink) {
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    // Whole frames from the front of what waits; the rest moves down once per call.
    std::size_t used = 0;
    // Sizes count single values, two per stereo frame: with 5000 waiting, two rounds take 4096 and
    // 904 stay for the next call.
    for (; m_pending.size() - used >= 2 * kAacFrame; used += 2 * kAacFrame)
        if (auto sent = send(m_pending.data() + used, kAacFrame, sink); !sent) return sent;
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return {};
}

MediaResult<void> AacTrackEncoder::finish(const PacketSink& sink) {
    // After add has succeeded fewer than 1024 stereo frames remain, so one short frame holds them
    // all.
    if (!m_pending.empty())
        if (auto sent = send(m_pending.data(), static_cast<int>(m_pending.size() / 2), sink); !sent) return sent;
    m_pending.clear();
    // A null frame tells the encoder that no more input comes, so it releases the packets it still
    // holds.
    if (const int flushed = avcodec_send_frame(m_codec.get(), nullptr); flushed < 0)
        return std::unexpected(ffmpeg_failure("encoding", flushed));
    return drain(sink);
}

// `frames` interleaved frames as the codec's planar floats (full scale 32768, as FFmpeg converts).
MediaResult<void> AacTrackEncoder::send(const std::int16_t* samples, int frames, const PacketSink& sink) {
    platform::FramePtr frame(av_frame_alloc());
    if (!frame) return std::unexpected(ffmpeg_failure("encoding", AVERROR(ENOMEM)));
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = frames;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->sample_rate = kAacRate;
    // The buffer size follows from the format, sample count and channel layout, so these are set
    // first.
    if (const int made = av_frame_get_buffer(frame.get(), 0); made < 0)
        return std::unexpected(ffmpeg_failure("encoding", made));
    auto* left = reinterpret_cast<float*>(frame->data[0]);
    auto* right = reinterpret_cast<float*>(frame->data[1]);
    for (int i = 0; i < frames; ++i) {
        // -32768 becomes -1.0 and 16384 becomes 0.5.
        left[i] = static_cast<float>(samples[2 * i]) / 32768.0F;
        right[i] = static_cast<float>(samples[2 * i + 1]) / 32768.0F;
    }
    // The time base is 1/48000 s, so the running sample count is the timestamp: 0, 1024, 2048.
    frame->pts = m_written;
    m_written += frames;
    if (const int sent = avcodec_send_frame(m_codec.get(), frame.get()); sent < 0)
        return std::unexpected(ffmpeg_failure("encoding", sent));
    return drain(sink);
}

MediaResult<void> AacTrackEncoder::drain(const PacketSink& sink) {
    for (;;) {
        const int received = avcodec_receive_packet(m_codec.get(), m_packet.get());
        // Either the encoder wants more input or, after the flush, it is empty; both are normal
        // ends.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
        if (received < 0) return std::unexpected(ffmpeg_failure("encoding", received));
        auto taken = sink(*m_packet);
        // Released before the sink's result is checked, so the packet is emptied on failure too; a
        // sink that keeps the data needs its own reference.
        av_packet_unref(m_packet.get());
        if (!taken) return taken;
    }
}

}  // namespace tessary::media
