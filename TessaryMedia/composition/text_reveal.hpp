#pragma once

#include "TessaryMedia/composition/native_time.hpp"
#include "project-model/render_plan.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessary::media {

// From `at` on, the first graphemeCount graphemes of a caption are visible.
struct TextRevealStep {
    NativeTime at;
    std::int64_t graphemeCount = 0;
};

// How many graphemes of a prepared caption or text are visible at a time: word steps of a caption, a
// typewriter of a text overlay, or everything.
struct TextReveal {
    struct Words {
        std::vector<TextRevealStep> steps;
    };
    struct Typewriter {
        double cps = 0;
        NativeTime elapsed;
    };
    struct All {};
    std::variant<Words, Typewriter, All> kind = All{};

    // Between 0 and n for n >= 0: the last step at or before t (words), the typing count (typewriter), or n.
    [[nodiscard]] std::int64_t visibleGraphemeCount(NativeTime t, NativeTime start, std::int64_t n) const;
};

// The word reveal of a caption cue: native_time_precision for an unrepresentable time, caption_reveal for a step
// outside the range or the count, or out of order; All when there are no reveals.
[[nodiscard]] MediaResult<TextReveal> captionReveal(const std::vector<model::CaptionReveal>& reveals,
                                                    const NativeTimeRange& range, std::int64_t graphemeCount);
// The typing of a text overlay: text_animation for a rate outside (0, 240] or a negative elapsed time,
// native_time_precision for an unrepresentable elapsed time; All without a rate.
[[nodiscard]] MediaResult<TextReveal> typewriterReveal(std::optional<double> typewriterCps,
                                                       model::MediaTime elapsedAtStart);

}  // namespace tessary::media
