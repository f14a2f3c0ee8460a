/*
 * Makes one small RGB picture from a media file. Stills go through libheif or FFmpeg, other files
 * give a single video frame, and equirectangular sources are turned into a flat view. `image`
 * drives it all: it rules out unsuitable sources, stamps the file, decodes near the wanted size,
 * flattens or shrinks the result, then stamps the file again and discards the picture if the two
 * stamps differ. Decoder failures in the still path are folded into `frameUnavailable`, while
 * cancellation has an error of its own.
 */
#include "TessaryMedia/source_thumbnail.hpp"

#include "platform/ffmpeg_owners.hpp"

#include "TessaryMedia/detail/still_image_header.hpp"
#include "TessaryMedia/media_location.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/video_frame_sampler.hpp"
#include "base/try.hpp"
#include "platform/bounded_read.hpp"
#include "platform/heif_owners.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <libheif/heif.h>

namespace tessary::media::SourceThumbnail {
namespace {

constexpr std::int64_t kStillBytes = 512LL * 1024 * 1024;  // no admitted still comes near this

// The extension without its dot, in lower case.
std::string extension_of(const std::filesystem::path& path) {
    // ".JPG" becomes "jpg"; a path without an extension stays empty, which the check before
    // `erase` allows for.
    std::string extension = lowercase_extension(path);
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

const std::set<std::string, std::less<>>& still_extensions() {
    static const std::set<std::string, std::less<>> extensions{"jpg",  "jpeg", "png",  "heic",
                                                               "heif", "tif",  "tiff", "dng"};
    return extensions;
}
bool is_camera_original(std::string_view extension) {
    return extension == "insv" || extension == "insp" || extension == "osv";
}

// Exif orientation 1…8 as clockwise quarter turns followed by a left-right mirror.
SdrImage apply_orientation(const SdrImage& image, std::int64_t orientation) {
    // The second argument counts clockwise quarter turns and the third asks for the mirror: 6 is
    // one turn, 5 is one turn and then the mirror. 1 and values outside the range return the
    // picture unchanged.
    switch (orientation) {
    case 2: return orient(image, 0, true);
    case 3: return orient(image, 2, false);
    case 4: return orient(image, 2, true);
    case 5: return orient(image, 1, true);
    case 6: return orient(image, 1, false);
    case 7: return orient(image, 3, true);
    case 8: return orient(image, 3, false);
    default: return image;
    }
}

// An 8-bit RGB picture as a frame the converter can scale (sRGB/BT.709, full range).
MediaResult<SdrImage> scaled_rgb(const std::uint8_t* rgb, int stride, int width, int height, int decode) {
    platform::FramePtr frame(av_frame_alloc());
    if (!frame) return std::unexpected(error(Failure::frameUnavailable));
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    // The frame only borrows the pixels. No buffer is attached, so freeing the frame leaves them
    // alone, and the caller must keep them alive until the conversion is done. The cast is needed
    // because AVFrame has no const data pointer.
    frame->data[0] = const_cast<std::uint8_t*>(rgb);
    frame->linesize[0] = stride;
    frame->color_range = AVCOL_RANGE_JPEG;
    const PixelSize size = fit_within(width, height, decode);
    SdrConverter converter;
    auto image = converter.convert(*frame, size.width, size.height);
    if (!image) return std::unexpected(error(Failure::frameUnavailable));
    return image;
}

MediaResult<SdrImage> read_heif(const std::filesystem::path& path, int decode) {
    platform::HeifContextPtr context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::unexpected(error(Failure::frameUnavailable));
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::unexpected(error(Failure::frameUnavailable));
    // The raw handle gets its owner at once, so every later return releases it.
    platform::HeifHandlePtr handle(rawHandle);
    heif_image* rawImage = nullptr;  // decoded with the file's rotation and mirroring applied
    // Interleaved RGB yields a single plane of three bytes per pixel, the layout `scaled_rgb`
    // declares to FFmpeg.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok)
        return std::unexpected(error(Failure::frameUnavailable));
    platform::HeifImagePtr image(rawImage);
    // libheif reports the row length in bytes. It can exceed width * 3 because of padding, so it
    // is passed on and not computed.
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return std::unexpected(error(Failure::frameUnavailable));
    // `image` still owns the pixels during this call; the result has its own storage and outlives
    // it.
    return scaled_rgb(pixels, stride, width, height, decode);
}

// JPEG (decoded at the smallest power-of-two reduction still at least `decode` on its longer side), PNG and
// TIFF/DNG through FFmpeg's image decoders, the whole file as one packet.
MediaResult<SdrImage> read_coded_still(const std::filesystem::path& path, int decode, std::stop_token stop) {
    auto fd = platform::open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(error(Failure::frameUnavailable));
    auto bytes = platform::read_bounded(fd->get(), kStillBytes, path);
    // Fewer than 8 bytes cannot even hold the PNG signature, the longest one tested below.
    if (!bytes || bytes->size() < 8) return std::unexpected(error(Failure::frameUnavailable));
    const std::string& data = *bytes;

    AVCodecID codecID = AV_CODEC_ID_NONE;
    std::optional<std::int64_t> orientation;
    // The header is optional here: without it the JPEG is decoded at full size, and a JPEG or PNG
    // is left unturned.
    const auto header = detail::read_still_image_header(path);
    // The leading bytes choose the decoder, not the extension, so a PNG named .jpg still works.
    // The TIFF signatures contain a NUL, so they need an explicit length; as plain C strings they
    // would end after three or two characters.
    if (data.starts_with("\xFF\xD8\xFF")) {
        codecID = AV_CODEC_ID_MJPEG;
        if (header) orientation = header->orientation;
    } else if (data.starts_with("\x89PNG\r\n\x1A\n")) {
        codecID = AV_CODEC_ID_PNG;
        if (header) orientation = header->orientation;
    } else if (data.starts_with(std::string_view("II*\0", 4)) || data.starts_with(std::string_view("MM\0*", 4))) {
        codecID = AV_CODEC_ID_TIFF;
        // Exif data uses the TIFF layout, so the whole file can be handed to the Exif reader as it
        // is.
        orientation = detail::exif_orientation(data);
    } else {
        return std::unexpected(error(Failure::frameUnavailable));
    }
    const AVCodec* codec = avcodec_find_decoder(codecID);
    // An unavailable decoder gives a null context, so one check covers both failures.
    platform::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) return std::unexpected(error(Failure::frameUnavailable));
    if (codecID == AV_CODEC_ID_MJPEG && header && header->pixelWidth > 0 && header->pixelHeight > 0) {
        // The reduction must be set before the decoder is opened, which is why the size comes from
        // the header. Each step halves the picture, three at most: with a longer side of 4000 and
        // `decode` 1500, 2000 is enough but 1000 is not, so `lowres` is 1; with `decode` 256 it
        // reaches 3, giving 500.
        const std::int64_t longer = std::max(header->pixelWidth, header->pixelHeight);
        int lowres = 0;
        while (lowres < 3 && (longer >> (lowres + 1)) >= decode) ++lowres;
        context->lowres = lowres;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::unexpected(error(Failure::frameUnavailable));
    platform::PacketPtr packet(av_packet_alloc());
    platform::FramePtr frame(av_frame_alloc());
    // FFmpeg decoders may read a little past the end of their input, and `av_new_packet` allocates
    // that padding, so the bytes are copied instead of pointing the packet at the string. The size
    // limit of 512 MiB keeps the cast to int in range.
    if (!packet || !frame || av_new_packet(packet.get(), int(data.size())) < 0)
        return std::unexpected(error(Failure::frameUnavailable));
    std::copy(data.begin(), data.end(), packet->data);
    // The last point at which a stop is noticed in this function; the decoding below runs through.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // The null packet marks the end of input, so a decoder that holds frames back hands over the
    // one picture now instead of asking for more data.
    if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_send_packet(context.get(), nullptr) < 0 ||
        avcodec_receive_frame(context.get(), frame.get()) < 0)
        return std::unexpected(error(Failure::frameUnavailable));

    PixelSize size = fit_within(frame->width, frame->height, decode);
    // Pixels that are not square get their width corrected: 720x576 at 16:15 is fitted as 768x576.
    // A zero in the ratio means unknown and is treated as square.
    if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0 &&
        frame->sample_aspect_ratio.num != frame->sample_aspect_ratio.den)
        size = fit_within(int(std::lround(frame->width * av_q2d(frame->sample_aspect_ratio))), frame->height, decode);
    SdrConverter converter;
    auto image = converter.convert(*frame, size.width, size.height);
    if (!image) return std::unexpected(error(Failure::frameUnavailable));
    // Turning comes after scaling, so it handles the smaller picture. A missing orientation counts
    // as 1, meaning upright.
    return apply_orientation(*image, orientation.value_or(1));
}

// The flat view straight ahead (yaw, pitch and roll 0) with a vertical field of view of 75° from an
// equirectangular panorama, sampled bilinearly; longitude wraps, latitude clamps at the poles.
SdrImage straight_ahead(const SdrImage& panorama, int width, int height) {
    SdrImage view{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    // The focal length in pixels, chosen so that half the height spans 37.5°: a height of 256
    // gives 128 / tan(37.5°), about 167.
    const double focal = (height / 2.0) / std::tan(75.0 / 2 * std::numbers::pi / 180);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            // The 0.5 aims at the pixel's centre. The ray is (x, y, 1) with y growing downwards,
            // hence the minus sign in the latitude.
            const double x = (u + 0.5 - width / 2.0) / focal;
            const double y = (v + 0.5 - height / 2.0) / focal;
            const double longitude = std::atan2(x, 1.0);
            const double latitude = std::atan2(-y, std::hypot(x, 1.0));
            // Straight ahead falls on the middle of the panorama: with a width of 2048, longitude
            // 0 gives 1023.5, halfway between columns 1023 and 1024. Since the ray points
            // forwards, the longitude stays within 90° either side.
            const double sx = (longitude / (2 * std::numbers::pi) + 0.5) * panorama.width - 0.5;
            const double sy = std::clamp((0.5 - latitude / std::numbers::pi) * panorama.height - 0.5, 0.0,
                                         double(panorama.height - 1));
            // Rounding down, not towards zero, keeps the weights `fx` and `fy` between 0 and 1 for
            // negative positions too.
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            const auto at = [&](int px, int py, int c) {
                // In C++ the remainder keeps the sign of the dividend, so the width is added once
                // more: for a width of 2048, -1 becomes 2047.
                px = ((px % panorama.width) + panorama.width) % panorama.width;
                py = std::clamp(py, 0, panorama.height - 1);
                return double(panorama.pixel(px, py)[c]);
            };
            std::uint8_t* out = view.rgb.data() + (std::size_t(v) * std::size_t(width) + std::size_t(u)) * 3;
            for (int c = 0; c < 3; ++c) {
                // Blends the two neighbours in each row, then the two rows; with both weights at
                // 0.5 the result is the mean of four pixels.
                const double top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
                const double bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
                // `std::lround` returns long, and `std::clamp` wants one type throughout, hence 0L
                // and 255L.
                out[c] = std::uint8_t(std::clamp(std::lround(top * (1 - fy) + bottom * fy), 0L, 255L));
            }
        }
    return view;
}

}  // namespace

// `failureFromRawValue` searches through these same strings, so the two directions cannot drift
// apart. The last return serves values outside the enumeration.
std::string_view rawValue(Failure failure) {
    switch (failure) {
    case Failure::localFileRequired: return "local_file_required";
    case Failure::changedSource: return "changed_source";
    case Failure::frameUnavailable: return "frame_unavailable";
    }
    return "frame_unavailable";
}

// A new failure has to be added to this list as well as to the switches; otherwise its text would
// not be recognised here. Matching is exact, and unknown text gives nullopt.
std::optional<Failure> failureFromRawValue(std::string_view text) {
    for (Failure failure : {Failure::localFileRequired, Failure::changedSource, Failure::frameUnavailable})
        if (rawValue(failure) == text) return failure;
    return std::nullopt;
}

std::string_view message(Failure failure) {
    switch (failure) {
    case Failure::localFileRequired: return "A thumbnail needs a local media file.";
    case Failure::changedSource: return "The source changed while its thumbnail was read.";
    case Failure::frameUnavailable: return "A source thumbnail could not be read.";
    }
    return "A source thumbnail could not be read.";
}

MediaRenderError error(Failure failure) {
    return MediaRenderError{std::string(rawValue(failure)), std::string(message(failure)), std::nullopt};
}

// There are three outcomes: an error, a picture, or an empty optional for a source that gets no
// thumbnail by design. `maximum` bounds both sides of the picture, but values under 16 are raised
// to 16. `afterRead`, when set, runs once the picture is ready and before the final stamp, so a
// change to the file at that moment still falls within the checked span.
MediaResult<std::optional<SdrImage>> image(const std::string& source, const model::Asset& asset, int maximum,
                                           std::stop_token stop, const AfterRead& afterRead) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const auto given = local_media_path(source);
    if (!given) return std::unexpected(error(Failure::localFileRequired));
    const std::string extension = extension_of(*given);
    // Decided before the file is touched: other projections and camera originals are a success
    // without a picture.
    if ((asset.projection && *asset.projection != "equirectangular") || is_camera_original(extension))
        return std::optional<SdrImage>{};

    std::error_code ignored;
    // With an error code, `absolute` returns an empty path instead of throwing, and the next line
    // then falls back to the path as given.
    std::filesystem::path path = std::filesystem::absolute(*given, ignored).lexically_normal();
    if (path.empty()) path = given->lexically_normal();
    const int size = std::max(maximum, 16);
    // Any other projection has already returned, so having one at all means equirectangular.
    const bool equirectangular = asset.projection.has_value();
    // Must come before the first read of the file; a change made between reading and a later stamp
    // would go unnoticed.
    const MediaSourceStamp before = TRY(media_source_stamp(path));
    // The flat view shows only part of the panorama, so more pixels are decoded than the result
    // has: 256 asks for 2048, and from 384 upwards the cap of 3072 applies.
    const int decode = equirectangular ? std::min(size * 8, 3072) : size;

    std::optional<SdrImage> picture;
    if (asset.kind == "image" || still_extensions().contains(extension)) {
        // The header's type picks the reader. If it cannot be read, the empty string leads to
        // `read_coded_still`, which examines the leading bytes itself.
        const std::string header = [&] {
            const auto still = detail::read_still_image_header(path);
            return still ? still->type : std::string();
        }();
        auto still = header == "public.heic" || header == "public.heif" ? read_heif(path, decode)
                                                                        : read_coded_still(path, decode, stop);
        if (!still) return std::unexpected(still.error());
        picture = std::move(*still);
    } else {
        auto sampler = TRY(VideoFrameSampler::open(path, stop));
        const double d = asset.duration.seconds();
        // Takes the middle of a short clip and otherwise the first second: 0.6 s gives 0.3, 10 s
        // gives 1. A zero, negative or non-finite duration gives the very first frame.
        const double t = d > 0 && std::isfinite(d) ? std::min(d * 0.5, 1.0) : 0;
        const auto exact = model::MediaTime::fromSeconds(t, 600000);
        if (!exact) return std::unexpected(MediaRenderError{exact.error().code, exact.error().message, std::nullopt});
        // The timescale must be positive and fit a signed 32-bit integer.
        if (exact->timescale() < 1 || exact->timescale() > 2147483647)
            return std::unexpected(MediaRenderError{
                "native_time_precision",
                "This edit's time denominator cannot be represented exactly by the native media pipeline.",
                std::nullopt});
        const double at[] = {exact->seconds()};
        // The callback may get a null frame. `picture` then stays empty, and the check after the
        // read turns that into an error.
        TRY_VOID(sampler.read(at, decode, [&](std::size_t, const SdrImage* frame) {
            if (frame) picture = *frame;
        }));
        if (!picture) return std::unexpected(error(Failure::frameUnavailable));
    }
    if (stop.stop_requested()) return std::unexpected(cancelled_error());

    if (equirectangular) {
        // The view is upright, 9:16: a size of 256 gives 144x256.
        picture = straight_ahead(*picture, std::max(size * 9 / 16, 1), size);
    } else if (picture->width > size || picture->height > size) {
        // Already decoded within the bound; a still decoded larger (HEIF at full size) is brought down here.
        auto scaled = scaled_rgb(picture->rgb.data(), picture->width * 3, picture->width, picture->height, size);
        if (!scaled) return std::unexpected(scaled.error());
        // `scaled` has its own pixels by now, so replacing the picture it was read from does not
        // affect it.
        picture = std::move(*scaled);
    }

    if (afterRead) afterRead();
    const auto after = media_source_stamp(path);
    // A file that can no longer be stamped, for example because it was deleted, counts as changed
    // too.
    if (!after || *after != before) return std::unexpected(error(Failure::changedSource));
    return picture;
}

}  // namespace tessary::media::SourceThumbnail
