#pragma once

// The sample stream of one extraction and its map, built buffer by buffer from decoded audio with exact times;
// only the extractor and its tests include this.

#include "speech-helper/speech_failure.hpp"
#include "speech-helper/speech_time.hpp"

#include <utility>
#include <vector>

namespace tessary::speech_helper::detail {

// Samples beyond which a stream is refused: one hour at 16 kHz.
inline constexpr std::int64_t kMaximumSpeechSamples = 57'600'000;

// An exact rational time. Source times come as pts × time base and output sample offsets as k / 16000, so
// numerators and denominators stay far inside 128 bits.
struct Exact {
    __int128 num = 0;
    __int128 den = 1;

    [[nodiscard]] static Exact of(__int128 num, __int128 den);
    friend Exact operator+(Exact a, Exact b) { return of(a.num * b.den + b.num * a.den, a.den * b.den); }
    friend Exact operator-(Exact a, Exact b) { return of(a.num * b.den - b.num * a.den, a.den * b.den); }
    friend bool operator==(Exact a, Exact b) { return a.num == b.num && a.den == b.den; }
    friend bool operator<(Exact a, Exact b) { return a.num * b.den < b.num * a.den; }
    // × 16000, rounded towards positive or negative infinity.
    [[nodiscard]] __int128 samplesUp() const;
    [[nodiscard]] __int128 samplesDown() const;
};

[[nodiscard]] inline Exact samples_time(std::int64_t count) { return Exact::of(count, 16000); }
// The reduced `SpeechTime`, or the unsupported-timestamp failure.
[[nodiscard]] HelperResult<SpeechTime> speech_time(Exact time);

// Appends decoded 16 kHz buffers at their presentation times: drops what lies before time zero or the end of
// the audio so far (more than one sample of overlap after audio was seen is a failure), stops at the source's
// duration, fills gaps with zero samples under "silence" spans and extends the "audio" span while buffers
// continue exactly where the last one ended. Keeps the stream within one hour of samples.
class StreamBuilder {
public:
    // Reserves room for the whole duration at once (at most an hour): pages are only touched as samples
    // arrive, and an hour is never copied while it grows.
    explicit StreamBuilder(Exact duration);

    // Appends one buffer (its values checked finite and clamped to -1...1); false once the source's end is met.
    [[nodiscard]] HelperResult<bool> append(std::vector<float> buffer, Exact presented);

    [[nodiscard]] std::vector<float> takeSamples() { return std::move(m_samples); }
    [[nodiscard]] std::vector<SpeechMapSpan> takeSpans() { return std::move(m_spans); }

private:
    std::vector<float> m_samples;
    std::vector<SpeechMapSpan> m_spans;
    Exact m_duration;
    Exact m_previousEnd;
    bool m_audioSeen = false;
};

}  // namespace tessary::speech_helper::detail
