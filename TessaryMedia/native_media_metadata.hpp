#pragma once

#include "platform/json/json_value.hpp"
#include "project-model/asset.hpp"
#include "project-model/media_time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::media {

// One format description of a track, in the container's own terms: codec four-character code and the colour
// tag strings as carried, nothing normalised.
struct MediaFormatMetadata {
    std::string codec{};
    std::optional<std::int64_t> encodedWidth{};
    std::optional<std::int64_t> encodedHeight{};
    std::optional<std::string> colorPrimaries{};
    std::optional<std::string> transferFunction{};
    std::optional<std::string> yCbCrMatrix{};
    std::optional<double> audioSampleRate{};
    std::optional<std::int64_t> audioChannels{};
    friend bool operator==(const MediaFormatMetadata&, const MediaFormatMetadata&) = default;
};

// One picture or sound track of a movie.
struct MediaTrackMetadata {
    std::int32_t trackID = 0;
    std::string mediaType{};  // "video" or "audio"
    model::TimeRange range{};
    std::vector<MediaFormatMetadata> formats{};
    std::optional<double> nominalFrameRate{};                 // pictures only, when positive and finite
    std::optional<std::vector<double>> preferredTransform{};  // pictures only: a, b, c, d, tx, ty
    friend bool operator==(const MediaTrackMetadata&, const MediaTrackMetadata&) = default;
};

// What the container says about an admitted file: its tracks (pictures, then sounds) for a movie; type and
// orientation for a still; the probe's warnings.
struct NativeMediaMetadata {
    std::vector<MediaTrackMetadata> tracks{};
    std::optional<std::string> imageType{};
    std::optional<std::int64_t> imageOrientation{};
    std::vector<std::string> warnings{};
    friend bool operator==(const NativeMediaMetadata&, const NativeMediaMetadata&) = default;
};

// The probe's answer for an admitted file: the asset to register and the file's native metadata.
struct MediaProbeResult {
    model::Asset asset;
    NativeMediaMetadata native;
    friend bool operator==(const MediaProbeResult&, const MediaProbeResult&) = default;
};

// The name of a 32-bit media subtype: its four bytes, most significant first, when all are printable ASCII
// (a trailing space stays); otherwise "0x" and eight lower-case hexadecimal digits.
[[nodiscard]] std::string codecName(std::uint32_t subtype);

// JSON forms: objects keyed by the field names; absent optionals are left out.
[[nodiscard]] platform::JsonValue to_json(const MediaFormatMetadata& format);
[[nodiscard]] platform::JsonValue to_json(const MediaTrackMetadata& track);
[[nodiscard]] platform::JsonValue to_json(const NativeMediaMetadata& native);
[[nodiscard]] platform::JsonValue to_json(const MediaProbeResult& result);

// Reading the JSON forms back: every field that is not optional must be there with its JSON type; a missing or
// null optional is absent; nothing beyond the types is checked (`asset` and `range` as the model reads them).
[[nodiscard]] platform::JsonResult<MediaFormatMetadata> media_format_metadata_from_json(
    const platform::JsonValue& json);
[[nodiscard]] platform::JsonResult<MediaTrackMetadata> media_track_metadata_from_json(const platform::JsonValue& json);
[[nodiscard]] platform::JsonResult<NativeMediaMetadata> native_media_metadata_from_json(
    const platform::JsonValue& json);
[[nodiscard]] platform::JsonResult<MediaProbeResult> media_probe_result_from_json(const platform::JsonValue& json);

}  // namespace tessary::media
