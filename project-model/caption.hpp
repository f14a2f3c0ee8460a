#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/json/json_value.hpp"

namespace tessary::model {

// The project-wide caption style; positions and width are fractions of the frame.
struct CaptionSettings {
    bool enabled = false;
    double fontSize = 0;
    double x = 0;
    double y = 0;
    double maxWidth = 0;
    friend bool operator==(const CaptionSettings&, const CaptionSettings&) = default;
};

// Moves one caption (named by key in the edit core's form) or hides it.
struct CaptionOverride {
    std::string key;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<bool> hidden;
    friend bool operator==(const CaptionOverride&, const CaptionOverride&) = default;
};

// A caption break the user forced at one word atom of one transcript.
struct CaptionBreak {
    std::string transcriptId;
    std::string atomId;
    friend bool operator==(const CaptionBreak&, const CaptionBreak&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const CaptionSettings& settings);
[[nodiscard]] platform::JsonValue to_json(const CaptionOverride& captionOverride);
[[nodiscard]] platform::JsonValue to_json(const CaptionBreak& captionBreak);

}  // namespace tessary::model

// Hashes transcriptId, then atomId, into one value, so a break can be a set member or map key.
template <> struct std::hash<tessary::model::CaptionBreak> {
    std::size_t operator()(const tessary::model::CaptionBreak& captionBreak) const noexcept {
        std::size_t seed = std::hash<std::string>{}(captionBreak.transcriptId);
        return seed ^
               (std::hash<std::string>{}(captionBreak.atomId) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};
