#include "TessaryMedia/export/export_pass.hpp"

#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "TessaryMedia/export/blocking_call.hpp"

namespace tessary::media {
namespace {

constexpr std::int64_t kSilenceBlock = 4096;
constexpr std::int64_t kTimescale = 48000;

// A cancellation seen by a track writer becomes the recorded stall when there is one.
MediaRenderError settled(ExportCancellation& cancellation, MediaRenderError error) {
    if (error == cancelled_error())
        if (auto stall = cancellation.stall()) return *stall;
    return error;
}

template <class Item, class Source> MediaResult<std::optional<Item>> watched_next(const std::shared_ptr<Source>& source,
                                                                                  ExportCancellation& cancellation,
                                                                                  std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(settled(cancellation, cancelled_error()));
    auto next = start_watched<std::optional<Item>>(
        cancellation.limit(), [&] { return cancellation.recordStall("Source decoding"); },
        [&] { cancellation.cancel(); },
        [source](BlockingCall&) -> MediaResult<std::optional<Item>> { return source->next(); }, stop);
    if (!next) return std::unexpected(settled(cancellation, std::move(next).error()));
    if (stop.stop_requested()) return std::unexpected(settled(cancellation, cancelled_error()));
    return next;
}

// A mix read through the watchdog, for feed_mix.
class WatchedMix final : public MixSource {
public:
    WatchedMix(std::shared_ptr<MixSource> source, ExportCancellation& cancellation, std::stop_token stop)
        : m_source(std::move(source)), m_cancellation(cancellation), m_stop(std::move(stop)) {}
    MediaResult<std::optional<AudioChunk>> next() override { return nextChunk(m_source, m_cancellation, m_stop); }
    void stop() override { m_source->stop(); }

private:
    std::shared_ptr<MixSource> m_source;
    ExportCancellation& m_cancellation;
    std::stop_token m_stop;
};

// Why the writer refused an append: its own failure; a cancellation when it was cancelled meanwhile (a stop, a stall
// or the other track's failure cancels it between that track's checks and its append); else `otherwise`.
MediaRenderError append_refused(ExportCancellation& cancellation, MediaRenderError otherwise) {
    MediaWriter& writer = cancellation.writer();
    if (auto error = writer.error()) return *error;
    if (writer.status() == MediaWriter::Status::cancelled) return settled(cancellation, cancelled_error());
    return otherwise;
}

MediaResult<void> append_levelled(ExportCancellation& cancellation, const std::vector<std::int16_t>& samples,
                                  std::int64_t& written, const std::stop_token& stop) {
    if (samples.empty()) return {};
    if (auto ready = cancellation.waitUntilReady(MediaWriter::Input::audio, stop); !ready) return ready;
    if (!cancellation.writer().appendAudio(samples))
        return std::unexpected(
            append_refused(cancellation, {"export_audio_append", "An audio sample could not be encoded."}));
    written += static_cast<std::int64_t>(samples.size() / 2);
    return {};
}

}  // namespace

void ExportCancellation::watch(std::shared_ptr<FrameSource> video, std::shared_ptr<MixSource> audio) {
    std::scoped_lock lock(m_mutex);
    m_video = std::move(video);
    m_audio = std::move(audio);
}

void ExportCancellation::cancel() {
    std::shared_ptr<FrameSource> video;
    std::shared_ptr<MixSource> audio;
    {
        std::scoped_lock lock(m_mutex);
        if (m_scheduled) return;
        m_scheduled = true;
        video = m_video;
        audio = m_audio;
    }
    if (video) video->stop();
    if (audio) audio->stop();
    m_writer->cancelWriting();
}

MediaRenderError ExportCancellation::recordStall(const std::string& subject) {
    std::scoped_lock lock(m_mutex);
    if (!m_stall) m_stall = stalled_error(subject, m_limit);
    return *m_stall;
}

std::optional<MediaRenderError> ExportCancellation::stall() const {
    std::scoped_lock lock(m_mutex);
    return m_stall;
}

MediaResult<void> ExportCancellation::waitUntilReady(MediaWriter::Input input, std::stop_token stop) {
    auto ready = m_writer->waitUntilReady(input, m_limit, stop);
    if (ready) return ready;
    if (ready.error().code == "export_stalled") {
        auto stalled = recordStall("The media writer");
        cancel();
        return std::unexpected(stalled);
    }
    return std::unexpected(settled(*this, std::move(ready).error()));
}

MediaResult<std::optional<TimedFrame>> next_frame(const std::shared_ptr<FrameSource>& source,
                                                  ExportCancellation& cancellation, std::stop_token stop) {
    return watched_next<TimedFrame>(source, cancellation, std::move(stop));
}

MediaResult<std::optional<AudioChunk>> nextChunk(const std::shared_ptr<MixSource>& source,
                                                 ExportCancellation& cancellation, std::stop_token stop) {
    return watched_next<AudioChunk>(source, cancellation, std::move(stop));
}

MediaResult<std::int64_t> writeVideoTrack(const std::shared_ptr<FrameSource>& source, ExportCancellation& cancellation,
                                          const VideoTiming& timing, const std::function<void(double)>& progress,
                                          std::stop_token stop) {
    auto& writer = cancellation.writer();
    std::int64_t n = 0;
    while (n < timing.count) {
        if (auto ready = cancellation.waitUntilReady(MediaWriter::Input::video, stop); !ready)
            return std::unexpected(std::move(ready).error());
        auto frame = next_frame(source, cancellation, stop);
        if (!frame) return std::unexpected(std::move(frame).error());
        if (!*frame) break;
        if ((*frame)->time * timing.framesPerSecond != n * kTimescale)
            return std::unexpected(MediaRenderError{
                "export_frame_cadence", "The compositor returned an unexpected video presentation timestamp."});
        auto duration = timing.duration(n);
        if (!duration) return std::unexpected(std::move(duration).error());
        const bool appended = (*frame)->planes
                                  ? writer.appendVideo(std::move((*frame)->planes), (*frame)->time, *duration)
                                  : writer.appendVideo(std::move((*frame)->image), (*frame)->time, *duration);
        if (!appended)
            return std::unexpected(
                append_refused(cancellation, {"export_video_append", "A video frame could not be encoded."}));
        ++n;
        if (n % 15 == 0 && progress) progress(static_cast<double>(n) / static_cast<double>(timing.count) * 0.98);
    }
    writer.markAsFinished(MediaWriter::Input::video);
    return n;
}

MediaResult<std::int64_t> writeAudioTrack(const std::shared_ptr<MixSource>& source, ExportCancellation& cancellation,
                                          ExportLeveler& leveler, std::int64_t total, std::stop_token stop) {
    auto& writer = cancellation.writer();
    std::int64_t written = 0;
    if (!source) {
        const std::vector<std::int16_t> silence(2 * kSilenceBlock, 0);
        while (written < total) {
            if (auto ready = cancellation.waitUntilReady(MediaWriter::Input::audio, stop); !ready)
                return std::unexpected(std::move(ready).error());
            const auto n = std::min(kSilenceBlock, total - written);
            if (!writer.appendAudio(std::span(silence).first(static_cast<std::size_t>(2 * n))))
                return std::unexpected(writer.error().value_or(
                    MediaRenderError{"export_silence_append", "The silent audio interval could not be encoded."}));
            written += n;
        }
        writer.markAsFinished(MediaWriter::Input::audio);
        return written;
    }
    if (total > 0) {
        WatchedMix mix(source, cancellation, stop);
        auto fed = feed_mix(
            mix, total,
            [&](const float* samples, std::int64_t frames) -> MediaResult<void> {
                // Silence goes through the leveler in blocks, so long gaps never make large buffers.
                for (std::int64_t done = 0; done < frames;) {
                    const auto n = samples ? frames - done : std::min(kSilenceBlock, frames - done);
                    const auto& out = leveler.level(samples ? samples + 2 * done : nullptr, n);
                    if (auto appended = append_levelled(cancellation, out, written, stop); !appended) return appended;
                    done += n;
                }
                return {};
            },
            {}, stop);
        if (!fed) return std::unexpected(settled(cancellation, std::move(fed).error()));
    }
    if (auto appended = append_levelled(cancellation, leveler.finish(), written, stop); !appended)
        return std::unexpected(std::move(appended).error());
    writer.markAsFinished(MediaWriter::Input::audio);
    return written;
}

MediaResult<StreamCount> write_tracks(const std::shared_ptr<FrameSource>& video,
                                      const std::shared_ptr<MixSource>& audio, ExportCancellation& cancellation,
                                      ExportLeveler& leveler, const VideoTiming& timing, std::int64_t audioTotal,
                                      const std::function<void(double)>& progress, std::stop_token stop) {
    std::stop_source pass;
    std::stop_callback onStop(stop, [&] {
        pass.request_stop();
        cancellation.cancel();
    });
    std::optional<MediaResult<std::int64_t>> videoResult;
    std::optional<MediaResult<std::int64_t>> audioResult;
    auto failing = [&](const auto& result) {
        if (!result) {
            pass.request_stop();
            cancellation.cancel();
        }
    };
    {
        std::jthread videoThread([&] {
            videoResult = writeVideoTrack(video, cancellation, timing, progress, pass.get_token());
            failing(*videoResult);
        });
        std::jthread audioThread([&] {
            audioResult = writeAudioTrack(audio, cancellation, leveler, audioTotal, pass.get_token());
            failing(*audioResult);
        });
    }
    if (auto stall = cancellation.stall()) return std::unexpected(*stall);
    // The first real failure wins over the cancellation it caused in the other track.
    for (const auto* result : {&*videoResult, &*audioResult})
        if (!*result && result->error() != cancelled_error()) return std::unexpected(result->error());
    for (const auto* result : {&*videoResult, &*audioResult})
        if (!*result) return std::unexpected(result->error());
    return StreamCount{**videoResult, **audioResult};
}

}  // namespace tessary::media

namespace tessary::media {

MediaResult<StreamCount> write_export_file(const ExportFileRequest& request, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    auto created =
        request.temporaryDescriptor >= 0
            ? MediaWriter::create(platform::UniqueFd(::fcntl(request.temporaryDescriptor, F_DUPFD_CLOEXEC, 0)),
                                  request.settings)
            : MediaWriter::create(request.temporary, request.settings);
    if (!created) return std::unexpected(std::move(created).error());
    std::shared_ptr<MediaWriter> writer = std::move(*created);
    ExportCancellation cancellation(writer, request.stallLimit);
    cancellation.watch(request.video, request.audio);
    auto fail = [&](MediaRenderError error) -> MediaResult<StreamCount> {
        cancellation.cancel();
        if (auto stall = cancellation.stall()) return std::unexpected(*stall);
        return std::unexpected(std::move(error));
    };
    auto counts = write_tracks(request.video, request.audio, cancellation, *request.leveler, request.timing,
                               request.audioTotal, request.progress, stop);
    if (!counts) return fail(std::move(counts).error());
    if (*counts != StreamCount{request.timing.count, request.audioTotal})
        return fail({"export_sample_count", "The native encoder did not receive the expected media duration."});
    if (stop.stop_requested()) return fail(cancelled_error());
    auto finished = start_watched<bool>(
        request.stallLimit, [&] { return cancellation.recordStall("The media writer"); },
        [&] { cancellation.cancel(); },
        [writer, end = request.audioTotal](BlockingCall&) -> MediaResult<bool> { return writer->finishWriting(end); },
        stop);
    if (!finished) return fail(std::move(finished).error());
    if (writer->status() != MediaWriter::Status::completed)
        return fail(writer->error().value_or(MediaRenderError{"export_finish", "The export could not finish."}));
    return *counts;
}

}  // namespace tessary::media
