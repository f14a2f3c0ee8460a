#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

struct TranscribedWord {
    std::string word;
    double start = 0.0;  // seconds from the start of the pass
    double end = 0.0;
    double probability = 0.0;
};

// What one decoding run fills, what the driver joins and what the transcript writer reads.
struct TranscriptionResult {
    std::vector<int32_t> tokens;
    std::vector<TranscribedWord> words;
    int32_t language = -1;
    int32_t steps = 0;  // decoder steps after the first
    double first_token_seconds = 0.0;
    double decode_seconds = 0.0;
};

// A token-level trie of boosted phrases with failure links. Node 0 is the root.
struct TrieNode {
    std::vector<std::pair<int32_t, int32_t>> children;  // (token, node) by token
    int32_t fail = 0;
    int32_t depth = 0;
    uint8_t terminal = 0;
    uint8_t start_only = 0;  // a root child of a form without a leading space: only at a transcript's start
};
struct PhraseTrie {
    std::vector<TrieNode> nodes = std::vector<TrieNode>(1);
    std::string phrases;      // the list of the last build
    uint64_t model_load = 0;  // the speech load it was built for; 0: none
};
// The child of `node` for `token`, or −1.
[[nodiscard]] int32_t trie_child(const PhraseTrie& trie, int32_t node, int32_t token);

// Rebuilds the trie from one phrase per line (each in its own, lower and title case, with and without a leading
// space) unless the text and the speech load (a count raised by every speech model load) are those of the last
// build. Forms with control, special or non-text tokens are skipped.
void phrase_trie_build(PhraseTrie& trie, const SpeechModel& model, uint64_t model_load, std::string_view phrases);

// The decoder step the search runs: logits rows for the sequences at a position. Tests script it.
using DecoderStepFn = std::function<const std::vector<float>&(std::span<DecoderSequence* const>, int32_t)>;

// The beam search of width 5 (phrase bonuses from the trie, repetition guard, length-normalised best) over one
// pass of `frames` encoder rows, and with `word_timing` the words with times from aligning the cross-attention of a
// forced re-decode. `language` < 0 detects it. False when decoder memory could not be mapped.
[[nodiscard]] bool decode_speech(TranscriptionResult& result, SpeechModel& model, const PhraseTrie& trie,
                                 const float* frames, int frames_count, int language, bool word_timing,
                                 const DecoderStepFn& step = {});

// The words of decoded pieces (steps after the alignment): grouping by leading spaces and punctuation,
// duration rules, punctuation attached to its neighbours, times rounded to 0.01 s, the first word's start.
// `token_frames` holds the frame of every token and of the end (empty: no alignment); `onset_frame` is the frame
// where speech starts (−1: none); q the seconds per frame.
[[nodiscard]] std::vector<TranscribedWord> timed_words(const std::vector<std::string>& pieces,
                                                       const std::vector<int32_t>& token_frames,
                                                       const std::vector<float>& probabilities, double q,
                                                       int onset_frame);

}  // namespace tessary::engine
