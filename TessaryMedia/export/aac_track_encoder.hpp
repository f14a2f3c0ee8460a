#pragma once

// Inside the export only (it names FFmpeg's types): the one AAC encoder of exported sound, shared by the pass
// that encodes an export's track ahead of its file and by the writer's own sound input.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "TessaryMedia/media_render_error.hpp"
#include "platform/ffmpeg_owners.hpp"

namespace tessary::media {

// "The media writer stopped: <what>: <FFmpeg's reason>." under export_writer.
[[nodiscard]] MediaRenderError ffmpeg_failure(const char* what, int code);

// AAC-LC at 48 kHz stereo, 192 kbit/s, with its header kept apart for an MP4 file: interleaved 16-bit samples
// in, re-cut into the codec's frames of 1024, each packet handed on in decoding order with its times in
// 1/48000 s. The same samples in always give the same packets out, however they were cut into calls.
class AacTrackEncoder {
public:
    // Takes each packet as it comes out; an error stops the encoding with it.
    using PacketSink = std::function<MediaResult<void>(AVPacket& packet)>;

    // export_audio_setup "The native audio encoder could not be configured." when FFmpeg has no AAC encoder.
    [[nodiscard]] static MediaResult<AacTrackEncoder> create();

    [[nodiscard]] MediaResult<void> add(std::span<const std::int16_t> samples, const PacketSink& sink);
    // Encodes what is left (a last shorter frame) and drains the encoder.
    [[nodiscard]] MediaResult<void> finish(const PacketSink& sink);
    [[nodiscard]] const AVCodecContext& context() const { return *m_codec; }

private:
    explicit AacTrackEncoder(platform::CodecContextPtr codec) : m_codec(std::move(codec)) {}
    [[nodiscard]] MediaResult<void> send(const std::int16_t* samples, int frames, const PacketSink& sink);
    [[nodiscard]] MediaResult<void> drain(const PacketSink& sink);

    platform::CodecContextPtr m_codec;
    std::vector<std::int16_t> m_pending;
    std::int64_t m_written = 0;
    platform::PacketPtr m_packet;
};

}  // namespace tessary::media
