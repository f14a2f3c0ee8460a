/*
 * Turns clips into track content for a composition. Video and audio follow the same path: the
 * clip's source range is cut to what the media holds, the cut piece is moved to its place on the
 * timeline, and the track is filled from the asset key. Video stays in exact rational time and
 * fails when a result is not exact, while audio is rounded to whole 48 kHz samples. The subject
 * path worked out here is handed to the video insertion by its caller and travels on in the layer.
 * The volume check stands apart: neither insertion runs it.
 */
#include "TessaryMedia/composition/clip_insertion.hpp"

#include "base/try.hpp"

#include <charconv>
#include <cmath>

namespace tessary::media {

// The first test lets negative zero through. NaN fails every comparison and infinity fails the
// finite test, so both give the error.
MediaResult<void> validateVolume(double volume) {
    if (volume == 0 || (std::isfinite(volume) && volume > 0 && volume <= 1)) return {};
    return std::unexpected(render_error("invalid_volume", "Clip volume must be between zero and one."));
}

MediaResult<void> insertVideo(const VideoInsertion& in, const NativeSource& source, CompositionTrack& track,
                              std::vector<PictureLayer>& layers) {
    const NativeTimeRange I = intersection(in.sourceRange, in.mediaRange);
    if (!I.isValid() || I.isEmpty()) return {};
    // Lead and tail are the parts of the clip that the media does not cover. With a source range
    // of 0 to 10 s and media of 0.5 to 8 s, the lead is 0.5 s and the tail 2 s, so the lead is
    // held and the tail stays a gap.
    const NativeTime lead = TRY(require_exact(subtract(I.start, in.sourceRange.start)));
    const NativeTime tail = TRY(require_exact(subtract(in.sourceRange.end(), I.end())));
    NativeTime frame =
        source.frameDuration.isNumeric() && source.frameDuration.value > 0 ? source.frameDuration : NativeTime{1, 30};
    // The held piece must not be longer than the usable media, or the last frame's start, the end
    // minus this length, would fall before the media begins.
    frame = minimum(frame, I.duration);
    const NativeTime zero{0, 1}, second{1, 1};
    const bool holdLead = zero < lead && lead <= second;
    const bool holdTail = zero < tail && tail <= second;
    const NativeTime at = TRY(require_exact(add(in.timeline.start, lead)));
    if (holdLead) {
        TRY_VOID(track.insertTimeRange({I.start, frame}, in.sourceKey, in.timeline.start));
        // The one frame just inserted is stretched over the whole lead, so it ends exactly at
        // `at`, where the real media goes in next.
        TRY_VOID(track.scaleTimeRange({in.timeline.start, frame}, lead));
    }
    TRY_VOID(track.insertTimeRange(I, in.sourceKey, at));
    const NativeTime after = TRY(require_exact(add(at, I.duration)));
    if (holdTail) {
        const NativeTime last = TRY(require_exact(subtract(I.end(), frame)));
        TRY_VOID(track.insertTimeRange({last, frame}, in.sourceKey, after));
        TRY_VOID(track.scaleTimeRange({after, frame}, tail));
    }
    if (!in.makesLayer) return {};
    // A held gap belongs to the layer and a longer one does not, so the layer draws only where the
    // track has a picture. The timeline's end matches the held tail's end as long as timeline and
    // source range have equal durations.
    const NativeTime start = holdLead ? in.timeline.start : at;
    const NativeTime end = holdTail ? in.timeline.end() : after;
    PictureLayer layer;
    layer.id = in.layerID;
    layer.range = {start, TRY(require_exact(subtract(end, start)))};
    layer.trackID = track.trackID();
    layer.preferredTransform = source.preferred;
    layer.transform = in.transform;
    layer.name = source.name;
    layer.subject = in.subject;
    if (in.subject) layer.pictureSize = source.upright;
    // Adding this offset to a timeline time gives the source time. A clip that starts at source 5
    // s and timeline 2 s has offset 3, so timeline 4 s is source 7 s.
    layer.sourceOffset = TRY(require_exact(subtract(in.sourceRange.start, in.timeline.start))).seconds();
    // Appended last, so an error in any step above leaves the list of layers unchanged.
    layers.push_back(std::move(layer));
    return {};
}

namespace {
// The shortest decimal text that reads back as the same double.
std::string shortest(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
}  // namespace

std::shared_ptr<const SubjectPath> subjectPath(const std::string& assetID, const NativeSource& source,
                                               const model::Transform& transform,
                                               const std::map<std::string, SubjectTrack>& tracks,
                                               const std::map<std::string, model::Asset>& assets, PictureSize canvas,
                                               std::map<std::string, std::shared_ptr<const SubjectPath>>& cache) {
    if (transform.reframe != "subject" || transform.sphere) return nullptr;
    auto track = tracks.find(assetID);
    if (track == tracks.end() || !track->second.isValid() || !source.upright) return nullptr;
    auto asset = assets.find(assetID);
    if (asset == assets.end()) return nullptr;
    const auto crop = SubjectFraming::crop({source.upright->width, source.upright->height},
                                           {canvas.width, canvas.height}, transform.fit, transform.scale);
    // The path depends on the transform and canvas only through the crop size, so clips with equal
    // crops share one path. The track and duration are not in the key, so a cache must not be
    // reused with other tracks or assets. The NUL characters keep the parts from running together.
    std::string key = assetID;
    key.push_back('\0');
    key += shortest(crop.width);
    key.push_back('\0');
    key += shortest(crop.height);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    auto path = std::make_shared<const SubjectPath>(
        SubjectFraming::path(track->second, crop, asset->second.duration.seconds()));
    cache.emplace(std::move(key), path);
    return path;
}

std::map<std::string, std::vector<SubjectPlacement>> groupSubjectPlacements(
    const std::vector<SubjectPlacement>& placements) {
    std::map<std::string, std::vector<SubjectPlacement>> out;
    for (const auto& placement : placements) out[placement.id].push_back(placement);
    return out;
}

MediaResult<std::optional<AudioPlacement>> insertAudio(const std::string& assetID, NativeTimeRange mediaRange,
                                                       NativeTimeRange sourceRange, NativeTime timelineStart,
                                                       TrackComposition& composition, AudioTrackPool& pool,
                                                       const std::string& layer, double volume) {
    const NativeTimeRange I = intersection(mediaRange, sourceRange);
    if (!I.isValid() || I.isEmpty()) return std::optional<AudioPlacement>{};
    const NativeTime offset = TRY(require_exact(subtract(I.start, sourceRange.start)));
    const NativeTime at = TRY(require_exact(add(timelineStart, offset)));
    const NativeTime stop = TRY(require_exact(add(at, I.duration)));
    const auto sample = [](NativeTime t, Rounding rounding) { return convert_scale(t, 48000, rounding).value; };
    // Start and stop are rounded separately instead of rounding a duration, so a clip that ends
    // where the next begins shares its boundary sample. A cut at 1001/30000 s is 1601.6 samples
    // and becomes 1602 on both sides.
    std::int64_t first = sample(at, Rounding::halfAwayFromZero);
    const std::int64_t end = sample(stop, Rounding::halfAwayFromZero);
    std::int64_t from = sample(I.start, Rounding::halfAwayFromZero);
    const std::int64_t mediaFirst = sample(mediaRange.start, Rounding::towardPositiveInfinity);
    const std::int64_t mediaEnd = sample(mediaRange.end(), Rounding::towardNegativeInfinity);
    // Rounding to nearest can step before the first whole sample of the media. If media and piece
    // both start at sample 1.4, `from` is 1 but `mediaFirst` is 2, so both positions move on by
    // one and stay in step.
    if (from < mediaFirst) {
        first += mediaFirst - from;
        from = mediaFirst;
    }
    // The piece ends at the media's last whole sample or the clip's rounded stop, whichever comes
    // first. A piece shorter than a sample can end up empty here and gives no placement.
    const std::int64_t last = std::min(first + std::max<std::int64_t>(mediaEnd - from, 0), end);
    if (first >= last) return std::optional<AudioPlacement>{};
    const auto asFloat = static_cast<float>(volume);
    // A positive double too small for a float becomes 0 here. No track is taken from the pool
    // then, but the placement is still returned with the volume as given.
    if (asFloat > 0) {
        CompositionTrack& track = composition.track(pool.track(composition, asFloat));
        auto inserted = track.insertTimeRange({{from, 48000}, {last - first, 48000}}, assetID, {first, 48000});
        if (!inserted)
            return std::unexpected(
                render_error("insert_audio", "Source audio could not be inserted: " + inserted.error().message));
    }
    const auto time = [](std::int64_t samples) -> MediaResult<model::MediaTime> {
        auto made = model::MediaTime::create(samples, 48000);
        if (!made) return std::unexpected(model_failure(made.error()));
        return *made;
    };
    AudioPlacement placement{
        assetID, {TRY(time(from)), TRY(time(from + last - first))}, {TRY(time(first)), TRY(time(last))}, layer, volume};
    return std::optional<AudioPlacement>(std::move(placement));
}

}  // namespace tessary::media
