#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::timeline {

// What an overlay shows: media of its own asset, or text. Its document tag `kind` is "media" or "text".
struct OverlayContent {
    struct Media {
        std::string asset_id;
        time::MediaTime source_start;  // where in the asset playback begins at the anchor's start

        friend bool operator==(const Media&, const Media&) = default;
    };
    struct Text {
        std::string text;
        double font_size = 64;                 // output video pixels
        double max_width = 1;                  // wrap width as a fraction of the output width
        time::MediaTime elapsed;               // how far the text's own animation has run at the anchor's start
        std::optional<double> typewriter_cps;  // characters per second; none shows the whole text at once

        friend bool operator==(const Text&, const Text&) = default;
    };

    std::variant<Media, Text> value;

    [[nodiscard]] bool is_text() const { return std::holds_alternative<Text>(value); }
    [[nodiscard]] bool is_media() const { return std::holds_alternative<Media>(value); }
    // The variant's content; only valid when it holds that kind.
    [[nodiscard]] const Media& media() const { return std::get<Media>(value); }
    [[nodiscard]] const Text& text() const { return std::get<Text>(value); }
    [[nodiscard]] Media& media() { return std::get<Media>(value); }
    [[nodiscard]] Text& text() { return std::get<Text>(value); }
    // The document tag: "media" or "text".
    [[nodiscard]] std::string_view kind_name() const { return is_text() ? "text" : "media"; }

    friend bool operator==(const OverlayContent&, const OverlayContent&) = default;
};

// Media or text shown over one main clip, anchored in the parent clip's source time so it follows the
// material it was placed on.
struct Overlay {
    std::string id;
    std::string parent_id;
    time::TimeRange anchor;
    OverlayContent content;
    bool show_video = true;
    bool play_audio = false;
    double volume = 1;
    Transform transform;

    friend bool operator==(const Overlay&, const Overlay&) = default;
};

}  // namespace tessary::timeline
