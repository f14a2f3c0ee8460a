#pragma once

#include <optional>

#include "editcore/core/time/media_time.hpp"
#include "transcript-normalizer/normalizer_input.hpp"

// Carrying a word edge from the helper's sample stream back to exact source time.
namespace tessary::speech {

// Which edge of a word a time is: a start belongs to the sample at the position, an end to the sample
// before it, which decides the span at a boundary between two spans.
enum class WordEdge { start, end };

// The sample position of a stream time in seconds: rounded to the nearest sample, so exact arithmetic
// starts from an integer. None when the time lies more than half a sample outside the stream.
[[nodiscard]] std::optional<std::int64_t> stream_position(const SpeechAudioMap& map, double seconds);

// The exact source time of a sample position (0 to `sample_count`) as a word edge. Inside an audio span the
// position counts from the span's source start at `sample_rate` samples per second, never past the span's
// source end; inside a silence span, which stands for no source sound, a start moves forward to where the
// source's audio resumes and an end back to where it stopped. None when the position lies outside the map
// or the time cannot be represented exactly.
[[nodiscard]] std::optional<time::MediaTime> source_time(const SpeechAudioMap& map, std::int64_t position,
                                                         WordEdge edge);

}  // namespace tessary::speech
