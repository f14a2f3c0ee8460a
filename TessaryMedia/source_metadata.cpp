/*
 * Writes a source-metadata record to JSON, reads it back with checks, and compares two records by
 * their text in canonical form. to_json walks the record with one Encoder, whose overloads call
 * each other for nested values and share a flag for non-finite numbers, tested once at the end.
 * source_metadata_from_json goes the other way: the shared field readers pick a read overload by
 * its Tag, and the first error ends the decoding. The additional fields are decoded last, because
 * the software field may be filled from them. Both directions must agree on key names and on which
 * keys are required.
 */
#include "TessaryMedia/source_metadata.hpp"

#include "TessaryMedia/detail/json_fields.hpp"
#include "base/try.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

constexpr const char* kTooManyFields = "Too many descriptive metadata fields.";
constexpr const char* kBadField = "A descriptive metadata field is empty, malformed or oversized.";
constexpr const char* kInexactInteger = "Expected an exact signed 64-bit decimal integer.";
constexpr const char* kBadTimescale = "A time requires a positive timescale.";

// A stored value that breaks the record's rules: the sentence alone is the description.
std::unexpected<JsonError> corrupt(const char* sentence) { return std::unexpected(JsonError{sentence}); }

// The names written here are matched one by one in the provenance reader, so a new origin needs
// both places. The final return covers a value outside the enumeration.
const char* origin_text(SourceMetadataProvenance::Origin origin) {
    switch (origin) {
    case SourceMetadataProvenance::Origin::avFoundation: return "avFoundation";
    case SourceMetadataProvenance::Origin::imageIO: return "imageIO";
    case SourceMetadataProvenance::Origin::sidecar: return "sidecar";
    }
    return "avFoundation";
}

// ---- Encoding: every record a JSON object of its fields; absent optionals left out.

class Encoder {
public:
    // Each overload turns one type into a JsonValue, and nested records go back through (*this),
    // so that the doubles inside them reach the same finiteness check.
    JsonValue operator()(const std::string& text) { return text; }
    JsonValue operator()(std::int64_t value) { return value; }
    JsonValue operator()(std::int32_t value) { return std::int64_t(value); }
    JsonValue operator()(bool value) { return value; }
    JsonValue operator()(double value) {
        // A JsonValue result leaves no room for an error, so a NaN or infinity is only noted here
        // and to_json refuses the whole record afterwards.
        if (!std::isfinite(value)) m_finite = false;
        return value;
    }
    JsonValue operator()(const SourceMetadataProvenance& p) {
        return JsonValue::Object{{"origin", origin_text(p.origin)}, {"identifier", p.identifier}};
    }
    template <class T> JsonValue operator()(const SourceMetadataValue<T>& v) {
        return JsonValue::Object{{"value", (*this)(v.value)}, {"provenance", (*this)(v.provenance)}};
    }
    template <class T> JsonValue operator()(const std::vector<T>& list) {
        JsonValue::Array array;
        for (const T& item : list) array.push_back((*this)(item));
        return array;
    }
    JsonValue operator()(const SourceCaptureDate& d) {
        JsonValue::Object o{{"rawValue", d.rawValue}};
        put(o, "iso8601UTC", d.iso8601UTC);
        put(o, "timeZoneOffsetMinutes", d.timeZoneOffsetMinutes);
        return o;
    }
    JsonValue operator()(const SourceLocation& l) {
        // The coordinates go through (*this) because a plain double put straight into the object
        // would skip the finiteness check.
        JsonValue::Object o{
            {"latitude", (*this)(l.latitude)}, {"longitude", (*this)(l.longitude)}, {"rawValue", l.rawValue}};
        put(o, "altitudeMeters", l.altitudeMeters);
        return o;
    }
    JsonValue operator()(const SourceMetadataTime& t) {
        // Value and epoch are 64-bit and go out as decimal text, which keeps all digits: a reader
        // that holds numbers as doubles would turn 9007199254740993 into 9007199254740992.
        // exact_int64 reads them back. The 32-bit timescale fits a double and stays a number.
        return JsonValue::Object{{"value", std::to_string(t.value)},
                                 {"timescale", std::int64_t(t.timescale)},
                                 {"epoch", std::to_string(t.epoch)}};
    }
    JsonValue operator()(const SourceMetadataVideoFormat& f) {
        JsonValue::Object o{{"codec", f.codec}, {"provenance", (*this)(f.provenance)}};
        put(o, "encodedWidth", f.encodedWidth);
        put(o, "encodedHeight", f.encodedHeight);
        put(o, "colorPrimaries", f.colorPrimaries);
        put(o, "transferFunction", f.transferFunction);
        put(o, "yCbCrMatrix", f.yCbCrMatrix);
        put(o, "bitsPerComponent", f.bitsPerComponent);
        put(o, "fullRange", f.fullRange);
        put(o, "projectionKind", f.projectionKind);
        put(o, "logTransferFunction", f.logTransferFunction);
        return o;
    }
    JsonValue operator()(const SourceMetadataTrack& t) {
        JsonValue::Object o{{"trackID", (*this)(t.trackID)},
                            {"mediaType", t.mediaType},
                            {"formats", (*this)(t.formats)},
                            {"provenance", (*this)(t.provenance)}};
        put(o, "start", t.start);
        put(o, "duration", t.duration);
        put(o, "nominalFrameRate", t.nominalFrameRate);
        put(o, "minimumFrameDuration", t.minimumFrameDuration);
        put(o, "preferredTransform", t.preferredTransform);
        put(o, "declaresHDR", t.declaresHDR);
        return o;
    }
    JsonValue operator()(const SourceMetadataSidecarCue& c) {
        JsonValue::Object o{
            {"startMilliseconds", c.startMilliseconds}, {"endMilliseconds", c.endMilliseconds}, {"text", c.text}};
        put(o, "location", c.location);
        put(o, "iso", c.iso);
        put(o, "exposureSeconds", c.exposureSeconds);
        put(o, "fNumber", c.fNumber);
        return o;
    }
    JsonValue operator()(const SourceMetadataSidecar& s) {
        return JsonValue::Object{{"fileName", s.fileName}, {"cues", (*this)(s.cues)}, {"isTruncated", s.isTruncated}};
    }

    template <class T> void put(JsonValue::Object& o, const char* key, const std::optional<T>& value) {
        if (value) o.emplace(key, (*this)(*value));
    }
    [[nodiscard]] bool finite() const { return m_finite; }

private:
    // Once false it stays false, so one Encoder serves one record.
    bool m_finite = true;
};

// ---- Decoding: required keys must be there, optional ones may be missing or null; types are checked.

}  // namespace

// Readers of the record's nested objects, found by the shared field readers through their tag.
namespace json_fields {

JsonResult<SourceMetadataProvenance> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataProvenance>) {
    TRY(object(v, key));
    // The text is matched exactly, case included. Unlike origin_text, which falls back to a
    // default, unknown text is an error here, so a record from an unknown origin is not credited
    // to the wrong one.
    const std::string origin = TRY(required<std::string>(v, "origin"));
    SourceMetadataProvenance p;
    if (origin == "avFoundation")
        p.origin = SourceMetadataProvenance::Origin::avFoundation;
    else if (origin == "imageIO")
        p.origin = SourceMetadataProvenance::Origin::imageIO;
    else if (origin == "sidecar")
        p.origin = SourceMetadataProvenance::Origin::sidecar;
    else
        return fail("origin", "unknown origin \"" + origin + "\"");
    p.identifier = TRY(required<std::string>(v, "identifier"));
    return p;
}

// One template for the wrapped types: T selects the reader of the value, and provenance is
// required beside it, so a value without its source is refused.
template <class T>
JsonResult<SourceMetadataValue<T>> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataValue<T>>) {
    TRY(object(v, key));
    SourceMetadataValue<T> out;
    out.value = TRY(required<T>(v, "value"));
    out.provenance = TRY(required<SourceMetadataProvenance>(v, "provenance"));
    return out;
}

// Only the raw text is required; the UTC form and the zone offset are independent, so either may
// be present without the other.
JsonResult<SourceCaptureDate> read(const JsonValue& v, std::string_view key, Tag<SourceCaptureDate>) {
    TRY(object(v, key));
    SourceCaptureDate d;
    d.rawValue = TRY(required<std::string>(v, "rawValue"));
    d.iso8601UTC = TRY(optional<std::string>(v, "iso8601UTC"));
    d.timeZoneOffsetMinutes = TRY(optional<std::int64_t>(v, "timeZoneOffsetMinutes"));
    return d;
}

JsonResult<SourceLocation> read(const JsonValue& v, std::string_view key, Tag<SourceLocation>) {
    TRY(object(v, key));
    SourceLocation l;
    l.latitude = TRY(required<double>(v, "latitude"));
    l.longitude = TRY(required<double>(v, "longitude"));
    l.altitudeMeters = TRY(optional<double>(v, "altitudeMeters"));
    l.rawValue = TRY(required<std::string>(v, "rawValue"));
    return l;
}

// A time's value or epoch: decimal text (what is written) or a JSON integer, exactly.
JsonResult<std::int64_t> exact_int64(const JsonValue& o, std::string_view key) {
    // Anything but a string is left to required, which takes a JSON integer and reports a missing
    // key or wrong type.
    const JsonValue* v = o.find(key);
    if (!v || !v->is_string()) return required<std::int64_t>(o, key);
    const std::string& text = v->as_string();
    // One leading minus is set aside for the digit check, so "-" alone leaves nothing and is
    // refused, as are "+5", " 5" and "1.0".
    const std::string_view digits = text.starts_with('-') ? std::string_view(text).substr(1) : std::string_view(text);
    if (digits.empty()) return corrupt(kInexactInteger);
    for (char c : digits)
        if (c < '0' || c > '9') return corrupt(kInexactInteger);
    std::int64_t value = 0;
    // Parses the whole text with its sign, so -9223372036854775808 is accepted, while
    // 9223372036854775808 is one too large and comes back as out of range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return corrupt(kInexactInteger);
    return value;
}

JsonResult<SourceMetadataTime> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataTime>) {
    TRY(object(v, key));
    SourceMetadataTime t;
    t.value = TRY(exact_int64(v, "value"));
    t.epoch = TRY(exact_int64(v, "epoch"));
    t.timescale = TRY(required<std::int32_t>(v, "timescale"));
    // Zero and negative timescales are refused, so a decoded time can be divided by its timescale.
    if (t.timescale < 1) return corrupt(kBadTimescale);
    return t;
}

JsonResult<SourceMetadataVideoFormat> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataVideoFormat>) {
    TRY(object(v, key));
    SourceMetadataVideoFormat f;
    f.codec = TRY(required<std::string>(v, "codec"));
    f.encodedWidth = TRY(optional<std::int64_t>(v, "encodedWidth"));
    f.encodedHeight = TRY(optional<std::int64_t>(v, "encodedHeight"));
    f.colorPrimaries = TRY(optional<std::string>(v, "colorPrimaries"));
    f.transferFunction = TRY(optional<std::string>(v, "transferFunction"));
    f.yCbCrMatrix = TRY(optional<std::string>(v, "yCbCrMatrix"));
    f.bitsPerComponent = TRY(optional<std::int64_t>(v, "bitsPerComponent"));
    f.fullRange = TRY(optional<bool>(v, "fullRange"));
    f.projectionKind = TRY(optional<std::string>(v, "projectionKind"));
    f.logTransferFunction = TRY(optional<std::string>(v, "logTransferFunction"));
    f.provenance = TRY(required<SourceMetadataProvenance>(v, "provenance"));
    return f;
}

// formats is required because the encoder writes it even when the track has none, which keeps an
// empty list apart from an incomplete record. Timing and display properties stay empty when their
// key is missing.
JsonResult<SourceMetadataTrack> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataTrack>) {
    TRY(object(v, key));
    SourceMetadataTrack t;
    t.trackID = TRY(required<std::int32_t>(v, "trackID"));
    t.mediaType = TRY(required<std::string>(v, "mediaType"));
    t.start = TRY(optional<SourceMetadataTime>(v, "start"));
    t.duration = TRY(optional<SourceMetadataTime>(v, "duration"));
    t.nominalFrameRate = TRY(optional<double>(v, "nominalFrameRate"));
    t.minimumFrameDuration = TRY(optional<SourceMetadataTime>(v, "minimumFrameDuration"));
    t.preferredTransform = TRY(optional<std::vector<double>>(v, "preferredTransform"));
    t.declaresHDR = TRY(optional<bool>(v, "declaresHDR"));
    t.formats = TRY(required<std::vector<SourceMetadataVideoFormat>>(v, "formats"));
    t.provenance = TRY(required<SourceMetadataProvenance>(v, "provenance"));
    return t;
}

// Each camera reading carries its own provenance, so a reading that is present but lacks one fails
// the whole cue, and with it the sidecar and the record.
JsonResult<SourceMetadataSidecarCue> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataSidecarCue>) {
    TRY(object(v, key));
    SourceMetadataSidecarCue c;
    c.startMilliseconds = TRY(required<std::int64_t>(v, "startMilliseconds"));
    c.endMilliseconds = TRY(required<std::int64_t>(v, "endMilliseconds"));
    c.text = TRY(required<std::string>(v, "text"));
    c.location = TRY(optional<SourceMetadataValue<SourceLocation>>(v, "location"));
    c.iso = TRY(optional<SourceMetadataValue<std::int64_t>>(v, "iso"));
    c.exposureSeconds = TRY(optional<SourceMetadataValue<double>>(v, "exposureSeconds"));
    c.fNumber = TRY(optional<SourceMetadataValue<double>>(v, "fNumber"));
    return c;
}

JsonResult<SourceMetadataSidecar> read(const JsonValue& v, std::string_view key, Tag<SourceMetadataSidecar>) {
    TRY(object(v, key));
    SourceMetadataSidecar s;
    s.fileName = TRY(required<std::string>(v, "fileName"));
    s.cues = TRY(required<std::vector<SourceMetadataSidecarCue>>(v, "cues"));
    s.isTruncated = TRY(required<bool>(v, "isTruncated"));
    return s;
}

}  // namespace json_fields

using json_fields::fail;
using json_fields::optional;
using json_fields::read;
using json_fields::Tag;

namespace {

// The additional fields: at most 128, each a valid metadata text under a valid identifier, kept as read.
JsonResult<std::vector<SourceMetadataValue<std::string>>> additional_fields(const JsonValue& o) {
    // Walks the array by hand instead of using the shared vector reader, so that the limit stops
    // the work early and bad fields get the fixed sentences above.
    const JsonValue* v = o.find("additionalFields");
    std::vector<SourceMetadataValue<std::string>> fields;
    if (!v || v->is_null()) return fields;
    if (!v->is_array()) return fail("additionalFields", "expected an array");
    for (const JsonValue& item : v->as_array()) {
        // Tested before the next item is decoded: with 128 fields kept, a 129th fails by its mere
        // presence, even if it is malformed itself.
        if (fields.size() == SourceMetadata::kAdditionalFieldLimit) return corrupt(kTooManyFields);
        auto field = TRY(read(item, "additionalFields", Tag<SourceMetadataValue<std::string>>{}));
        // The value is held to the text rule and the identifier to the line rule. One bad field
        // fails the whole record; none is dropped silently.
        if (!isValidMetadataText(field.value) || !isValidMetadataLine(field.provenance.identifier))
            return corrupt(kBadField);
        fields.push_back(std::move(field));
    }
    return fields;
}

// The encoding tool's text as the software, from the first such movie field whose text is clean.
std::optional<SourceMetadataValue<std::string>> encodingToolSoftware(
    const std::vector<SourceMetadataValue<std::string>>& fields) {
    for (const auto& field : fields) {
        if (field.provenance.origin != SourceMetadataProvenance::Origin::avFoundation ||
            field.provenance.identifier != kEncodingToolIdentifier)
            continue;
        // A match whose text cannot be cleaned does not end the search; a later one may still
        // serve. The provenance is copied with it, so the software still shows which field it came
        // from.
        if (auto cleaned = cleanedMetadataText(field.value))
            return SourceMetadataValue<std::string>{std::move(*cleaned), field.provenance};
    }
    return std::nullopt;
}

// ---- Equality: every text of a record in canonical composition.

template <class F> void for_each_text(SourceMetadataVideoFormat& v, F& f);
// The record types contain one another through optionals and value wrappers, so their overloads
// are declared before the wrapper templates, where name lookup in the template bodies can find
// them.
template <class F> void for_each_text(SourceMetadataTrack& t, F& f);
template <class F> void for_each_text(SourceMetadataSidecarCue& c, F& f);
template <class F> void for_each_text(SourceMetadataSidecar& s, F& f);

template <class F> void for_each_text(SourceMetadataProvenance& p, F& f) { f(p.identifier); }
template <class F> void for_each_text(SourceCaptureDate& d, F& f) {
    f(d.rawValue);
    if (d.iso8601UTC) f(*d.iso8601UTC);
}
template <class F> void for_each_text(SourceLocation& l, F& f) { f(l.rawValue); }
template <class F> void for_each_text(std::string& s, F& f) { f(s); }
// Numbers have no text, but the SourceMetadataValue overload calls for_each_text on its value
// whatever T is; without these two empty overloads the integer and double wrappers would not
// compile.
template <class F> void for_each_text(std::int64_t&, F&) {}
template <class F> void for_each_text(double&, F&) {}
template <class F, class T> void for_each_text(SourceMetadataValue<T>& v, F& f) {
    for_each_text(v.value, f);
    for_each_text(v.provenance, f);
}
template <class F, class T> void for_each_text(std::optional<T>& v, F& f) {
    if (v) for_each_text(*v, f);
}
template <class F> void for_each_text(SourceMetadataVideoFormat& v, F& f) {
    f(v.codec);
    // The five properties share one type, an optional string, so a loop over their addresses
    // visits them and the optional overload skips the absent ones.
    for (auto* text :
         {&v.colorPrimaries, &v.transferFunction, &v.yCbCrMatrix, &v.projectionKind, &v.logTransferFunction})
        for_each_text(*text, f);
    for_each_text(v.provenance, f);
}
template <class F> void for_each_text(SourceMetadataTrack& t, F& f) {
    f(t.mediaType);
    for (auto& format : t.formats) for_each_text(format, f);
    for_each_text(t.provenance, f);
}
template <class F> void for_each_text(SourceMetadataSidecarCue& c, F& f) {
    f(c.text);
    for_each_text(c.location, f);
    // The numeric readings are visited for the identifiers in their provenance, not for their
    // values.
    for_each_text(c.iso, f);
    for_each_text(c.exposureSeconds, f);
    for_each_text(c.fNumber, f);
}
template <class F> void for_each_text(SourceMetadataSidecar& s, F& f) {
    f(s.fileName);
    for (auto& cue : s.cues) for_each_text(cue, f);
}
// Must reach each text in the record. A text member missed here would still be compared, but only
// byte for byte, so two spellings of the same accented letter would make records differ.
template <class F> void for_each_text(SourceMetadata& m, F& f) {
    for_each_text(m.creationDate, f);
    for_each_text(m.cameraMake, f);
    for_each_text(m.cameraModel, f);
    for_each_text(m.software, f);
    for_each_text(m.location, f);
    for_each_text(m.imageOrientation, f);
    for_each_text(m.imageColorProfile, f);
    for (auto& field : m.additionalFields) for_each_text(field, f);
    for (auto& track : m.tracks) for_each_text(track, f);
    for_each_text(m.sidecar, f);
    for (auto& warning : m.warnings) f(warning);
}

// Compares member by member, leaving nested records to their own operators. A member added to
// SourceMetadata has to be added here too, or records that differ only in it would count as equal.
bool same_bytes(const SourceMetadata& a, const SourceMetadata& b) {
    return a.schemaVersion == b.schemaVersion && a.creationDate == b.creationDate && a.cameraMake == b.cameraMake &&
           a.cameraModel == b.cameraModel && a.software == b.software && a.location == b.location &&
           a.imageOrientation == b.imageOrientation && a.imageColorProfile == b.imageColorProfile &&
           a.additionalFields == b.additionalFields && a.tracks == b.tracks && a.sidecar == b.sidecar &&
           a.warnings == b.warnings;
}

// Takes its record by value, so the texts are rewritten in a copy and the caller's record keeps
// its original bytes.
SourceMetadata composed(SourceMetadata m) {
    auto compose = [](std::string& text) { text = canonical_text(text); };
    for_each_text(m, compose);
    return m;
}

}  // namespace

// Avoids naming the make twice, ignoring case: make "abc" with model "ABC 10" gives "ABC 10",
// while model "10" gives "abc 10". An empty make is a prefix of any model, so the model then
// stands alone without a leading space.
std::optional<std::string> SourceMetadata::cameraName() const {
    if (cameraMake && cameraModel) {
        if (lowercased_text(cameraModel->value).starts_with(lowercased_text(cameraMake->value)))
            return cameraModel->value;
        return cameraMake->value + " " + cameraModel->value;
    }
    if (cameraMake) return cameraMake->value;
    if (cameraModel) return cameraModel->value;
    return std::nullopt;
}

// Joins the make, model, software and raw capture date in that order, separated by spaces. Absent
// fields add no separator, and a record with none of them gives an empty string.
std::string SourceMetadata::descriptiveSearchText() const {
    std::string text;
    auto add = [&](const std::string& part) {
        if (!text.empty()) text += ' ';
        text += part;
    };
    for (const auto* field : {&cameraMake, &cameraModel, &software})
        if (*field) add((*field)->value);
    if (creationDate) add(creationDate->value.rawValue);
    return text;
}

// Returns the stored raw text, not the UTC form, so callers must not expect a fixed date format.
std::optional<std::string> SourceMetadata::capturedDateText() const {
    if (!creationDate) return std::nullopt;
    return creationDate->value.rawValue;
}

std::optional<SourceLocation> SourceMetadata::locationCoordinate() const {
    if (!location) return std::nullopt;
    return location->value;
}

// The cheap comparison comes first, and only if it fails are both records copied and composed. An
// "é" stored as one code point then equals an "e" followed by a combining accent.
bool operator==(const SourceMetadata& a, const SourceMetadata& b) {
    return same_bytes(a, b) || same_bytes(composed(a), composed(b));
}

// These strings become the error code in media_error. A value outside the enumeration gives the
// fileUnavailable code, and errorDescription falls back to the matching sentence, so code and text
// stay a pair.
const char* rawValue(SourceMetadataError error) {
    switch (error) {
    case SourceMetadataError::localFileRequired: return "localFileRequired";
    case SourceMetadataError::fileUnavailable: return "fileUnavailable";
    case SourceMetadataError::changedDuringRead: return "changedDuringRead";
    case SourceMetadataError::unsupportedType: return "unsupportedType";
    }
    return "fileUnavailable";
}

const char* errorDescription(SourceMetadataError error) {
    switch (error) {
    case SourceMetadataError::localFileRequired: return "Read metadata from a local media file.";
    case SourceMetadataError::fileUnavailable: return "The source metadata cannot be read.";
    case SourceMetadataError::changedDuringRead:
        return "The source changed while its metadata was being read. Try again with the original file.";
    case SourceMetadataError::unsupportedType:
        return "Metadata inspection supports MOV, MP4, INSV and common still-image files.";
    }
    return "The source metadata cannot be read.";
}

MediaRenderError media_error(SourceMetadataError error) { return {rawValue(error), errorDescription(error)}; }

JsonResult<JsonValue> to_json(const SourceMetadata& m) {
    Encoder encode;
    // The version and the three lists are written even when a list is empty, so these four keys
    // are present in each encoded record.
    JsonValue::Object o{{"schemaVersion", m.schemaVersion},
                        {"additionalFields", encode(m.additionalFields)},
                        {"tracks", encode(m.tracks)},
                        {"warnings", encode(m.warnings)}};
    encode.put(o, "creationDate", m.creationDate);
    encode.put(o, "cameraMake", m.cameraMake);
    encode.put(o, "cameraModel", m.cameraModel);
    encode.put(o, "software", m.software);
    encode.put(o, "location", m.location);
    encode.put(o, "imageOrientation", m.imageOrientation);
    encode.put(o, "imageColorProfile", m.imageColorProfile);
    encode.put(o, "sidecar", m.sidecar);
    // Asked only after the last put, since the flag covers just the values encoded so far. A
    // single NaN refuses the whole record, as JSON has no number for it.
    if (!encode.finite()) return std::unexpected(JsonError{"source metadata: a number is not finite"});
    return JsonValue(std::move(o));
}

JsonResult<SourceMetadata> source_metadata_from_json(const JsonValue& json) {
    if (!json.is_object()) return std::unexpected(JsonError{"source metadata: expected an object"});
    SourceMetadata m;
    // A missing or null version counts as 1.
    m.schemaVersion = TRY(optional<std::int64_t>(json, "schemaVersion")).value_or(1);
    m.creationDate = TRY(optional<SourceMetadataValue<SourceCaptureDate>>(json, "creationDate"));
    m.cameraMake = TRY(optional<SourceMetadataValue<std::string>>(json, "cameraMake"));
    m.cameraModel = TRY(optional<SourceMetadataValue<std::string>>(json, "cameraModel"));
    m.software = TRY(optional<SourceMetadataValue<std::string>>(json, "software"));
    m.location = TRY(optional<SourceMetadataValue<SourceLocation>>(json, "location"));
    m.imageOrientation = TRY(optional<SourceMetadataValue<std::int64_t>>(json, "imageOrientation"));
    m.imageColorProfile = TRY(optional<SourceMetadataValue<std::string>>(json, "imageColorProfile"));
    // Unlike the lists inside a track or sidecar, a missing top-level list is read as empty.
    m.tracks =
        TRY(optional<std::vector<SourceMetadataTrack>>(json, "tracks")).value_or(std::vector<SourceMetadataTrack>{});
    m.sidecar = TRY(optional<SourceMetadataSidecar>(json, "sidecar"));
    m.warnings = TRY(optional<std::vector<std::string>>(json, "warnings")).value_or(std::vector<std::string>{});
    m.additionalFields = TRY(additional_fields(json));
    // A stored software value wins, even over an encoding-tool field. If neither is there, or no
    // such text can be cleaned, software stays empty; a filled value is written like any other
    // when the record is encoded again.
    if (!m.software) m.software = encodingToolSoftware(m.additionalFields);
    return m;
}

}  // namespace tessary::media
