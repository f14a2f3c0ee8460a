#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "editcore/core/time/media_time.hpp"
#include "transcript-normalizer/normalizer_input.hpp"

// Carrying a word edge from the helper's sample stream back to exact source time.
namespace tessary::speech {

// Which edge of a word a time is: a start belongs to the sample at the position, an end to the sample
// before it, which decides the span at a boundary between two spans.
enum class WordEdge { start, end };

// A count of ticks of a SourceGrid. 128 bits hold any safe time on any grid the grid accepts.
using Ticks = __int128;

// The sample position of a stream time in seconds: rounded to the nearest sample, so exact arithmetic
// starts from an integer. None when the time lies more than half a sample outside the stream.
[[nodiscard]] std::optional<std::int64_t> stream_position(const SpeechAudioMap& map, double seconds);

// The audio map on one integer grid of source time, fine enough that every time the boundary policy makes
// is a whole number of ticks: the map's source times, whole samples, 1/100 s (so 40 ms and 250 ms) and the
// midpoint of any two of those. Times are added, halved and compared as integers, and only the atom edges
// written are reduced to exact times: the same values exact rational arithmetic would give, without
// reducing a fraction at every step.
class SourceGrid {
public:
    // The grid of a checked map (read_normalizer_input): 2 x lcm(sample rate, 100, every span time's
    // timescale) ticks per second. Fails with "invalidInput" when that exceeds 2^62 (timescales without a
    // common multiple of that size, which no media container uses).
    [[nodiscard]] static Result<SourceGrid> create(const SpeechAudioMap& map);

    [[nodiscard]] Ticks per_second() const { return m_per_second; }
    // An exact time as ticks; the time must lie on the grid (a span time, or one made from them).
    [[nodiscard]] Ticks ticks(time::MediaTime time) const;
    // The reduced exact time of a tick count; none when it leaves the safe-integer range of exact time.
    [[nodiscard]] std::optional<time::MediaTime> time(Ticks ticks) const;

    // The source time of a sample position (0 to the sample count) as a word edge. Inside an audio span the
    // position counts from the span's source start at the sample rate, never past the span's source end;
    // inside a silence span, which stands for no source sound, a start moves forward to where the source's
    // audio resumes and an end back to where it stopped. None outside the map.
    [[nodiscard]] std::optional<Ticks> source_ticks(std::int64_t position, WordEdge edge) const;

    // Where the mapped audio begins and ends in source time; the map must have spans.
    [[nodiscard]] Ticks audio_start() const { return m_spans.front().start; }
    [[nodiscard]] Ticks audio_end() const { return m_spans.back().end; }

private:
    struct Span {
        std::int64_t sample_start = 0;
        Ticks start = 0;
        Ticks end = 0;
        bool is_audio = true;
    };

    SourceGrid(Ticks per_second, Ticks per_sample, std::int64_t sample_count)
        : m_per_second(per_second), m_per_sample(per_sample), m_sample_count(sample_count) {}

    Ticks m_per_second;
    Ticks m_per_sample;
    std::int64_t m_sample_count;
    std::vector<Span> m_spans;
};

}  // namespace tessary::speech
