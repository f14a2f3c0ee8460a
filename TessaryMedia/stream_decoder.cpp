/*
 * Decodes one track of a movie frame by frame and works out a movie's length. open() fills a State
 * with the input, the chosen track and its decoder. next() then feeds that decoder packets until a
 * frame comes out, and two flags in State carry the end of the file from one call to the next.
 * seconds() places a frame in time with the same track's time base. movie_seconds() stands apart
 * and works on an open input without a decoder.
 */
#include "TessaryMedia/stream_decoder.hpp"

#include "platform/ffmpeg_owners.hpp"

#include "TessaryMedia/iso_bmff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace tessary::media {
namespace {

// Cover art is stored as a video stream, so without the disposition test it could be taken for the
// picture track.
bool is_kind(const AVStream* stream, StreamKind kind) {
    if (kind == StreamKind::sound) return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

platform::Error media_error(int code, const char* step) {
    return platform::Error{platform::Operation::media, code,
                           std::string(step) + ": " + platform::ffmpeg_error_text(code)};
}

}  // namespace

// Members are destroyed in reverse order, so the decoder goes before the input, whose format
// context owns what `stream` points to.
struct StreamDecoder::State {
    State(platform::MovieInput movie, std::stop_token token) : input(std::move(movie)), stop(std::move(token)) {}

    platform::MovieInput input;
    std::stop_token stop;
    AVStream* stream = nullptr;
    platform::CodecContextPtr codec;
    platform::PacketPtr packet{av_packet_alloc()};
    platform::FramePtr frame{av_frame_alloc()};
    bool draining = false;  // every packet sent; the decoder is being flushed
    bool finished = false;
};

StreamDecoder::StreamDecoder(std::unique_ptr<State> state) noexcept : m_state(std::move(state)) {}
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;
StreamDecoder::~StreamDecoder() = default;

// Moving leaves the source with a null m_state, so a moved-from decoder may only be assigned to or
// destroyed.
bool StreamDecoder::hasStream() const noexcept { return m_state->stream != nullptr; }
const AVStream* StreamDecoder::stream() const noexcept { return m_state->stream; }
const platform::MovieInput& StreamDecoder::input() const noexcept { return m_state->input; }

platform::Result<StreamDecoder> StreamDecoder::open(const std::filesystem::path& path, StreamKind kind,
                                                    std::stop_token stop) {
    auto input = platform::MovieInput::open(path, stop);
    if (!input) return std::unexpected(input.error());
    auto state = std::make_unique<State>(std::move(*input), stop);
    if (!state->packet || !state->frame) return std::unexpected(media_error(AVERROR(ENOMEM), "allocate"));
    AVFormatContext* format = state->input.format();
    if (int code = avformat_find_stream_info(format, nullptr); code < 0) {
        if (stop.stop_requested()) return std::unexpected(platform::cancelled_error());
        return std::unexpected(media_error(code, "stream info"));
    }
    // The first match wins: with two sound tracks the second is discarded as well.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (!state->stream && is_kind(stream, kind))
            state->stream = stream;
        else
            stream->discard = AVDISCARD_ALL;  // the demuxer skips other tracks' packets
    }
    // No codec is allocated on this path; next() sees the null stream and reports the end at once.
    if (!state->stream) return StreamDecoder(std::move(state));

    const AVCodec* codec = avcodec_find_decoder(state->stream->codecpar->codec_id);
    if (!codec) return std::unexpected(media_error(AVERROR_DECODER_NOT_FOUND, "decoder"));
    state->codec.reset(avcodec_alloc_context3(codec));
    if (!state->codec) return std::unexpected(media_error(AVERROR(ENOMEM), "decoder"));
    if (int code = avcodec_parameters_to_context(state->codec.get(), state->stream->codecpar); code < 0)
        return std::unexpected(media_error(code, "decoder parameters"));
    state->codec->pkt_timebase = state->stream->time_base;
    // A few threads: analyses run beside other work on a shared machine.
    state->codec->thread_count = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    // Threads and packet time base are set before this call, because opening fixes the threading.
    // hardware_concurrency() may return 0, which the clamp turns into 1 thread; 6 gives 3 and 16
    // gives 4.
    if (int code = avcodec_open2(state->codec.get(), codec, nullptr); code < 0)
        return std::unexpected(media_error(code, "open decoder"));
    return StreamDecoder(std::move(state));
}

platform::Result<const AVFrame*> StreamDecoder::next() {
    State& s = *m_state;
    if (!s.stream || s.finished) return nullptr;
    for (;;) {
        if (s.stop.stop_requested()) return std::unexpected(platform::cancelled_error());
        // Frames are taken before more input is sent, since one packet can yield several. This
        // call also releases the previous frame, which ends the life of the pointer returned last
        // time.
        const int received = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (received == 0) return s.frame.get();
        if (received == AVERROR_EOF) {
            s.finished = true;
            return nullptr;
        }
        if (received != AVERROR(EAGAIN)) return std::unexpected(media_error(received, "decode"));
        // A draining decoder takes no more input, so a request for some is an error; reading on
        // would loop.
        if (s.draining) return std::unexpected(media_error(received, "drain"));

        const int read = av_read_frame(s.input.format(), s.packet.get());
        if (read == AVERROR_EOF) {
            s.draining = true;
            // The null packet makes the decoder give out the frames it still holds back, which the
            // following turns of the loop collect until AVERROR_EOF.
            if (int code = avcodec_send_packet(s.codec.get(), nullptr); code < 0 && code != AVERROR_EOF)
                return std::unexpected(media_error(code, "drain"));
            continue;
        }
        if (read < 0) {
            if (s.stop.stop_requested()) return std::unexpected(platform::cancelled_error());
            return std::unexpected(media_error(read, "read"));
        }
        // Some formats add streams while being read, after open() has set its discard flags, so
        // the index is checked here too.
        if (s.packet->stream_index != s.stream->index) {
            av_packet_unref(s.packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(s.codec.get(), s.packet.get());
        // Released before the result is looked at, so the packet is free for the next read on both
        // outcomes.
        av_packet_unref(s.packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(media_error(sent, "decode"));
    }
}

// A timestamp of 45000 in a time base of 1/30000 gives 1.5 s.
double StreamDecoder::seconds(const AVFrame& frame) const noexcept {
    const std::int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || !m_state->stream) return std::numeric_limits<double>::quiet_NaN();
    return double(pts) * av_q2d(m_state->stream->time_base);
}

// A header with duration 12500 and timescale 1000 gives 12.5 s without a look at the tracks.
double movie_seconds(const platform::MovieInput& input) {
    if (auto boxes = read_movie_boxes(input.fd());
        boxes && boxes->hasMovieHeader && !boxes->durationIndefinite && boxes->timescale > 0 && boxes->duration > 0)
        return double(boxes->duration) / double(boxes->timescale);
    double latest = 0;
    const AVFormatContext* format = input.format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!is_kind(stream, StreamKind::picture) && !is_kind(stream, StreamKind::sound)) continue;
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) continue;
        // A negative start counts as 0: start -1024 and duration 480000 at 1/48000 end at 10 s.
        const std::int64_t start =
            stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(stream->start_time, 0);
        const double end = double(start + stream->duration) * av_q2d(stream->time_base);
        // A time base with a zero denominator gives infinity, which would otherwise win the
        // maximum.
        if (std::isfinite(end)) latest = std::max(latest, end);
    }
    return latest;
}

}  // namespace tessary::media
