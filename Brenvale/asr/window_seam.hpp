#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// Word structure of vocabulary pieces, as the streaming seam repair sees it. A piece opening with "▁" (U+2581)
// or a space starts a word; "'", "’" and "-" join the pieces either side of them into one word. White space
// and punctuation are the Unicode classes (space separators and tab; the P categories).

// Whether any code point of the text is not punctuation (false for empty text).
[[nodiscard]] bool containsNonPunctuation(std::string_view text);
// The piece without one leading "▁", trimmed of white space, is non-empty and all punctuation.
[[nodiscard]] bool isPunctuationOnlyPiece(std::string_view piece);
// Whether piece `index` starts a word: it has a prefix and is not punctuation-only, or it is a prefixed word
// joiner followed by an unprefixed piece that is not punctuation-only.
[[nodiscard]] bool isWordStartPiece(std::span<const std::string> pieces, std::size_t index);
// The index just past the word that starts at `start`.
[[nodiscard]] std::size_t wordEndIndex(std::span<const std::string> pieces, std::size_t start);
// The pieces joined, "▁" as a space, "’" as "'", lower-cased, trimmed of white space and punctuation.
[[nodiscard]] std::string normalizedWordText(std::span<const std::string> pieces);
// (normalized text, start frame) of every word starting before min(counts, limit), cut at that bound.
[[nodiscard]] std::vector<std::pair<std::string, std::int64_t>> wordsWithStartFrames(
    std::span<const std::string> pieces, std::span<const std::int64_t> frames, std::size_t limit);
// The pieces of the first word; empty when no piece starts one.
[[nodiscard]] std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);

// The inputs of a seam repair between the tokens of the previous windows and those of the current one; all
// frames in one (global) numbering.
struct WindowSeam {
    std::span<const std::int64_t> previousIds;
    std::span<const std::int64_t> previousFrames;
    std::size_t cutIndex = 0;
    std::span<const std::int64_t> currentIds;
    std::span<const std::int64_t> currentFrames;
    std::span<const std::string> currentPieces;
    std::span<const std::string> previousPieces;
    std::span<const std::string> suppressedPieces;
    std::span<const std::int64_t> suppressedFrames;
    std::int64_t margin = 5;
    std::int64_t tolerance = 10;
};

}  // namespace tessary::brenvale
