#pragma once

#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/composition_track.hpp"
#include "TessaryMedia/composition/media_instruction.hpp"
#include "TessaryMedia/composition/preview_overrides.hpp"
#include "TessaryMedia/composition/sdr_compositor.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::media {

// The built composition's media: its tracks and the opened source of every asset they play. Immutable once
// prepared and shared by every reader.
struct CompositionMedia {
    TrackComposition tracks;
    std::map<std::string, NativeSource> sources;
};

class VideoStreamDecoder;
class AudioStreamDecoder;

// What a reader's frames hold: always an image, or planes (ComposedFrame::planes) wherever a source frame alone
// makes the picture and an image elsewhere (an encoder's reader).
enum class ComposedForm { image, planesWherePossible };

// Reads composed frames of a composition in order over a time range, one frame per frame duration, through its
// own compositor and one decoder per source. A GatedReader: cancelReading stops decoding and composing at once.
class CompositionVideoReader : public GatedReader {
public:
    CompositionVideoReader(std::shared_ptr<const CompositionMedia> media, VideoComposition video, NativeTimeRange range,
                           ComposedForm form = ComposedForm::image);
    ~CompositionVideoReader() override;

    // Starts reading; false when the reader was cancelled first.
    bool startReading();
    // The next frame, nothing after the range's end, or the error that ended composing or reading
    // ("cancelled" after cancelReading).
    [[nodiscard]] MediaResult<std::optional<ComposedFrame>> copyNextFrame();
    // The composed frame at t, outside any order (frame reads, tests).
    [[nodiscard]] MediaResult<ComposedFrame> frameAt(NativeTime t);

    [[nodiscard]] bool isReading() const override { return m_status.load() == Status::reading; }
    void cancelReading() override;

    // How many pictures have been decoded and passed on (statistics and the benchmark).
    [[nodiscard]] std::uint64_t framesDecoded() const noexcept { return m_decoded; }

private:
    enum class Status { unknown, reading, completed, failed, cancelled };
    SourceFrame sourceFrame(std::int32_t trackID, NativeTime t);
    // Decodes the sources of the frame at t and hands it to the compositor; the frame comes later.
    std::future<MediaResult<ComposedFrame>> post(NativeTime t);

    std::shared_ptr<const CompositionMedia> m_media;
    VideoComposition m_video;
    NativeTimeRange m_range;
    ComposedForm m_form;
    std::int64_t m_next = 0;
    // The frames after the last one asked for, already posted in order, with their times.
    std::deque<std::pair<NativeTime, std::future<MediaResult<ComposedFrame>>>> m_ahead;
    std::stop_source m_stop;
    std::map<std::string, std::unique_ptr<VideoStreamDecoder>> m_decoders;
    std::map<std::string, bool> m_unopenable;
    std::uint64_t m_decoded = 0;
    std::atomic<Status> m_status{Status::unknown};
    SDRCompositor m_compositor;  // last: stopped before the decoders go
};

// The composition's sound: Σ track × volume × gain at 48 kHz stereo float, cut at the placements' samples.
class CompositionAudioReader {
public:
    CompositionAudioReader(std::shared_ptr<const CompositionMedia> media, std::vector<AudioMixInputParameters> mix);
    ~CompositionAudioReader();
    // `count` interleaved stereo samples from composition sample `first`.
    [[nodiscard]] MediaResult<std::vector<float>> read(std::int64_t first, std::int64_t count);

private:
    std::shared_ptr<const CompositionMedia> m_media;
    std::vector<AudioMixInputParameters> m_mix;
    std::map<std::string, std::unique_ptr<AudioStreamDecoder>> m_decoders;
};

// One composited frame of a composition over exactly one frame's range, read on a thread of its own and
// stopped on another, so that a cancellation at any moment neither leaves the read blocked nor cancels it twice.
class CompositionFrameRead {
public:
    // The frame at the range's start: cancelled when `stop` is requested (also just after the frame came),
    // frame_setup when no track has media, frame_missing, frame_time, or the compositor's error.
    [[nodiscard]] static MediaResult<ComposedFrame> read(std::shared_ptr<const CompositionMedia> media,
                                                         const VideoComposition& video, NativeTimeRange range,
                                                         std::stop_token stop = {});
};

}  // namespace tessary::media
