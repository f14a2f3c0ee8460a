/*
 * Turns a render plan into a finished composition of tracks, picture layers, drawn text, an audio
 * mix and subject placements. prepare makes one Build and passes it through phases that use what
 * earlier ones left in it: opened sources, the main sequence, the clock, overlays, padding and
 * drawing. The main sequence sets the end against which overlays and texts are measured, and
 * padding must follow the insertions because a track accepts media only from its end onwards. A
 * failing phase ends the preparation with its error.
 */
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
    // The stream's time base denominator becomes the timescale, so nothing is rounded: a value of
    // 3 in base 1001/30000 is 3003/30000 s. A product beyond 64 bits is reported instead of
    // wrapping.
    if (__builtin_mul_overflow(value, std::int64_t(base.num), &scaled)) return std::unexpected(time_arithmetic_error());
    return NativeTime{scaled, base.den};
}

// The stream's exact extent: its start (never before zero) and its duration, as the container gives them after
// edit lists.
MediaResult<NativeTimeRange> stream_range(const AVStream* stream) {
    // Without a known, positive duration there is no range to check clips against, so the source
    // is refused.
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
        // FFmpeg presents cover art as a video stream, which must not be taken for the movie's
        // picture.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) pictures.push_back(stream);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sounds.push_back(stream);
    }
    // A file without pictures and one with several sound streams give the same error. A file with
    // no sound passes.
    if (pictures.empty() || sounds.size() >= 2)
        return std::unexpected(render_error("unsupported_audio_tracks",
                                            "Export a flattened video with one audio track before importing it."));
    const AVStream* video = pictures.front();
    NativeSource source;
    source.url = path;
    source.name = asset.name;
    source.video = SourceStream{video->index, TRY(stream_range(video))};
    AVRational rate = video->r_frame_rate.num > 0 ? video->r_frame_rate : video->avg_frame_rate;
    // A frame's duration is the inverse of the rate: 30000/1001 fps gives 1001/30000 s. If neither
    // rate is known, the duration stays invalid.
    if (rate.num > 0 && rate.den > 0) source.frameDuration = NativeTime{rate.den, rate.num};
    if (const auto* matrix =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // The matrix has nine numbers in rows of three. The six taken here are 16.16 fixed point,
        // so 65536 means 1.0; the third of each row is skipped because an affine map does not need
        // it.
        const auto fixed = [](std::int32_t v) { return double(v) / 65536.0; };
        source.preferred = {fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]),
                            fixed(matrix[4]), fixed(matrix[6]), fixed(matrix[7])};
    }
    double width = video->codecpar->width;
    const AVRational aspect = video->codecpar->sample_aspect_ratio;
    // Pixels that are not square change the shown width: 720 pixels at an aspect of 16:15 are
    // shown as 768.
    if (aspect.num > 0 && aspect.den > 0) width = width * aspect.num / aspect.den;
    const double height = video->codecpar->height;
    // The absolute values drop the direction of a turn or mirroring: 1920 × 1080 under a = 0, b =
    // 1, c = -1, d = 0 becomes 1080 × 1920.
    const auto& p = source.preferred;
    // The standardised size of (0, 0, w, h) under the display matrix: a quarter turn swaps the sides.
    source.upright =
        PictureSize{std::fabs(p.a * width) + std::fabs(p.c * height), std::fabs(p.b * width) + std::fabs(p.d * height)};
    source.transferFunction = transfer_function_tag(video->codecpar->color_trc);
    source.colorPrimaries = color_primaries_tag(video->codecpar->color_primaries);
    source.yCbCrMatrix = ycbcr_matrix_tag(video->codecpar->color_space);
    // At most one sound stream is left after the check above, so the first is the only one.
    if (!sounds.empty()) source.audio = SourceStream{sounds.front()->index, TRY(stream_range(sounds.front()))};
    return source;
}

MediaRenderError invalid_overlay() {
    return render_error("invalid_overlay", "Overlay intervals must fit the main sequence without overlapping.");
}

// A still is drawn from its file and gets no track segment, so on the main lane the time beneath
// it counts as a gap for add_clock.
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
    // The insertion's own message is a bare detail, so it is wrapped in a sentence with the
    // source's name. Errors with other codes pass through unchanged.
    if (!inserted && inserted.error().code == "insert_failed")
        return std::unexpected(
            render_error("insert_video",
                         "Video from \u201c" + source.name + "\u201d could not be added: " + inserted.error().message));
    return inserted;
}

// Each lane sorted by start must keep its ranges apart and inside the main sequence.
bool lane_fits(std::vector<NativeTimeRange> lane, NativeTime mainEnd) {
    // The lane is a copy, so sorting it leaves the caller's order alone.
    std::stable_sort(lane.begin(), lane.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    NativeTime previous{0, 1};
    for (const auto& range : lane) {
        // Ranges may touch: 0–2 s and 2–5 s pass, but a second start at 1.9 s fails. Since
        // previous begins at zero, a negative start fails as well.
        if (range.start < previous || range.end() > mainEnd) return false;
        previous = range.end();
    }
    return true;
}

// What the phases of one preparation build up, in the order they run.
struct Build {
    // The plan and the subjects are held by reference, so a Build must not outlive the call to
    // prepare that made it.
    const model::RenderPlan& plan;
    const std::map<std::string, SubjectTrack>& subjects;
    std::stop_token stop;
    double W = 0, H = 0;
    // The end given by the render timing, to which tracks are padded. It is kept apart from
    // mainEnd, the exact end of the spans, because the two need not be equal.
    NativeTime effectiveEnd{0, 1};
    std::shared_ptr<CompositionMedia> media = std::make_shared<CompositionMedia>();
    // Track ids start at 1, so zero means that the track has not been made yet.
    std::int32_t mainVideo = 0, overlayVideo = 0;
    AudioTrackPool mainPool{}, overlayPool{};
    std::map<std::string, model::Asset> assets{};
    std::vector<MediaSourceIdentity> identities{};
    std::map<std::string, std::shared_ptr<const SubjectPath>> pathCache{};
    std::vector<PictureLayer> layers{};
    std::vector<AudioPlacement> placements{};
    NativeTime mainEnd{0, 1};
    std::shared_ptr<const CompositionClock> clock{};

    // Main and overlay clips both come through here, so they share one path cache and the same
    // output size.
    [[nodiscard]] std::shared_ptr<const SubjectPath> subjectOf(const std::string& assetID, const NativeSource& source,
                                                               const model::Transform& transform) {
        return subjectPath(assetID, source, transform, subjects, assets, {W, H}, pathCache);
    }
};

// Every source the plan references, in id order: resolved, proven by identity, probed for unchanged properties
// and opened.
MediaResult<void> open_sources(Build& build, const std::optional<std::filesystem::path>& projectDirectory,
                               MediaSourceIdentityCache& identityCache) {
    for (const auto& asset : build.plan.assets) build.assets.emplace(asset.id, asset);
    // emplace keeps the first of two equal ids, so a map smaller than the list reveals a
    // duplicate: five assets with one id repeated leave four entries.
    if (build.assets.size() != build.plan.assets.size())
        return std::unexpected(
            render_error("duplicate_asset", "The render plan contains duplicate asset identifiers."));
    // The set makes each source open once however many clips use it. An asset that no span or
    // overlay names is never resolved or read.
    std::set<std::string> referenced;
    for (const auto& span : build.plan.spans) referenced.insert(span.assetId);
    for (const auto& overlay : build.plan.overlays) referenced.insert(overlay.assetId);
    for (const auto& id : referenced) {
        if (build.stop.stop_requested()) return std::unexpected(cancelled());
        auto found = build.assets.find(id);
        if (found == build.assets.end())
            return std::unexpected(render_error("missing_asset", "A render-plan asset is missing."));
        const model::Asset& asset = found->second;
        auto path = asset.locator.resolve(projectDirectory);
        if (!path) return std::unexpected(model_failure(path.error()));
        auto identity = identityCache.identity(*path, id, asset.contentHash, build.stop);
        if (!identity) return std::unexpected(sourceFailure(identity.error(), id));
        auto probed = MediaProbe().probe(path->string(), id, false, asset.projection, build.stop);
        if (!probed) return std::unexpected(MediaRenderError{probed.error().code, probed.error().message});
        const model::Asset& now = probed->asset;
        // The plan's ranges and transforms were made for these properties, so media with another
        // length, size or kind is refused rather than composed.
        if (now.kind != asset.kind || now.duration != asset.duration || now.width != asset.width ||
            now.height != asset.height || now.hasAudio != asset.hasAudio)
            return std::unexpected(MediaRenderError{
                "changed_source", "A linked source's media properties changed. Relink the original file.", id});
        // Kept so that prepare can compare the sources again after everything else is built.
        build.identities.push_back(*identity);
        if (asset.kind == "video") {
            build.media->sources.emplace(id, TRY(open_video_source(*path, asset, build.stop)));
        } else {
            // Any other kind becomes a still without streams, and the placing phases recognise a
            // still by its missing video stream.
            NativeSource still;
            still.url = *path;
            still.name = asset.name;
            build.media->sources.emplace(id, std::move(still));
        }
    }
    return {};
}

// The main sequence: contiguous spans whose source and timeline durations match, ending at the plan's duration.
MediaResult<void> place_main_sequence(Build& build) {
    const auto invalidMain = [] {
        return std::unexpected(render_error(
            "invalid_main_sequence", "The main sequence must be contiguous spans with matching source durations."));
    };
    // The end of the spans placed so far. It starts at zero, so the first span must start there
    // too.
    NativeTime cursor{0, 1};
    for (const auto& span : build.plan.spans) {
        if (build.stop.stop_requested()) return std::unexpected(cancelled());
        const NativeTimeRange S = TRY(exactTimeRange(span.source));
        const NativeTimeRange T = TRY(exactTimeRange(span.timeline));
        // Spans of 0–2 s and 2–5 s pass. A second start at 2.1 s would leave a hole, and a 3 s
        // span over 2 s of source would need a change of speed; both are refused.
        if (!same_time(T.start, cursor) || !same_time(T.duration, S.duration)) return invalidMain();
        auto source = build.media->sources.find(span.assetId);
        if (source == build.media->sources.end()) return invalidMain();
        TRY_VOID(validateTransform(span.transform));
        TRY_VOID(validateVolume(span.volume));
        const NativeSource& native = source->second;
        // The clip goes to insert_clip_video even when its picture is hidden, with showVideo
        // passed along. The track is looked up by id for each span, because tracks added for sound
        // can move the existing ones in memory.
        if (native.video) {
            TRY_VOID(insert_clip_video({span.assetId, native.video->range, S, T, span.showVideo, span.segmentId,
                                        span.transform, build.subjectOf(span.assetId, native, span.transform)},
                                       native, build.media->tracks.track(build.mainVideo), build.layers));
        } else if (span.showVideo) {
            build.layers.push_back(still_layer(span.segmentId, T, native, span.transform));
        }
        // Sound does not depend on showVideo, so a clip with a hidden picture can still be heard.
        if (span.playAudio && native.audio) {
            auto placement = TRY(insertAudio(span.assetId, native.audio->range, S, T.start, build.media->tracks,
                                             build.mainPool, "main", span.volume));
            // Insertion can succeed without placing any sound, and then there is nothing to
            // record.
            if (placement) build.placements.push_back(std::move(*placement));
        }
        cursor = T.end();
    }
    // The plan's stated duration must equal the sum of its spans. A plan without spans leaves the
    // cursor at zero and passes here only with a duration of zero.
    const NativeTime duration = TRY(exact_native_time(build.plan.duration));
    if (!same_time(duration, cursor))
        return std::unexpected(
            render_error("invalid_duration", "The render plan duration differs from its main sequence."));
    // Set only after all spans are accepted; place_overlays and prepare_drawing measure against
    // it.
    build.mainEnd = cursor;
    return {};
}

// Where the main pictures leave time uncovered, a track of the clock keeps the composition's time.
MediaResult<void> add_clock(Build& build) {
    // This reference is read only before addTrack below, which can move the tracks in memory.
    const auto& main = build.media->tracks.track(build.mainVideo);
    // A gap is a track with no segments, an empty segment between clips, or an end short of the
    // effective end. Overlays are not considered, so time covered only by an overlay still needs
    // the clock.
    const bool gap =
        main.segments().empty() ||
        std::any_of(main.segments().begin(), main.segments().end(), [](const auto& s) { return s.isEmpty(); }) ||
        main.timeRange().end() < build.effectiveEnd;
    if (!gap) return {};
    // Without a gap the clock stays null, and prepare passes it on like that.
    build.clock = CompositionClock::make();
    auto& clockTrack = build.media->tracks.addTrack(TrackMediaType::video);
    // The clock goes in at its own length first, because scaleTimeRange accepts only the last
    // segment with exactly its present range.
    TRY_VOID(clockTrack.insertTimeRange(build.clock->sourceRange, kClockSource, {0, 1}));
    // One segment then spans the whole composition: a source of 1 s stretched to 12 s is read at a
    // twelfth of its speed.
    TRY_VOID(clockTrack.scaleTimeRange({{0, 1}, build.clock->sourceRange.duration}, build.effectiveEnd));
    return {};
}

// The overlays, in timeline order, on one lane inside the main sequence.
MediaResult<void> place_overlays(Build& build) {
    NativeTime previousEnd{0, 1};
    // Timeline order is required, since all overlay clips share one track and a track refuses
    // media that starts before its end.
    for (const auto& overlay : sorted_overlays(build.plan.overlays)) {
        if (build.stop.stop_requested()) return std::unexpected(cancelled());
        const NativeTimeRange S = TRY(exactTimeRange(overlay.source));
        const NativeTimeRange T = TRY(exactTimeRange(overlay.timeline));
        auto source = build.media->sources.find(overlay.assetId);
        // Unlike main spans, overlays may leave time between them. They may also touch, and the
        // last may end exactly at the main sequence's end.
        if (T.start < previousEnd || T.end() > build.mainEnd || !same_time(T.duration, S.duration) ||
            source == build.media->sources.end())
            return std::unexpected(invalid_overlay());
        TRY_VOID(validateTransform(overlay.transform));
        TRY_VOID(validateVolume(overlay.volume));
        const NativeSource& native = source->second;
        if (native.video) {
            TRY_VOID(
                insert_clip_video({overlay.assetId, native.video->range, S, T, overlay.showVideo, overlay.overlayId,
                                   overlay.transform, build.subjectOf(overlay.assetId, native, overlay.transform)},
                                  native, build.media->tracks.track(build.overlayVideo), build.layers));
        } else if (overlay.showVideo) {
            build.layers.push_back(still_layer(overlay.overlayId, T, native, overlay.transform));
        }
        // Overlay sound has its own pool, so an overlay and a main clip of equal volume still play
        // on separate tracks.
        if (overlay.playAudio && native.audio) {
            auto placement = TRY(insertAudio(overlay.assetId, native.audio->range, S, T.start, build.media->tracks,
                                             build.overlayPool, "overlay", overlay.volume));
            if (placement) build.placements.push_back(std::move(*placement));
        }
        previousEnd = T.end();
    }
    return {};
}

// Every picture and sound track padded with emptiness to the effective end.
MediaResult<void> pad_tracks(Build& build) {
    // The clock's track is not in this list, as add_clock already stretched it to the effective
    // end.
    std::vector<std::int32_t> padded{build.mainVideo, build.overlayVideo};
    padded.insert(padded.end(), build.mainPool.tracks().begin(), build.mainPool.tracks().end());
    padded.insert(padded.end(), build.overlayPool.tracks().begin(), build.overlayPool.tracks().end());
    for (std::int32_t id : padded) {
        auto& track = build.media->tracks.track(id);
        const NativeTime end = track.timeRange().end();
        // A track ending at 8 s in a composition of 10 s gets 2 s of emptiness, and one without
        // segments becomes a single empty segment. A track that already reaches the end is left
        // alone.
        if (end < build.effectiveEnd)
            TRY_VOID(track.insertEmptyTimeRange({end, TRY(require_exact(subtract(build.effectiveEnd, end)))}));
    }
    return {};
}

// What is drawn over the pictures: the captions and the visible texts, each on one lane.
struct Drawing {
    // Captions and texts stay in separate lists because prepare draws them in a fixed order and
    // hands over their geometries separately.
    std::vector<std::shared_ptr<const PreparedCaption>> captions;
    std::vector<std::shared_ptr<const PreparedCaption>> texts;
};

MediaResult<Drawing> prepare_drawing(const Build& build, const CaptionFont& captionFont) {
    Drawing drawing;
    for (const auto& cue : build.plan.captions) {
        // One cue can yield several pieces, and each becomes a drawing of its own.
        auto pieces = TRY(prepareCaption(cue, captionFont.postScriptName, captionFont.storedFace, build.W, build.H));
        for (auto& piece : pieces)
            drawing.captions.push_back(std::make_shared<const PreparedCaption>(std::move(piece)));
    }
    const auto textRanges = TRY(textTimelineRanges(build.plan.texts));
    const auto overlayRanges = TRY(overlayTimelineRanges(build.plan.overlays));
    // The two lanes are checked separately, so a text may lie over a media overlay but not over
    // another text. The check uses all texts of the plan, not just the visible ones prepared
    // below.
    if (!lane_fits(overlayRanges, build.mainEnd) || !lane_fits(textRanges, build.mainEnd))
        return std::unexpected(
            render_error("invalid_overlay", "Media overlays and text must each keep one non-overlapping lane."));
    drawing.texts = TRY(prepareTexts(visibleTexts(build.plan.texts), captionFont.postScriptName, captionFont.storedFace,
                                     build.W, build.H));
    return drawing;
}

// The layers that follow a subject, and where they place it.
std::pair<std::set<std::string>, std::vector<SubjectPlacement>> subject_following(
    const std::vector<PictureLayer>& layers) {
    std::set<std::string> following;
    std::vector<SubjectPlacement> placements;
    for (const auto& layer : layers) {
        if (!layer.subject) continue;
        following.insert(layer.id);
        // A layer whose picture size is unknown still counts as following but gets no placement,
        // since a placement must state the size its path was computed for.
        if (layer.pictureSize)
            placements.push_back({layer.id, layer.range, layer.subject, layer.sourceOffset, *layer.pictureSize});
    }
    return {std::move(following), std::move(placements)};
}

}  // namespace

// The font and the output format are settled before any source is opened, so an unsupported format
// fails without reading media.
MediaResult<std::shared_ptr<const MediaComposition>> MediaComposer::prepare(
    const model::RenderPlan& plan, const std::optional<std::filesystem::path>& projectDirectory,
    std::optional<CaptionFont> captionFont, const std::map<std::string, SubjectTrack>& subjects,
    std::stop_token stop) const {
    if (!captionFont) captionFont = TRY(CaptionFont::bundled());
    if (!plan.output.preset())
        return std::unexpected(render_error("unsupported_output",
                                            "Tessary exports 1080 \u00d7 1920, 1080 \u00d7 1350, "
                                            "1080 \u00d7 1080 or 1920 \u00d7 1080 at 30 fps, "
                                            "48 kHz SDR video."));
    Build build{.plan = plan, .subjects = subjects, .stop = stop};
    build.W = double(plan.output.width);
    build.H = double(plan.output.height);
    // The timing is made for 48,000 audio samples and 30 frames a second, the one combination
    // offered here.
    const auto timing = TRY(MediaRenderTiming::create(plan.duration, 48000, 30));
    // Must be known before add_clock and pad_tracks, which both fill up to it.
    build.effectiveEnd = TRY(exact_native_time(timing.effectiveEnd));
    // The shell: the main and overlay video tracks; the two audio pools add theirs as sounds are placed.
    build.mainVideo = build.media->tracks.addTrack(TrackMediaType::video).trackID();
    // The main track is made first and so has id 1; the overlay track has id 2.
    build.overlayVideo = build.media->tracks.addTrack(TrackMediaType::video).trackID();
    TRY_VOID(open_sources(build, projectDirectory, *m_identityCache));
    TRY_VOID(place_main_sequence(build));
    TRY_VOID(add_clock(build));
    TRY_VOID(place_overlays(build));
    TRY_VOID(pad_tracks(build));
    Drawing drawing = TRY(prepare_drawing(build, *captionFont));
    // Texts are drawn before captions.
    std::vector<std::shared_ptr<const PreparedCaption>> drawn = drawing.texts;
    // Both lists share the prepared drawings, so the captions stay available in drawing for their
    // geometries below.
    drawn.insert(drawn.end(), drawing.captions.begin(), drawing.captions.end());
    VideoComposition video;
    video.renderWidth = build.W;
    video.renderHeight = build.H;
    // The instructions reach the later of the two ends, so neither the last span nor the padded
    // time is left without one.
    video.instructions =
        TRY(makeInstructions(build.layers, drawn, maximum(build.mainEnd, build.effectiveEnd), build.clock));
    // The audio mix: the main pool's inputs, then the overlays'.
    std::vector<AudioMixInputParameters> mix = build.mainPool.parameters();
    // The main inputs were copied, so appending here does not change the main pool.
    mix.insert(mix.end(), build.overlayPool.parameters().begin(), build.overlayPool.parameters().end());
    // A last check that no source changed while the composition was made.
    TRY_VOID(m_identityCache->requireUnchanged(build.identities, stop));
    // Reads the layers after both placing phases, so main clips and overlays are both included.
    auto [following, subjectPlacements] = subject_following(build.layers);
    // The members moved here are not used again in this function, which is why the font, the
    // identities and the mix are handed over last, after drawing and the source check.
    MediaComposition::Parts parts{plan,
                                  timing,
                                  std::move(build.media),
                                  std::move(video),
                                  std::move(mix),
                                  captionGeometries(drawing.captions),
                                  captionGeometries(drawing.texts),
                                  std::move(build.placements),
                                  std::move(*captionFont),
                                  std::move(build.identities),
                                  m_identityCache,
                                  std::move(following),
                                  groupSubjectPlacements(subjectPlacements)};
    return std::make_shared<const MediaComposition>(std::move(parts));
}

}  // namespace tessary::media
