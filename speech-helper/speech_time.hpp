#pragma once

#include "platform/json/json_value.hpp"
#include "speech-helper/speech_failure.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::speech_helper {

// An exact source time in seconds, value / timescale, always in lowest terms (zero is 0/1).
struct SpeechTime {
    std::int64_t value = 0;
    std::int64_t timescale = 1;
    friend bool operator==(const SpeechTime&, const SpeechTime&) = default;

    // The reduced time of value / timescale. Refuses a timescale below 1 and a value whose magnitude reaches
    // 2^53 with "Audio contains an unsupported presentation timestamp." (an extraction failure).
    [[nodiscard]] static std::expected<SpeechTime, SpeechFailure> make(std::int64_t value, std::int64_t timescale);
};

// A stretch of source time, end never before start.
struct SpeechRange {
    SpeechTime start;
    SpeechTime end;
    friend bool operator==(const SpeechRange&, const SpeechRange&) = default;
};

// Samples [sampleStart, sampleEnd) of the 16 kHz stream and the source time they stand for: decoded "audio",
// or "silence" filled in for a gap in the source's audio.
struct SpeechMapSpan {
    std::int64_t sampleStart = 0;
    std::int64_t sampleEnd = 0;
    SpeechRange source;
    std::string kind;
    friend bool operator==(const SpeechMapSpan&, const SpeechMapSpan&) = default;
};

// How the whole sample stream of one extraction maps back to source time; spans tile the stream in order.
struct SpeechAudioMap {
    std::int64_t sampleRate = 16000;
    std::int64_t sampleCount = 0;
    SpeechTime sourceDuration;
    std::vector<SpeechMapSpan> spans;
    friend bool operator==(const SpeechAudioMap&, const SpeechAudioMap&) = default;
};

// The map as JSON: every field under its own name, nested records as objects, spans as an array.
[[nodiscard]] platform::JsonValue to_json(const SpeechAudioMap& map);
// Reads a map back: every key required with its JSON type, unknown keys ignored, no invariant checked.
[[nodiscard]] std::expected<SpeechAudioMap, std::string> audio_map_from_json(const platform::JsonValue& json);

}  // namespace tessary::speech_helper
