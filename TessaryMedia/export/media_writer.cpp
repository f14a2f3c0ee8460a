#include "TessaryMedia/export/media_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "TessaryMedia/composition/planar_converter.hpp"
#include "TessaryMedia/export/aac_track_encoder.hpp"
#include "TessaryMedia/export/blocking_call.hpp"
#include "TessaryMedia/export/encoded_audio.hpp"
#include "TessaryMedia/export/export_temporary.hpp"
#include "base/try.hpp"
#include "platform/ffmpeg_owners.hpp"
#include "platform/unique_fd.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tessary::media {
namespace {

constexpr int kWriterTimescale = 48000;
constexpr AVRational kWriterTimeBase{1, kWriterTimescale};
constexpr int kIOBufferSize = 1 << 16;
// Encoded pictures kept while the stored sound is not there yet: about 3.5 minutes at 10 Mbit/s.
constexpr std::size_t kMostWaitingPictureBytes = std::size_t(256) << 20;
// Threads that convert each composed picture for the encoder: a 1080p picture takes a few milliseconds on one.
constexpr int kConverterThreads = 4;

MediaRenderError video_setup_error() {
    return {"export_video_setup", "The native video encoder could not be configured."};
}
MediaRenderError audio_setup_error() {
    return {"export_audio_setup", "The native audio encoder could not be configured."};
}
MediaRenderError writer_stopped() { return {"export_writer", "The media writer stopped."}; }

// A failure to put bytes into the file: the folder's own refusal when the system's reason is one of a file system
// (full, read-only, gone), FFmpeg's account otherwise.
MediaRenderError file_failure(const char* what, int code) {
    switch (-code) {  // AVERROR(e) is -e for a system error
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ESTALE:
    case EIO: return export_folder_refusal(-code, {}, std::string("the video being saved (") + what + ")");
    default: return ffmpeg_failure(what, code);
    }
}

// The muxer's output: every byte goes to the descriptor we created, never to a path FFmpeg opens itself.
int write_bytes(void* opaque, std::uint8_t* bytes, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (int done = 0; done < size;) {
        const auto wrote = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return AVERROR(errno);
        done += static_cast<int>(wrote);
    }
    return size;
}

std::int64_t seek_bytes(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    const auto position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

struct VideoItem {
    QImage frame;
    std::int64_t time = 0;
    std::int64_t duration = 0;
    std::shared_ptr<const AVFrame> planes = nullptr;  // in place of `frame` when set
};

}  // namespace

struct MediaWriter::State {
    platform::UniqueFd fd;
    int rawFd = -1;             // what the I/O callbacks read
    platform::IoContextPtr io;  // outlives the muxer that writes through it
    platform::FormatContextPtr format;
    platform::CodecContextPtr video;
    std::optional<AacTrackEncoder> audio;  // none: the sound is a track encoded before
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    std::unique_ptr<PlanarConverter> converter;
    MediaWriterSettings settings;

    mutable std::mutex mutex;  // status, error, queues
    std::condition_variable changed;
    Status status = Status::writing;
    std::optional<MediaRenderError> error;
    std::deque<VideoItem> videoQueue;
    std::deque<std::vector<std::int16_t>> audioQueue;
    bool videoFinished = false;
    bool audioFinished = false;
    bool videoDone = false;
    bool audioDone = false;

    // The packets of each stream waiting for the muxer. They go into the file in order of their decoding times
    // (a picture before a sound of the same time), each written only once every stream still coming has one
    // waiting: the file's layout, its chunks and their tables, follow the times alone, never which encoder or
    // thread ran ahead. A track encoded before always has its next packet at hand, so pictures never wait on it.
    struct Lane {
        std::deque<platform::PacketPtr> waiting;  // times in 1/48000 s
        bool ended = false;
    };
    std::mutex muxMutex;                             // the one muxer, the lanes, the stored track and its cursor
    std::condition_variable muxChanged;              // the stored track arrived, or the writer stopped
    std::map<std::int64_t, std::int64_t> durations;  // video presentation time -> duration
    Lane videoLane;
    Lane audioLane;
    std::size_t videoWaitingBytes = 0;
    std::shared_ptr<const EncodedAudio> stored;  // settings.storedAudio: the track, once handed over
    std::size_t storedNext = 0;                  // its next packet
    std::atomic<bool> awaitingAudio = false;     // settings.storedAudio and no track yet
    std::jthread videoThread;
    std::jthread audioThread;

    void fail(MediaRenderError failure) {
        {
            std::scoped_lock lock(mutex);
            if (status != Status::writing) return;
            status = Status::failed;
            error = std::move(failure);
        }
        changed.notify_all();
        muxChanged.notify_all();
    }
    bool writing() const {
        std::scoped_lock lock(mutex);
        return status == Status::writing;
    }

    // The decoding time of a lane's next packet, if it has one now. Under muxMutex.
    std::optional<std::int64_t> head(bool isVideo) const {
        if (isVideo) return videoLane.waiting.empty() ? std::nullopt : std::optional(videoLane.waiting.front()->dts);
        if (settings.storedAudio) {
            if (!stored || storedNext >= stored->packets().size()) return std::nullopt;
            return stored->packets()[storedNext].dts;
        }
        return audioLane.waiting.empty() ? std::nullopt : std::optional(audioLane.waiting.front()->dts);
    }
    bool coming(bool isVideo) const {
        if (isVideo) return settings.video && !videoLane.ended;
        if (settings.storedAudio) return !stored || storedNext < stored->packets().size();
        return !audioLane.ended;
    }

    // Writes every packet whose turn has come; with `all`, everything waiting (the streams have ended). Under
    // muxMutex. False once the writer failed.
    bool writeInTurn(bool all) {
        for (;;) {
            const auto video = head(true);
            const auto audio = head(false);
            if (!all && ((coming(true) && !video) || (coming(false) && !audio))) return true;
            if (!video && !audio) return true;
            const bool pictureFirst = video && (!audio || *video <= *audio);
            if (!(pictureFirst ? writeVideo() : writeAudio())) return false;
        }
    }
    bool writeVideo() {
        platform::PacketPtr packet = std::move(videoLane.waiting.front());
        videoLane.waiting.pop_front();
        videoWaitingBytes -= static_cast<std::size_t>(packet->size);
        return write(videoStream, *packet);
    }
    bool writeAudio() {
        if (!settings.storedAudio) {
            platform::PacketPtr packet = std::move(audioLane.waiting.front());
            audioLane.waiting.pop_front();
            return write(audioStream, *packet);
        }
        const EncodedAudio::Packet& next = stored->packets()[storedNext++];
        platform::PacketPtr packet(av_packet_alloc());
        if (!packet || av_new_packet(packet.get(), next.size) < 0) {
            fail(ffmpeg_failure("writing", AVERROR(ENOMEM)));
            return false;
        }
        if (auto read = stored->read(next, std::span(packet->data, packet->size)); !read) {
            fail(std::move(read).error());
            return false;
        }
        packet->pts = next.pts;
        packet->dts = next.dts;
        packet->duration = next.duration;
        if (next.key) packet->flags |= AV_PKT_FLAG_KEY;
        return write(audioStream, *packet);
    }
    bool write(AVStream* stream, AVPacket& packet) {
        packet.stream_index = stream->index;
        av_packet_rescale_ts(&packet, kWriterTimeBase, stream->time_base);
        if (const int muxed = av_write_frame(format.get(), &packet); muxed < 0) {
            fail(file_failure("writing", muxed));
            return false;
        }
        return true;
    }

    // Hands a packet of an encoder (times in 1/48000 s) to its lane and writes what may be written.
    bool submit(bool isVideo, AVPacket& packet) {
        platform::PacketPtr owned(av_packet_alloc());
        if (!owned) {
            fail(ffmpeg_failure("writing", AVERROR(ENOMEM)));
            return false;
        }
        av_packet_move_ref(owned.get(), &packet);
        std::unique_lock lock(muxMutex);
        if (isVideo) {
            if (auto found = durations.find(owned->pts); found != durations.end()) {
                owned->duration = found->second;
                durations.erase(found);
            }
            videoWaitingBytes += static_cast<std::size_t>(owned->size);
        }
        (isVideo ? videoLane : audioLane).waiting.push_back(std::move(owned));
        if (!writeInTurn(false)) return false;
        // Pictures waiting for the stored sound hold at most so much memory; then their encoder waits too. The
        // wait looks again now and then, as a stop or failure may come from a thread that holds this lock.
        while (isVideo && awaitingAudio && videoWaitingBytes > kMostWaitingPictureBytes && writing())
            muxChanged.wait_for(lock, std::chrono::milliseconds(100));
        return writing();
    }
    // A stream's encoder has drained: the other need not wait for it any more.
    bool endLane(bool isVideo) {
        std::scoped_lock lock(muxMutex);
        (isVideo ? videoLane : audioLane).ended = true;
        return writeInTurn(false);
    }

    // Sends a picture (null flushes) and hands every packet that comes out to the muxer.
    bool encodeVideo(AVFrame* frame) {
        if (const int sent = avcodec_send_frame(video.get(), frame); sent < 0) {
            fail(ffmpeg_failure("encoding", sent));
            return false;
        }
        platform::PacketPtr packet(av_packet_alloc());
        for (;;) {
            const int received = avcodec_receive_packet(video.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
            if (received < 0) {
                fail(ffmpeg_failure("encoding", received));
                return false;
            }
            if (!submit(true, *packet)) return false;
        }
    }

    void runVideo() {
        platform::FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = settings.width;
        picture->height = settings.height;
        if (av_frame_get_buffer(picture.get(), 0) < 0) return fail(video_setup_error());
        for (;;) {
            VideoItem item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return status != Status::writing || !videoQueue.empty() || videoFinished; });
                if (status != Status::writing) return;
                if (videoQueue.empty()) break;
                item = std::move(videoQueue.front());
                videoQueue.pop_front();
            }
            changed.notify_all();
            if (!encodePicture(item, picture.get())) return;
        }
        if (!encodeVideo(nullptr) || !endLane(true)) return;
        {
            std::scoped_lock lock(mutex);
            videoDone = true;
        }
        changed.notify_all();
    }

    bool encodePicture(VideoItem& item, AVFrame* picture) {
        if (item.planes) return encodePlanes(item);
        auto& image = item.frame;
        if (image.width() != settings.width || image.height() != settings.height) {
            fail({"export_video_append", "A video frame could not be encoded."});
            return false;
        }
        const auto format = image.format();
        if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
            format != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_RGB32);  // B, G, R, A in memory
        if (av_frame_make_writable(picture) < 0) {
            fail({"export_video_append", "A video frame could not be encoded."});
            return false;
        }
        converter->convert(image.constBits(), image.bytesPerLine(), settings.width, settings.height, picture->data,
                           picture->linesize);
        return encodeAt(item, picture);
    }

    // Planes go to the encoder as a new frame over the same memory: nothing else of the frame they came from (its
    // picture type, side data) reaches the encoder, which would follow it.
    bool encodePlanes(const VideoItem& item) {
        const AVFrame& planes = *item.planes;
        platform::FramePtr frame(av_frame_alloc());
        bool usable = frame && planes.format == AV_PIX_FMT_YUV420P && planes.width == settings.width &&
                      planes.height == settings.height;
        for (int plane = 0; usable && plane < 3; ++plane) {
            const AVBufferRef* owner = av_frame_get_plane_buffer(const_cast<AVFrame*>(&planes), plane);
            usable = owner && (frame->buf[plane] = av_buffer_ref(owner)) != nullptr;
            if (usable) {
                frame->data[plane] = planes.data[plane];
                frame->linesize[plane] = planes.linesize[plane];
            }
        }
        if (!usable) {
            fail({"export_video_append", "A video frame could not be encoded."});
            return false;
        }
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = settings.width;
        frame->height = settings.height;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
        return encodeAt(item, frame.get());
    }

    bool encodeAt(const VideoItem& item, AVFrame* picture) {
        picture->pts = item.time;
        {
            std::scoped_lock lock(muxMutex);
            durations[item.time] = item.duration;
        }
        return encodeVideo(picture);
    }

    void runAudio() {
        const AacTrackEncoder::PacketSink toMuxer = [this](AVPacket& packet) -> MediaResult<void> {
            if (!submit(false, packet)) return std::unexpected(error_or_stopped());
            return {};
        };
        const auto failed = [this](const MediaResult<void>& result) {
            if (!result) fail(result.error());
            return !result;
        };
        for (;;) {
            std::vector<std::int16_t> block;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return status != Status::writing || !audioQueue.empty() || audioFinished; });
                if (status != Status::writing) return;
                if (audioQueue.empty()) break;
                block = std::move(audioQueue.front());
                audioQueue.pop_front();
            }
            changed.notify_all();
            if (failed(audio->add(block, toMuxer))) return;
        }
        if (failed(audio->finish(toMuxer)) || !endLane(false)) return;
        {
            std::scoped_lock lock(mutex);
            audioDone = true;
        }
        changed.notify_all();
    }
    MediaRenderError error_or_stopped() const {
        std::scoped_lock lock(mutex);
        return error.value_or(writer_stopped());
    }
};

namespace {

// libx264 and the BGRA-to-BT.709 converter in front of it.
MediaResult<void> open_video(MediaWriter::State& state) {
    const auto& settings = state.settings;
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264 || settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2 ||
        settings.framesPerSecond < 1)
        return std::unexpected(video_setup_error());
    state.video.reset(avcodec_alloc_context3(x264));
    auto* video = state.video.get();
    video->width = settings.width;
    video->height = settings.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, kWriterTimescale};
    video->framerate = {settings.framesPerSecond, 1};
    video->bit_rate = 10'000'000;
    video->gop_size = 60;
    video->max_b_frames = 0;
    video->thread_count = 0;  // x264 picks its frame threads for all cores; its output stays deterministic
    video->profile = FF_PROFILE_H264_HIGH;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
    video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video->priv_data, "preset", settings.preset.c_str(), 0);
    av_opt_set(video->priv_data, "profile", "high", 0);
    if (avcodec_open2(video, x264, nullptr) < 0) return std::unexpected(video_setup_error());
    // Full-range RGB in, BT.709 limited-range YCbCr out, in bands beside the encoder's own threads.
    state.converter = std::make_unique<PlanarConverter>(kConverterThreads);
    return {};
}

}  // namespace

MediaWriter::MediaWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}

MediaWriter::~MediaWriter() {
    cancelWriting();
    m_state->videoThread = {};
    m_state->audioThread = {};
}

MediaResult<std::unique_ptr<MediaWriter>> MediaWriter::create(const std::filesystem::path& path,
                                                              const MediaWriterSettings& settings) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.is_open())
        return std::unexpected(MediaRenderError{"file_error", "The export file could not be created (" + path.string() +
                                                                  ": " + std::strerror(errno) + ")."});
    return create(std::move(fd), settings);
}

MediaResult<std::unique_ptr<MediaWriter>> MediaWriter::create(platform::UniqueFd file,
                                                              const MediaWriterSettings& settings) {
    if (!file.is_open())
        return std::unexpected(MediaRenderError{"file_error", "The export file could not be opened for writing."});
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->fd = std::move(file);
    state->rawFd = state->fd.get();

    AVFormatContext* format = nullptr;
    // Audio alone goes into an M4A file (the same ISO container, branded for audio).
    if (avformat_alloc_output_context2(&format, nullptr, settings.video ? "mp4" : "ipod", nullptr) < 0 || !format)
        return std::unexpected(video_setup_error());
    state->format.reset(format);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    state->io.reset(avio_alloc_context(buffer, kIOBufferSize, 1, &state->rawFd, nullptr, write_bytes, seek_bytes));
    if (!state->io) {
        av_free(buffer);
        return std::unexpected(video_setup_error());
    }
    format->pb = state->io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    if (settings.video) TRY_VOID(open_video(*state));

    // A stored track is described by an encoder of the same settings, which the track's own must match.
    state->audio.emplace(TRY(AacTrackEncoder::create()));

    if (settings.video) {
        state->videoStream = avformat_new_stream(format, nullptr);
        if (!state->videoStream ||
            avcodec_parameters_from_context(state->videoStream->codecpar, state->video.get()) < 0)
            return std::unexpected(video_setup_error());
        state->videoStream->time_base = {1, kWriterTimescale};
        state->videoStream->avg_frame_rate = {settings.framesPerSecond, 1};
    } else {
        state->videoFinished = state->videoDone = true;
    }
    state->audioStream = avformat_new_stream(format, nullptr);
    if (!state->audioStream ||
        avcodec_parameters_from_context(state->audioStream->codecpar, &state->audio->context()) < 0)
        return std::unexpected(audio_setup_error());
    if (settings.storedAudio) {
        state->audio.reset();
        state->audioFinished = state->audioDone = true;
        state->awaitingAudio = true;
    }
    state->audioStream->time_base = {1, kWriterTimescale};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movie_timescale", "48000", 0);
    if (settings.video) av_dict_set(&options, "video_track_timescale", "48000", 0);
    const int header = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (header < 0) return std::unexpected(file_failure("starting the file", header));

    auto* raw = state.get();
    if (settings.video) state->videoThread = std::jthread([raw] { raw->runVideo(); });
    if (!settings.storedAudio) state->audioThread = std::jthread([raw] { raw->runAudio(); });
    return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(state)));
}

MediaWriter::Status MediaWriter::status() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->status;
}

std::optional<MediaRenderError> MediaWriter::error() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->error;
}

MediaResult<void> MediaWriter::waitUntilReady(Input input, std::chrono::nanoseconds limit, std::stop_token stop) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto& state = *m_state;
    std::unique_lock lock(state.mutex);
    std::stop_callback wake(stop, [&state] { state.changed.notify_all(); });
    for (;;) {
        const auto waiting = input == Input::video ? state.videoQueue.size() : state.audioQueue.size();
        const bool ready =
            state.status == Status::writing && waiting < static_cast<std::size_t>(state.settings.queueDepth);
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (ready) return {};
        if (state.status != Status::writing) return std::unexpected(state.error.value_or(writer_stopped()));
        // Waiting for the stored sound is no stall of the writer's (its making is watched on its own).
        if (state.awaitingAudio) {
            state.changed.wait_for(lock, std::chrono::milliseconds(100));
            deadline = std::chrono::steady_clock::now() + limit;
            continue;
        }
        if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return std::unexpected(stalled_error("The media writer", limit));
    }
}

bool MediaWriter::appendVideo(QImage frame, std::int64_t time, std::int64_t duration) {
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->status != Status::writing || m_state->videoFinished) return false;
        m_state->videoQueue.push_back({std::move(frame), time, duration});
    }
    m_state->changed.notify_all();
    return true;
}

bool MediaWriter::appendVideo(std::shared_ptr<const AVFrame> planes, std::int64_t time, std::int64_t duration) {
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->status != Status::writing || m_state->videoFinished || !planes) return false;
        m_state->videoQueue.push_back({QImage(), time, duration, std::move(planes)});
    }
    m_state->changed.notify_all();
    return true;
}

bool MediaWriter::appendAudio(std::span<const std::int16_t> samples) {
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->status != Status::writing || m_state->audioFinished) return false;
        m_state->audioQueue.emplace_back(samples.begin(), samples.end());
    }
    m_state->changed.notify_all();
    return true;
}

void MediaWriter::markAsFinished(Input input) {
    {
        std::scoped_lock lock(m_state->mutex);
        (input == Input::video ? m_state->videoFinished : m_state->audioFinished) = true;
    }
    m_state->changed.notify_all();
}

bool MediaWriter::finishWriting(std::int64_t /*end: the tracks end where their last samples end*/) {
    auto& state = *m_state;
    {
        std::unique_lock lock(state.mutex);
        if (state.status != Status::writing) return false;
        state.videoFinished = state.audioFinished = true;
        state.changed.notify_all();
        state.changed.wait(lock,
                           [&] { return state.status != Status::writing || (state.videoDone && state.audioDone); });
        if (state.status != Status::writing) return false;
    }
    {
        std::scoped_lock lock(state.muxMutex);
        if (state.awaitingAudio) {
            state.fail(audio_setup_error());
            return false;
        }
        if (!state.writeInTurn(true)) return false;
        if (const int trailer = av_write_trailer(state.format.get()); trailer < 0) {
            state.fail(file_failure("finishing the file", trailer));
            return false;
        }
        avio_flush(state.io.get());
    }
    if (state.io->error < 0) {
        state.fail(file_failure("writing", state.io->error));
        return false;
    }
    if (::fsync(state.rawFd) != 0) {
        state.fail(file_failure("flushing", AVERROR(errno)));
        return false;
    }
    {
        std::scoped_lock lock(state.mutex);
        if (state.status != Status::writing) return false;
        state.status = Status::completed;
    }
    state.changed.notify_all();
    return true;
}

void MediaWriter::cancelWriting() {
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->status == Status::writing) m_state->status = Status::cancelled;
    }
    m_state->changed.notify_all();
    m_state->muxChanged.notify_all();
}

MediaResult<void> MediaWriter::provideAudio(std::shared_ptr<const EncodedAudio> track) {
    auto& state = *m_state;
    const AVCodecParameters& described = *state.audioStream->codecpar;
    const bool same = track && state.settings.storedAudio && state.awaitingAudio &&
                      track->parameters().codec_id == described.codec_id &&
                      track->parameters().sample_rate == described.sample_rate &&
                      track->parameters().extradata_size == described.extradata_size &&
                      std::memcmp(track->parameters().extradata, described.extradata,
                                  static_cast<std::size_t>(described.extradata_size)) == 0;
    if (!same) {
        state.fail(audio_setup_error());
        return std::unexpected(audio_setup_error());
    }
    {
        std::scoped_lock lock(state.muxMutex);
        state.stored = std::move(track);
        state.awaitingAudio = false;
        // What the pictures kept waiting goes into the file now, beside the sound of its time.
        if (!state.writeInTurn(false)) return std::unexpected(state.error_or_stopped());
    }
    state.muxChanged.notify_all();
    state.changed.notify_all();
    return {};
}

}  // namespace tessary::media
