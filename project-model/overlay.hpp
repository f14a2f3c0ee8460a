#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {

// What an overlay shows: kind "media" (assetId, sourceStart) or "text" (text, fontSize, maxWidth, elapsed,
// typewriterCps). Both variants share one record; whatever was read is written back unchecked.
struct OverlayContent {
    std::string kind;
    std::optional<std::string> assetId;
    std::optional<MediaTime> sourceStart;
    std::optional<std::string> text;
    std::optional<double> fontSize;
    std::optional<double> maxWidth;
    std::optional<MediaTime> elapsed;
    std::optional<double> typewriterCps;

    // A media content showing assetId from sourceStart on.
    [[nodiscard]] static OverlayContent media(std::string assetId, MediaTime sourceStart);
    // A text content; typewriterCps absent shows the text whole at once.
    [[nodiscard]] static OverlayContent textContent(std::string text, double fontSize, double maxWidth,
                                                    MediaTime elapsed,
                                                    std::optional<double> typewriterCps = std::nullopt);

    friend bool operator==(const OverlayContent&, const OverlayContent&) = default;
};

// A picture or text laid over the main segment parentId, pinned to the stretch anchor of its source time.
struct Overlay {
    std::string id;
    std::string parentId;
    TimeRange anchor;
    OverlayContent content;
    bool showVideo = false;
    bool playAudio = false;
    double volume = 0;
    Transform transform;

    // True exactly when content.kind is "text" (case-sensitive).
    [[nodiscard]] bool isText() const { return content.kind == "text"; }

    friend bool operator==(const Overlay&, const Overlay&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const OverlayContent& content);
[[nodiscard]] platform::JsonValue to_json(const Overlay& overlay);

}  // namespace tessary::model
