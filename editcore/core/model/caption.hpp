#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessary::timeline {

// The caption style of the whole project.
struct CaptionSettings {
    bool enabled = true;
    double font_size = 64;  // output video pixels
    double x = 0.5;         // position as fractions of the frame
    double y = 0.82;
    double max_width = 0.84;  // wrap width as a fraction of the output width

    friend bool operator==(const CaptionSettings&, const CaptionSettings&) = default;
};

// The most caption breaks a project may hold.
inline constexpr std::size_t kMaxCaptionBreaks = 100'000;

// A caption starts at this word atom.
struct CaptionBreak {
    std::string transcript_id;
    std::string atom_id;

    friend bool operator==(const CaptionBreak&, const CaptionBreak&) = default;
};

// A per-caption change of position or visibility, keyed by the compiled caption cue's id.
struct CaptionOverride {
    std::string key;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<bool> hidden;

    friend bool operator==(const CaptionOverride&, const CaptionOverride&) = default;
};

}  // namespace tessary::timeline
