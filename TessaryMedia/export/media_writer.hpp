#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "TessaryMedia/media_render_error.hpp"
#include "platform/unique_fd.hpp"

struct AVFrame;

namespace tessary::media {

class EncodedAudio;

// What the exported file holds: H.264 High at 10 Mbit/s without B-frames, a key frame at least every 60
// frames, BT.709 primaries, transfer and matrix in limited range; AAC-LC at 48 kHz stereo, 192 kbit/s. Every
// track and the movie count time in 1/48000 s.
struct MediaWriterSettings {
    int width = 0;
    int height = 0;
    int framesPerSecond = 30;
    // x264's speed preset. Measured (bench_export): at 10 Mbit/s veryfast keeps the quality of the slower presets
    // (SSIM within 0.0001 of fast) while an export costs within a tenth of ultrafast's time, which loses 0.002.
    std::string preset = "veryfast";
    int queueDepth = 8;  // frames or audio blocks waiting before each encoder
    bool video = true;   // false: an M4A file with the audio track alone (width and height unused)
    // The file's sound is a track encoded before (an export's, checked against its ceiling), handed over with
    // provideAudio while the pictures are encoded and muxed as it is; the audio input takes nothing. False: the
    // audio input's samples are encoded as they come.
    bool storedAudio = false;
};

// The hidden MP4 that an export writes: our own counterpart of a media writer with one video and one audio input.
// Each input has a bounded queue before its encoder (readiness = room in the queue); the encoders run on threads
// of their own and meet in one muxer under one lock, which writes their packets in order of decoding time (a
// picture before a sound of the same time), so that the same pictures and sound always make the same bytes
// however the threads ran. Beside pictures, sound encoded as it comes waits in memory for them and they for it.
// An export's sound is a track encoded before: until it is handed over, the encoded pictures wait in memory (up
// to 256 MiB, then their encoder waits too, and no wait for it counts as a stall). The file is created O_EXCL |
// O_NOFOLLOW beside the destination and written through our own I/O context over that descriptor, so a link planted at
// its name is never followed nor anything truncated. The writer never removes the file: its owner does.
class MediaWriter {
public:
    enum class Status { writing, completed, failed, cancelled };
    enum class Input { video, audio };

    // Creates `path` (which must not exist) and opens the muxer and its encoders: file_error when the file
    // cannot be created, export_video_setup or export_audio_setup when an encoder cannot be configured. Without
    // video the video input is finished from the start and refuses every picture.
    [[nodiscard]] static MediaResult<std::unique_ptr<MediaWriter>> create(const std::filesystem::path& path,
                                                                          const MediaWriterSettings& settings);
    // The same over a new, empty file its caller created (and may hold locked): file_error when `file` is closed.
    [[nodiscard]] static MediaResult<std::unique_ptr<MediaWriter>> create(platform::UniqueFd file,
                                                                          const MediaWriterSettings& settings);
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    [[nodiscard]] Status status() const;
    [[nodiscard]] std::optional<MediaRenderError> error() const;
    // Waits for room before an input: cancelled on a stop; export_stalled ("The media writer") when the encoder
    // took nothing for `limit`; the writer's error, or export_writer, once it stopped writing.
    [[nodiscard]] MediaResult<void> waitUntilReady(Input input, std::chrono::nanoseconds limit, std::stop_token stop);

    // One picture (any QImage, drawn as BGRA) shown from `time` for `duration`, both in 1/48000 s. False when
    // the writer is not writing.
    bool appendVideo(QImage frame, std::int64_t time, std::int64_t duration);
    // The same for a picture already in the encoder's format: 8-bit YCbCr 4:2:0, BT.709 limited range, of the
    // writer's size. Its planes are shared, only read.
    bool appendVideo(std::shared_ptr<const AVFrame> planes, std::int64_t time, std::int64_t duration);
    // Interleaved 16-bit stereo samples following the ones before.
    bool appendAudio(std::span<const std::int16_t> samples);
    void markAsFinished(Input input);
    // The stored sound (settings.storedAudio), from any thread, once: export_audio_setup when it is not an AAC
    // track like the one the file describes; the writer then fails.
    MediaResult<void> provideAudio(std::shared_ptr<const EncodedAudio> track);
    // Waits for both encoders to drain, ends the movie at `end` (1/48000 s) and writes the index; true once the
    // file is complete and flushed to disk.
    bool finishWriting(std::int64_t end);
    // Stops both encoders at once; the file stays incomplete. Idempotent.
    void cancelWriting();

    struct State;

private:
    explicit MediaWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace tessary::media
