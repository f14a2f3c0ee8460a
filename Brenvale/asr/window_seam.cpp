/*
 * Decides which tokens to drop where two recognition windows meet, so that words heard in both
 * appear once. Small helpers classify single pieces, the exported functions build words and
 * comparable text from them, and AsrManager::repairWindowSeam uses both to weigh the previous
 * tokens against the current ones. The repair moves one index forward through the current tokens
 * in several passes; each starts where the last one stopped, so their order matters. Nothing is
 * kept between calls and the inputs are only read: the result is two counts.
 */
#include "Brenvale/asr/window_seam.hpp"

#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/detail/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

namespace tessary::brenvale {

namespace {

constexpr std::string_view kWordMarker = "\u2581";

// Line feeds and other control characters except tab do not count as white space here, as their
// category is control.
bool is_white_space(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }
// Symbols such as + and $ lie outside the P categories, so a piece made of them counts as word
// text.
bool is_punctuation(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }

bool has_prefix(std::string_view piece) { return piece.starts_with(kWordMarker) || piece.starts_with(" "); }

// Only one marker goes; a leading space is left for the trimming the callers do.
std::string without_marker(std::string_view piece) {
    if (piece.starts_with(kWordMarker)) piece.remove_prefix(kWordMarker.size());
    return std::string(piece);
}

std::string trimmed(std::string_view text, bool (*drop)(UChar32)) { return detail::trim_scalars(text, drop); }

std::string trimmed_of_white_space(std::string_view text) { return trimmed(text, is_white_space); }

// A prefixed joiner matches too, since the marker is removed first; isWordStartPiece relies on
// that.
bool is_word_joiner(std::string_view piece) {
    const std::string text = trimmed_of_white_space(without_marker(piece));
    return text == "'" || text == "\u2019" || text == "-";
}

// An unprefixed piece that carries on the word before it.
bool continues_word(std::string_view piece) {
    if (has_prefix(piece)) return false;
    const std::string text = trimmed_of_white_space(without_marker(piece));
    // An empty piece passes as a continuation, so it does not end the word around it.
    return text.empty() || containsNonPunctuation(text);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the search string
    // is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

bool containsNonPunctuation(std::string_view text) {
    const icu::UnicodeString string = detail::unicode_of(text);
    // moveIndex32 steps by whole code points, so a character held as two UTF-16 units is
    // classified once. White space is not punctuation: a lone space gives true.
    for (std::int32_t i = 0; i < string.length(); i = string.moveIndex32(i, 1))
        if (!is_punctuation(string.char32At(i))) return true;
    return false;
}

bool isPunctuationOnlyPiece(std::string_view piece) {
    const std::string text = trimmed_of_white_space(without_marker(piece));
    return !text.empty() && !containsNonPunctuation(text);
}

bool isWordStartPiece(std::span<const std::string> pieces, std::size_t index) {
    if (index >= pieces.size() || !has_prefix(pieces[index])) return false;
    if (!isPunctuationOnlyPiece(pieces[index])) return true;
    // Example: ▁' before tis starts a word, while ▁- before ▁a does not.
    return is_word_joiner(pieces[index]) && index + 1 < pieces.size() && !has_prefix(pieces[index + 1]) &&
           !isPunctuationOnlyPiece(pieces[index + 1]);
}

std::size_t wordEndIndex(std::span<const std::string> pieces, std::size_t start) {
    // The piece at start is taken as given, so the result is at least start + 1. Example: ▁don, ',
    // t, ▁go from 0 steps over the apostrophe and t together and returns 3. A joiner with nothing
    // to join after it stays outside the word.
    std::size_t i = start + 1;
    while (i < pieces.size()) {
        if (continues_word(pieces[i])) {
            ++i;
        } else if (!has_prefix(pieces[i]) && is_word_joiner(pieces[i]) && i + 1 < pieces.size() &&
                   continues_word(pieces[i + 1])) {
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

std::string normalizedWordText(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    replace_all(joined, kWordMarker, " ");
    replace_all(joined, "\u2019", "'");
    std::string lower;
    // The root locale keeps lower-casing independent of the machine's language. Trimming touches
    // the ends only: ▁Don, ’, t and a comma give don't, and pure punctuation gives an empty
    // string.
    detail::unicode_of(joined).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return trimmed(lower, [](UChar32 c) { return is_white_space(c) || is_punctuation(c); });
}

std::vector<std::pair<std::string, std::int64_t>> wordsWithStartFrames(std::span<const std::string> pieces,
                                                                       std::span<const std::int64_t> frames,
                                                                       std::size_t limit) {
    const std::size_t n = std::min({pieces.size(), frames.size(), limit});
    std::vector<std::pair<std::string, std::int64_t>> words;
    for (std::size_t i = 0; i < n;) {
        if (!isWordStartPiece(pieces, i)) {
            ++i;
            continue;
        }
        // The end is searched for in all pieces and then clipped, so a word crossing the bound
        // keeps only its text before it.
        const std::size_t end = std::min(wordEndIndex(pieces, i), n);
        words.emplace_back(normalizedWordText(pieces.subspan(i, end - i)), frames[i]);
        i = end;
    }
    return words;
}

std::vector<std::string> firstWordPieces(std::span<const std::string> pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (isWordStartPiece(pieces, i)) {
            const std::size_t end = wordEndIndex(pieces, i);
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    return {};
}

std::optional<std::size_t> AsrManager::lastWordStartIndex(std::span<const std::string> pieces) {
    // A prefixed punctuation piece counts as well, unlike in isWordStartPiece. Index 0 gives
    // nothing, in line with repairWindowSeam, which does no repair for a cut at 0.
    for (std::size_t i = pieces.size(); i-- > 0;)
        if (has_prefix(pieces[i])) return i == 0 ? std::nullopt : std::optional<std::size_t>(i);
    return std::nullopt;
}

std::pair<std::size_t, std::size_t> AsrManager::repairWindowSeam(const WindowSeam& seam) {
    const auto& P = seam.previousIds;
    const auto& PF = seam.previousFrames;
    const auto& PP = seam.previousPieces;
    const auto& C = seam.currentIds;
    const auto& CF = seam.currentFrames;
    const auto& CP = seam.currentPieces;
    const std::size_t k = seam.cutIndex;
    const std::int64_t g = seam.margin;
    const std::int64_t t = seam.tolerance;
    // A cut at 0 is refused because lastKeptFrame needs a token before the cut, and an empty
    // current window has no largest frame.
    if (k == 0 || k >= P.size() || PF.size() != P.size() || PP.size() != P.size() || CF.size() != C.size() ||
        CP.size() != C.size() || C.empty())
        return {0, 0};
    const std::int64_t cutFrame = PF[k];
    const std::int64_t lastPreviousFrame = PF.back();
    const std::int64_t largestCurrentFrame = *std::max_element(CF.begin(), CF.end());

    // Leading fragments that continue a word begun in the previous window.
    std::size_t Z = 0;
    while (Z < C.size()) {
        if (continues_word(CP[Z])) {
            ++Z;
        } else if (!has_prefix(CP[Z]) && is_word_joiner(CP[Z]) && Z + 1 < C.size() && continues_word(CP[Z + 1])) {
            Z += 2;
        } else {
            break;
        }
    }
    // Saved before Z moves on, because the tail decision depends on whether the window opened
    // inside a word.
    const std::size_t fragmentCount = Z;

    // Stops at the cut, as the tail from there on is judged separately below.
    const auto previousWords = wordsWithStartFrames(PP, PF, k);
    const auto skippablePunctuation = [&](std::size_t i) {
        return isPunctuationOnlyPiece(CP[i]) && !isWordStartPiece(CP, i) && CF[i] <= cutFrame;
    };
    // Words the current window repeats from before the cut.
    while (Z < C.size()) {
        if (skippablePunctuation(Z)) {
            ++Z;
            continue;
        }
        if (!isWordStartPiece(CP, Z)) break;
        const std::size_t e = wordEndIndex(CP, Z);
        const std::string text = normalizedWordText(CP.subspan(Z, e - Z));
        // With the default margin 5 and tolerance 10 and a cut at frame 100, a word at 104 is
        // repeated if the same text began at 95 (9 apart), while a word at 106 ends the pass
        // whatever its text.
        const bool repeated = CF[Z] <= cutFrame + g && !text.empty() &&
                              std::any_of(previousWords.begin(), previousWords.end(), [&](const auto& w) {
                                  return w.first == text && std::abs(w.second - CF[Z]) <= t;
                              });
        if (!repeated) break;
        Z = e;
    }

    // Whether the current window heard the previous tail as another word.
    const std::string tailText = normalizedWordText(PP.subspan(k));
    const std::vector<std::string> firstPieces = firstWordPieces(CP.subspan(Z));
    const std::string firstText = normalizedWordText(firstPieces);
    const bool newSpeech = largestCurrentFrame > lastPreviousFrame + g;
    // The word start firstWordPieces found, but as an index into CP.
    std::optional<std::size_t> m;
    for (std::size_t i = Z; i < C.size(); ++i)
        if (isWordStartPiece(CP, i)) {
            m = i;
            break;
        }
    // The tail gives way only if the current window reaches clearly past it and its next word
    // begins close enough to stand for it. A tail hel is replaced by hello in any such case; cat
    // is replaced by hat only if the window had no leading fragments or began before the cut.
    const bool replaceTail = newSpeech && m && CF[*m] <= lastPreviousFrame + g && !tailText.empty() &&
                             !firstText.empty() && tailText != firstText &&
                             (firstText.starts_with(tailText) || fragmentCount == 0 || CF[0] < cutFrame);
    const std::size_t droppedPrevious = replaceTail ? P.size() - k : 0;
    const std::size_t keptCount = replaceTail ? k : P.size();
    const std::int64_t lastKeptFrame = PF[keptCount - 1];

    // The tail heard again as the same word near the cut: drop it from the current tokens, unless the decoder
    // saw that word among the tokens it suppressed there.
    if (!replaceTail && m && firstText == tailText) {
        bool suppressedNearCut = false;
        // Lists of unequal length cannot be paired, so they are ignored and count as no
        // suppression.
        if (seam.suppressedPieces.size() == seam.suppressedFrames.size()) {
            for (const auto& [text, frame] :
                 wordsWithStartFrames(seam.suppressedPieces, seam.suppressedFrames, seam.suppressedPieces.size()))
                if (text == tailText && std::abs(frame - cutFrame) <= t) suppressedNearCut = true;
        }
        if (!suppressedNearCut && std::abs(CF[*m] - cutFrame) <= t) {
            Z = wordEndIndex(CP, *m);
            // If the previous tokens end in punctuation, the marks after the repeated word go as
            // well; otherwise "yes." heard twice would leave a second full stop.
            if (isPunctuationOnlyPiece(PP.back()))
                while (Z < C.size() && !trimmed_of_white_space(CP[Z]).empty() && isPunctuationOnlyPiece(CP[Z]) &&
                       !isWordStartPiece(CP, Z))
                    ++Z;
        }
    }

    // Tokens the kept previous tokens already hold.
    while (Z < C.size()) {
        if (skippablePunctuation(Z)) {
            ++Z;
            continue;
        }
        if (CF[Z] > lastKeptFrame + g) break;
        // A word is dropped whole or not at all: one token without the same id within the
        // tolerance ends the pass. Several current tokens may match the same previous one.
        const std::size_t end = isWordStartPiece(CP, Z) ? wordEndIndex(CP, Z) : Z + 1;
        bool held = true;
        for (std::size_t i = Z; i < end && held; ++i) {
            held = false;
            for (std::size_t j = 0; j < keptCount && !held; ++j) held = P[j] == C[i] && std::abs(PF[j] - CF[i]) <= t;
        }
        if (!held) break;
        Z = end;
    }
    // The first count is taken from the end of the previous tokens, the second from the front of
    // the current ones, leading fragments included.
    return {droppedPrevious, Z};
}

}  // namespace tessary::brenvale
