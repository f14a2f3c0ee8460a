#pragma once

#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/composition_track.hpp"
#include "TessaryMedia/composition/media_instruction.hpp"
#include "TessaryMedia/composition/native_time.hpp"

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
};

// Puts the part of S that M holds into the track at its exact time, holding the first or last frame across a
// gap of at most one second where the source has no picture, and appends the layer that draws it. Nothing (and
// no layer) when S lies outside M. native_time_precision when a time is not exact.
[[nodiscard]] MediaResult<void> insertVideo(const VideoInsertion& insertion, const NativeSource& source,
                                            CompositionTrack& track, std::vector<PictureLayer>& layers);

// Puts the samples of S that the source's audio holds on the 48 kHz grid at `timelineStart` into the pool's track
// for the volume (none for a volume that is 0 as a 32-bit float) and gives the placement; nothing when S lies
// outside the audio.
[[nodiscard]] MediaResult<std::optional<AudioPlacement>> insertAudio(
    const std::string& assetID, NativeTimeRange mediaRange, NativeTimeRange sourceRange, NativeTime timelineStart,
    TrackComposition& composition, AudioTrackPool& pool, const std::string& layer, double volume);

}  // namespace tessary::media
