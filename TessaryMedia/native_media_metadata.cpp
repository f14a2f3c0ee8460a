/*
 * Converts a media file's probed metadata to a JSON tree and back, and turns 32-bit subtypes into
 * printable names. Writing goes through the to_json overloads, which nest from result to native
 * record to track to format. Reading follows the same nesting through the json_fields::read
 * overloads, entered from the four from_json functions at the end. Asset and time range are left
 * to the model's own JSON code in both directions. The two directions share only the key strings,
 * so a field added or renamed on one side has to change on the other as well.
 */
#include "TessaryMedia/native_media_metadata.hpp"

#include "TessaryMedia/detail/json_fields.hpp"
#include "base/try.hpp"
#include "project-model/model_json.hpp"

#include <cstdio>

namespace tessary::media {
namespace {

// T has to be something a JsonValue can be built from directly. A track's transform is a vector,
// so its to_json builds that array by hand instead of calling this.
template <class T>
void put_optional(platform::JsonValue::Object& object, const char* key, const std::optional<T>& value) {
    if (value) object.emplace(key, *value);
}

platform::JsonValue strings(const std::vector<std::string>& values) {
    platform::JsonValue::Array array;
    for (const std::string& value : values) array.emplace_back(value);
    return array;
}

}  // namespace

// The nested records, read through the shared field readers.
namespace json_fields {

// A model value (asset, time range) read by the model's own reader from the subtree's text.
template <class T> JsonResult<T> model_value(const JsonValue& v, std::string_view key) {
    // The subtree is written to text and parsed again because model::decode takes text, which
    // costs one extra write and parse for each asset and time range. Of a decode error only the
    // message is kept, reported under `key`.
    const std::string text = TRY(platform::write_json(v, platform::JsonStyle::compact));
    auto value = model::decode<T>(text);
    if (!value) return fail(key, value.error().message);
    return std::move(*value);
}
// The read overloads take the same first two arguments, so the Tag, which is never used as a
// value, is what selects one of them by type.
JsonResult<model::Asset> read(const JsonValue& v, std::string_view key, Tag<model::Asset>) {
    return model_value<model::Asset>(v, key);
}
JsonResult<model::TimeRange> read(const JsonValue& v, std::string_view key, Tag<model::TimeRange>) {
    return model_value<model::TimeRange>(v, key);
}

JsonResult<MediaFormatMetadata> read(const JsonValue& v, std::string_view key, Tag<MediaFormatMetadata>) {
    // `key` serves this object check only; the fields below are looked up in `v` under their own
    // names.
    TRY(object(v, key));
    MediaFormatMetadata f;
    // The codec is the one field a format cannot lack: {"encodedWidth":64} alone is refused.
    f.codec = TRY(required<std::string>(v, "codec"));
    f.encodedWidth = TRY(optional<std::int64_t>(v, "encodedWidth"));
    f.encodedHeight = TRY(optional<std::int64_t>(v, "encodedHeight"));
    f.colorPrimaries = TRY(optional<std::string>(v, "colorPrimaries"));
    f.transferFunction = TRY(optional<std::string>(v, "transferFunction"));
    f.yCbCrMatrix = TRY(optional<std::string>(v, "yCbCrMatrix"));
    f.audioSampleRate = TRY(optional<double>(v, "audioSampleRate"));
    f.audioChannels = TRY(optional<std::int64_t>(v, "audioChannels"));
    return f;
}

JsonResult<MediaTrackMetadata> read(const JsonValue& v, std::string_view key, Tag<MediaTrackMetadata>) {
    TRY(object(v, key));
    MediaTrackMetadata t;
    // Read as 32 bits to fit the field, although to_json widens the number to 64 bits for the
    // tree.
    t.trackID = TRY(required<std::int32_t>(v, "trackID"));
    t.mediaType = TRY(required<std::string>(v, "mediaType"));
    t.range = TRY(required<model::TimeRange>(v, "range"));
    // An empty array is accepted here, a missing one is not, and one bad format fails the whole
    // track.
    t.formats = TRY(required<std::vector<MediaFormatMetadata>>(v, "formats"));
    t.nominalFrameRate = TRY(optional<double>(v, "nominalFrameRate"));
    t.preferredTransform = TRY(optional<std::vector<double>>(v, "preferredTransform"));
    return t;
}

JsonResult<NativeMediaMetadata> read(const JsonValue& v, std::string_view key, Tag<NativeMediaMetadata>) {
    TRY(object(v, key));
    NativeMediaMetadata n;
    n.tracks = TRY(required<std::vector<MediaTrackMetadata>>(v, "tracks"));
    n.imageType = TRY(optional<std::string>(v, "imageType"));
    n.imageOrientation = TRY(optional<std::int64_t>(v, "imageOrientation"));
    n.warnings = TRY(required<std::vector<std::string>>(v, "warnings"));
    return n;
}

JsonResult<MediaProbeResult> read(const JsonValue& v, std::string_view key, Tag<MediaProbeResult>) {
    TRY(object(v, key));
    MediaProbeResult r;
    r.asset = TRY(required<model::Asset>(v, "asset"));
    r.native = TRY(required<NativeMediaMetadata>(v, "native"));
    return r;
}

}  // namespace json_fields

std::string codecName(std::uint32_t subtype) {
    std::string name;
    // Shifts of 24, 16, 8 and 0 take the bytes from the most significant down: 0x61766331 gives
    // 'a', 'v', 'c', '1'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(subtype >> shift);
        // One byte outside the printable range discards the letters gathered so far. 0x61766380
        // collects "avc", then meets 0x80 and comes out as "0x61766380".
        if (byte < 0x20 || byte > 0x7E) {
            // Eleven characters hold "0x", eight digits and the terminating zero exactly.
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08x", subtype);
            return hex;
        }
        name.push_back(static_cast<char>(byte));
    }
    return name;
}

platform::JsonValue to_json(const MediaFormatMetadata& format) {
    platform::JsonValue::Object object{{"codec", format.codec}};
    put_optional(object, "encodedWidth", format.encodedWidth);
    put_optional(object, "encodedHeight", format.encodedHeight);
    put_optional(object, "colorPrimaries", format.colorPrimaries);
    put_optional(object, "transferFunction", format.transferFunction);
    put_optional(object, "yCbCrMatrix", format.yCbCrMatrix);
    put_optional(object, "audioSampleRate", format.audioSampleRate);
    put_optional(object, "audioChannels", format.audioChannels);
    return object;
}

platform::JsonValue to_json(const MediaTrackMetadata& track) {
    platform::JsonValue::Array formats;
    for (const MediaFormatMetadata& format : track.formats) formats.push_back(to_json(format));
    platform::JsonValue::Object object{{"trackID", std::int64_t(track.trackID)},
                                       {"mediaType", track.mediaType},
                                       {"range", model::to_json(track.range)},
                                       {"formats", std::move(formats)}};
    put_optional(object, "nominalFrameRate", track.nominalFrameRate);
    if (track.preferredTransform) {
        platform::JsonValue::Array values;
        for (double value : *track.preferredTransform) values.emplace_back(value);
        object.emplace("preferredTransform", std::move(values));
    }
    return object;
}

platform::JsonValue to_json(const NativeMediaMetadata& native) {
    platform::JsonValue::Array tracks;
    for (const MediaTrackMetadata& track : native.tracks) tracks.push_back(to_json(track));
    // Both lists are written even when empty, because reading requires both keys; a still
    // therefore carries "tracks":[].
    platform::JsonValue::Object object{{"tracks", std::move(tracks)}, {"warnings", strings(native.warnings)}};
    put_optional(object, "imageType", native.imageType);
    put_optional(object, "imageOrientation", native.imageOrientation);
    return object;
}

platform::JsonResult<MediaFormatMetadata> media_format_metadata_from_json(const platform::JsonValue& json) {
    // The name passed here and in the three functions below is not looked up in `json`, which must
    // already be the record itself. It only tells the reader what to call the outermost value.
    return json_fields::read(json, "formats", json_fields::Tag<MediaFormatMetadata>{});
}
platform::JsonResult<MediaTrackMetadata> media_track_metadata_from_json(const platform::JsonValue& json) {
    return json_fields::read(json, "tracks", json_fields::Tag<MediaTrackMetadata>{});
}
platform::JsonResult<NativeMediaMetadata> native_media_metadata_from_json(const platform::JsonValue& json) {
    return json_fields::read(json, "native", json_fields::Tag<NativeMediaMetadata>{});
}
platform::JsonResult<MediaProbeResult> media_probe_result_from_json(const platform::JsonValue& json) {
    return json_fields::read(json, "result", json_fields::Tag<MediaProbeResult>{});
}

platform::JsonValue to_json(const MediaProbeResult& result) {
    return platform::JsonValue::Object{{"asset", model::to_json(result.asset)}, {"native", to_json(result.native)}};
}

}  // namespace tessary::media
