#include "transcript-normalizer/stream_time.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

namespace tessary::speech {
namespace {

constexpr Ticks kMaxTicksPerSecond = Ticks{1} << 62;

// lcm(a, b) for positive a and b, or none above the grid's bound.
std::optional<Ticks> bounded_lcm(Ticks a, std::int64_t b) {
    const auto g = std::gcd(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
    const Ticks lcm = a / static_cast<Ticks>(g) * b;
    if (lcm > kMaxTicksPerSecond / 2) return std::nullopt;
    return lcm;
}

}  // namespace

std::optional<std::int64_t> stream_position(const SpeechAudioMap& map, double seconds) {
    const double samples = seconds * static_cast<double>(map.sample_rate);
    // Written so that NaN fails too; the bound keeps llround within range.
    if (!(samples >= -0.5 && samples <= static_cast<double>(map.sample_count) + 0.5)) return std::nullopt;
    return std::clamp<std::int64_t>(std::llround(samples), 0, map.sample_count);
}

Result<SourceGrid> SourceGrid::create(const SpeechAudioMap& map) {
    std::optional<Ticks> common = bounded_lcm(100, map.sample_rate);
    for (const SpeechMapSpan& span : map.spans) {
        if (common) common = bounded_lcm(*common, span.source.start.timescale);
        if (common) common = bounded_lcm(*common, span.source.end.timescale);
    }
    if (!common) return refuse(kInvalidInput, "result.audioMap: its times share no timescale up to 2^62");
    SourceGrid grid(2 * *common, 2 * *common / map.sample_rate, map.sample_count);
    grid.m_spans.reserve(map.spans.size());
    for (const SpeechMapSpan& span : map.spans) {
        grid.m_spans.push_back(
            Span{span.sample_start, grid.ticks(span.source.start), grid.ticks(span.source.end), span.is_audio});
    }
    return grid;
}

Ticks SourceGrid::ticks(time::MediaTime time) const {
    assert(m_per_second % time.timescale == 0 && "a time off the grid");
    return Ticks{time.value} * (m_per_second / time.timescale);
}

std::optional<time::MediaTime> SourceGrid::time(Ticks ticks) const {
    const Ticks magnitude = ticks < 0 ? -ticks : ticks;
    const auto per_second = static_cast<std::uint64_t>(m_per_second);
    // The grid's 62 bits and any time within hours of its start fit 64 bits, where gcd and division are
    // cheap; past that, one 128-bit step brings the magnitude below the grid first.
    const Ticks g = magnitude <= std::numeric_limits<std::uint64_t>::max()
                        ? std::gcd(static_cast<std::uint64_t>(magnitude), per_second)
                        : std::gcd(static_cast<std::uint64_t>(magnitude % m_per_second), per_second);
    const Ticks timescale = static_cast<Ticks>(per_second / static_cast<std::uint64_t>(g));
    const Ticks value = magnitude <= std::numeric_limits<std::uint64_t>::max()
                            ? static_cast<Ticks>(static_cast<std::uint64_t>(magnitude) / static_cast<std::uint64_t>(g))
                            : magnitude / g;
    if (value > time::kMaxSafeInteger || timescale > time::kMaxSafeInteger) return std::nullopt;
    // Already in lowest terms, as MediaTime requires of a value built directly.
    const auto whole = static_cast<std::int64_t>(value);
    return time::MediaTime{ticks < 0 ? -whole : whole, static_cast<std::int64_t>(timescale)};
}

std::optional<Ticks> SourceGrid::source_ticks(std::int64_t position, WordEdge edge) const {
    if (m_spans.empty() || position < 0 || position > m_sample_count) return std::nullopt;
    // The span holding the sample at `position` for a start, the one before it for an end.
    const std::int64_t sample = edge == WordEdge::start ? position : position - 1;
    const auto after = std::upper_bound(m_spans.begin(), m_spans.end(), sample,
                                        [](std::int64_t s, const Span& span) { return s < span.sample_start; });
    // Only an end at position 0 has no span before it; a start at the very end falls to the last span.
    const Span& span = after == m_spans.begin() ? m_spans.front() : *(after - 1);
    if (!span.is_audio) return edge == WordEdge::start ? span.end : span.start;
    return std::min(span.start + (position - span.sample_start) * m_per_sample, span.end);
}

}  // namespace tessary::speech
