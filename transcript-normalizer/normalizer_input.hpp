#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"
#include "transcript-normalizer/normalizer_error.hpp"

// The normaliser's input document as far as the transcript needs it: who the result belongs to, and the
// speech helper's result line (its audio map and recognised words).
namespace tessary::speech {

// One stretch of the helper's sample stream and the source time it stands for. The samples of a silence
// span were inserted for a hole in the source's audio and stand for no source sound.
struct SpeechMapSpan {
    std::int64_t sample_start = 0;
    std::int64_t sample_end = 0;  // exclusive
    time::TimeRange source;
    bool is_audio = true;  // "audio"; false for "silence"

    friend bool operator==(const SpeechMapSpan&, const SpeechMapSpan&) = default;
};

// The map from the helper's sample stream to source time. Read maps are checked: the spans tile the stream
// from sample 0 to `sample_count`, each holds at least one sample, and their source ranges rise without
// overlap from time zero up to at most `source_duration`.
struct SpeechAudioMap {
    std::int64_t sample_rate = 16000;
    std::int64_t sample_count = 0;
    time::MediaTime source_duration;
    std::vector<SpeechMapSpan> spans;

    friend bool operator==(const SpeechAudioMap&, const SpeechAudioMap&) = default;
};

// One recognised word as the helper reported it: times in seconds of the sample stream, none where the
// document holds no number (null, a string, or nothing).
struct RecognisedWord {
    std::string text;
    std::optional<double> start;
    std::optional<double> end;

    friend bool operator==(const RecognisedWord&, const RecognisedWord&) = default;
};

// The `identity` members the transcript is made from.
struct TranscriptIdentity {
    std::string asset_id;
    std::uint64_t generation = 0;
    std::string content_hash;  // empty: the asset has none
    std::string engine;
    std::string model;
    std::string boundary_policy;
};

struct NormalizerInput {
    TranscriptIdentity identity;
    bool has_audio = false;
    std::optional<std::string> source_sha256;
    SpeechAudioMap audio_map;
    std::string language;
    std::vector<RecognisedWord> words;
};

// Reads the input document `{identity, result}`. Members the transcript does not need are ignored, so are
// unknown ones; a needed member that is missing, repeated or of the wrong JSON type, text that is not a
// JSON document, or an audio map that breaks the rules above fails with "invalidInput" and names the
// member. Word texts and times are taken as they are; the boundary policy judges them.
[[nodiscard]] Result<NormalizerInput> read_normalizer_input(std::string_view text);

}  // namespace tessary::speech
