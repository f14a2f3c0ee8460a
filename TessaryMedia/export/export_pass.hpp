#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "TessaryMedia/export/encoded_audio.hpp"
#include "TessaryMedia/export/media_writer.hpp"

namespace tessary::media {

// One composed picture and the time it is shown at, in 1/48000 s: the image, or (with `image` null) planes in
// the encoder's own format (see ComposedFrame).
struct TimedFrame {
    QImage image;
    std::int64_t time = 0;
    std::shared_ptr<const AVFrame> planes = nullptr;
};

// A pull reader of composed pictures in order; stop() may come from any thread and makes next() end soon.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    [[nodiscard]] virtual MediaResult<std::optional<TimedFrame>> next() = 0;
    virtual void stop() = 0;
};

// Shared by everything in one writing pass: stops the source and the writer exactly once, and keeps the first
// stall anyone detected, which then becomes the pass's error.
class ExportCancellation {
public:
    ExportCancellation(std::shared_ptr<MediaWriter> writer, std::chrono::nanoseconds limit)
        : m_writer(std::move(writer)), m_limit(limit) {}
    void watch(std::shared_ptr<FrameSource> video);

    // Stops the sources and cancels the writer, once, from any thread.
    void cancel();
    // Keeps the first stall (export_stalled, "<subject> did not make progress for <N> seconds.") and returns it.
    MediaRenderError recordStall(const std::string& subject);
    [[nodiscard]] std::optional<MediaRenderError> stall() const;
    [[nodiscard]] std::chrono::nanoseconds limit() const { return m_limit; }
    [[nodiscard]] MediaWriter& writer() const { return *m_writer; }
    // Waits for room before a writer input; a stall is recorded and cancels the pass.
    [[nodiscard]] MediaResult<void> waitUntilReady(MediaWriter::Input input, std::stop_token stop);

private:
    std::shared_ptr<MediaWriter> m_writer;
    std::chrono::nanoseconds m_limit;
    mutable std::mutex m_mutex;
    bool m_scheduled = false;
    std::optional<MediaRenderError> m_stall;
    std::shared_ptr<FrameSource> m_video;
};

// The next item of a source under the stall watchdog ("Source decoding"): a stall is recorded and cancels the
// pass; a stop gives the recorded stall when there is one, else cancelled.
[[nodiscard]] MediaResult<std::optional<TimedFrame>> next_frame(const std::shared_ptr<FrameSource>& source,
                                                                ExportCancellation& cancellation, std::stop_token stop);

// The frames of a pass: `count` pictures at index / framesPerSecond seconds, each lasting `duration(index)`.
struct VideoTiming {
    std::int64_t count = 0;
    int framesPerSecond = 30;
    std::function<MediaResult<std::int64_t>(std::int64_t index)> duration;  // in 1/48000 s
};

// Appends every picture of the source in cadence (export_frame_cadence otherwise), reporting index / count x
// 0.98 after every 15th; answers the number appended.
[[nodiscard]] MediaResult<std::int64_t> writeVideoTrack(const std::shared_ptr<FrameSource>& source,
                                                        ExportCancellation& cancellation, const VideoTiming& timing,
                                                        const std::function<void(double)>& progress,
                                                        std::stop_token stop);
struct StreamCount {
    std::int64_t video = 0;
    std::int64_t audio = 0;
    friend bool operator==(const StreamCount&, const StreamCount&) = default;
};

}  // namespace tessary::media

namespace tessary::media {

// Everything one writing pass needs: the hidden file to create, the encoders' settings, the pictures, the sound
// (encoded before) and the stall limit.
struct ExportFileRequest {
    std::filesystem::path temporary;
    // The hidden file already created (and locked) by the caller, duplicated for the writer; -1: the writer
    // creates `temporary` itself.
    int temporaryDescriptor = -1;
    MediaWriterSettings settings;
    VideoTiming timing;
    std::int64_t audioTotal = 0;
    std::shared_ptr<FrameSource> video;
    // The file's sound, made while the pictures are encoded (an export levels and encodes its mix there): called
    // once, on a thread of its own, with a stop; its track carries `audioTotal` frames.
    std::function<MediaResult<std::shared_ptr<const EncodedAudio>>(std::stop_token)> sound;
    std::chrono::nanoseconds stallLimit = std::chrono::seconds(30);
    std::function<void(double)> progress;
};

// Creates the hidden file and writes the pictures while the sound is made beside them (progress is told once
// the sound is there, so it never runs ahead of it), checks that exactly `timing.count` frames and `audioTotal`
// sample frames went in (export_sample_count) and finishes the file under the watchdog ("The media writer"). A
// failure of either stops both and answers the first stall recorded, else the error at hand (the sound's own
// when the pictures were only cancelled by it); the file is left for the caller to remove, in every case.
[[nodiscard]] MediaResult<StreamCount> write_export_file(const ExportFileRequest& request, std::stop_token stop = {});

}  // namespace tessary::media
