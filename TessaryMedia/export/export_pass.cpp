/*
 * Writes an export's pictures and its encoded sound into one media file, and settles on a single
 * reason when something fails. The calling thread pulls frames and appends them while a second
 * thread obtains the sound track and gives it to the writer. Both share an ExportCancellation,
 * which stops the frame source and the writer together and remembers the first stall. Once both
 * are done, write_export_file compares the counts with those requested and finishes the file under
 * the same stall limit.
 */
#include "TessaryMedia/export/export_pass.hpp"

#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "TessaryMedia/export/blocking_call.hpp"

namespace tessary::media {
namespace {

constexpr std::int64_t kTimescale = 48000;

// A cancellation seen by a track writer becomes the recorded stall when there is one.
MediaRenderError settled(ExportCancellation& cancellation, MediaRenderError error) {
    // Other errors pass through unchanged. A plain cancellation may just be the consequence of a
    // stall, which is the reason worth reporting.
    if (error == cancelled_error())
        if (auto stall = cancellation.stall()) return *stall;
    return error;
}

// Runs one next() under the stall limit. A call that takes too long is recorded as a stall and
// cancels the whole export.
template <class Item, class Source> MediaResult<std::optional<Item>> watched_next(const std::shared_ptr<Source>& source,
                                                                                  ExportCancellation& cancellation,
                                                                                  std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(settled(cancellation, cancelled_error()));
    auto next = start_watched<std::optional<Item>>(
        cancellation.limit(), [&] { return cancellation.recordStall("Source decoding"); },
        [&] { cancellation.cancel(); },
        [source](BlockingCall&) -> MediaResult<std::optional<Item>> { return source->next(); }, stop);
    if (!next) return std::unexpected(settled(cancellation, std::move(next).error()));
    // A stop that arrived during decoding discards the frame just decoded.
    if (stop.stop_requested()) return std::unexpected(settled(cancellation, cancelled_error()));
    return next;
}

// Why the writer turned a track away: a cancellation when it was cancelled meanwhile with no failure of its own (a
// stop, a stall or the other track's failure cancels it between that track's checks and its call), so the pass can
// tell which failure came first; else `otherwise`.
MediaRenderError writer_refusal(ExportCancellation& cancellation, MediaRenderError otherwise) {
    MediaWriter& writer = cancellation.writer();
    if (!writer.error() && writer.status() == MediaWriter::Status::cancelled)
        return settled(cancellation, cancelled_error());
    return otherwise;
}

// Why the writer refused an append: its own failure, else as writer_refusal.
MediaRenderError append_refused(ExportCancellation& cancellation, MediaRenderError otherwise) {
    // If the writer has an error of its own, writer_refusal hands it back untouched; its
    // cancellation test applies only without one.
    return writer_refusal(cancellation, cancellation.writer().error().value_or(std::move(otherwise)));
}

// Progress of the pictures held back until the sound is there: the latest fraction kept and told then.
class ProgressGate {
public:
    explicit ProgressGate(std::function<void(double)> progress) : m_progress(std::move(progress)) {}
    // The returned function points at this gate, which must outlive it. Without a callback the
    // result is empty, so writeVideoTrack's own test skips reporting.
    std::function<void(double)> report() {
        if (!m_progress) return {};
        return [this](double fraction) {
            {
                std::scoped_lock lock(m_mutex);
                if (!m_open) {
                    m_held = fraction;
                    return;
                }
            }
            m_progress(fraction);
        };
    }
    // Called on the sound thread, so the held fraction is told there, while later ones come from
    // the pictures' thread. The callback runs outside the lock in both cases.
    void open() {
        std::optional<double> held;
        {
            std::scoped_lock lock(m_mutex);
            m_open = true;
            held = m_held;
        }
        if (held && m_progress) m_progress(*held);
    }

private:
    std::function<void(double)> m_progress;
    std::mutex m_mutex;  // m_open, m_held
    bool m_open = false;
    std::optional<double> m_held;
};

}  // namespace

// Must come before any cancel that is to stop the source, as cancel acts once on the source it
// finds.
void ExportCancellation::watch(std::shared_ptr<FrameSource> video) {
    std::scoped_lock lock(m_mutex);
    m_video = std::move(video);
}

void ExportCancellation::cancel() {
    std::shared_ptr<FrameSource> video;
    {
        std::scoped_lock lock(m_mutex);
        // Several paths can cancel the same export, from either thread; the first does the work
        // and the rest return.
        if (m_scheduled) return;
        m_scheduled = true;
        video = m_video;
    }
    // Called outside the lock, so a stop that leads back into this object cannot deadlock on
    // m_mutex.
    if (video) video->stop();
    m_writer->cancelWriting();
}

MediaRenderError ExportCancellation::recordStall(const std::string& subject) {
    std::scoped_lock lock(m_mutex);
    // The first stall wins: a later one, even with another subject, gets the recorded error back,
    // so every caller reports the same reason.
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
        // Recorded before cancelling, so a thread woken by the cancellation already finds the
        // stall in settled.
        auto stalled = recordStall("The media writer");
        cancel();
        return std::unexpected(stalled);
    }
    return std::unexpected(writer_refusal(*this, settled(*this, std::move(ready).error())));
}

MediaResult<std::optional<TimedFrame>> next_frame(const std::shared_ptr<FrameSource>& source,
                                                  ExportCancellation& cancellation, std::stop_token stop) {
    return watched_next<TimedFrame>(source, cancellation, std::move(stop));
}

// Returns the number of frames appended. A source that ends early is no error here; the shorter
// count makes write_export_file fail. Leaving with an error does not mark the input as finished.
MediaResult<std::int64_t> writeVideoTrack(const std::shared_ptr<FrameSource>& source, ExportCancellation& cancellation,
                                          const VideoTiming& timing, const std::function<void(double)>& progress,
                                          std::stop_token stop) {
    auto& writer = cancellation.writer();
    std::int64_t n = 0;
    while (n < timing.count) {
        // Waiting before fetching means no frame is decoded until the writer can take it.
        if (auto ready = cancellation.waitUntilReady(MediaWriter::Input::video, stop); !ready)
            return std::unexpected(std::move(ready).error());
        auto frame = next_frame(source, cancellation, stop);
        if (!frame) return std::unexpected(std::move(frame).error());
        if (!*frame) break;
        // Compared by multiplying, so no rounding enters: at 30 frames per second frame 3 must be
        // at 4800, as 4800 x 30 = 3 x 48000.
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
        // Of 300 frames, the 150th reports 0.49. Appending ends at 0.98 at most, since the file
        // still has to be finished.
        if (n % 15 == 0 && progress) progress(static_cast<double>(n) / static_cast<double>(timing.count) * 0.98);
    }
    writer.markAsFinished(MediaWriter::Input::video);
    return n;
}

}  // namespace tessary::media

namespace tessary::media {

MediaResult<StreamCount> write_export_file(const ExportFileRequest& request, std::stop_token stop) {
    // Checked before the writer is created, so an export that is already stopped opens nothing.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (!request.sound)
        return std::unexpected(
            MediaRenderError{"export_sample_count", "The native encoder did not receive the expected media duration."});
    MediaWriterSettings settings = request.settings;
    settings.storedAudio = true;
    // A given descriptor is duplicated, so the writer closing its copy leaves the caller's open.
    auto created = request.temporaryDescriptor >= 0
                       ? MediaWriter::create(
                             platform::UniqueFd(::fcntl(request.temporaryDescriptor, F_DUPFD_CLOEXEC, 0)), settings)
                       : MediaWriter::create(request.temporary, settings);
    if (!created) return std::unexpected(std::move(created).error());
    std::shared_ptr<MediaWriter> writer = std::move(*created);
    ExportCancellation cancellation(writer, request.stallLimit);
    cancellation.watch(request.video);
    // Cancelling again is harmless, as cancel acts once. A recorded stall takes precedence over
    // the error passed in.
    auto fail = [&](MediaRenderError error) -> MediaResult<StreamCount> {
        cancellation.cancel();
        if (auto stall = cancellation.stall()) return std::unexpected(*stall);
        return std::unexpected(std::move(error));
    };

    ProgressGate progress(request.progress);
    // Two stop sources, because failed pictures must stop the sound alone, while a stop from
    // outside ends both.
    std::stop_source soundStop;
    std::stop_source pass;
    // Runs at once if the stop has already been requested. It is declared after what it uses, so
    // it is destroyed first, waiting for a callback running on another thread.
    std::stop_callback onStop(stop, [&] {
        soundStop.request_stop();
        pass.request_stop();
        cancellation.cancel();
    });
    std::optional<MediaRenderError> soundError;
    std::int64_t soundFrames = 0;
    std::jthread soundThread([&] {
        auto track = request.sound(soundStop.get_token());
        if (track && *track) {
            soundFrames = (*track)->frames();
            // Held-back progress is released once the writer has accepted the sound.
            if (auto given = writer->provideAudio(*track); given) return progress.open();
            soundError = writer->error().value_or(
                MediaRenderError{"export_audio_setup", "The native audio encoder could not be configured."});
        } else {
            soundError =
                track ? MediaRenderError{"export_audio_setup", "The native audio encoder could not be configured."}
                      : std::move(track).error();
        }
        // Reached only when the sound failed; it ends the pictures, which would otherwise run on
        // to their last frame.
        cancellation.cancel();
    });
    auto pictures = writeVideoTrack(request.video, cancellation, request.timing, progress.report(), pass.get_token());
    // Asked before joining, so the wait below does not last for a whole track that is no longer
    // wanted.
    if (!pictures) soundStop.request_stop();
    // soundError and soundFrames are written by the sound thread without a lock; they may be read
    // only after this join.
    soundThread.join();
    if (!pictures) {
        // Pictures stopped because the sound failed fail with the sound's reason.
        if (pictures.error() == cancelled_error() && soundError && *soundError != cancelled_error())
            return fail(*soundError);
        return fail(std::move(pictures).error());
    }
    if (soundError) return fail(*soundError);
    const StreamCount counts{*pictures, soundFrames};
    // Two seconds at 30 frames per second need exactly 60 pictures and 96000 sound frames; one
    // fewer of either fails the export.
    if (counts != StreamCount{request.timing.count, request.audioTotal})
        return fail({"export_sample_count", "The native encoder did not receive the expected media duration."});
    if (stop.stop_requested()) return fail(cancelled_error());
    // Finishing can hang as well, so it is watched too. The lambda shares ownership of the writer
    // for as long as the call runs.
    auto finished = start_watched<bool>(
        request.stallLimit, [&] { return cancellation.recordStall("The media writer"); },
        [&] { cancellation.cancel(); },
        [writer, end = request.audioTotal](BlockingCall&) -> MediaResult<bool> { return writer->finishWriting(end); },
        stop);
    if (!finished) return fail(std::move(finished).error());
    // The bool returned by finishWriting is not looked at; the writer's status decides whether the
    // file is complete.
    if (writer->status() != MediaWriter::Status::completed)
        return fail(writer->error().value_or(MediaRenderError{"export_finish", "The export could not finish."}));
    return counts;
}

}  // namespace tessary::media
