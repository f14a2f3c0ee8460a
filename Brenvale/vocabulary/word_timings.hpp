#pragma once

// The bridges between the recogniser's token timings and the rescorer's words: words with their times, token
// ranges and lowest confidence, and where each word lies in the transcript text (UTF-8 byte ranges).

#include "Brenvale/asr/asr_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

// A half-open range of positions.
struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    // Positions in the token list, absent when a skipped token lies inside the word.
    std::optional<IndexRange> tokenRange;
    // The smallest finite confidence of the word's tokens.
    std::optional<float> minConfidence;
    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

// Tokens grouped into words at word-start marks (or spaces); "", "<blank>" and "<pad>" tokens skipped.
[[nodiscard]] std::vector<WordTiming> makeWordTimings(const std::vector<TokenTiming>& tokens);

// Where each word lies in the text, when the words can be laid onto it, in order, at exact occurrences with
// no letter or digit left around them, in exactly one way: one byte range per word (quotes and trailing
// punctuation trimmed off; absent where what remains does not begin and end with word characters). Every
// range is absent when there is no such alignment or more than one.
[[nodiscard]] std::vector<std::optional<IndexRange>> alignWords(const std::vector<std::string>& words,
                                                                std::string_view text);

// The text between two UTF-8 byte offsets; absent when they are out of order, outside the text or not on
// character boundaries.
[[nodiscard]] std::optional<std::string> substring(std::string_view text, IndexRange utf8Range);

// Letters, numbers, a few symbols used inside words ("#", ".", "@", "%", "&", "*", "/", "\", "_", "-", "`",
// "'", "’", "^"), and characters made of math or currency symbols with marks.
[[nodiscard]] bool isWordCharacter(std::string_view character);

}  // namespace tessary::brenvale::VocabularyRescorer
