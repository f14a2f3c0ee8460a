#pragma once

// Text and timing helpers of the sliding window's stitching of consecutive windows. A word here is a maximal
// run of characters other than the space (U+0020); other white space does not separate words.

#include "Brenvale/asr/vocabulary_boosting.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// Window frame indices moved to the stream's frames: each plus offset / 1280 (truncating toward zero).
[[nodiscard]] std::vector<std::int64_t> offsetFrameIndices(std::vector<std::int64_t> frames, std::int64_t bySamples);

// Decides the first word of a window's text, which may finish a word the previous window cut: when it is the
// reference text's first word too, it is glued to the transcript (whole when it has no letters before its
// first punctuation or symbol, or when the transcript ends in `boundaryWord`; else only from that punctuation
// on). Returns the new transcript and the rest of the window text; both unchanged otherwise.
[[nodiscard]] std::pair<std::string, std::string> stitchLeadingWord(const std::string& transcript,
                                                                    const std::string& windowText,
                                                                    const std::string& referenceText,
                                                                    const std::string& boundaryWord);

// The two joined by one space, an empty one left out.
[[nodiscard]] std::string joinNonEmpty(const std::string& first, const std::string& second);

// The window's last word as it reads after vocabulary replacement: the replacement of the raw text's last word
// by the latest applied decision for it, else the final text's last word; nothing without words.
[[nodiscard]] std::optional<std::string> renderedLastWord(
    const std::string& rawText, const std::string& finalText,
    const std::vector<VocabularyRescorer::RescoringResult>& replacements);

}  // namespace tessary::brenvale
