#pragma once

#include "platform/json/json_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The speech-evidence guard: which recognised words to keep, judged by a sound classifier's speech confidence.
// Drops words without speech under their onset, weak segments made only of filler phrases and the copies of
// repeated runs, and moves a dropped word's sentence mark onto the last kept word. Pure functions over values.
namespace tessary::speech_helper::SpeechEvidenceGuard {

inline constexpr std::string_view policy = "soundanalysis-v1-speech-gate-v1";

// One classifier window: seconds from the start of the audio and its speech confidence (0...1).
struct Window {
    double start = 0;
    double end = 0;
    double speech = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

// A recognised word as the guard sees it, identified by its index in the list.
struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    friend bool operator==(const Word&, const Word&) = default;
};

struct Thresholds {
    double absent = 0.2;             // evidence below this is no speech at all
    double weak = 0.5;               // evidence below this is weak
    double padding = 0.25;           // seconds around a word's onset in which windows count
    double onsetSpan = 1.0;          // seconds from a word's start that are its onset
    double segmentGap = 0.3;         // a longer pause starts a new segment
    std::int64_t weakRepeatRun = 3;  // repeats that make a run over weak evidence
    std::int64_t loopRepeatRun = 8;  // repeats that make a run whatever the evidence
    bool dropsNoSpeech = true;

    Thresholds() = default;
    explicit Thresholds(bool dropsNoSpeechValue) : dropsNoSpeech(dropsNoSpeechValue) {}
};

enum class Reason { noSpeech, filler, repeated };
[[nodiscard]] std::string_view rawValue(Reason reason);
[[nodiscard]] std::optional<Reason> reasonFromRawValue(std::string_view raw);

struct Outcome {
    std::vector<std::size_t> kept;  // ascending
    std::map<std::size_t, Reason> dropped;
    bool available = false;
    bool dropsNoSpeech = true;
    std::map<std::size_t, std::string> retexted;

    [[nodiscard]] std::int64_t count(Reason reason) const;
    // {"available", "droppedFiller", "droppedNoSpeech", "droppedRepeated", "noSpeechRule", "policy"}.
    [[nodiscard]] platform::JsonValue json() const;
};

// Lower-cased word tokens: letters, marks, digits and apostrophes (U+2019 read as U+0027), apostrophes stripped
// from the ends of each token, empty tokens dropped.
[[nodiscard]] std::vector<std::string> normalized(std::string_view text);
// The sentence mark (".", "?", "!" or "…") that ends the text once spaces, tabs and closing quotes or
// parentheses are trimmed, if any.
[[nodiscard]] std::optional<std::string> sentenceEnd(std::string_view text);
// Whether the tokens are one or more filler phrases and nothing else (never for no tokens).
[[nodiscard]] bool isFillerSequence(const std::vector<std::string>& tokens);

// Decides which words stay. No windows (absent or empty) keep every word and report the evidence unavailable.
[[nodiscard]] Outcome filter(const std::vector<Word>& words, const std::optional<std::vector<Window>>& windows,
                             const Thresholds& thresholds);

}  // namespace tessary::speech_helper::SpeechEvidenceGuard
