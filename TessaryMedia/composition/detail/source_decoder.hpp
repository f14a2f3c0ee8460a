#pragma once

// Private to the composition: decoding of source streams with FFmpeg.

#include "TessaryMedia/composition/composition_track.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "platform/ffmpeg_owners.hpp"
#include "platform/movie_input.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace tessary::media {

// One decoded source picture with its presentation time in the stream's time base.
struct DecodedFrame {
    platform::FramePtr frame;
    std::int64_t pts = 0;
    AVRational timeBase{1, 1};
};

// The pictures of one stream of a movie: forward decoding with frame and slice threads, a keyframe seek when a
// time lies behind or far ahead. Answers the frame with the largest presentation time at or before a position.
class VideoStreamDecoder {
public:
    // Opens the movie and the decoder of `streamIndex`; `stop` interrupts reading then and later.
    [[nodiscard]] static MediaResult<std::unique_ptr<VideoStreamDecoder>> open(const std::filesystem::path& path,
                                                                               int streamIndex, std::stop_token stop);

    // The frame for a source position, or nothing when the stream has no frame at or before it or it cannot be
    // decoded. The same frame object is returned while the position stays within it.
    [[nodiscard]] std::shared_ptr<const DecodedFrame> frameAt(const SourcePosition& position);

private:
    VideoStreamDecoder(platform::MovieInput input, platform::CodecContextPtr codec, int streamIndex);
    bool seek(const SourcePosition& position);
    // The next decoded frame in presentation order, or nothing at the end or on a failure.
    std::shared_ptr<const DecodedFrame> decodeNext();
    bool is_at_or_before(const DecodedFrame& frame, const SourcePosition& position) const;

    platform::MovieInput m_input;
    platform::CodecContextPtr m_codec;
    int m_stream;
    AVRational m_timeBase;
    std::shared_ptr<const DecodedFrame> m_current;
    std::shared_ptr<const DecodedFrame> m_lookahead;
    bool m_flushing = false;
    bool m_ended = false;
    bool m_failed = false;
};

// The sound of one stream as 48 kHz float stereo, read by sample index on the stream's own timeline.
class AudioStreamDecoder {
public:
    [[nodiscard]] static MediaResult<std::unique_ptr<AudioStreamDecoder>> open(const std::filesystem::path& path,
                                                                               int streamIndex, std::stop_token stop);
    // `count` stereo samples (interleaved) from sample `first` of the stream; silence where it has none.
    [[nodiscard]] MediaResult<std::vector<float>> read(std::int64_t first, std::int64_t count);

private:
    AudioStreamDecoder(platform::MovieInput input, platform::CodecContextPtr codec, int streamIndex);
    MediaResult<void> seek(std::int64_t sample);
    // Decodes one more frame into m_buffer; false at the end.
    MediaResult<bool> decodeMore();

    platform::MovieInput m_input;
    platform::CodecContextPtr m_codec;
    int m_stream;
    AVRational m_timeBase;
    platform::ResamplerPtr m_resampler;
    std::vector<float> m_buffer;  // stereo samples from m_bufferStart
    std::int64_t m_bufferStart = 0;
    bool m_positioned = false;
    bool m_ended = false;
    bool m_flushing = false;
};

}  // namespace tessary::media
