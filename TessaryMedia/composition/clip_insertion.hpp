#pragma once

#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/composition_track.hpp"
#include "TessaryMedia/composition/media_instruction.hpp"
#include "TessaryMedia/composition/native_time.hpp"

#include "project-model/asset.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::media {

// 0 (of either sign) up to 1; invalid_volume "Clip volume must be between zero and one." otherwise.
[[nodiscard]] MediaResult<void> validateVolume(double volume);

// What one clip's video insertion needs: the source's media range M, the clip's source range S, its timeline
// range T, and whether it draws (a layer) with which id and transform.
struct VideoInsertion {
    std::string sourceKey;
    NativeTimeRange mediaRange;
    NativeTimeRange sourceRange;
    NativeTimeRange timeline;
    bool makesLayer = false;
    std::string layerID;
    model::Transform transform;
    std::shared_ptr<const SubjectPath> subject;
};

// Puts the part of S that M holds into the track at its exact time, holding the first or last frame across a
// gap of at most one second where the source has no picture, and appends the layer that draws it. Nothing (and
// no layer) when S lies outside M. native_time_precision when a time is not exact.
[[nodiscard]] MediaResult<void> insertVideo(const VideoInsertion& insertion, const NativeSource& source,
                                            CompositionTrack& track, std::vector<PictureLayer>& layers);

// The smoothed subject path a picture follows, computed once per asset and crop in one preparation (`cache`):
// none unless the transform reframes to "subject" without a sphere view, the asset has a valid subject track and
// the source an upright size and a duration.
[[nodiscard]] std::shared_ptr<const SubjectPath> subjectPath(
    const std::string& assetID, const NativeSource& source, const model::Transform& transform,
    const std::map<std::string, SubjectTrack>& tracks, const std::map<std::string, model::Asset>& assets,
    PictureSize canvas, std::map<std::string, std::shared_ptr<const SubjectPath>>& cache);

// The placements grouped by layer id, each list in input order.
[[nodiscard]] std::map<std::string, std::vector<SubjectPlacement>> groupSubjectPlacements(
    const std::vector<SubjectPlacement>& placements);

// Puts the samples of S that the source's audio holds on the 48 kHz grid at `timelineStart` into the pool's track
// for the volume (none for a volume that is 0 as a 32-bit float) and gives the placement; nothing when S lies
// outside the audio.
[[nodiscard]] MediaResult<std::optional<AudioPlacement>> insertAudio(
    const std::string& assetID, NativeTimeRange mediaRange, NativeTimeRange sourceRange, NativeTime timelineStart,
    TrackComposition& composition, AudioTrackPool& pool, const std::string& layer, double volume);

}  // namespace tessary::media
