#pragma once

#include "platform/json/json_value.hpp"

#include <optional>

// A shot's picture quality and its JSON form, as the library's shot records keep it: read back from a cache
// file that may have been changed, so apart from the analysis that measures it.
namespace tessary::media {

// How good one shot's picture is, every value rounded to three decimals: sharpness 0...1, the mean face
// quality of its frames with a face, the share of its readable faces with open eyes, and stability (1 for a
// still picture, lower for more change between frames).
struct ShotQuality {
    double sharpness = 0;
    std::optional<double> faceQuality{};
    std::optional<double> eyesOpen{};
    double stability = 0;
    friend bool operator==(const ShotQuality&, const ShotQuality&) = default;
};

// {"sharpness", "faceQuality", "eyesOpen", "stability"}; the optional two left out when absent.
[[nodiscard]] platform::JsonValue to_json(const ShotQuality& quality);
// "sharpness" and "stability" numbers required, the others optional numbers; fails naming the key at fault.
[[nodiscard]] platform::JsonResult<ShotQuality> shot_quality_from_json(const platform::JsonValue& value);

}  // namespace tessary::media
