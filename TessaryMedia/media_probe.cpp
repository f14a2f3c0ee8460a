/*
 * Decides whether a media file can be imported and describes it as an asset plus native track or
 * image metadata. probe settles the path and projection, then picks the still-image or video route
 * by file extension. The video route reads the movie twice: once through the box reader for exact
 * timing and protection, once through FFmpeg for streams, codecs and side data. Each check either
 * yields a value or a MediaProbeError with a code and a message, and the first refusal ends the
 * probe. Cancellation is polled between steps and reported as its own code.
 */
#include "TessaryMedia/media_probe.hpp"

#include "TessaryMedia/detail/still_image_header.hpp"
#include "TessaryMedia/iso_bmff.hpp"
#include "TessaryMedia/media_location.hpp"
#include "TessaryMedia/video_color_tags.hpp"
#include "base/try.hpp"
#include "platform/movie_input.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/spherical.h>
}

namespace tessary::media {
namespace {

using ProbeResult = std::expected<MediaProbeResult, MediaProbeError>;
// Result of one checking step; its error type matches that of ProbeResult, so a helper's refusal
// can be handed on unchanged.
template <class T> using Checked = std::expected<T, MediaProbeError>;

// The returned std::unexpected converts to ProbeResult and to any Checked<T>, so every step can
// refuse with the same call.
std::unexpected<MediaProbeError> refuse(const char* code, std::string message) {
    return std::unexpected(MediaProbeError{code, std::move(message)});
}
std::unexpected<MediaProbeError> cancelled() { return refuse("cancelled", "The operation was cancelled."); }

// Projection names are compared with std::optional<std::string>, which compares the text and not
// the pointer; an absent projection equals neither name.
constexpr const char* kDualLens = "insta360_dual_fisheye";
constexpr const char* kEquirectangular = "equirectangular";
const char* const kInvalidTiming = "The source contains indefinite or unsupported media timing.";
const char* const kInvalidGeometry = "The video has invalid dimensions or orientation.";
const char* const kSphereAdvice = "Add this video to the library as a prepared 360° sphere.";
const char* const kCameraExport = "Export a normal framed MOV or MP4 from the camera app before importing it.";

// True for empty text as well, since all_of holds on an empty range. The lambda takes unsigned
// char because isspace is undefined for negative char values.
bool is_blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Standardised, then symbolic links resolved where the path exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    absolute = absolute.lexically_normal();
    // weakly_canonical accepts a path whose last parts do not exist, so a missing file is not an
    // error here; probe finds it with stat. The call also clears an error left by the step above.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute : canonical;
}

// Builds value / timescale seconds without rounding; a pair that MediaTime cannot hold becomes an
// unreadable_video refusal.
Checked<model::MediaTime> exact_time(std::int64_t value, std::int64_t timescale) {
    auto time = model::MediaTime::create(value, timescale);
    if (!time)
        return refuse("unreadable_video", "The video could not be inspected: the source's times are out of range.");
    return *time;
}

// A stream time (in its time base) as an exact time, refusing what cannot be exact.
Checked<model::MediaTime> stream_time(std::int64_t value, AVRational base) {
    if (base.num < 1 || base.den < 1) return refuse("invalid_media_time", kInvalidTiming);
    std::int64_t scaled = 0;
    // The numerator is folded into the value so that the denominator can serve as the timescale: 3
    // ticks of 1001/30000 become 3003/30000. The product is checked because signed overflow would
    // be undefined.
    if (__builtin_mul_overflow(value, std::int64_t(base.num), &scaled))
        return refuse("invalid_media_time", kInvalidTiming);
    return exact_time(scaled, base.den);
}

// Cover art is stored as a video stream with the attached-picture flag. Leaving it out keeps it
// from counting as a second picture track, which inspect_video would refuse.
bool is_picture(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}
bool is_sound(const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

// FFmpeg keeps a sample entry's four characters in memory order; the platform's subtype is big-endian.
std::uint32_t subtype_of(const AVCodecParameters* codec) {
    // For "avc1" the tag is 0x31637661 and the result 0x61766331, the same value that
    // fourcc("avc1") gives, so the two can be compared directly.
    const std::uint32_t tag = codec->codec_tag;
    return (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24;
}

// Gives a typed view of side data that the stream owns, so the pointer must not be freed or
// outlive the stream. Data shorter than minimum counts as absent, which keeps callers from reading
// past its end.
template <class T> const T* side_data(const AVStream* stream, AVPacketSideDataType type, std::size_t minimum) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, type, &size);
    if (!data || size < minimum) return nullptr;
    return reinterpret_cast<const T*>(data);
}

// a, b, c, d, tx, ty of the track's display matrix (16.16 fixed point in the container).
std::vector<double> preferred_transform(const AVStream* stream) {
    // The matrix has nine 32-bit entries in rows of three. The third of each row (2, 5 and 8) is
    // not part of the affine transform and is left out; a track without a matrix gets the
    // identity.
    const auto* matrix = side_data<std::int32_t>(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
    if (!matrix) return {1, 0, 0, 1, 0, 0};
    auto fixed = [](std::int32_t v) { return double(v) / 65536.0; };
    return {fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]), fixed(matrix[4]), fixed(matrix[6]), fixed(matrix[7])};
}

// Gives the track's start and end as exact times. An unknown, zero or negative duration is
// refused, so a returned range is never empty.
Checked<model::TimeRange> track_time_range(const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return refuse("invalid_track_range", "The source contains an empty or invalid track range.");
    // An unknown start counts as 0 and a negative one is raised to 0, while the duration stays
    // whole: start -1024 and duration 48000 at 1/48000 give the range 0 to 1 second.
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, stream->start_time);
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, stream->duration, &end)) return refuse("invalid_media_time", kInvalidTiming);
    return model::TimeRange{TRY(stream_time(start, stream->time_base)), TRY(stream_time(end, stream->time_base))};
}

MediaFormatMetadata picture_format(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    MediaFormatMetadata format{.codec = codecName(subtype_of(codec))};
    // These are the coded dimensions, before pixel aspect and rotation; the displayed size goes
    // into the asset instead.
    format.encodedWidth = codec->width;
    format.encodedHeight = codec->height;
    format.colorPrimaries = color_primaries_tag(codec->color_primaries);
    format.transferFunction = transfer_function_tag(codec->color_trc);
    format.yCbCrMatrix = ycbcr_matrix_tag(codec->color_space);
    return format;
}

MediaFormatMetadata sound_format(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    MediaFormatMetadata format{.codec = codecName(subtype_of(codec))};
    // Without a rate or a channel count the demuxer found no stream description: both stay absent.
    if (codec->sample_rate <= 0 && codec->ch_layout.nb_channels <= 0) return format;
    if (codec->sample_rate > 0) format.audioSampleRate = double(codec->sample_rate);
    format.audioChannels = codec->ch_layout.nb_channels;
    return format;
}

// The projection after one picture track's format, or its refusal.
Checked<std::optional<std::string>> check_video_format(const AVStream* stream, std::optional<std::string> projection,
                                                       bool forLibrary, bool dualLens) {
    const std::uint32_t subtype = subtype_of(stream->codecpar);
    // A zero tag means there is no sample-entry code to judge, so this comes before the codec
    // checks, which would otherwise report an unsupported codec.
    if (stream->codecpar->codec_tag == 0)
        return refuse("missing_video_format", "The video has no readable format description.");
    if (dualLens) {
        if (subtype != fourcc("hvc1"))
            return refuse(
                "unsupported_camera_codec",
                "This dual-lens camera source must contain two HEVC lens tracks. Prepare it in the camera app.");
    } else if (subtype != fourcc("avc1") && subtype != fourcc("hvc1")) {
        return refuse("unsupported_video_codec",
                      "Export H.264 or HEVC video before importing this " + codecName(subtype) + " source.");
    }
    if (is_log_transfer(stream->codecpar->color_trc))
        return refuse("unsupported_log_video",
                      "Export normal framed SDR video from the camera app before importing log footage.");
    // Dual-lens sources end here, so their spherical side data is not consulted. They are accepted
    // for the library only.
    if (dualLens) {
        if (!forLibrary) return refuse("unsupported_camera_source", "Prepare this camera original before placement.");
        return std::optional<std::string>(kDualLens);
    }
    const auto* spherical = side_data<AVSphericalMapping>(stream, AV_PKT_DATA_SPHERICAL, sizeof(AVSphericalMapping));
    // Without spherical side data the caller's projection stands, including none. A claimed sphere
    // is still held to the 2:1 shape in check_video_geometry.
    if (!spherical) return projection;
    if (spherical->projection == AV_SPHERICAL_EQUIRECTANGULAR) {
        // An equirectangular tag sets the projection by itself for a library import. Elsewhere the
        // caller must already have asked for a sphere, or the video is refused with advice.
        if (forLibrary || projection == kEquirectangular) return std::optional<std::string>(kEquirectangular);
        return refuse("unsupported_spherical_video", kSphereAdvice);
    }
    return refuse("unsupported_spherical_video", kSphereAdvice);
}

// Size of the picture after its transform, still unrounded; inspect_video rounds it for the asset.
struct DisplaySize {
    double width;
    double height;
};

// Maps the four corners of a w by h picture through the transform t (a, b, c, d, tx, ty) and
// measures their bounding box. A quarter turn {0, 1, -1, 0, 1080, 0} of 1920 by 1080 puts x
// between 0 and 1080 and y between 0 and 1920, so the result is 1080 by 1920.
Checked<DisplaySize> check_video_geometry(double w, double h, const std::vector<double>& t,
                                          const std::optional<std::string>& projection) {
    auto invalid = [] { return refuse("invalid_video_geometry", kInvalidGeometry); };
    if (!std::isfinite(w) || !std::isfinite(h)) return invalid();
    for (double value : t)
        if (!std::isfinite(value)) return invalid();
    if (!(w > 0) || !(h > 0)) return invalid();
    const double determinant = t[0] * t[3] - t[1] * t[2];
    // A determinant near zero means the transform flattens the picture to a line or a point.
    if (!std::isfinite(determinant) || !(std::fabs(determinant) > 1e-12)) return invalid();
    double xs[4], ys[4];
    const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    for (int i = 0; i < 4; ++i) {
        xs[i] = t[0] * corners[i][0] + t[2] * corners[i][1] + t[4];
        ys[i] = t[1] * corners[i][0] + t[3] * corners[i][1] + t[5];
    }
    const double W = *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4);
    const double H = *std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4);
    // The lower bound of 0.5 makes the later llround give at least 1, and the upper bound keeps
    // the rounded size within a signed 32-bit integer.
    if (!std::isfinite(W) || !std::isfinite(H) || W < 0.5 || H < 0.5 || W >= 2147483647.0 || H >= 2147483647.0)
        return invalid();
    // The ratio is taken from the displayed size, so rotation and pixel aspect count. 3840 by 1920
    // gives 2 and passes; 3840 by 1900 gives about 2.02 and is refused.
    if (projection == kEquirectangular && std::fabs(W / H - 2) > 0.01)
        return refuse("invalid_spherical_geometry",
                      "A full 360° sphere must be a stitched 2:1 video. Export a full sphere from the camera app.");
    return DisplaySize{W, H};
}

// The movie's exact length: the movie header's duration over its timescale, else the latest track end.
Checked<model::MediaTime> movie_duration(const std::optional<MovieBoxes>& boxes, const AVFormatContext* format) {
    if (boxes && boxes->hasMovieHeader) {
        // An indefinite duration or a zero timescale is refused outright; it does not fall back to
        // the track ends.
        if (boxes->durationIndefinite || boxes->timescale < 1) return refuse("invalid_media_time", kInvalidTiming);
        if (boxes->duration > 0) {
            // The header's duration is unsigned 64-bit, so it must be checked before the cast to a
            // signed value. A duration of 0 skips this block and the track ends decide.
            if (boxes->duration > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return refuse("invalid_media_time", kInvalidTiming);
            return exact_time(std::int64_t(boxes->duration), boxes->timescale);
        }
    }
    model::MediaTime latest;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if ((!is_picture(stream) && !is_sound(stream)) || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            continue;
        auto range = track_time_range(stream);
        // A track whose range cannot be expressed is passed over here; inspect_video computes the
        // range of each picture and sound track again and refuses there.
        if (range && range->end > latest) latest = range->end;
    }
    return latest;
}

// Either source is enough: a track marked by the box reader, or encryption data that FFmpeg
// attached to a stream. When the boxes could not be read, only FFmpeg's data is asked.
bool has_protected_content(const std::optional<MovieBoxes>& boxes, const AVFormatContext* format) {
    if (boxes)
        for (const MovieTrackBoxes& track : boxes->tracks)
            if (track.protectedContent) return true;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (side_data<std::uint8_t>(format->streams[i], AV_PKT_DATA_ENCRYPTION_INIT_INFO, 1)) return true;
    return false;
}

// Every picture and sound stream has a decoder here.
bool is_playable(const AVFormatContext* format) {
    // Streams that are neither picture nor sound, such as timecode or subtitles, do not affect the
    // answer, and neither does cover art.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if ((is_picture(stream) || is_sound(stream)) && !avcodec_find_decoder(stream->codecpar->codec_id)) return false;
    }
    return true;
}

// Ends a system or FFmpeg error text with a full stop so it can close a message; empty text stays
// empty.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return text;
}

ProbeResult inspect_video(const std::filesystem::path& path, model::Asset asset, std::optional<std::string> projection,
                          bool forLibrary, std::stop_token stop) {
    const bool dualLens = projection == kDualLens;
    auto fd = platform::open_file(path, O_RDONLY);
    if (!fd)
        return refuse("unreadable_video",
                      "The video could not be inspected: " + sentence(std::strerror(fd.error().code)));
    // This must come before the descriptor is moved into MovieInput. The reader uses positioned
    // reads, so FFmpeg still starts at the untouched offset.
    const std::optional<MovieBoxes> boxes = read_movie_boxes(fd->get());
    auto input = platform::MovieInput::open(std::move(*fd), path, stop);
    // Tested before the open error, so a stop during opening is reported as cancelled and not as
    // an unreadable video.
    if (stop.stop_requested()) return cancelled();
    if (!input) {
        const platform::Error& error = input.error();
        // The meaning of the code depends on the operation: media errors carry FFmpeg codes, the
        // others errno values, and each needs its own text function.
        const std::string reason = error.operation == platform::Operation::media
                                       ? platform::ffmpeg_error_text(error.code)
                                       : std::strerror(error.code);
        return refuse("unreadable_video", "The video could not be inspected: " + sentence(reason));
    }
    const AVFormatContext* format = input->format();

    // Comes ahead of the decoder and track checks so that an encrypted file is reported as
    // protected, whatever else would be refused.
    if (has_protected_content(boxes, format)) return refuse("protected_media", "Protected videos cannot be imported.");
    const bool playable = is_playable(format);
    // A dual-lens original meant for the library may lack a decoder; it goes on and gets a warning
    // below.
    if (!playable && !(dualLens && forLibrary)) return refuse("unplayable_video", "This video cannot be played.");
    asset.duration = TRY(movie_duration(boxes, format));
    if (asset.duration <= model::MediaTime::zero) return refuse("empty_video", "The video has no playable duration.");

    std::vector<const AVStream*> pictures, sounds;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (is_picture(format->streams[i])) pictures.push_back(format->streams[i]);
        if (is_sound(format->streams[i])) sounds.push_back(format->streams[i]);
    }
    // A dual-lens file must hold one picture track per lens, and any other video exactly one.
    if (pictures.size() != (dualLens ? 2u : 1u))
        return refuse("unsupported_video_tracks", "Import a flattened video with one picture track.");

    NativeMediaMetadata native;
    bool colorIncomplete = false;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (stop.stop_requested()) return cancelled();
        const AVStream* stream = pictures[i];
        projection = TRY(check_video_format(stream, projection, forLibrary, dualLens));
        const std::vector<double> transform = preferred_transform(stream);
        double width = stream->codecpar->width;
        const AVRational aspect = stream->codecpar->sample_aspect_ratio;
        // Non-square pixels stretch the width before the transform is applied: 1440 pixels at 4:3
        // become 1920. An unset aspect ratio leaves the width alone.
        if (aspect.num > 0 && aspect.den > 0) width = width * aspect.num / aspect.den;
        const DisplaySize display = TRY(check_video_geometry(width, stream->codecpar->height, transform, projection));
        MediaTrackMetadata track{.trackID = stream->id, .mediaType = "video", .range = TRY(track_time_range(stream))};
        track.formats.push_back(picture_format(stream));
        // One track without primaries or transfer function is enough for the warning; a missing
        // matrix tag does not raise it.
        if (!track.formats.back().colorPrimaries || !track.formats.back().transferFunction) colorIncomplete = true;
        const double rate = av_q2d(stream->avg_frame_rate);
        // An unknown frame rate of 0/0 turns into NaN and is left absent. The rate is kept at
        // single precision, so 30000/1001 is stored as about 29.97003.
        if (std::isfinite(rate) && rate > 0) track.nominalFrameRate = double(float(rate));
        track.preferredTransform = transform;
        native.tracks.push_back(std::move(track));
        // The first picture track gives the asset its size; for a dual-lens source that is the
        // size of one lens, as the warning below says.
        if (i == 0) {
            asset.width = std::llround(display.width);
            asset.height = std::llround(display.height);
        }
    }
    for (const AVStream* stream : sounds) {
        if (stop.stop_requested()) return cancelled();
        MediaTrackMetadata track{.trackID = stream->id, .mediaType = "audio", .range = TRY(track_time_range(stream))};
        track.formats.push_back(sound_format(stream));
        native.tracks.push_back(std::move(track));
    }

    if (dualLens)
        native.warnings.emplace_back(
            "Unstitched dual-lens source: dimensions describe one lens. Prepare a full sphere "
            "or framed export before placement.");
    if (dualLens && !playable)
        native.warnings.emplace_back(
            "This camera original is not declared directly playable; the library still requires preparation.");
    if (colorIncomplete)
        native.warnings.emplace_back("Color metadata is incomplete; a color fallback has not been qualified.");
    if (sounds.size() >= 2)
        native.warnings.emplace_back(
            "Multiple audio tracks are present; import must explicitly select its speech source.");

    asset.kind = "video";
    asset.hasAudio = !sounds.empty();
    asset.projection = projection;
    return MediaProbeResult{std::move(asset), std::move(native)};
}

ProbeResult inspect_still_image(const std::filesystem::path& path, model::Asset asset) {
    const auto header = detail::read_still_image_header(path);
    // Sizes below 1 are treated like an unreadable header, so later steps can rely on positive
    // dimensions.
    if (!header || header->pixelWidth < 1 || header->pixelHeight < 1)
        return refuse("unreadable_image", "This file is not a readable JPEG, PNG, or HEIC image.");
    if (header->imageCount != 1)
        return refuse("unsupported_image_sequence",
                      "Import one still image rather than an animated or multi-image file.");
    // Both sides are limited before they are multiplied, so the product is at most 16384 × 16384 =
    // 268,435,456 and cannot overflow. A 10000 by 8000 image passes the side limit but fails the
    // one on area.
    if (header->pixelWidth > 16384 || header->pixelHeight > 16384 ||
        header->pixelWidth * header->pixelHeight > 64'000'000)
        return refuse("image_too_large", "Export this image at a smaller size before importing it.");
    const std::int64_t orientation = header->orientation.value_or(1);
    if (orientation < 1 || orientation > 8)
        return refuse("invalid_orientation", "The image contains an unsupported orientation.");
    // EXIF orientations 5 to 8 swap the axes, so a 4032 by 3024 image with orientation 6 becomes a
    // 3024 by 4032 asset. A missing orientation counts as 1, upright.
    const bool turned = orientation >= 5;
    asset.kind = "image";
    asset.duration = model::MediaTime::zero;
    asset.width = turned ? header->pixelHeight : header->pixelWidth;
    asset.height = turned ? header->pixelWidth : header->pixelHeight;
    asset.hasAudio = false;
    NativeMediaMetadata native{.imageType = header->type, .imageOrientation = orientation};
    return MediaProbeResult{std::move(asset), std::move(native)};
}

}  // namespace

platform::JsonValue to_json(const MediaProbeError& error) {
    return platform::JsonValue::Object{{"code", error.code}, {"message", error.message}};
}

ProbeResult MediaProbe::probe(const std::string& location, const std::string& assetID, bool forLibrary,
                              const std::optional<std::string>& projection, std::stop_token stop) const {
    if (stop.stop_requested()) return cancelled();
    const auto given = local_media_path(location);
    if (!given) return refuse("local_file_required", "Import a local media file.");
    if (is_blank_text(assetID)) return refuse("invalid_asset_id", "The asset ID must not be empty.");
    const std::filesystem::path path = resolved(*given);
    // Taken from the resolved path, so for a symbolic link the extension of its target decides the
    // route.
    const std::string extension = lowercase_extension(path);
    // Callers may name a sphere, or the dual-lens layout only for a library import of an .insv
    // file; any other name is refused before the file is examined.
    if (projection && projection != kEquirectangular &&
        !(projection == kDualLens && forLibrary && extension == ".insv"))
        return refuse("unsupported_projection", "Choose framed video or a prepared full 360° sphere.");

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return refuse("file_unavailable", "The media file cannot be read: " + sentence(std::strerror(errno)));
    // stat follows links and succeeds for folders, pipes and devices too, so the file type is
    // tested separately.
    if (!S_ISREG(status.st_mode) || ::access(path.c_str(), R_OK) != 0)
        return refuse("file_unavailable", "Choose a readable media file, not a folder.");

    model::Asset asset;
    asset.id = assetID;
    asset.name = path.filename().string();
    asset.locator = {"external", path.string()};
    // Runs after the inspection has finished. A stop requested meanwhile replaces the result,
    // success or refusal, with the cancelled error.
    const auto fail_cancelled = [&](ProbeResult result) -> ProbeResult {
        if (stop.stop_requested()) return cancelled();
        return result;
    };
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".heic" ||
        extension == ".heif") {
        if (projection)
            return refuse("unsupported_projection", "Spherical video projection cannot be applied to a still image.");
        return fail_cancelled(inspect_still_image(path, std::move(asset)));
    }
    if (extension == ".mov" || extension == ".mp4")
        return fail_cancelled(inspect_video(path, std::move(asset), projection, forLibrary, stop));
    if (extension == ".insv") {
        if (!forLibrary) return refuse("unsupported_camera_source", kCameraExport);
        // The extension alone selects the dual-lens projection, so the caller need not name it.
        return fail_cancelled(inspect_video(path, std::move(asset), std::string(kDualLens), forLibrary, stop));
    }
    if (extension == ".insp") return refuse("unsupported_camera_source", kCameraExport);
    return refuse("unsupported_format", "Import MOV/MP4 video or a JPEG, PNG, or HEIC image.");
}

}  // namespace tessary::media
