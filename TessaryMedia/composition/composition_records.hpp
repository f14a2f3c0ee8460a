#pragma once

#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessary::media {

// A 2-D affine map (a, b, c, d, tx, ty) as a track's display matrix gives it, top-left-origin convention.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

struct PictureSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// One stream of a source file: its index in the container and its exact media range after edit lists.
struct SourceStream {
    int index = -1;
    NativeTimeRange range;
};

// The opened form of one referenced asset. A still image has no streams, no ranges, no upright size, the
// identity transform and an invalid frame duration.
struct NativeSource {
    std::filesystem::path url;
    std::string name;
    std::optional<SourceStream> video;
    AffineTransform preferred;
    NativeTime frameDuration = NativeTime::invalid();
    std::optional<SourceStream> audio;
    std::optional<PictureSize> upright;
    // The source's colour tags as its container carries them (transfer function, primaries, matrix).
    std::optional<std::string> transferFunction;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> yCbCrMatrix;

    [[nodiscard]] std::optional<NativeTimeRange> videoRange() const {
        return video ? std::optional<NativeTimeRange>(video->range) : std::nullopt;
    }
    [[nodiscard]] std::optional<NativeTimeRange> audioRange() const {
        return audio ? std::optional<NativeTimeRange>(audio->range) : std::nullopt;
    }
};

// One piece of source audio placed on the composition timeline, on the 48 kHz grid.
struct AudioPlacement {
    std::string assetID;
    model::TimeRange source;
    model::TimeRange timeline;
    std::string layer;  // "main" or "overlay"
    double volume = 0;
    friend bool operator==(const AudioPlacement&, const AudioPlacement&) = default;
};

// Where a picture layer that follows its subject shows, and how its subject path maps to composition time.
struct SubjectPlacement {
    std::string id;
    NativeTimeRange range;
    std::shared_ptr<const SubjectPath> path;
    double sourceOffset = 0;  // added to a composition time (seconds) to read the path
    PictureSize size;         // the picture size the path was computed for
};

[[nodiscard]] platform::JsonValue to_json(const AudioPlacement& placement);
// All five keys required; nothing when one is missing, of another type or an invalid time.
[[nodiscard]] std::optional<AudioPlacement> audio_placement_from_json(const platform::JsonValue& json);

}  // namespace tessary::media
