#include "TessaryMedia/native_media_metadata.hpp"

#include "project-model/model_json.hpp"

#include <cstdio>

namespace tessary::media {
namespace {

template <class T> void put(platform::JsonValue::Object& object, const char* key, const std::optional<T>& value) {
    if (value) object.emplace(key, *value);
}

platform::JsonValue strings(const std::vector<std::string>& values) {
    platform::JsonValue::Array array;
    for (const std::string& value : values) array.emplace_back(value);
    return array;
}

}  // namespace

std::string codecName(std::uint32_t subtype) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(subtype >> shift);
        if (byte < 0x20 || byte > 0x7E) {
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
    put(object, "encodedWidth", format.encodedWidth);
    put(object, "encodedHeight", format.encodedHeight);
    put(object, "colorPrimaries", format.colorPrimaries);
    put(object, "transferFunction", format.transferFunction);
    put(object, "yCbCrMatrix", format.yCbCrMatrix);
    put(object, "audioSampleRate", format.audioSampleRate);
    put(object, "audioChannels", format.audioChannels);
    return object;
}

platform::JsonValue to_json(const MediaTrackMetadata& track) {
    platform::JsonValue::Array formats;
    for (const MediaFormatMetadata& format : track.formats) formats.push_back(to_json(format));
    platform::JsonValue::Object object{{"trackID", std::int64_t(track.trackID)},
                                       {"mediaType", track.mediaType},
                                       {"range", model::to_json(track.range)},
                                       {"formats", std::move(formats)}};
    put(object, "nominalFrameRate", track.nominalFrameRate);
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
    platform::JsonValue::Object object{{"tracks", std::move(tracks)}, {"warnings", strings(native.warnings)}};
    put(object, "imageType", native.imageType);
    put(object, "imageOrientation", native.imageOrientation);
    return object;
}

platform::JsonValue to_json(const MediaProbeResult& result) {
    return platform::JsonValue::Object{{"asset", model::to_json(result.asset)}, {"native", to_json(result.native)}};
}

}  // namespace tessary::media
