#include "transcript-normalizer/stream_time.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::speech {

std::optional<std::int64_t> stream_position(const SpeechAudioMap& map, double seconds) {
    const double samples = seconds * static_cast<double>(map.sample_rate);
    // Written so that NaN fails too; the bound keeps llround within range.
    if (!(samples >= -0.5 && samples <= static_cast<double>(map.sample_count) + 0.5)) return std::nullopt;
    return std::clamp<std::int64_t>(std::llround(samples), 0, map.sample_count);
}

std::optional<time::MediaTime> source_time(const SpeechAudioMap& map, std::int64_t position, WordEdge edge) {
    if (map.spans.empty() || position < 0 || position > map.sample_count) return std::nullopt;
    // The span holding the sample at `position` for a start, the one before it for an end.
    const std::int64_t sample = edge == WordEdge::start ? position : position - 1;
    const auto after =
        std::upper_bound(map.spans.begin(), map.spans.end(), sample,
                         [](std::int64_t s, const SpeechMapSpan& span) { return s < span.sample_start; });
    // Only an end at position 0 has no span before it; a start at the very end falls to the last span.
    const SpeechMapSpan& span = after == map.spans.begin() ? map.spans.front() : *(after - 1);
    if (!span.is_audio) return edge == WordEdge::start ? span.source.end : span.source.start;
    const auto offset = time::MediaTime::create(position - span.sample_start, map.sample_rate);
    if (!offset) return std::nullopt;
    const auto time = time::MediaTime::add(span.source.start, *offset);
    if (!time) return std::nullopt;
    return std::min(*time, span.source.end);
}

}  // namespace tessary::speech
