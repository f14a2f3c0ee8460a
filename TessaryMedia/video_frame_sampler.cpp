/*
 * Decodes a movie's picture track forward and hands out converted pictures for requested times.
 * Opening prepares a State with the decoder, the orientation and the square-pixel size; read and
 * readNearest then pull frames from that one decoder and walk the ascending times beside them with
 * a single index, so deliveries come in index order. Neither rewinds, so a second call would go on
 * where the first stopped. A frame is converted when a time first needs it, and the picture is
 * kept as long as the frame is held.
 */
#include "TessaryMedia/video_frame_sampler.hpp"

#include "platform/ffmpeg_owners.hpp"

#include "TessaryMedia/stream_decoder.hpp"

#include <cmath>
#include <optional>

extern "C" {
#include <libavutil/display.h>
}

namespace tessary::media {
namespace {

using platform::FramePtr;

// Clockwise quarter turns and mirroring that show the coded picture as the display matrix says.
struct Orientation {
    int quarterTurns = 0;
    bool mirrored = false;
};
Orientation orientation_of(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(std::int32_t)) return {};
    const auto* matrix = reinterpret_cast<const std::int32_t*>(data);
    const double counterclockwise = av_display_rotation_get(matrix);
    // A matrix with a zero scale gives NaN, which lround cannot turn into a usable count.
    if (!std::isfinite(counterclockwise)) return {};
    Orientation orientation;
    // FFmpeg's angle is counterclockwise, hence the negation: a=0, b=1, c=-1, d=0 reads as -90 and
    // becomes 1. The count can be negative, and angles between quarters round to the nearest one.
    orientation.quarterTurns = int(std::lround(-counterclockwise / 90));
    // A negative determinant means the matrix flips the picture. The products are taken in double
    // because fixed-point entries overflow 32 bits: 65536 × 65536 is 2^32.
    orientation.mirrored = double(matrix[0]) * double(matrix[4]) - double(matrix[1]) * double(matrix[3]) < 0;
    return orientation;
}

}  // namespace

struct VideoFrameSampler::State {
    State(StreamDecoder source, std::stop_token token) : decoder(std::move(source)), stop(std::move(token)) {}

    StreamDecoder decoder;
    double duration = 0;
    Orientation orientation;
    PixelSize upright;  // coded size × sample aspect, before turning
    std::stop_token stop;
    SdrConverter converter;
};

VideoFrameSampler::VideoFrameSampler(std::unique_ptr<State> state) noexcept : m_state(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr must be able to delete it. A
// moved-from sampler holds no State, so its other methods must not be called.
VideoFrameSampler::VideoFrameSampler(VideoFrameSampler&&) noexcept = default;
VideoFrameSampler& VideoFrameSampler::operator=(VideoFrameSampler&&) noexcept = default;
VideoFrameSampler::~VideoFrameSampler() = default;

MediaResult<VideoFrameSampler> VideoFrameSampler::open(const std::filesystem::path& path, std::stop_token stop) {
    auto decoder = StreamDecoder::open(path, StreamKind::picture, stop);
    if (!decoder) return std::unexpected(media_error(decoder.error()));
    auto state = std::make_unique<State>(std::move(*decoder), stop);
    state->duration = movie_seconds(state->decoder.input());
    // A movie without a picture track still opens; both reads then deliver nullptr for its times.
    if (const AVStream* stream = state->decoder.stream()) {
        state->orientation = orientation_of(stream);
        const AVCodecParameters* codec = stream->codecpar;
        double width = codec->width;
        // Only the width is stretched: 1440×1080 with a 4:3 sample aspect becomes 1920×1080. An
        // unset aspect leaves the width as coded.
        if (codec->sample_aspect_ratio.num > 0 && codec->sample_aspect_ratio.den > 0)
            width *= av_q2d(codec->sample_aspect_ratio);
        state->upright = {std::max(1, int(std::lround(width))), std::max(1, codec->height)};
    }
    return VideoFrameSampler(std::move(state));
}

bool VideoFrameSampler::hasVideo() const noexcept { return m_state->decoder.hasStream(); }
double VideoFrameSampler::durationSeconds() const noexcept { return m_state->duration; }
PixelSize VideoFrameSampler::displaySize() const noexcept {
    if (!hasVideo()) return {};
    // Testing against 0 also catches negative odd turns, since -1 % 2 is -1.
    if (m_state->orientation.quarterTurns % 2 != 0) return {m_state->upright.height, m_state->upright.width};
    return m_state->upright;
}

MediaResult<void> VideoFrameSampler::read(std::span<const double> times, int maximum, const Deliver& deliver) {
    State& s = *m_state;
    std::size_t next = 0;             // the first time not yet delivered
    FramePtr shown;                   // the last decoded frame, the one shown until the next starts
    std::optional<SdrImage> picture;  // `shown` converted, once it is needed
    // Fitted before turning; a quarter turn swaps the sides but keeps the longer one's length, so
    // the bound still holds.
    const PixelSize size = fit_within(s.upright.width, s.upright.height, std::max(maximum, 1));

    const auto picture_of_shown = [&]() -> const SdrImage* {
        if (!shown) return nullptr;
        if (!picture) {
            auto converted = s.converter.convert(*shown, size.width, size.height);
            if (!converted) return nullptr;
            picture = orient(*converted, s.orientation.quarterTurns, s.orientation.mirrored);
        }
        // Points into the local cache, which the next frame clears, so a receiver must copy what
        // it wants to keep.
        return &*picture;
    };

    bool damaged = false;
    if (hasVideo())
        for (;;) {
            if (next >= times.size()) break;
            auto frame = s.decoder.next();
            if (!frame) {
                if (frame.error().is_cancelled()) return std::unexpected(cancelled_error());
                damaged = true;  // a damaged stream ends here; what was decoded still counts
                break;
            }
            if (!*frame) break;
            double at = s.decoder.seconds(**frame);
            if (!std::isfinite(at)) at = -INFINITY;  // an untimed frame never starts after a chosen time
            // Times before this frame's start are shown by the previous frame (or this one, when it is first).
            while (next < times.size() && times[next] < at && shown) {
                deliver(next, picture_of_shown());
                ++next;
            }
            if (!shown || next < times.size()) {
                if (!shown) shown.reset(av_frame_alloc());
                // The old reference is released first because av_frame_ref overwrites its target.
                // On failure `shown` may be an empty frame, which the reset after the loop keeps
                // from being converted.
                if (!shown || (av_frame_unref(shown.get()), av_frame_ref(shown.get(), *frame) < 0)) {
                    damaged = true;
                    break;
                }
                picture.reset();
            }
            while (next < times.size() && times[next] < at) {  // before the very first frame
                deliver(next, picture_of_shown());
                ++next;
            }
        }
    // Checked before the remaining deliveries, so a stop that came after the last decoded frame is
    // still reported as cancelled.
    if (s.stop.stop_requested()) return std::unexpected(cancelled_error());
    if (damaged) shown.reset();
    // After a normal end the last frame stays shown for all later times.
    for (; next < times.size(); ++next) deliver(next, picture_of_shown());
    return {};
}

MediaResult<void> VideoFrameSampler::readNearest(std::span<const double> times, double tolerance, int maximum,
                                                 const Deliver& deliver) {
    State& s = *m_state;
    const PixelSize size = fit_within(s.upright.width, s.upright.height, std::max(maximum, 1));
    // One decoded frame held by reference, with its picture once it is needed.
    struct Held {
        FramePtr frame;
        double at = -INFINITY;
        std::optional<SdrImage> picture;
    };
    const auto picture_of = [&](Held& held) -> const SdrImage* {
        if (!held.frame) return nullptr;
        if (!held.picture) {
            auto converted = s.converter.convert(*held.frame, size.width, size.height);
            if (!converted) return nullptr;
            held.picture = orient(*converted, s.orientation.quarterTurns, s.orientation.mirrored);
        }
        return &*held.picture;
    };
    const auto within = [&](const Held& held, double time) {
        // The frame test comes first, so an empty Held, whose start is -INFINITY, never matches.
        return held.frame && std::abs(held.at - time) <= tolerance;
    };

    std::size_t next = 0;
    Held previous;
    Held current;
    if (hasVideo())
        while (next < times.size()) {
            auto frame = s.decoder.next();
            if (!frame) {
                if (frame.error().is_cancelled()) return std::unexpected(cancelled_error());
                break;  // a damaged stream ends here; the frames decoded so far still count
            }
            if (!*frame) break;
            const double at = s.decoder.seconds(**frame);
            if (!std::isfinite(at)) continue;  // an untimed frame is near no time
            // The picture moves along with its frame, so a frame already converted as `current` is
            // not converted again as `previous`. Untimed frames were skipped above and cannot push
            // out a useful neighbour.
            previous = std::move(current);
            current = Held{FramePtr(av_frame_alloc()), at, std::nullopt};
            if (!current.frame || av_frame_ref(current.frame.get(), *frame) < 0) {
                current = Held{};
                break;
            }
            // Times up to this frame's start are settled: nothing later can lie nearer.
            while (next < times.size() && times[next] <= at) {
                const double time = times[next];
                // With frames at 1 and 2 and tolerance 0.5, time 1.5 ties and takes the earlier
                // frame, while 1.75 takes the later one. With tolerance 0.4, time 1.5 gets
                // nullptr.
                const bool earlierNearer = within(previous, time) && time - previous.at <= at - time;
                Held* chosen = earlierNearer ? &previous : within(current, time) ? &current : nullptr;
                deliver(next, chosen ? picture_of(*chosen) : nullptr);
                ++next;
            }
        }
    if (s.stop.stop_requested()) return std::unexpected(cancelled_error());
    // The times left lie after the last held frame, so `current` is the only candidate. Unlike in
    // read, a decoding failure does not discard it.
    for (; next < times.size(); ++next) deliver(next, within(current, times[next]) ? picture_of(current) : nullptr);
    return {};
}

}  // namespace tessary::media
