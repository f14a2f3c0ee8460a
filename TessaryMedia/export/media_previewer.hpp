#pragma once

#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/export/preview_audio.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/output.hpp"

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::media {

// One JPEG still of a preview: where it is and which output frame it shows.
struct MediaPreviewStill {
    std::string path;
    std::int64_t frame = 0;
    double time = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const MediaPreviewStill&, const MediaPreviewStill&) = default;
};

// What a preview render wrote for a range of a composition.
struct MediaPreviewRender {
    std::uint64_t revision = 0;
    std::string directory;
    double start = 0;
    double end = 0;
    model::Output output;
    std::vector<MediaPreviewStill> stills;
    std::optional<MediaPreviewAudio> audio;
    friend bool operator==(const MediaPreviewRender&, const MediaPreviewRender&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const MediaPreviewStill& still);
[[nodiscard]] platform::JsonValue to_json(const MediaPreviewRender& render);

// Half-open range of output frames.
struct PreviewFrameRange {
    std::int64_t first = 0;
    std::int64_t end = 0;
    friend bool operator==(const PreviewFrameRange&, const PreviewFrameRange&) = default;
};

// Stills of a stretch of the edit, read through the composition's own compositor so they show exactly what an
// export renders at those frames. Holds no state.
class MediaPreviewer {
public:
    static constexpr int stillWidth = 540;
    static constexpr int minFrames = 1;
    static constexpr int maxFrames = 8;
    static constexpr int audioLimitSeconds = 30;

    // A new private folder (mode 0700) "tessary-preview-<UUID>" in $TMPDIR or /tmp; never an existing one. The
    // caller owns and removes it.
    [[nodiscard]] static MediaResult<std::filesystem::path> freshDirectory();
    // Seconds to output frames: invalid_preview for a bad range, frame_out_of_range when it starts after the video;
    // never empty.
    [[nodiscard]] static MediaResult<PreviewFrameRange> frameRange(const MediaRenderTiming& timing, double start,
                                                                   double end);
    // The centres of `count` equal slices of the range, merged when the range is shorter; strictly increasing.
    [[nodiscard]] static MediaResult<std::vector<std::int64_t>> stillFrames(const MediaRenderTiming& timing,
                                                                            double start, double end, int count);
    // 540 x h with h the output's aspect, at least 1.
    [[nodiscard]] static int stillHeight(const model::Output& output);
    // Writes frame-1.jpg, frame-2.jpg ... and, when `audio` is asked for, audio.m4a into `folder` (which the
    // caller owns; files written before a failure stay). Sources are re-checked before and after.
    [[nodiscard]] static MediaResult<MediaPreviewRender> render(const MediaComposition& composition, double start,
                                                                double end, int frames, bool audio,
                                                                const std::filesystem::path& folder,
                                                                std::stop_token stop = {});
    // Up to 30 s of the mix from `start`, levelled as an export would be (the whole composition measured against
    // the reel target), as AAC in a new M4A file at `path`; silence without audio. Errors: frame_out_of_range
    // when it starts after the end, the levelling's, the writer's (write_audio_snippet), cancelled.
    [[nodiscard]] static MediaResult<MediaPreviewAudio> audioSnippet(const MediaComposition& composition,
                                                                     const std::filesystem::path& path, double start,
                                                                     double end, std::stop_token stop = {});
    // preview_image when the frame cannot be scaled.
    [[nodiscard]] static MediaResult<QImage> scaleStill(const QImage& frame, int height);
    // JPEG at quality 85; preview_write on failure.
    [[nodiscard]] static MediaResult<void> writeJPEG(const QImage& image, const std::filesystem::path& path);
};

}  // namespace tessary::media
