#pragma once

#include "platform/json/json_value.hpp"

#include <string>
#include <vector>

// Word assembly from recogniser tokens: sub-word pieces become timed words with a probability.
namespace tessary::speech_helper::ParakeetWords {

// One recogniser token: its piece (a piece that starts a word begins with U+2581 or white space), times in
// seconds from the first sample and its confidence.
struct Token {
    std::string text;
    double start = 0;
    double end = 0;
    double confidence = 0;
    friend bool operator==(const Token&, const Token&) = default;
};

// One word: start within 0 and the duration, end never before start nor after the duration nor after the next
// word's start (unless that start lies before this one's), probability the lowest token confidence in 0...1.
struct Word {
    std::string word;
    double start = 0;
    double end = 0;
    double probability = 0;
    friend bool operator==(const Word&, const Word&) = default;

    // {"end", "probability", "start", "word"} with the full double values.
    [[nodiscard]] platform::JsonValue json() const;
};

// Groups tokens into words: special tokens ("<blank>", "<pad>", "<unk>", "<|…") are skipped without effect, a
// piece that begins with a boundary (white space, newline or U+2581) or follows one starts a new word, then
// times and probabilities are clamped. Never drops a gathered word.
[[nodiscard]] std::vector<Word> group(const std::vector<Token>& tokens, double duration);

}  // namespace tessary::speech_helper::ParakeetWords
