#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/metadata_text.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::media {

// Where a metadata value was found: which reader produced it (the stored origin texts are the wire values
// "avFoundation" for the movie container, "imageIO" for still-image properties, "sidecar" for an SRT companion)
// and the identifier under which it stood.
struct SourceMetadataProvenance {
    enum class Origin { avFoundation, imageIO, sidecar };
    Origin origin = Origin::avFoundation;
    std::string identifier{};
    friend bool operator==(const SourceMetadataProvenance&, const SourceMetadataProvenance&) = default;
};

// One value with its provenance.
template <class T> struct SourceMetadataValue {
    T value{};
    SourceMetadataProvenance provenance{};
    friend bool operator==(const SourceMetadataValue&, const SourceMetadataValue&) = default;
};

// A capture date as the source states it, with its instant in UTC and the stated offset when it named one.
struct SourceCaptureDate {
    std::string rawValue{};
    std::optional<std::string> iso8601UTC{};
    std::optional<std::int64_t> timeZoneOffsetMinutes{};
    friend bool operator==(const SourceCaptureDate&, const SourceCaptureDate&) = default;

    // Reads a date in the Exif ("2024:05:01 12:34:56"), TIFF, QuickTime or ISO 8601 form, with optional
    // fraction and zone; nothing for any other text, an impossible calendar date or an offset beyond ±14:00.
    // Without a zone (or with "-00:00", the unknown offset) only the raw text is kept.
    [[nodiscard]] static std::optional<SourceCaptureDate> parse(std::string_view text);
};

// A position in degrees (north and east positive), with altitude in metres when stated.
struct SourceLocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitudeMeters{};
    std::string rawValue{};
    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;

    // Reads the decimal-degree ISO 6709 form "+37.3349-122.0090+030.000/"; nothing for any other form or a
    // position off the globe.
    [[nodiscard]] static std::optional<SourceLocation> parseISO6709(std::string_view text);
};

// An exact media time (value / timescale seconds, timescale ≥ 1), without flags.
struct SourceMetadataTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    std::int64_t epoch = 0;
    friend bool operator==(const SourceMetadataTime&, const SourceMetadataTime&) = default;
};

// One format description of a track in the container's own terms.
struct SourceMetadataVideoFormat {
    std::string codec{};
    std::optional<std::int64_t> encodedWidth{};
    std::optional<std::int64_t> encodedHeight{};
    std::optional<std::string> colorPrimaries{};
    std::optional<std::string> transferFunction{};
    std::optional<std::string> yCbCrMatrix{};
    std::optional<std::int64_t> bitsPerComponent{};
    std::optional<bool> fullRange{};
    std::optional<std::string> projectionKind{};
    std::optional<std::string> logTransferFunction{};
    SourceMetadataProvenance provenance{};
    friend bool operator==(const SourceMetadataVideoFormat&, const SourceMetadataVideoFormat&) = default;
};

// One track of a movie.
struct SourceMetadataTrack {
    std::int32_t trackID = 0;
    std::string mediaType{};  // the container's handler type ("vide", "soun", "text"…)
    std::optional<SourceMetadataTime> start{};
    std::optional<SourceMetadataTime> duration{};
    std::optional<double> nominalFrameRate{};
    std::optional<SourceMetadataTime> minimumFrameDuration{};
    std::optional<std::vector<double>> preferredTransform{};  // a, b, c, d, tx, ty
    std::optional<bool> declaresHDR{};
    std::vector<SourceMetadataVideoFormat> formats{};
    SourceMetadataProvenance provenance{};
    friend bool operator==(const SourceMetadataTrack&, const SourceMetadataTrack&) = default;
};

// One cue of an SRT companion, with the telemetry its text names.
struct SourceMetadataSidecarCue {
    std::int64_t startMilliseconds = 0;
    std::int64_t endMilliseconds = 0;
    std::string text{};
    std::optional<SourceMetadataValue<SourceLocation>> location{};
    std::optional<SourceMetadataValue<std::int64_t>> iso{};
    std::optional<SourceMetadataValue<double>> exposureSeconds{};
    std::optional<SourceMetadataValue<double>> fNumber{};
    friend bool operator==(const SourceMetadataSidecarCue&, const SourceMetadataSidecarCue&) = default;
};

// The SRT companion read with a source; `isTruncated` when some of it was not inspected.
struct SourceMetadataSidecar {
    std::string fileName{};
    std::vector<SourceMetadataSidecarCue> cues{};
    bool isTruncated = false;
    friend bool operator==(const SourceMetadataSidecar&, const SourceMetadataSidecar&) = default;
};

// A collected metadata item of a movie: its identifier and its value as text (not stored).
struct SourceMetadataTextItem {
    std::string identifier{};
    std::string value{};
    friend bool operator==(const SourceMetadataTextItem&, const SourceMetadataTextItem&) = default;
};

// The descriptive metadata of one media source, every value with its provenance. A default-constructed record
// is the empty record every read starts from.
struct SourceMetadata {
    static constexpr std::size_t kAdditionalFieldLimit = 128;

    std::int64_t schemaVersion = 1;
    std::optional<SourceMetadataValue<SourceCaptureDate>> creationDate{};
    std::optional<SourceMetadataValue<std::string>> cameraMake{};
    std::optional<SourceMetadataValue<std::string>> cameraModel{};
    std::optional<SourceMetadataValue<std::string>> software{};
    std::optional<SourceMetadataValue<SourceLocation>> location{};
    std::optional<SourceMetadataValue<std::int64_t>> imageOrientation{};
    std::optional<SourceMetadataValue<std::string>> imageColorProfile{};
    std::vector<SourceMetadataValue<std::string>> additionalFields{};
    std::vector<SourceMetadataTrack> tracks{};
    std::optional<SourceMetadataSidecar> sidecar{};
    std::vector<std::string> warnings{};

    // The camera's display name: the model alone when it begins with the make (ignoring case), else make and
    // model joined by a space, or whichever is present; nothing without either.
    [[nodiscard]] std::optional<std::string> cameraName() const;
    // Make, model, software and the creation date's raw text, those present, joined by single spaces.
    [[nodiscard]] std::string descriptiveSearchText() const;
    [[nodiscard]] std::optional<std::string> capturedDateText() const;
    [[nodiscard]] std::optional<SourceLocation> locationCoordinate() const;

    // Field by field, texts compared as canonically equivalent Unicode, floats numerically (a NaN never equal).
    friend bool operator==(const SourceMetadata& a, const SourceMetadata& b);
};

// The metadata reader's failures; their sentences are what people see.
enum class SourceMetadataError { localFileRequired, fileUnavailable, changedDuringRead, unsupportedType };

// "localFileRequired"…, the case name.
[[nodiscard]] const char* rawValue(SourceMetadataError error);
// "Read metadata from a local media file."…
[[nodiscard]] const char* errorDescription(SourceMetadataError error);
// The failure as the media layer's error value: the raw value as code, the description as message.
[[nodiscard]] MediaRenderError media_error(SourceMetadataError error);

// The JSON forms: objects keyed by the field names, absent optionals left out, a time's value and epoch as
// decimal text. Encoding fails only on a float that is not finite.
[[nodiscard]] platform::JsonResult<platform::JsonValue> to_json(const SourceMetadata& metadata);
// Every key optional (lists default empty, version 1); fails with the first error met, among them "Too many
// descriptive metadata fields.", "A descriptive metadata field is empty, malformed or oversized.", "Expected an
// exact signed 64-bit decimal integer." and "A time requires a positive timescale.". A missing software is
// taken from an additional field written by the movie's encoding tool.
[[nodiscard]] platform::JsonResult<SourceMetadata> source_metadata_from_json(const platform::JsonValue& json);

// The identifier of the movie encoding-tool item, whose text doubles as the software when nothing else names it.
inline constexpr std::string_view kEncodingToolIdentifier = "itsk/%A9too";

}  // namespace tessary::media
