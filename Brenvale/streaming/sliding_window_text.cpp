/*
 * Joins the texts of consecutive windows at the word level and moves window frame numbers to
 * stream frames. Words are cut at spaces as views into the caller's text, then compared in lower
 * case with outer punctuation trimmed, so case and a trailing comma do not hide a match. The
 * stitching glues a continued word to the transcript, and the rendered last word tells a later
 * retraction what text to look for. The functions keep no state, so the caller must store what
 * they return.
 */
#include "Brenvale/streaming/sliding_window_text.hpp"

#include "Brenvale/asr/asr_config.hpp"
#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::brenvale {

namespace {

bool is_punctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool is_punctuation_or_symbol(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Trims whole code points from both ends and keeps dropped ones in the middle, so "(don't),"
// becomes "don't" under the punctuation test. Text made up only of dropped characters gives an
// empty string.
template <class Predicate> std::string trim_code_points(std::string_view text, Predicate drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const utf8::Step step = utf8::next(text, begin);
        if (!drop(step.scalar)) break;
        begin += step.length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const utf8::Step step = utf8::next(text, at);
        at += step.length;
        // The end moves only past a kept character, so the last one kept marks the cut.
        if (!drop(step.scalar)) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lowercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower()
        .toUTF8String(result);
    return result;
}

// (first word, rest after the spaces that follow it), leading spaces skipped.
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text) {
    // Each npos is clamped to the text's size, which makes text without words give two empty views
    // instead of an out-of-range substr.
    const std::size_t start = std::min(text.find_first_not_of(' '), text.size());
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::size_t rest = std::min(text.find_first_not_of(' ', end), text.size());
    return {text.substr(start, end - start), text.substr(rest)};
}

std::string_view last_word(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    if (end == std::string_view::npos) return {};
    const std::size_t space = text.rfind(' ', end);
    const std::size_t start = space == std::string_view::npos ? 0 : space + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

std::vector<std::int64_t> offsetFrameIndices(std::vector<std::int64_t> frames, std::int64_t bySamples) {
    // A start at sample 20480 adds 16 to each frame, and a start below one frame adds nothing.
    const std::int64_t offset = bySamples / kFrameSamples;
    if (offset == 0) return frames;
    for (std::int64_t& frame : frames) frame += offset;
    return frames;
}

std::pair<std::string, std::string> stitchLeadingWord(const std::string& transcript, const std::string& windowText,
                                                      const std::string& referenceText,
                                                      const std::string& boundaryWord) {
    const auto [first, rest] = split_first_word(windowText);
    if (first.empty()) return {transcript, windowText};
    // A first word that differs from the reference, for example after a vocabulary replacement, is
    // no plain continuation and is left in the window text.
    if (split_first_word(referenceText).first != first) return {transcript, windowText};
    std::size_t coreLength = 0;
    // The core ends at the first punctuation or symbol, also inside a word: "ing," splits into
    // "ing" and ",", and "don't" into "don" and "'t".
    while (coreLength < first.size()) {
        const utf8::Step step = utf8::next(first, coreLength);
        if (is_punctuation_or_symbol(step.scalar)) break;
        coreLength += step.length;
    }
    const std::string_view tail = first.substr(coreLength);
    const auto comparable = [](std::string_view word) {
        return trim_code_points(lowercased(word), is_punctuation_or_symbol);
    };
    // With boundary word "go", a transcript ending in "go" takes "ing," whole and ends in
    // "going,". One ending in "gone" takes only the comma, since its last word no longer matches
    // what the tokens spelled. With an empty core the tail is the whole word anyway.
    const bool wholeWord = coreLength == 0 || comparable(last_word(transcript)) == comparable(boundaryWord);
    return {transcript + std::string(wholeWord ? first : tail), std::string(rest)};
}

std::string joinNonEmpty(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& finalText,
                                            const std::vector<VocabularyRescorer::RescoringResult>& replacements) {
    const auto comparable = [](std::string_view word) {
        return trim_code_points(lowercased(word),
                                [](char32_t c) { return c == ' ' || c == '\t' || is_punctuation(c); });
    };
    const std::string_view rawLast = last_word(rawText);
    if (!rawLast.empty()) {
        const std::string wanted = comparable(rawLast);
        // Searching from the back lets the latest applied decision win when the same word was
        // replaced more than once.
        for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
            if (!it->shouldReplace || comparable(it->originalWord) != wanted) continue;
            // A matching decision without replacement text ends the search, and the final text's
            // last word is used instead.
            if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
            break;
        }
    }
    const std::string_view finalLast = last_word(finalText);
    if (finalLast.empty()) return std::nullopt;
    return std::string(finalLast);
}

}  // namespace tessary::brenvale
