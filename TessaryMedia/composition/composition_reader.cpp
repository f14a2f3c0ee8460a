/*
 * Plays a built composition back as composed pictures and mixed sound. For a picture, the reader
 * finds the instruction at a time, decodes the source frames it needs on the calling thread, and
 * hands them to the compositor, whose result returns through a future. Sound is mixed directly
 * from the track segments. A single-frame read wraps a video reader in two serial queues, one that
 * reads and one that cancels, so a stop request can interrupt a blocked read. Reading in order
 * works only after a start, and a reader that was cancelled, failed or completed cannot be started
 * again.
 */
#include "TessaryMedia/composition/composition_reader.hpp"

#include "TessaryMedia/composition/detail/source_decoder.hpp"
#include "platform/serial_executor.hpp"

#include <future>
#include <mutex>

namespace tessary::media {

namespace {

// Frames posted ahead of the one asked for: enough to keep every compositor worker busy.
constexpr std::int64_t kFramesAhead = 2;

}  // namespace

CompositionVideoReader::CompositionVideoReader(std::shared_ptr<const CompositionMedia> media, VideoComposition video,
                                               NativeTimeRange range, ComposedForm form)
    : m_media(std::move(media)), m_video(std::move(video)), m_range(range), m_form(form) {}

CompositionVideoReader::~CompositionVideoReader() { cancelReading(); }

// The exchange succeeds only from `unknown`, so a second start returns false, as does a start
// after a cancel.
bool CompositionVideoReader::startReading() {
    Status expected = Status::unknown;
    return m_status.compare_exchange_strong(expected, Status::reading);
}

// A reader that already completed or failed keeps that status, because the loop replaces only
// `unknown` and `reading`. A failed weak exchange reloads `status`, so the condition is tested
// again on the fresh value. The stop request and the compositor's cancel follow in every case,
// since `frameAt` works without a start and may have requests pending.
void CompositionVideoReader::cancelReading() {
    Status status = m_status.load();
    while ((status == Status::reading || status == Status::unknown) &&
           !m_status.compare_exchange_weak(status, Status::cancelled)) {}
    m_stop.request_stop();
    m_compositor.cancelAllPendingVideoCompositionRequests();
}

// An empty result means there is nothing to decode at this time: no track, no segment, a gap, or
// the clock source. `undecodable` means media should be there but could not be read. The decoder
// maps and the counter have no lock, so `copyNextFrame` and `frameAt` must not run at the same
// time.
SourceFrame CompositionVideoReader::sourceFrame(std::int32_t trackID, NativeTime t) {
    const CompositionTrack* track = m_media->tracks.find(trackID);
    const TrackSegment* segment = track ? track->segmentAt(t) : nullptr;
    if (!segment || segment->isEmpty() || *segment->sourceKey == kClockSource) return {};
    const std::string& key = *segment->sourceKey;
    auto decoder = m_decoders.find(key);
    if (decoder == m_decoders.end()) {
        if (m_unopenable.contains(key)) return {SourceFrame::State::undecodable, nullptr};
        auto source = m_media->sources.find(key);
        if (source == m_media->sources.end() || !source->second.video)
            return {SourceFrame::State::undecodable, nullptr};
        auto opened = VideoStreamDecoder::open(source->second.url, source->second.video->index, m_stop.get_token());
        if (!opened) {
            // Remembered so that a source that failed to open is not tried again for every later
            // frame.
            m_unopenable.emplace(key, true);
            return {SourceFrame::State::undecodable, nullptr};
        }
        decoder = m_decoders.emplace(key, std::move(*opened)).first;
    }
    auto frame = decoder->second->frameAt(sourcePosition(*segment, t));
    if (!frame) return {SourceFrame::State::undecodable, nullptr};
    ++m_decoded;
    return {SourceFrame::State::frame, std::move(frame)};
}

std::future<MediaResult<ComposedFrame>> CompositionVideoReader::post(NativeTime t) {
    // Shared because the request's finish callback keeps the promise alive after this method
    // returns. That callback must run exactly once: a second call would throw, and dropping it
    // uncalled would make the waiting `get()` throw.
    auto promise = std::make_shared<std::promise<MediaResult<ComposedFrame>>>();
    auto result = promise->get_future();
    if (m_stop.stop_requested()) {
        promise->set_value(std::unexpected(cancelled_error()));
        return result;
    }
    const std::shared_ptr<const MediaInstruction> instruction = m_video.instructionAt(t);
    CompositionRequest request;
    request.compositionTime = t;
    request.instruction = instruction;
    request.renderWidth = int(m_video.renderWidth);
    request.renderHeight = int(m_video.renderHeight);
    request.planesWanted = m_form == ComposedForm::planesWherePossible;
    if (instruction)
        for (std::int32_t id : instruction->requiredSourceTrackIDs)
            request.sourceFrames.emplace(id, sourceFrame(id, t));
    // Decoding above can take long, so a stop that came meanwhile is caught here, before another
    // request reaches the compositor.
    if (m_stop.stop_requested()) {
        promise->set_value(std::unexpected(cancelled_error()));
        return result;
    }
    request.finish = [promise](MediaResult<ComposedFrame> frame) { promise->set_value(std::move(frame)); };
    m_compositor.startVideoCompositionRequest(std::move(request));
    return result;
}

MediaResult<ComposedFrame> CompositionVideoReader::frameAt(NativeTime t) { return post(t).get(); }

MediaResult<std::optional<ComposedFrame>> CompositionVideoReader::copyNextFrame() {
    if (m_status.load() != Status::reading) return std::unexpected(cancelled_error());
    // Each time is computed from the range's start and not from the previous frame, so no error
    // builds up. At 1001/30000 s per frame, frame 3 lies 3003/30000 s after the start.
    const auto timeOf = [&](std::int64_t n) {
        return add(m_range.start, NativeTime{n * m_video.frameDuration.value, m_video.frameDuration.timescale});
    };
    const NativeTime t = timeOf(m_next);
    // The end is exclusive: a range of 0 to 0.1 s at 1/30 s per frame gives frames 0, 1 and 2. The
    // exchange changes only `reading`, so a cancel that came first keeps its status.
    if (!(t < m_range.end())) {
        Status reading = Status::reading;
        m_status.compare_exchange_strong(reading, Status::completed);
        return std::optional<ComposedFrame>{};
    }
    std::future<MediaResult<ComposedFrame>> pending;
    if (!m_ahead.empty() && same_time(m_ahead.front().first, t)) {
        pending = std::move(m_ahead.front().second);
        m_ahead.pop_front();
    } else {
        // Futures made from a promise do not block when destroyed, so dropping these does not wait
        // for their frames.
        m_ahead.clear();
        pending = post(t);
    }
    // The next frames' sources are decoded while this one and those before them are composed.
    for (std::int64_t n = m_next + 1 + std::int64_t(m_ahead.size()); n <= m_next + kFramesAhead; ++n) {
        const NativeTime next = timeOf(n);
        if (!(next < m_range.end())) break;
        m_ahead.emplace_back(next, post(next));
    }
    auto frame = pending.get();
    if (!frame) {
        Status reading = Status::reading;
        m_status.compare_exchange_strong(reading, Status::failed);
        return std::unexpected(frame.error());
    }
    // Advanced only after a good frame. After a failure the status is no longer `reading`, so
    // later calls return the cancelled error.
    ++m_next;
    return std::optional<ComposedFrame>(std::move(*frame));
}

CompositionAudioReader::CompositionAudioReader(std::shared_ptr<const CompositionMedia> media,
                                               std::vector<AudioMixInputParameters> mix)
    : m_media(std::move(media)), m_mix(std::move(mix)) {}

// Defined here because the header only declares `AudioStreamDecoder`, and destroying the map's
// `unique_ptr`s needs the full type.
CompositionAudioReader::~CompositionAudioReader() = default;

// Starts from silence and adds each segment's overlap with the wanted range, so tracks that sound
// together are summed, with no limit applied to the result. A negative count gives an empty
// result. One decoder serves all segments of a source, whatever track they are on, so its read
// position may jump between calls.
MediaResult<std::vector<float>> CompositionAudioReader::read(std::int64_t first, std::int64_t count) {
    std::vector<float> out(std::size_t(std::max<std::int64_t>(count, 0)) * 2, 0.0f);
    const NativeTime from{first, 48000}, to{first + count, 48000};
    for (const auto& input : m_mix) {
        const CompositionTrack* track = m_media->tracks.find(input.trackID);
        if (!track) continue;
        for (const auto& segment : track->segments()) {
            if (segment.isEmpty() || segment.target.end() <= from || to <= segment.target.start) continue;
            // Audio segments lie on the 48 kHz grid and are never stretched.
            const NativeTime start = convert_scale(segment.target.start, 48000, Rounding::halfAwayFromZero);
            const NativeTime end = convert_scale(segment.target.end(), 48000, Rounding::halfAwayFromZero);
            const NativeTime source = convert_scale(segment.source.start, 48000, Rounding::halfAwayFromZero);
            const std::int64_t lo = std::max(first, start.value), hi = std::min(first + count, end.value);
            if (hi <= lo) continue;
            const std::string& key = *segment.sourceKey;
            auto decoder = m_decoders.find(key);
            if (decoder == m_decoders.end()) {
                auto found = m_media->sources.find(key);
                if (found == m_media->sources.end() || !found->second.audio)
                    return std::unexpected(render_error("audio_read", "Source audio could not be read."));
                auto opened = AudioStreamDecoder::open(found->second.url, found->second.audio->index, {});
                if (!opened) return std::unexpected(opened.error());
                decoder = m_decoders.emplace(key, std::move(*opened)).first;
            }
            // The overlap's distance from the segment's start is also its distance into the
            // source. Reading from sample 48000 in a segment that starts at 47000 begins 1000
            // samples after the source start.
            auto samples = decoder->second->read(source.value + (lo - start.value), hi - lo);
            if (!samples) return std::unexpected(samples.error());
            for (std::size_t i = 0; i < samples->size(); ++i)
                out[std::size_t(lo - first) * 2 + i] += (*samples)[i] * input.volume;
        }
    }
    return out;
}

namespace {

// The two flags' worth of a frame read's state, under one lock; see CompositionFrameRead.
class FrameReadState {
public:
    FrameReadState(std::unique_ptr<CompositionVideoReader> reader, NativeTime expected)
        : m_reader(std::move(reader)), m_expected(expected) {}

    MediaResult<ComposedFrame> image(std::stop_token stop) {
        auto result = m_readQueue.submit([this](std::stop_token) { return readFrame(); });
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        // If a stop was already requested, the callback runs at once, on this thread, inside this
        // constructor.
        onStop.emplace(stop, std::function<void()>([this] { this->stop(); }));
        auto frame = result.get();
        // Destroying the callback waits for a run in progress on another thread, so `stop` cannot
        // be called on this object after it is gone.
        onStop.reset();
        {
            std::scoped_lock lock(m_mutex);
            // Set after a successful read too, so a reader that is still reading is cancelled
            // before its frame is returned.
            m_stopped = true;
            scheduleStopIfNeeded();
        }
        // An empty job at the end of the serial queue: once it has run, a cancel queued before it
        // has finished with the reader.
        m_stopQueue.submit([](std::stop_token) {}).wait();
        // Checked last, so a stop that arrives after the frame was read still gives the cancelled
        // error.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        return frame;
    }

    // The cancellation handler: may run on any thread at any time.
    void stop() {
        std::scoped_lock lock(m_mutex);
        m_stopped = true;
        scheduleStopIfNeeded();
    }

    // How often the reader was cancelled (tests).
    int cancels() const { return m_cancels; }

private:
    MediaResult<ComposedFrame> readFrame() {
        if (isStopped()) return std::unexpected(cancelled_error());
        const bool started = m_reader->startReading();
        {
            std::scoped_lock lock(m_mutex);
            m_started = true;
            // A stop that came before `m_started` was set could not queue a cancel, so it is
            // queued from here. The other order is handled in `stop`.
            scheduleStopIfNeeded();
        }
        // Tested before looking at `started`, and again before looking at the sample, so a failure
        // caused by a cancel is reported as cancelled and not as a decoder error.
        if (isStopped()) return std::unexpected(cancelled_error());
        if (!started) return std::unexpected(render_error("frame_start", "The native frame decoder could not start."));
        auto sample = m_reader->copyNextFrame();
        if (isStopped()) return std::unexpected(cancelled_error());
        if (!sample) return std::unexpected(sample.error());
        if (!*sample)
            return std::unexpected(
                render_error("frame_missing", "The native compositor did not return the requested frame."));
        if (!same_time((*sample)->time, m_expected) || (*sample)->image.isNull())
            return std::unexpected(
                render_error("frame_time", "The native compositor returned a different output frame."));
        return std::move(**sample);
    }

    bool isStopped() {
        std::scoped_lock lock(m_mutex);
        return m_stopped;
    }

    // With m_mutex held: the reader's cancel is queued once, and never before it started.
    void scheduleStopIfNeeded() {
        if (!m_stopped || !m_started || m_stopScheduled) return;
        m_stopScheduled = true;
        m_stopQueue.submit([this](std::stop_token) {
            // Tested when the job runs, because the reader may have finished or failed since the
            // job was queued.
            if (m_reader->isReading()) {
                ++m_cancels;
                m_reader->cancelReading();
            }
        });
    }

    // Declared before both queues and so destroyed after them, because their jobs use the reader.
    std::unique_ptr<CompositionVideoReader> m_reader;
    NativeTime m_expected;
    std::mutex m_mutex;  // guards the three flags
    bool m_stopped = false;
    bool m_started = false;
    bool m_stopScheduled = false;
    int m_cancels = 0;  // on the stop queue only
    platform::SerialExecutor m_stopQueue;
    platform::SerialExecutor m_readQueue;  // last: its thread stops first
};

}  // namespace

MediaResult<ComposedFrame> CompositionFrameRead::read(std::shared_ptr<const CompositionMedia> media,
                                                      const VideoComposition& video, NativeTimeRange range,
                                                      std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // Only video tracks count, so a composition with sound alone ends in the setup error. A clock
    // source segment counts like any other that is not empty.
    bool anyMedia = false;
    for (const auto& track : media->tracks.tracks())
        if (track.mediaType() == TrackMediaType::video)
            for (const auto& segment : track.segments()) anyMedia = anyMedia || !segment.isEmpty();
    if (!anyMedia)
        return std::unexpected(render_error("frame_setup", "The native frame decoder could not be configured."));
    auto reader = std::make_unique<CompositionVideoReader>(std::move(media), video, range);
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // The range's start is the expected time because a new reader's first frame lies exactly
    // there.
    FrameReadState state(std::move(reader), range.start);
    return state.image(stop);
}

}  // namespace tessary::media
