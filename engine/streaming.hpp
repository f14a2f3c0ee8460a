#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"

namespace tessary::engine {

// What one streaming call reports: the words it committed, the provisional text, the time its passes took.
struct StreamReport {
    std::vector<TranscribedWord> words;
    std::string pending;
    double pass_seconds = 0.0;
};

// The streaming answer: committed words and their text, the pending text, the stream language, the seconds of
// audio received and the passes' time.
[[nodiscard]] std::string stream_json_write(const SpeechModel& model, const StreamState& stream,
                                            const StreamReport& report);

// One pass's words (times from the buffer start) joined to the stream: words that two consecutive passes agree
// on are committed (and added to the report), the rest become pending; with enough audio buffered the buffer is
// cut at the second-last sentence end. A pass below the level gate (none) keeps the pending words for the next
// agreeing pass or the stop. Returns the number of words committed.
size_t stream_absorb_pass(const SpeechModel& model, StreamState& stream,
                          const std::optional<std::vector<TranscribedWord>>& pass, StreamReport& report);

// Drops buffered audio so that at most `limit` samples remain, never cutting inside a committed word.
void stream_cap(StreamState& stream, size_t limit);

// The two streaming exports' bodies over the engine state.
int stream_transcribe_process(EngineState& state, const float* samples, int count, const char* language,
                              const char* phrases, char* out, int out_len);
int stream_transcribe_stop(EngineState& state, char* out, int out_len);

}  // namespace tessary::engine
