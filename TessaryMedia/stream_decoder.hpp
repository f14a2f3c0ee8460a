#pragma once

#include "platform/error.hpp"
#include "platform/movie_input.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tessary::media {

enum class StreamKind { picture, sound };

// The first picture (attached cover art aside) or sound track of a movie, decoded forward from its start
// through FFmpeg's software decoders. Move-only; owns the movie input, the decoder and its frame.
class StreamDecoder {
public:
    StreamDecoder(StreamDecoder&&) noexcept;
    StreamDecoder& operator=(StreamDecoder&&) noexcept;
    ~StreamDecoder();

    // Opens the movie at `path` (see `platform::MovieInput::open`) and the decoder of its first track of
    // `kind`. A movie without such a track opens with `hasStream()` false. Fails with the input's error, or
    // `Operation::media` when the track's decoder is missing or cannot be opened.
    [[nodiscard]] static platform::Result<StreamDecoder> open(const std::filesystem::path& path, StreamKind kind,
                                                              std::stop_token stop = {});

    [[nodiscard]] bool hasStream() const noexcept;
    [[nodiscard]] const AVStream* stream() const noexcept;
    [[nodiscard]] const platform::MovieInput& input() const noexcept;

    // The next decoded frame, owned by the decoder and valid until the next call; nullptr after the last one.
    // Fails with `Operation::media` when the file cannot be read on or a packet cannot be decoded, and with
    // `Operation::cancelled` once `stop` is requested.
    [[nodiscard]] platform::Result<const AVFrame*> next();

    // A frame time in seconds from its best-effort timestamp in the track's time base; NaN without one.
    [[nodiscard]] double seconds(const AVFrame& frame) const noexcept;

private:
    struct State;
    explicit StreamDecoder(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> m_state;
};

// The movie's length in seconds: the movie header's duration over its timescale, else the latest end of a
// picture or sound track; 0 when neither is known.
[[nodiscard]] double movie_seconds(const platform::MovieInput& input);

}  // namespace tessary::media
