#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/speech/decoding.hpp"

namespace tessary::engine {

// The words that join consecutive passes: the committed tail, the words streaming holds back, the words of the
// current pass in absolute time, and the time up to which words are final.
struct WordStitch {
    std::vector<TranscribedWord> committed;
    std::vector<TranscribedWord> pending;
    std::vector<TranscribedWord> fresh;
    double committed_end = 0.0;
};

// Puts a pass's words (shifted by `offset` seconds) into `fresh`, keeping those that start after committed_end −
// 0.1 s, and drops the first words of the pass that repeat the committed tail (the shortest match of up to five)
// when the pass begins within 1 s of committed_end.
void word_stitch_append(WordStitch& stitch, const std::vector<TranscribedWord>& words, double offset);

// How far a pass that is not the last moves the next one on (seconds): to the last sentence end at least 0.5 s
// before the pass's end when it lies past 40 % of the pass, else to the last word end at least 1 s before it, else
// the whole pass.
[[nodiscard]] double pass_advance(const std::vector<TranscribedWord>& words, double duration,
                                  std::string_view abbreviations);

// The word texts with one space between two words.
[[nodiscard]] std::string words_join(const std::vector<TranscribedWord>& words);

// The 99th minus the 10th percentile of the pass's speech-band levels (0 with fewer than two frames): a pass
// below 5 dB is not decoded.
[[nodiscard]] float level_gate(const SpeechModel& model);

// The encoder over the current features: the front, then the layers; returns the encoder frame count.
int encode_audio(SpeechModel& model, int feature_frames);

// Where the model's language codes hold `code`: −1 for none given, −2 (with the message in `error`) when unknown.
[[nodiscard]] int language_index_lookup(const SpeechModel& model, const char* code, std::string& error);

// What a transcription needs from the engine state beside the model.
struct TranscriptionContext {
    SpeechModel* model = nullptr;  // null: no speech model loaded
    PhraseTrie* trie = nullptr;
    uint64_t model_load = 0;
    std::string* error = nullptr;
};

// A whole recording to the transcript JSON in `out` (cut to out_len − 1 bytes and a zero): one pass up to 30 s,
// else passes of 30 s advanced to a sentence end (or a word end) and joined without gaps or repeats. Returns the
// transcript's token count, or −1 with the message in the context's error.
int transcribe_samples(TranscriptionContext& context, const float* samples, int count, const char* language,
                       const char* phrases, int word_timestamps, std::string_view prefix, std::string* text_copy,
                       char* out, int out_len);

}  // namespace tessary::engine
