#include "TessaryMedia/composition/media_composer.hpp"

#include "TessaryMedia/composition/clip_insertion.hpp"
#include "TessaryMedia/composition/picture_transform.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/video_color_tags.hpp"
#include "base/try.hpp"
#include "platform/movie_input.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tessary::media {

namespace {

MediaRenderError cancelled() { return cancelled_error(); }

MediaResult<NativeTime> stream_time(std::int64_t value, AVRational base) {
    // value × num / den exactly, when den fits the native timescale.
    if (base.num <= 0 || base.den <= 0) return std::unexpected(time_conversion_error());
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(value, std::int64_t(base.num), &scaled)) return std::unexpected(time_arithmetic_error());
    return NativeTime{scaled, base.den};
}

// The stream's exact extent: its start (never before zero) and its duration, as the container gives them after
// edit lists.
MediaResult<NativeTimeRange> stream_range(const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return std::unexpected(
            render_error("invalid_track_range", "The source contains an empty or invalid track range."));
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, stream->start_time);
    return NativeTimeRange{TRY(stream_time(start, stream->time_base)),
                           TRY(stream_time(stream->duration, stream->time_base))};
}

MediaResult<NativeSource> open_video_source(const std::filesystem::path& path, const model::Asset& asset,
                                            std::stop_token stop) {
    auto input = platform::MovieInput::open(path, stop);
    if (!input) return std::unexpected(sourceFailure(input.error(), asset.id));
    const AVFormatContext* format = input->format();
    std::vector<const AVStream*> pictures, sounds;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) pictures.push_back(stream);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sounds.push_back(stream);
    }
    if (pictures.empty() || sounds.size() >= 2)
        return std::unexpected(render_error("unsupported_audio_tracks",
                                            "Export a flattened video with one audio track before importing it."));
    const AVStream* video = pictures.front();
    NativeSource source;
    source.url = path;
    source.name = asset.name;
    source.video = SourceStream{video->index, TRY(stream_range(video))};
    AVRational rate = video->r_frame_rate.num > 0 ? video->r_frame_rate : video->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) source.frameDuration = NativeTime{rate.den, rate.num};
    if (const auto* matrix =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        const auto fixed = [](std::int32_t v) { return double(v) / 65536.0; };
        source.preferred = {fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]),
                            fixed(matrix[4]), fixed(matrix[6]), fixed(matrix[7])};
    }
    double width = video->codecpar->width;
    const AVRational aspect = video->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0) width = width * aspect.num / aspect.den;
    const double height = video->codecpar->height;
    const auto& p = source.preferred;
    // The standardised size of (0, 0, w, h) under the display matrix: a quarter turn swaps the sides.
    source.upright =
        PictureSize{std::fabs(p.a * width) + std::fabs(p.c * height), std::fabs(p.b * width) + std::fabs(p.d * height)};
    source.transferFunction = transfer_function_tag(video->codecpar->color_trc);
    source.colorPrimaries = color_primaries_tag(video->codecpar->color_primaries);
    source.yCbCrMatrix = ycbcr_matrix_tag(video->codecpar->color_space);
    if (!sounds.empty()) source.audio = SourceStream{sounds.front()->index, TRY(stream_range(sounds.front()))};
    return source;
}

MediaRenderError invalid_overlay() {
    return render_error("invalid_overlay", "Overlay intervals must fit the main sequence without overlapping.");
}

PictureLayer still_layer(const std::string& id, NativeTimeRange range, const NativeSource& source,
                         const model::Transform& transform) {
    PictureLayer layer;
    layer.id = id;
    layer.range = range;
    layer.stillURL = source.url;
    layer.transform = transform;
    layer.name = source.name;
    return layer;
}

// insertVideo's own failures to add media become insert_video naming the source.
MediaResult<void> insert_clip_video(const VideoInsertion& insertion, const NativeSource& source,
                                    CompositionTrack& track, std::vector<PictureLayer>& layers) {
    auto inserted = insertVideo(insertion, source, track, layers);
    if (!inserted && inserted.error().code == "insert_failed")
        return std::unexpected(
            render_error("insert_video",
                         "Video from \u201c" + source.name + "\u201d could not be added: " + inserted.error().message));
    return inserted;
}

// Each lane sorted by start must keep its ranges apart and inside the main sequence.
bool lane_fits(std::vector<NativeTimeRange> lane, NativeTime mainEnd) {
    std::stable_sort(lane.begin(), lane.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    NativeTime previous{0, 1};
    for (const auto& range : lane) {
        if (range.start < previous || range.end() > mainEnd) return false;
        previous = range.end();
    }
    return true;
}

}  // namespace

MediaResult<std::shared_ptr<const MediaComposition>> MediaComposer::prepare(
    const model::RenderPlan& plan, const std::optional<std::filesystem::path>& projectDirectory,
    std::optional<CaptionFont> captionFont, const std::map<std::string, SubjectTrack>& subjects,
    std::stop_token stop) const {
    // 1. Caption font.
    if (!captionFont) captionFont = TRY(CaptionFont::bundled());
    // 2. Output.
    if (!plan.output.preset())
        return std::unexpected(render_error("unsupported_output",
                                            "Tessary exports 1080 \u00d7 1920, 1080 \u00d7 1350, "
                                            "1080 \u00d7 1080 or 1920 \u00d7 1080 at 30 fps, "
                                            "48 kHz SDR video."));
    const double W = double(plan.output.width), H = double(plan.output.height);
    // 3. Timing.
    const auto timing = TRY(MediaRenderTiming::create(plan.duration, 48000, 30));
    const NativeTime effectiveEnd = TRY(exact_native_time(timing.effectiveEnd));
    // 4. Shell: the main and overlay video tracks, two audio pools.
    auto media = std::make_shared<CompositionMedia>();
    const std::int32_t mainVideo = media->tracks.addTrack(TrackMediaType::video).trackID();
    const std::int32_t overlayVideo = media->tracks.addTrack(TrackMediaType::video).trackID();
    AudioTrackPool mainPool, overlayPool;
    // 5. Asset table.
    std::map<std::string, model::Asset> assets;
    for (const auto& asset : plan.assets) assets.emplace(asset.id, asset);
    if (assets.size() != plan.assets.size())
        return std::unexpected(
            render_error("duplicate_asset", "The render plan contains duplicate asset identifiers."));
    // 6. Referenced sources, in id order.
    std::set<std::string> referenced;
    for (const auto& span : plan.spans) referenced.insert(span.assetId);
    for (const auto& overlay : plan.overlays) referenced.insert(overlay.assetId);
    // 7. Source opening.
    std::vector<MediaSourceIdentity> identities;
    for (const auto& id : referenced) {
        if (stop.stop_requested()) return std::unexpected(cancelled());
        auto found = assets.find(id);
        if (found == assets.end())
            return std::unexpected(render_error("missing_asset", "A render-plan asset is missing."));
        const model::Asset& asset = found->second;
        auto path = asset.locator.resolve(projectDirectory);
        if (!path) return std::unexpected(model_failure(path.error()));
        auto identity = m_identityCache->identity(*path, id, asset.contentHash, stop);
        if (!identity) return std::unexpected(sourceFailure(identity.error(), id));
        auto probed = MediaProbe().probe(path->string(), id, false, asset.projection, stop);
        if (!probed) return std::unexpected(MediaRenderError{probed.error().code, probed.error().message});
        const model::Asset& now = probed->asset;
        if (now.kind != asset.kind || now.duration != asset.duration || now.width != asset.width ||
            now.height != asset.height || now.hasAudio != asset.hasAudio)
            return std::unexpected(MediaRenderError{
                "changed_source", "A linked source's media properties changed. Relink the original file.", id});
        identities.push_back(*identity);
        if (asset.kind == "video") {
            media->sources.emplace(id, TRY(open_video_source(*path, asset, stop)));
        } else {
            NativeSource still;
            still.url = *path;
            still.name = asset.name;
            media->sources.emplace(id, std::move(still));
        }
    }

    // 8. Main sequence.
    const auto invalidMain = [] {
        return std::unexpected(render_error(
            "invalid_main_sequence", "The main sequence must be contiguous spans with matching source durations."));
    };
    NativeTime cursor{0, 1};
    std::map<std::string, std::shared_ptr<const SubjectPath>> pathCache;
    const auto subjectOf = [&](const std::string& assetID, const NativeSource& source,
                               const model::Transform& transform) {
        return subjectPath(assetID, source, transform, subjects, assets, {W, H}, pathCache);
    };
    std::vector<PictureLayer> layers;
    std::vector<AudioPlacement> placements;
    for (const auto& span : plan.spans) {
        if (stop.stop_requested()) return std::unexpected(cancelled());
        const NativeTimeRange S = TRY(exactTimeRange(span.source));
        const NativeTimeRange T = TRY(exactTimeRange(span.timeline));
        if (!same_time(T.start, cursor) || !same_time(T.duration, S.duration)) return invalidMain();
        auto source = media->sources.find(span.assetId);
        if (source == media->sources.end()) return invalidMain();
        TRY_VOID(validateTransform(span.transform));
        TRY_VOID(validateVolume(span.volume));
        const NativeSource& native = source->second;
        if (native.video) {
            TRY_VOID(insert_clip_video({span.assetId, native.video->range, S, T, span.showVideo, span.segmentId,
                                        span.transform, subjectOf(span.assetId, native, span.transform)},
                                       native, media->tracks.track(mainVideo), layers));
        } else if (span.showVideo) {
            layers.push_back(still_layer(span.segmentId, T, native, span.transform));
        }
        if (span.playAudio && native.audio) {
            auto placement = TRY(insertAudio(span.assetId, native.audio->range, S, T.start, media->tracks, mainPool,
                                             "main", span.volume));
            if (placement) placements.push_back(std::move(*placement));
        }
        cursor = T.end();
    }
    // 9. Duration.
    const NativeTime duration = TRY(exact_native_time(plan.duration));
    if (!same_time(duration, cursor))
        return std::unexpected(
            render_error("invalid_duration", "The render plan duration differs from its main sequence."));
    const NativeTime mainEnd = cursor;
    // 10. Clock: where the main pictures leave time uncovered, a track of the clock keeps the composition's time.
    std::shared_ptr<const CompositionClock> clock;
    {
        const auto& main = media->tracks.track(mainVideo);
        const bool gap =
            main.segments().empty() ||
            std::any_of(main.segments().begin(), main.segments().end(), [](const auto& s) { return s.isEmpty(); }) ||
            main.timeRange().end() < effectiveEnd;
        if (gap) {
            clock = CompositionClock::make();
            auto& clockTrack = media->tracks.addTrack(TrackMediaType::video);
            TRY_VOID(clockTrack.insertTimeRange(clock->sourceRange, kClockSource, {0, 1}));
            TRY_VOID(clockTrack.scaleTimeRange({{0, 1}, clock->sourceRange.duration}, effectiveEnd));
        }
    }
    // 11. Overlays, in timeline order, on one lane.
    NativeTime previousEnd{0, 1};
    for (const auto& overlay : sorted_overlays(plan.overlays)) {
        if (stop.stop_requested()) return std::unexpected(cancelled());
        const NativeTimeRange S = TRY(exactTimeRange(overlay.source));
        const NativeTimeRange T = TRY(exactTimeRange(overlay.timeline));
        auto source = media->sources.find(overlay.assetId);
        if (T.start < previousEnd || T.end() > mainEnd || !same_time(T.duration, S.duration) ||
            source == media->sources.end())
            return std::unexpected(invalid_overlay());
        TRY_VOID(validateTransform(overlay.transform));
        TRY_VOID(validateVolume(overlay.volume));
        const NativeSource& native = source->second;
        if (native.video) {
            TRY_VOID(
                insert_clip_video({overlay.assetId, native.video->range, S, T, overlay.showVideo, overlay.overlayId,
                                   overlay.transform, subjectOf(overlay.assetId, native, overlay.transform)},
                                  native, media->tracks.track(overlayVideo), layers));
        } else if (overlay.showVideo) {
            layers.push_back(still_layer(overlay.overlayId, T, native, overlay.transform));
        }
        if (overlay.playAudio && native.audio) {
            auto placement = TRY(insertAudio(overlay.assetId, native.audio->range, S, T.start, media->tracks,
                                             overlayPool, "overlay", overlay.volume));
            if (placement) placements.push_back(std::move(*placement));
        }
        previousEnd = T.end();
    }
    // 12. Padding to the effective end.
    std::vector<std::int32_t> padded{mainVideo, overlayVideo};
    padded.insert(padded.end(), mainPool.tracks().begin(), mainPool.tracks().end());
    padded.insert(padded.end(), overlayPool.tracks().begin(), overlayPool.tracks().end());
    for (std::int32_t id : padded) {
        auto& track = media->tracks.track(id);
        const NativeTime end = track.timeRange().end();
        if (end < effectiveEnd)
            TRY_VOID(track.insertEmptyTimeRange({end, TRY(require_exact(subtract(effectiveEnd, end)))}));
    }
    // 13. Captions, then the text lane check (14), then the visible texts.
    std::vector<std::shared_ptr<const PreparedCaption>> captions;
    for (const auto& cue : plan.captions) {
        auto pieces = TRY(prepareCaption(cue, captionFont->postScriptName, captionFont->storedFace, W, H));
        for (auto& piece : pieces) captions.push_back(std::make_shared<const PreparedCaption>(std::move(piece)));
    }
    const auto textRanges = TRY(textTimelineRanges(plan.texts));
    const auto overlayRanges = TRY(overlayTimelineRanges(plan.overlays));
    if (!lane_fits(overlayRanges, mainEnd) || !lane_fits(textRanges, mainEnd))
        return std::unexpected(
            render_error("invalid_overlay", "Media overlays and text must each keep one non-overlapping lane."));
    auto texts =
        TRY(prepareTexts(visibleTexts(plan.texts), captionFont->postScriptName, captionFont->storedFace, W, H));
    // 15. Instructions: texts before captions.
    std::vector<std::shared_ptr<const PreparedCaption>> drawn = texts;
    drawn.insert(drawn.end(), captions.begin(), captions.end());
    VideoComposition video;
    video.renderWidth = W;
    video.renderHeight = H;
    video.instructions = TRY(makeInstructions(layers, drawn, maximum(mainEnd, effectiveEnd), clock));
    // 16. Audio mix: the main pool's inputs, then the overlays'.
    std::vector<AudioMixInputParameters> mix = mainPool.parameters();
    mix.insert(mix.end(), overlayPool.parameters().begin(), overlayPool.parameters().end());
    // 17. Final source check, then the composition.
    TRY_VOID(m_identityCache->requireUnchanged(identities, stop));
    std::set<std::string> following;
    std::vector<SubjectPlacement> subjectPlacements;
    for (const auto& layer : layers) {
        if (!layer.subject) continue;
        following.insert(layer.id);
        if (layer.pictureSize)
            subjectPlacements.push_back({layer.id, layer.range, layer.subject, layer.sourceOffset, *layer.pictureSize});
    }
    MediaComposition::Parts parts{plan,
                                  timing,
                                  std::move(media),
                                  std::move(video),
                                  std::move(mix),
                                  captionGeometries(captions),
                                  captionGeometries(texts),
                                  std::move(placements),
                                  std::move(*captionFont),
                                  std::move(identities),
                                  m_identityCache,
                                  std::move(following),
                                  groupSubjectPlacements(subjectPlacements)};
    return std::make_shared<const MediaComposition>(std::move(parts));
}

}  // namespace tessary::media
