#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/sdr_converter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

namespace tessary::media {

// Pictures of a movie at chosen times, as people see them: the first picture track decoded forward once,
// each chosen frame turned to SDR, scaled to fit a bound and turned by the track's display matrix.
class VideoFrameSampler {
public:
    VideoFrameSampler(VideoFrameSampler&&) noexcept;
    VideoFrameSampler& operator=(VideoFrameSampler&&) noexcept;
    ~VideoFrameSampler();

    // Opens the movie at `path`. Fails as `media_error` reports the platform's failure to open or demux it
    // ("file_error"), or "cancelled".
    [[nodiscard]] static MediaResult<VideoFrameSampler> open(const std::filesystem::path& path,
                                                             std::stop_token stop = {});

    [[nodiscard]] bool hasVideo() const noexcept;
    // The movie's length in seconds (see `movie_seconds`).
    [[nodiscard]] double durationSeconds() const noexcept;
    // The picture's displayed size: coded size × sample aspect, sides swapped for a quarter turn.
    [[nodiscard]] PixelSize displaySize() const noexcept;

    // Receives the picture for `times[index]`, or nullptr when no frame could be had for it.
    using Deliver = std::function<void(std::size_t index, const SdrImage* picture)>;

    // For each of `times` (seconds, ascending) delivers, in order, the frame shown at that time (the last
    // one that starts at or before it; the first frame for earlier times), fitted within `maximum` pixels on
    // its longer displayed side. A frame shown at several times is converted once. A decoding failure ends
    // the stream: the remaining times get nullptr. Fails only with "cancelled"; may be called once.
    [[nodiscard]] MediaResult<void> read(std::span<const double> times, int maximum, const Deliver& deliver);

    // As `read`, but each of `times` (seconds, ascending) gets the frame whose start lies nearest to it, the
    // earlier one on a tie, and only when that start is within `tolerance` seconds of it; otherwise nullptr.
    // A frame nearest to several times is converted once. Fails only with "cancelled"; may be called once.
    [[nodiscard]] MediaResult<void> readNearest(std::span<const double> times, double tolerance, int maximum,
                                                const Deliver& deliver);

private:
    struct State;
    explicit VideoFrameSampler(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> m_state;
};

}  // namespace tessary::media
