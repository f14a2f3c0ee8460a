#include "speech-helper/speech_audio_extractor.hpp"

#include "speech-helper/detail/speech_stream_builder.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "TessaryMedia/iso_bmff.hpp"
#include "base/try.hpp"
#include "platform/ffmpeg_owners.hpp"
#include "platform/movie_input.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

namespace tessary::speech_helper::SpeechAudioExtractor {
namespace {

using detail::Exact;
using detail::samples_time;
using detail::speech_time;
using detail::StreamBuilder;
constexpr std::int64_t kRate = 16000;

HelperError extraction_failure(const char* message) { return SpeechFailure::extraction(message); }
HelperError input_failure(const char* message) { return SpeechFailure::invalidInput(message); }

using Resampler = platform::ResamplerPtr;

// The source's exact duration, as the media probe times a movie: the movie header's duration over its
// timescale, else the latest end of an audio or picture track.
std::optional<Exact> movie_duration(const std::optional<media::MovieBoxes>& boxes, const AVFormatContext* format) {
    if (boxes && boxes->hasMovieHeader) {
        if (boxes->durationIndefinite || boxes->timescale < 1 || boxes->duration > std::uint64_t(INT64_MAX))
            return std::nullopt;
        if (boxes->duration > 0) return Exact::of(__int128(boxes->duration), boxes->timescale);
    }
    std::optional<Exact> latest;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || stream->duration == AV_NOPTS_VALUE ||
            stream->duration <= 0 || stream->time_base.num < 1 || stream->time_base.den < 1)
            continue;
        const std::int64_t start =
            stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, stream->start_time);
        const Exact end =
            Exact::of((__int128(start) + stream->duration) * stream->time_base.num, stream->time_base.den);
        if (!latest || *latest < end) latest = end;
    }
    // A sound file without stream durations: the container's own estimate.
    if (!latest && format->duration != AV_NOPTS_VALUE && format->duration > 0)
        latest = Exact::of(__int128(format->duration), AV_TIME_BASE);
    return latest;
}

// The source is read by the demuxer its content names among those of sound files and movies, through the
// descriptor checked above (/proc/self/fd names that very file, whatever its path names by now), never
// reading another file or a protocol.
platform::Result<platform::MovieInput> open_source(const platform::UniqueFd& fd) {
    const std::string same_file = "/proc/self/fd/" + std::to_string(fd.get());
    return platform::MovieInput::open_probed(same_file, brenvale::kSoundDemuxers);
}

// Decodes and resamples one track. Input that continues exactly where the previous frame ended stays in one
// resampler run, whose output is timed from the run's first input time plus the samples put out so far, so
// contiguous input never shows a rounding gap or overlap; a jump in the input times drains the run and starts
// another at the new time.
class TrackReader {
public:
    TrackReader(AVStream* stream, StreamBuilder& builder) : m_stream(stream), m_builder(builder) {}

    HelperResult<void> open() {
        const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (!codec) return std::unexpected(extraction_failure("Cannot decode the source audio as mono PCM."));
        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0)
            return std::unexpected(extraction_failure("Cannot decode the source audio as mono PCM."));
        m_codec->pkt_timebase = m_stream->time_base;
        if (const int code = avcodec_open2(m_codec.get(), codec, nullptr); code < 0)
            return std::unexpected(
                SpeechFailure::extraction("Audio reader could not start: " + platform::ffmpeg_error_text(code)));
        return {};
    }

    // Sends one packet (nullptr at the end) and takes every frame it gives; false once the source's end is met.
    HelperResult<bool> decode(const AVPacket* packet) {
        int code = avcodec_send_packet(m_codec.get(), packet);
        if (code < 0 && code != AVERROR_EOF)
            return std::unexpected(
                SpeechFailure::extraction("Audio decoding did not complete: " + platform::ffmpeg_error_text(code)));
        platform::FramePtr frame(av_frame_alloc());
        for (;;) {
            code = avcodec_receive_frame(m_codec.get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
            if (code < 0)
                return std::unexpected(
                    SpeechFailure::extraction("Audio decoding did not complete: " + platform::ffmpeg_error_text(code)));
            const bool more = TRY(take(frame.get()));
            av_frame_unref(frame.get());
            if (!more) return false;
        }
        if (!packet) return TRY(drain());
        return true;
    }

private:
    HelperResult<bool> take(const AVFrame* frame) {
        if (frame->pts == AV_NOPTS_VALUE || m_stream->time_base.num < 1 || m_stream->time_base.den < 1 ||
            frame->sample_rate < 1)
            return std::unexpected(extraction_failure("Decoded PCM has no valid source presentation time."));
        const Exact presented = Exact::of(__int128(frame->pts) * m_stream->time_base.num, m_stream->time_base.den);
        const bool sameFormat = m_resampler && frame->sample_rate == m_inputRate && frame->format == m_inputFormat &&
                                av_channel_layout_compare(&frame->ch_layout, &m_inputLayout) == 0;
        const bool continues = sameFormat && follows_on(presented, frame->sample_rate);
        if (!continues) {
            if (m_resampler && !TRY(drain())) return false;
            TRY_VOID(startRun(frame, presented));
        }
        std::vector<float> out(std::size_t(std::max(0, swr_get_out_samples(m_resampler.get(), frame->nb_samples))));
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const int got = swr_convert(m_resampler.get(), &target, int(out.size()),
                                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0) return std::unexpected(extraction_failure("Decoder returned unexpected PCM format."));
        m_inputEnd = (continues ? m_inputEnd : presented) + Exact::of(frame->nb_samples, frame->sample_rate);
        out.resize(std::size_t(got));
        return emit(std::move(out));
    }

    // Whether a frame presented at `presented` continues the run: it starts where the run's input ended, or, in
    // a container whose time base is coarser than a sample (Matroska keeps whole milliseconds, and an AAC frame
    // lasts 21.33 ms at 48 kHz), within one tick of it, since the container rounded a start between its ticks.
    [[nodiscard]] bool follows_on(Exact presented, int rate) const {
        if (presented == m_inputEnd) return true;
        const Exact tick = Exact::of(m_stream->time_base.num, m_stream->time_base.den);
        if (!(Exact::of(1, rate) < tick)) return false;
        const Exact offset = presented < m_inputEnd ? m_inputEnd - presented : presented - m_inputEnd;
        return !(tick < offset);
    }

    HelperResult<void> startRun(const AVFrame* frame, Exact presented) {
        SwrContext* context = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, int(kRate),
                                const_cast<AVChannelLayout*>(&frame->ch_layout), AVSampleFormat(frame->format),
                                frame->sample_rate, 0, nullptr) < 0)
            return std::unexpected(extraction_failure("Cannot decode the source audio as mono PCM."));
        m_resampler.reset(context);
        if (swr_init(context) < 0)
            return std::unexpected(extraction_failure("Cannot decode the source audio as mono PCM."));
        av_channel_layout_uninit(&m_inputLayout);
        if (av_channel_layout_copy(&m_inputLayout, &frame->ch_layout) < 0)
            return std::unexpected(extraction_failure("Cannot decode the source audio as mono PCM."));
        m_inputRate = frame->sample_rate;
        m_inputFormat = frame->format;
        m_runStart = presented;
        m_runOutput = 0;
        return {};
    }

    // Puts out what the run still holds; false once the source's end is met.
    HelperResult<bool> drain() {
        if (!m_resampler) return true;
        std::vector<float> out(std::size_t(std::max(0, swr_get_out_samples(m_resampler.get(), 0))) + 64);
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const int got = swr_convert(m_resampler.get(), &target, int(out.size()), nullptr, 0);
        m_resampler.reset();
        if (got < 0) return std::unexpected(extraction_failure("Decoder returned unexpected PCM format."));
        out.resize(std::size_t(got));
        return emit(std::move(out));
    }

    HelperResult<bool> emit(std::vector<float> out) {
        const auto count = std::int64_t(out.size());
        const Exact presented = m_runStart + samples_time(m_runOutput);
        m_runOutput += count;
        return m_builder.append(std::move(out), presented);
    }

    AVStream* m_stream;
    StreamBuilder& m_builder;
    platform::CodecContextPtr m_codec;
    Resampler m_resampler;
    AVChannelLayout m_inputLayout{};
    int m_inputRate = 0;
    int m_inputFormat = -1;
    Exact m_inputEnd{-1, 1};
    Exact m_runStart;
    std::int64_t m_runOutput = 0;

public:
    ~TrackReader() { av_channel_layout_uninit(&m_inputLayout); }
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;
};

}  // namespace

HelperResult<ExtractedSpeechAudio> extract(const std::string& sourcePath,
                                           const std::optional<std::string>& audioTrackId) {
    // A NUL would end the path early at the system call: the file opened would not be the one named.
    if (!sourcePath.starts_with('/') || sourcePath.find('\0') != std::string::npos)
        return std::unexpected(input_failure("The source must be an existing absolute file path."));
    // Opened without blocking, so a FIFO without a writer cannot hold the job; only a regular file is read (a
    // device such as /dev/zero never ends).
    auto fd = platform::open_file(sourcePath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd && fd.error().code == ENOENT)
        return std::unexpected(input_failure("The source must be an existing absolute file path."));
    if (!fd)
        return std::unexpected(
            HelperError::other(std::string("The source could not be opened: ") + std::strerror(fd.error().code)));
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(input_failure("The source must be an existing absolute file path."));
    const std::optional<media::MovieBoxes> boxes = media::read_movie_boxes(fd->get());
    auto input = open_source(*fd);
    if (!input) {
        const platform::Error& error = input.error();
        return std::unexpected(HelperError::other("The source could not be read as a movie: " +
                                                  (error.operation == platform::Operation::media
                                                       ? platform::ffmpeg_error_text(error.code)
                                                       : std::string(std::strerror(error.code)))));
    }
    AVFormatContext* format = input->format();

    const std::optional<Exact> duration = movie_duration(boxes, format);
    if (!duration || duration->num <= 0)
        return std::unexpected(input_failure("The source has no finite positive duration."));
    // Compared exactly: one tick of any timescale past the hour is refused.
    if (Exact::of(3600, 1) < *duration)
        return std::unexpected(input_failure("Local transcription currently accepts recordings up to one hour."));

    ExtractedSpeechAudio audio;
    audio.map.sourceDuration = TRY(speech_time(*duration));

    AVStream* chosen = nullptr;
    for (unsigned i = 0; i < format->nb_streams && !chosen; ++i) {
        AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (!audioTrackId || std::to_string(stream->id) == *audioTrackId) chosen = stream;
    }
    if (!chosen) {
        if (audioTrackId) return std::unexpected(input_failure("The selected source audio track no longer exists."));
        return audio;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != chosen) format->streams[i]->discard = AVDISCARD_ALL;

    StreamBuilder builder(*duration);
    TrackReader reader(chosen, builder);
    TRY_VOID(reader.open());
    platform::PacketPtr packet(av_packet_alloc());
    bool more = true;
    while (more) {
        const int code = av_read_frame(format, packet.get());
        if (code == AVERROR_EOF) {
            (void)TRY(reader.decode(nullptr));  // the last frames; an early end changes nothing here
            break;
        }
        if (code < 0)
            return std::unexpected(
                SpeechFailure::extraction("Audio decoding did not complete: " + platform::ffmpeg_error_text(code)));
        if (packet->stream_index == chosen->index) more = TRY(reader.decode(packet.get()));
        av_packet_unref(packet.get());
    }

    audio.samples = builder.takeSamples();
    audio.map.sampleCount = std::int64_t(audio.samples.size());
    audio.map.spans = builder.takeSpans();
    audio.hasAudio = true;
    audio.audioTrackId = std::to_string(chosen->id);
    return audio;
}

}  // namespace tessary::speech_helper::SpeechAudioExtractor
