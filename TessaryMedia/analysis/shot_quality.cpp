/*
 * Converts a shot's quality to a JSON object and back. Writing leaves absent values out, and
 * reading goes through one helper that tells a missing key from a value of the wrong type, so a
 * written object reads back with the same members present.
 */
#include "TessaryMedia/analysis/shot_quality.hpp"

#include "base/try.hpp"

#include <string>
#include <string_view>

namespace tessary::media {
namespace {

// The result has three outcomes: an error, an empty optional for a missing key that is not
// required, or the number. A key that is present with another type, null included, is an error
// even when optional.
platform::JsonResult<std::optional<double>> optional_number(const platform::JsonValue& object, std::string_view key,
                                                            bool required) {
    const platform::JsonValue* member = object.find(key);
    if (!member) {
        if (required) return std::unexpected(platform::JsonError{"missing key \"" + std::string(key) + "\""});
        return std::optional<double>{};
    }
    if (!member->is_number())
        return std::unexpected(platform::JsonError{"key \"" + std::string(key) + "\" is not a number"});
    return std::optional<double>(member->as_number());
}

}  // namespace

platform::JsonValue to_json(const ShotQuality& quality) {
    platform::JsonValue::Object object{{"sharpness", quality.sharpness}, {"stability", quality.stability}};
    if (quality.faceQuality) object.emplace("faceQuality", *quality.faceQuality);
    if (quality.eyesOpen) object.emplace("eyesOpen", *quality.eyesOpen);
    return object;
}

platform::JsonResult<ShotQuality> shot_quality_from_json(const platform::JsonValue& value) {
    if (!value.is_object()) return std::unexpected(platform::JsonError{"shot quality is not an object"});
    ShotQuality quality;
    // The dereference relies on `required` being true, since the helper then returns an error or a
    // number but no empty optional.
    quality.sharpness = *TRY(optional_number(value, "sharpness", true));
    quality.faceQuality = TRY(optional_number(value, "faceQuality", false));
    quality.eyesOpen = TRY(optional_number(value, "eyesOpen", false));
    quality.stability = *TRY(optional_number(value, "stability", true));
    return quality;
}

}  // namespace tessary::media
