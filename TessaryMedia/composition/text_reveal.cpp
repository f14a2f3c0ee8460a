/*
 * Turns caption steps or a typing speed into a reveal, and answers how many graphemes it shows at
 * a given time. The two builders check their input and return an error for bad values, so the
 * count itself needs no error path. A reveal stores just its rule; the caller passes the start
 * time and text length with each question.
 */
#include "TessaryMedia/composition/text_reveal.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {

std::int64_t TextReveal::visibleGraphemeCount(NativeTime t, NativeTime start, std::int64_t n) const {
    if (const auto* words = std::get_if<Words>(&kind)) {
        // Searching from the back lets the last of several steps at one time win; it relies on the
        // time order captionReveal enforces.
        for (auto step = words->steps.rbegin(); step != words->steps.rend(); ++step)
            if (step->at <= t) return std::clamp<std::int64_t>(step->graphemeCount, 0, std::max<std::int64_t>(n, 0));
        return 0;
    }
    if (const auto* typing = std::get_if<Typewriter>(&kind)) {
        double elapsed = add(subtract(t, start), typing->elapsed).seconds();
        if (!(elapsed >= 0)) elapsed = 0;
        double visible = elapsed * typing->cps;
        // Compared as doubles before the cast, because converting a value too large for the
        // integer type is undefined.
        if (!(visible < static_cast<double>(n))) return n;
        // The first grapheme shows at once: at 10 per second, 0.1 s gives floor(1) + 1 = 2.
        return std::min(static_cast<std::int64_t>(std::floor(visible)) + 1, n);
    }
    return n;
}

MediaResult<TextReveal> captionReveal(const std::vector<model::CaptionReveal>& reveals, const NativeTimeRange& range,
                                      std::int64_t graphemeCount) {
    if (reveals.empty()) return TextReveal{};
    std::vector<TextRevealStep> steps;
    const NativeTime end = range.end();
    for (const auto& reveal : reveals) {
        auto at = exact_native_time(reveal.at);
        if (!at) return std::unexpected(at.error());
        if (*at < range.start || *at >= end || reveal.graphemeCount < 0 || reveal.graphemeCount > graphemeCount)
            return std::unexpected(render_error("caption_reveal", "A caption reveal is outside its phrase or text."));
        steps.push_back({*at, reveal.graphemeCount});
    }
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i].at < steps[i - 1].at || steps[i].graphemeCount < steps[i - 1].graphemeCount)
            return std::unexpected(render_error("caption_reveal", "Caption words must appear in order."));
    return TextReveal{TextReveal::Words{std::move(steps)}};
}

MediaResult<TextReveal> typewriterReveal(std::optional<double> typewriterCps, model::MediaTime elapsedAtStart) {
    if (!typewriterCps) return TextReveal{};
    const double cps = *typewriterCps;
    // NaN passes the comparisons on cps, so isfinite is what refuses it.
    if (!std::isfinite(cps) || cps <= 0 || cps > 240 || elapsedAtStart.value() < 0)
        return std::unexpected(render_error("text_animation", "Text typing speed or source timing is invalid."));
    auto elapsed = exact_native_time(elapsedAtStart);
    if (!elapsed) return std::unexpected(elapsed.error());
    return TextReveal{TextReveal::Typewriter{cps, *elapsed}};
}

}  // namespace tessary::media
