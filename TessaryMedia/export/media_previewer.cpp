/*
 * Turns a stretch of a composition into JPEG stills and, on request, an audio snippet, and
 * describes the result as JSON. Seconds become a clamped frame range, the range becomes a few
 * frame indices, and each index is composited, scaled and written out in turn. The functions share
 * no state, so whatever a step needs arrives as an argument, and the first error ends the render.
 * The target folder has to exist before the first still is written, because QImageWriter does not
 * create directories.
 */
#include "TessaryMedia/export/media_previewer.hpp"

#include "TessaryMedia/export/media_exporter.hpp"
#include "base/try.hpp"
#include "platform/random_uuid.hpp"

#include <sys/stat.h>
#include <QImageWriter>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessary::media {

namespace fs = std::filesystem;

platform::JsonValue to_json(const MediaPreviewStill& still) {
    return platform::JsonValue::Object{{"path", still.path},
                                       {"frame", still.frame},
                                       {"time", still.time},
                                       {"width", static_cast<std::int64_t>(still.width)},
                                       {"height", static_cast<std::int64_t>(still.height)}};
}

platform::JsonValue to_json(const MediaPreviewRender& render) {
    platform::JsonValue::Array stills;
    for (const auto& still : render.stills) stills.push_back(to_json(still));
    platform::JsonValue::Object object{{"revision", static_cast<std::int64_t>(render.revision)},
                                       {"directory", render.directory},
                                       {"start", render.start},
                                       {"end", render.end},
                                       {"output", model::to_json(render.output)},
                                       {"stills", std::move(stills)}};
    // The key is left out when no snippet was made, so a reader has to test for its presence
    // rather than for null.
    if (render.audio) object.emplace("audio", to_json(*render.audio));
    return object;
}

MediaResult<fs::path> MediaPreviewer::freshDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; used as it is, it would place the folder relative to the
    // working directory.
    const fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
    // mkdir refuses an existing name (a planted folder or link included), so the folder is always new and ours.
    const fs::path folder = base / ("tessary-preview-" + platform::random_uuid());
    // Creates the last path component only, so a base that does not exist ends here as file_error.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return std::unexpected(render_error(
            "file_error", "The preview folder could not be created: " + std::string(std::strerror(errno)) + "."));
    }
    return folder;
}

MediaResult<PreviewFrameRange> MediaPreviewer::frameRange(const MediaRenderTiming& timing, double start, double end) {
    // Turns away equal bounds as well as reversed ones. Refusing non-finite values also keeps the
    // integer casts below well defined.
    if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(start < end)) {
        return std::unexpected(render_error("invalid_preview", "A preview range needs an end after its start."));
    }
    const double fps = timing.framesPerSecond;
    const auto frames = timing.videoFrameCount;
    // The tolerance absorbs rounding in start * fps: a product of 0.9999999997 still floors to
    // frame 1, where the range would otherwise begin one frame early.
    const double first = std::floor(start * fps + 1e-9);
    // Compared as doubles before the cast, since a huge start would not fit std::int64_t.
    if (first >= static_cast<double>(frames)) {
        return std::unexpected(
            render_error("frame_out_of_range", "The preview range starts after the end of the video."));
    }
    const double last = std::ceil(end * fps - 1e-9);
    const auto firstIndex = static_cast<std::int64_t>(first);
    // At 30 fps, 1.0 to 1.000000000001 s gives first = 30 and last = 30, so first + 1 lifts the
    // end to 31. Because first is below the frame count, the clamp to the video cannot empty the
    // range.
    const double upper = std::min(std::max(last, first + 1), static_cast<double>(frames));
    return PreviewFrameRange{firstIndex, static_cast<std::int64_t>(upper)};
}

MediaResult<std::vector<std::int64_t>> MediaPreviewer::stillFrames(const MediaRenderTiming& timing, double start,
                                                                   double end, int count) {
    if (count < minFrames || count > maxFrames) {
        return std::unexpected(render_error("invalid_preview", "Choose 1 to 8 preview frames."));
    }
    const auto range = TRY(frameRange(timing, start, end));
    const std::int64_t n = range.end - range.first;
    std::vector<std::int64_t> out;
    for (int i = 0; i < count; ++i) {
        // Middle of slice i, rounded down. With n = 3 and count = 8 the slices give 0, 0, 0, 1, 1,
        // 2, 2, 2.
        const auto slice = static_cast<std::int64_t>(std::trunc((i + 0.5) * static_cast<double>(n) / count));
        const std::int64_t index = range.first + std::min(n - 1, slice);
        // The indices never decrease, so comparing with the last one kept is enough to drop every
        // duplicate.
        if (out.empty() || out.back() != index) out.push_back(index);
    }
    return out;
}

int MediaPreviewer::stillHeight(const model::Output& output) {
    // Avoids dividing by zero; 1 is also the smallest height scaleStill accepts.
    if (output.width <= 0) return 1;
    const double exact = static_cast<double>(output.height) * stillWidth / static_cast<double>(output.width);
    return std::max(1, static_cast<int>(std::round(exact)));
}

// The aspect ratio is ignored because the height was already rounded from it, which makes the
// result exactly the size that render records for the still.
MediaResult<QImage> MediaPreviewer::scaleStill(const QImage& frame, int height) {
    if (frame.isNull() || height < 1) {
        return std::unexpected(render_error("preview_image", "The preview frame could not be scaled."));
    }
    // Opaque RGB: JPEG has no alpha, and a premultiplied frame over black is what the export shows.
    QImage scaled = frame.scaled(stillWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    if (scaled.isNull())
        return std::unexpected(render_error("preview_image", "The preview frame could not be scaled."));
    return scaled;
}

MediaResult<void> MediaPreviewer::writeJPEG(const QImage& image, const fs::path& path) {
    QImageWriter writer(QString::fromStdString(path.string()), "jpeg");
    writer.setQuality(85);
    if (!writer.write(image)) {
        return std::unexpected(render_error("preview_write", "The preview still could not be written."));
    }
    return {};
}

MediaResult<MediaPreviewRender> MediaPreviewer::render(const MediaComposition& composition, double start, double end,
                                                       int frames, bool audio, const fs::path& folder,
                                                       std::stop_token stop) {
    const auto& timing = composition.timing();
    // Chosen first, so bad arguments fail before the sources are checked or a file is written.
    const auto indices = TRY(stillFrames(timing, start, end, frames));
    TRY_VOID(composition.validateSourceIdentities(stop));
    const auto& output = composition.plan().output;
    const int height = stillHeight(output);
    MediaPreviewRender render;
    render.revision = composition.plan().revision;
    render.directory = folder.string();
    render.start = start;
    render.end = end;
    const auto effective = timing.effectiveEnd;
    // With a timescale outside these bounds the requested end is reported unchanged.
    if (effective.timescale() >= 1 && effective.timescale() <= 2'147'483'647) {
        render.end = std::min(end, effective.seconds());
    }
    render.output = output;
    int position = 0;
    for (const auto index : indices) {
        ++position;
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (index < 0 || index >= timing.videoFrameCount) {
            return std::unexpected(
                render_error("frame_out_of_range", "The requested output frame is outside the project."));
        }
        // Called for its error alone; the duration itself is dropped.
        TRY_VOID(timing.frameDuration(index));
        auto at = model::MediaTime::create(index, timing.framesPerSecond);
        if (!at) return std::unexpected(time_conversion_error());
        const auto frame = TRY(composition.frame(*at, stop));
        const auto scaled = TRY(scaleStill(frame.image, height));
        // Numbered by position from 1, not by frame index, so the names stay consecutive when
        // slices have merged.
        const fs::path path = folder / ("frame-" + std::to_string(position) + ".jpg");
        TRY_VOID(writeJPEG(scaled, path));
        render.stills.push_back(MediaPreviewStill{
            path.string(), index, static_cast<double>(index) / timing.framesPerSecond, stillWidth, height});
    }
    // Gets the requested end, not the clipped render.end, as audioSnippet works out its own sample
    // range.
    if (audio) render.audio = TRY(audioSnippet(composition, folder / "audio.m4a", start, end, stop));
    // A source replaced while the stills or the snippet were read fails the whole render.
    TRY_VOID(composition.validateSourceIdentities(stop));
    return render;
}

MediaResult<MediaPreviewAudio> MediaPreviewer::audioSnippet(const MediaComposition& composition, const fs::path& path,
                                                            double start, double end, std::stop_token stop) {
    const auto& timing = composition.timing();
    const auto range = TRY(audio_snippet_range(timing, start, end, audioLimitSeconds));
    // The gain comes from the whole composition, so the snippet sounds as loud as the export.
    const auto whole = composition_mix(composition);
    auto leveled =
        TRY(leveling(whole, timing.audioSampleCount, LoudnessTarget::reel, std::chrono::seconds(30), {}, stop));
    // No leveler without an error is a valid outcome, yet the writer needs one, so a zeroed one
    // stands in.
    auto leveler = leveled ? leveled->leveler : std::make_shared<ExportLeveler>(0, false, 0);
    // Only the chosen samples are mixed here, while the leveler was derived from the full length.
    TRY_VOID(write_audio_snippet(composition_mix(composition, range.first, range.count)(), path, range.count, *leveler,
                                 std::chrono::seconds(30), stop));
    // The reported times come from the samples in the range, so they can differ from the requested
    // start and end.
    const double rate = timing.sampleRate;
    return MediaPreviewAudio{path.string(), static_cast<double>(range.first) / rate,
                             static_cast<double>(range.first + range.count) / rate, range.count, range.truncated};
}

}  // namespace tessary::media
