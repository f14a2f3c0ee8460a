/*
 * Joins the timed tokens of two overlapping decoding windows into one list and offers the word and
 * text helpers needed around such a seam. mergeChunks first tries a plain append, then a splice
 * along tokens both windows share, and last a cut at the middle of the overlap. The optional id
 * set and case index it takes can be built once from the vocabulary, and without them it works on
 * bare token ids. dedupeSeamWords, makeTimestampsMonotonic and sortTokensByTimestamp tidy a
 * finished list, while the exact and fuzzy overlap finders work on plain id lists. No function
 * here keeps state between calls, and the token lists to be merged are expected in time order.
 */
#include "Brenvale/asr/chunk_merge.hpp"

#include "Brenvale/asr/detail/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {
namespace {

// Length of one timestamp unit, so timestamp 25 starts at 2.0 s.
constexpr double kFrameSeconds = 0.08;

// Letters, digits and white space are neither class. The word marker U+2581 is a symbol in
// Unicode, so a piece holding only the marker is treated like punctuation by the functions that
// build on this test.
bool is_punctuation_or_symbol(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Uses the root locale so that the result does not depend on the machine's language. Under Turkish
// rules, for instance, "I" would not become "i".
std::string lowercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// The text without punctuation and white space at either end.
std::string core(std::string_view text) {
    // Only punctuation is trimmed, not symbols, and marks inside the text stay: "$5," becomes "$5"
    // and "don't" is unchanged.
    return detail::trim_scalars(text,
                                [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0 || u_isUWhiteSpace(c); });
}

// A token from the overlap region with its position in the full list. The candidate lists hold
// only part of each side, so a position in them must be translated back before splicing. The start
// is in seconds.
struct IndexedToken {
    std::size_t index;
    TimedToken token;
    double start;
};

// Two tokens match when their ids are equal or share a canonical id in the case index, and their
// starts lie less than the tolerance apart. An id without an entry in the index can only match
// itself.
bool tokensMatch(const IndexedToken& a, const IndexedToken& b,
                 const std::optional<std::map<std::int64_t, std::int64_t>>& index, double tolerance) {
    bool same = a.token.token == b.token.token;
    if (!same && index) {
        const auto left = index->find(a.token.token);
        const auto right = index->find(b.token.token);
        same = left != index->end() && right != index->end() && left->second == right->second;
    }
    return same && std::fabs(a.start - b.start) < tolerance;
}

// Without an id set no token counts as a word start, so callers that must behave differently in
// that case test the set themselves.
bool is_word_start(const std::optional<std::set<std::int64_t>>& ids, const TimedToken& token) {
    return ids && ids->contains(token.token);
}

// Keeps merged tokens that start before the middle of the overlap and next tokens from the middle
// on. With lastEnd 10.0 and nextStart 8.0 the cut falls at 9.0 s.
std::vector<TimedToken> mergeAtMidpoint(const std::vector<TimedToken>& merged, const std::vector<TimedToken>& next,
                                        const std::optional<std::set<std::int64_t>>& ids, double lastEnd,
                                        double nextStart) {
    const double middle = (lastEnd + nextStart) * 0.5;
    const auto firstAt = [&](const std::vector<TimedToken>& list) {
        std::size_t i = 0;
        while (i < list.size() && static_cast<double>(list[i].timestamp) * kFrameSeconds < middle) ++i;
        return i;
    };
    std::size_t i = firstAt(merged);
    std::size_t j = firstAt(next);
    if (ids) {
        // A word begun before the cut is finished from the merged side, so the cut moves on to the
        // next word start or to the end of the list. At i = 0 nothing is kept, so there is no word
        // to finish.
        if (i > 0 && i < merged.size())
            while (i < merged.size() && !is_word_start(ids, merged[i])) ++i;
        // The next side must not open with the tail of a word, so its cut moves to a word start as
        // well. If there is none, the cut stays, since moving it to the end would lose the rest of
        // the window.
        if (j < next.size()) {
            std::size_t k = j;
            while (k < next.size() && !is_word_start(ids, next[k])) ++k;
            if (k < next.size()) j = k;
        }
    }
    std::vector<TimedToken> out(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(i));
    out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(j), next.end());
    return out;
}

// Cuts the list at its last word start. When there is no word start the list is left as it was and
// the result is false, so the caller can take another route.
bool dropLastWord(std::vector<TimedToken>& list, const std::optional<std::set<std::int64_t>>& ids) {
    for (std::size_t p = list.size(); p-- > 0;)
        if (is_word_start(ids, list[p])) {
            list.resize(p);
            return true;
        }
    return false;
}

// Builds the result from four parts: merged up to the first match, the matched tokens, the
// stretches between matches, and next after the last match. The pairs must not be empty and must
// rise on both sides. They index left and right, and are turned into positions in merged and next
// first.
std::vector<TimedToken> spliceMatchedTokens(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                            const std::vector<IndexedToken>& left,
                                            const std::vector<IndexedToken>& right,
                                            const std::vector<TimedToken>& merged, const std::vector<TimedToken>& next,
                                            const std::optional<std::set<std::int64_t>>& ids,
                                            const std::optional<SeamFrames>& seam) {
    std::vector<std::size_t> a;
    std::vector<std::size_t> b;
    for (const auto& [l, r] : pairs) {
        a.push_back(left[l].index);
        b.push_back(right[r].index);
    }
    // A matched token keeps the merged side's timing only when it lies within the next window's first frames and
    // at least as far from the previous window's end; elsewhere the next window saw it away from its edge.
    std::vector<TimedToken> matched;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        TimedToken token = merged[a[k]];
        if (seam) {
            // Example: the next window starts at frame 100 and has the token at 103, so dn is 3.
            // The merged side has it at 102 with the previous window ending at 110, so dp is 8,
            // and 102 stays. With dn at 6 the next window's time is taken. Only time and duration
            // change; id and confidence remain those of the merged side.
            const std::int64_t dn = next[b[k]].timestamp - seam->next.decodeStart;
            const std::int64_t dp = seam->previous.end - merged[a[k]].timestamp;
            if (!(dn <= 5 && dp >= dn)) {
                token.timestamp = next[b[k]].timestamp;
                token.duration = next[b[k]].duration;
            }
        }
        matched.push_back(token);
    }
    std::vector<TimedToken> out(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(a[0]));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        out.push_back(matched[k]);
        if (k + 1 == pairs.size()) break;
        // Counts the unmatched tokens between two matches on each side. The side with more of them
        // supplies the whole stretch, and a tie goes to merged. Mixing the two would repeat what
        // both windows heard.
        const std::size_t fromMerged = a[k + 1] - a[k] - 1;
        const std::size_t fromNext = b[k + 1] - b[k] - 1;
        const bool takeMerged = fromMerged >= fromNext;
        const std::vector<TimedToken>& source = takeMerged ? merged : next;
        const std::size_t first = (takeMerged ? a[k] : b[k]) + 1;
        const std::size_t end = takeMerged ? a[k + 1] : b[k + 1];
        // If the match before the gap took the next window's time, the merged tokens in the gap
        // move by the same amount. A match moved from 50 to 52 takes a gap token from 51 to 53.
        const std::int64_t shift = takeMerged ? matched[k].timestamp - merged[a[k]].timestamp : 0;
        for (std::size_t p = first; p < end; ++p) {
            TimedToken token = source[p];
            // The moved token is held between its two matched neighbours, as the shift could
            // otherwise push it past the following match.
            if (seam)
                token.timestamp =
                    std::min(matched[k + 1].timestamp, std::max(matched[k].timestamp, token.timestamp + shift));
            out.push_back(token);
        }
    }
    const std::size_t last = pairs.size() - 1;
    const std::size_t d = b[last] + 1;
    // With nothing after the last match in next, the result ends at that match.
    if (d >= next.size()) return out;
    // The rest of next can be appended as it is when it opens a new word, or when word starts are
    // unknown.
    if (!ids || is_word_start(ids, next[d])) {
        out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(d), next.end());
        return out;
    }
    // The last match lies inside a word that continues in next. Find where that word starts in
    // next, so that the whole word can come from one window.
    std::optional<std::size_t> g;
    for (std::size_t p = b[last] + 1; p-- > 0;)
        if (is_word_start(ids, next[p])) {
            g = p;
            break;
        }
    // If out ends with "re" and next has "re" + "cord", the "re" is dropped and next supplies both
    // pieces. The order of the two conditions matters: out is shortened only once a replacement
    // start is known.
    if (g && dropLastWord(out, ids)) {
        out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(*g), next.end());
        return out;
    }
    // No whole word can be swapped in, so finish the open word with the merged side's pieces and
    // resume next at its following word start. If next has no further word start, everything after
    // the match is taken, so that its text is not lost.
    for (std::size_t p = a[last] + 1; p < merged.size() && !is_word_start(ids, merged[p]); ++p)
        out.push_back(merged[p]);
    std::size_t from = d;
    while (from < next.size() && !is_word_start(ids, next[from])) ++from;
    if (from == next.size()) from = d;
    out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(from), next.end());
    return out;
}

}  // namespace

// table[i][j] holds the longest common length of the first i left and first j right entries. The
// pairs returned are zero-based and rise on both sides. The predicate is called again on the way
// back and must give the same answers as it did while the table was filled.
std::vector<std::pair<std::size_t, std::size_t>> longestCommonTokenSubsequence(
    std::size_t leftCount, std::size_t rightCount, const std::function<bool(std::size_t, std::size_t)>& matches) {
    if (leftCount == 0 || rightCount == 0) return {};
    std::vector<std::vector<std::size_t>> table(leftCount + 1, std::vector<std::size_t>(rightCount + 1, 0));
    for (std::size_t i = 1; i <= leftCount; ++i)
        for (std::size_t j = 1; j <= rightCount; ++j)
            table[i][j] = matches(i - 1, j - 1) ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
    // Walk back from the end; on a tie the second list's index moves.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = leftCount, j = rightCount; i > 0 && j > 0;) {
        if (matches(i - 1, j - 1)) {
            pairs.emplace_back(i - 1, j - 1);
            // One list is used up here. Stopping now keeps the unsigned indexes from being lowered
            // any further.
            if (i < 2 || j < 2) break;
            --i;
            --j;
        } else if (table[i - 1][j] > table[i][j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    // The walk back collected the pairs from last to first, while the splice needs them in rising
    // order.
    std::ranges::reverse(pairs);
    return pairs;
}

namespace {

// A negative timestamp means the time is unknown, and then equal ids are enough. With both times
// known, a difference equal to the tolerance still matches.
bool timed_match(const TimedTokenId& a, const TimedTokenId& b, std::int64_t tolerance) {
    if (a.id != b.id) return false;
    if (a.timestamp >= 0 && b.timestamp >= 0) return std::llabs(a.timestamp - b.timestamp) <= tolerance;
    return true;
}

// Does no bounds check: the caller must make sure that j + length and k + length stay within their
// lists.
bool runs_match(const std::vector<TimedTokenId>& previous, std::size_t j, const std::vector<TimedTokenId>& current,
                std::size_t k, std::size_t length, std::int64_t tolerance) {
    for (std::size_t n = 0; n < length; ++n)
        if (!timed_match(previous[j + n], current[k + n], tolerance)) return false;
    return true;
}

}  // namespace

// Frames are used only when there is exactly one per id. On a size mismatch every token gets -1,
// since pairing by position would attach times to the wrong tokens, and matching then goes by id
// alone.
std::vector<TimedTokenId> makeTimedTokens(const std::vector<std::int64_t>& ids,
                                          const std::optional<std::vector<std::int64_t>>& frames) {
    std::vector<TimedTokenId> tokens;
    const bool paired = frames && frames->size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? (*frames)[i] : -1});
    return tokens;
}

// Looks for the longest end of previous that is also the beginning of current. For 5 6 7 8 and 7 8
// 9 the match is 7 8, returned as {2, 0, 2}. A single shared token is too weak and counts as no
// overlap.
std::optional<SequenceMatch> findExactTokenOverlap(const std::vector<TimedTokenId>& previous,
                                                   const std::vector<TimedTokenId>& current, std::size_t maximumOverlap,
                                                   std::int64_t tolerance) {
    const std::size_t p = previous.size();
    const std::size_t c = current.size();
    if (std::min(p, maximumOverlap) < 2 || std::min(c, maximumOverlap) < 2) return std::nullopt;
    // Lengths are tried from the longest down, so the first hit is the longest. The early return
    // above makes sure that at least one length is tried.
    for (std::size_t length = std::min({p, c, maximumOverlap}); length >= 2; --length)
        if (runs_match(previous, p - length, current, 0, length, tolerance))
            return SequenceMatch{p - length, 0, length};
    return std::nullopt;
}

// Unlike the exact search, the shared run need not touch the end of previous or the beginning of
// current. It may lie anywhere in the last maximumOverlap tokens of previous and must begin within
// the first boundarySearch tokens of current.
std::optional<SequenceMatch> findFuzzyTokenOverlap(const std::vector<TimedTokenId>& previous,
                                                   const std::vector<TimedTokenId>& current, std::size_t maximumOverlap,
                                                   std::size_t boundarySearch, std::int64_t tolerance) {
    const std::size_t p = previous.size();
    const std::size_t c = current.size();
    if (p < 2 || c < 2 || maximumOverlap < 2) return std::nullopt;
    const std::size_t earliest = p > maximumOverlap ? p - maximumOverlap : 0;
    // The length may exceed p here; the test j + length <= p then skips it without a subtraction
    // that could wrap. As length is at most c, c - length + 1 is at least 1. Among runs of equal
    // length the earliest in previous wins.
    for (std::size_t length = std::min(c, maximumOverlap); length >= 2; --length)
        for (std::size_t j = earliest; j + length <= p; ++j)
            for (std::size_t k = 0; k < std::min(c - length + 1, boundarySearch); ++k)
                if (runs_match(previous, j, current, k, length, tolerance)) return SequenceMatch{j, k, length};
    return std::nullopt;
}

// True as soon as one character is neither punctuation nor symbol, so digits and spaces count too.
// Empty text and a lone word marker give false. The index moves by whole code points, which keeps
// surrogate pairs together.
bool hasLetterLikeScalar(std::string_view text) {
    const icu::UnicodeString string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    for (std::int32_t i = 0; i < string.length(); i = string.moveIndex32(i, 1))
        if (!is_punctuation_or_symbol(string.char32At(i))) return true;
    return false;
}

// Pieces without any letter-like character are counted as word starts as well, so a "." never
// continues the word before it. is_true_word_start takes such pieces out again where only real
// words matter.
std::set<std::int64_t> makeWordStartTokenIds(const Vocabulary& vocabulary) {
    std::set<std::int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        if (piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ') ||
            !hasLetterLikeScalar(piece))
            ids.insert(id);
    }
    return ids;
}

// Maps ids whose pieces differ only in case to one shared id, so that "The" and "the" can match
// across a seam. Pieces without a case variant are left out, because equal ids already match
// directly.
std::optional<std::map<std::int64_t, std::int64_t>> makeLowercasedPieceIndex(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::map<std::string, std::vector<std::int64_t>> groups;
    for (const auto& [id, piece] : vocabulary) groups[lowercased(piece)].push_back(id);
    std::map<std::int64_t, std::int64_t> index;
    for (const auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        // The lower-case piece represents the group if the vocabulary has it: with 12 "The" and 40
        // "the", both map to 40. Otherwise the smallest id does, so "The" (12) and "THE" (30) map
        // to 12.
        std::int64_t canonical = *std::ranges::min_element(ids);
        for (std::int64_t id : ids)
            if (vocabulary.at(id) == lower) {
                canonical = id;
                break;
            }
        for (std::int64_t id : ids) index[id] = canonical;
    }
    if (index.empty()) return std::nullopt;
    return index;
}

// Takes the earlier result and the next window's tokens and returns the joined list; both inputs
// stay unchanged. An empty side returns the other as it is, which also makes the front and back
// calls below valid.
std::vector<TimedToken> mergeChunks(const std::vector<TimedToken>& merged, const std::vector<TimedToken>& next,
                                    const std::optional<std::set<std::int64_t>>& wordStartIds,
                                    const std::optional<std::map<std::int64_t, std::int64_t>>& pieceIndex,
                                    double overlapSeconds, const std::optional<SeamFrames>& seamFrames) {
    if (merged.empty()) return next;
    if (next.empty()) return merged;
    const double lastEnd = static_cast<double>(merged.back().timestamp) * kFrameSeconds + kFrameSeconds;
    const double nextStart = static_cast<double>(next.front().timestamp) * kFrameSeconds;
    // The last token is counted as one frame long, whatever its duration. If it ends before the
    // next window's first token starts, there is nothing to reconcile.
    if (lastEnd <= nextStart) {
        std::vector<TimedToken> out = merged;
        out.insert(out.end(), next.begin(), next.end());
        return out;
    }
    // Only tokens near the overlap are compared. With an overlap of 2 s, nextStart 8.0 and lastEnd
    // 10.0, left takes tokens ending after 6.0 s and right takes those starting before 12.0 s.
    std::vector<IndexedToken> left;
    std::vector<IndexedToken> right;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const double start = static_cast<double>(merged[i].timestamp) * kFrameSeconds;
        if (start + kFrameSeconds > nextStart - overlapSeconds) left.push_back({i, merged[i], start});
    }
    for (std::size_t j = 0; j < next.size(); ++j) {
        const double start = static_cast<double>(next[j].timestamp) * kFrameSeconds;
        if (start < lastEnd + overlapSeconds) right.push_back({j, next[j], start});
    }
    // One token on either side is too little to align on, so the cut goes by time alone.
    if (left.size() < 2 || right.size() < 2) return mergeAtMidpoint(merged, next, wordStartIds, lastEnd, nextStart);
    const double tolerance = overlapSeconds * 0.5;
    const auto match = [&](std::size_t i, std::size_t j) {
        return tokensMatch(left[i], right[j], pieceIndex, tolerance);
    };
    // First look for the longest unbroken run of matches, trying each pair of starting points.
    // Among runs of equal length the first one found stays.
    std::vector<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < left.size(); ++i)
        for (std::size_t j = 0; j < right.size(); ++j) {
            if (!match(i, j)) continue;
            std::vector<std::pair<std::size_t, std::size_t>> run;
            for (std::size_t k = 0; i + k < left.size() && j + k < right.size() && match(i + k, j + k); ++k)
                run.emplace_back(i + k, j + k);
            if (run.size() > best.size()) best = std::move(run);
        }
    // The run must cover about half of the left candidates: 10 need 5, and 2 need 1 because the
    // count is taken as at least 3. A shorter run could be a chance repeat, and the alignment
    // below, which allows gaps, is used instead.
    const std::size_t minRun = std::max<std::size_t>(left.size(), 3) / 2;
    if (!best.empty() && best.size() >= minRun)
        return spliceMatchedTokens(best, left, right, merged, next, wordStartIds, seamFrames);
    const auto pairs = longestCommonTokenSubsequence(left.size(), right.size(), match);
    if (!pairs.empty()) return spliceMatchedTokens(pairs, left, right, merged, next, wordStartIds, seamFrames);
    return mergeAtMidpoint(merged, next, wordStartIds, lastEnd, nextStart);
}

// Removes a neighbouring word that repeats the one before it with only the letter case changed, as
// happens when two windows write the same word differently. Without a vocabulary there is no text
// to compare, and the tokens come back unchanged.
std::vector<TimedToken> dedupeSeamWords(const std::vector<TimedToken>& tokens, const Vocabulary& vocabulary,
                                        double overlapSeconds) {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    // Rounded, as the division may land just under a whole number: 2.0 s / 0.08 s is meant to be
    // 25 frames.
    const auto maxGapFrames = static_cast<std::int64_t>(std::round(overlapSeconds / kFrameSeconds));
    struct Word {
        std::vector<TimedToken> tokens;
        std::string text;
        std::int64_t startTimestamp = 0;
        bool kept = true;
    };
    std::vector<Word> words;
    for (const TimedToken& token : tokens) {
        const auto found = vocabulary.find(token.token);
        // An unknown id adds no text but stays with the current word, so it is kept or removed
        // together with it.
        std::string_view piece = found == vocabulary.end() ? std::string_view() : std::string_view(found->second);
        const bool marked = piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
        // The first token opens a word even without a marker, so that words.back() is valid below.
        if (words.empty() || marked) words.push_back({{}, {}, token.timestamp, true});
        if (marked) piece.remove_prefix(piece.starts_with(' ') ? 1 : ASRConstants::sentencePieceWordBoundary.size());
        words.back().tokens.push_back(token);
        words.back().text += piece;
    }
    // The word that the following one is compared with. The pointer stays valid because words no
    // longer grows from here on.
    Word* reference = nullptr;
    for (Word& word : words) {
        if (!reference) {
            reference = &word;
            continue;
        }
        const std::string referenceCore = core(reference->text);
        const std::string wordCore = core(word.text);
        const char last = reference->text.empty() ? '\0' : reference->text.back();
        const bool endsSentence = last == '.' || last == '?' || last == '!' || last == ':';
        const icu::UnicodeString wordString = icu::UnicodeString::fromUTF8(wordCore);
        const bool startsWithLetter = !wordCore.empty() && u_isalpha(wordString.char32At(0));
        // These cases are real words, not repeats. Equal spelling is left alone, so a spoken "very
        // very" survives. After a sentence end, as in "no. No", the capital is expected. The
        // distance is measured from start to start and may be at most the overlap.
        if (referenceCore.empty() || wordCore.empty() || referenceCore == wordCore ||
            lowercased(referenceCore) != lowercased(wordCore) || !startsWithLetter || endsSentence ||
            word.startTimestamp - reference->startTimestamp > maxGapFrames) {
            reference = &word;
            continue;
        }
        // The lower-case form is preferred: "The the" loses "The", and "the The" loses the second
        // word. If neither is all lower case the first stays. When the later word is dropped, the
        // reference does not move, so a third repeat is still compared with the word that was
        // kept.
        const bool wordLower = lowercased(wordCore) == wordCore;
        const bool referenceLower = lowercased(referenceCore) == referenceCore;
        if (!wordLower || referenceLower) {
            word.kept = false;
        } else {
            reference->kept = false;
            reference = &word;
        }
    }
    std::vector<TimedToken> out;
    for (const Word& word : words)
        if (word.kept) out.insert(out.end(), word.tokens.begin(), word.tokens.end());
    return out;
}

// Raises each timestamp to at least the one before it, so 5, 9, 7, 8 becomes 5, 9, 9, 9. The token
// order is kept, whereas sorting could tear the text apart.
std::vector<TimedToken> makeTimestampsMonotonic(std::vector<TimedToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i)
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

namespace {

// The result points into the vocabulary and is valid only while that entry exists; null means the
// id is unknown.
const std::string* piece_of(std::int64_t id, const Vocabulary& vocabulary) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? nullptr : &found->second;
}

}  // namespace

// Leaves the letters, digits and white space of a piece, so a marked "don't" becomes "dont" and a
// pure punctuation piece becomes empty.
std::string strippedPiece(std::string_view piece) {
    const icu::UnicodeString string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < string.length(); i = string.moveIndex32(i, 1)) {
        const UChar32 c = string.char32At(i);
        if (c != 0x2581 && !is_punctuation_or_symbol(c)) kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// Builds a key for comparing words, not text for display: "Caf" + "é," gives "cafe". An unknown id
// goes in as "#" and its number, so that two different unknown tokens do not look equal.
std::string foldedWordText(const std::vector<std::int64_t>& ids, const Vocabulary& vocabulary) {
    std::string joined;
    for (std::int64_t id : ids) {
        const std::string* piece = vocabulary.empty() ? nullptr : piece_of(id, vocabulary);
        joined += piece ? strippedPiece(*piece) : "#" + std::to_string(id);
    }
    // Width and compatibility forms through NFKD, diacritics by dropping the combining marks, then case folding.
    UErrorCode status = U_ZERO_ERROR;
    // Both normalizers are shared instances owned by ICU and must not be deleted. If either cannot
    // be had, plain lower-casing still gives a usable key.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lowercased(joined);
    const icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString::fromUTF8(joined), status);
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if ((U_GET_GC_MASK(c) & U_GC_MN_MASK) == 0) bare.append(c);
    }
    bare.foldCase();
    // Decomposition also splits characters that carry no accent, such as Korean syllables, so the
    // text is composed again for the key.
    const icu::UnicodeString folded = nfc->normalize(bare, status);
    std::string out;
    (U_FAILURE(status) ? bare : folded).toUTF8String(out);
    return out;
}

// Takes punctuation-only pieces and lone markers back out of the word start set. When the piece is
// unknown or empty, membership in the set decides.
bool is_true_word_start(std::int64_t id, const std::set<std::int64_t>& wordStartIds, const Vocabulary& vocabulary) {
    if (!wordStartIds.contains(id)) return false;
    if (vocabulary.empty()) return true;
    const std::string* piece = piece_of(id, vocabulary);
    return !piece || piece->empty() || hasLetterLikeScalar(*piece);
}

// Returns the comparison text and start time of the word at or near index. The list must not be
// empty and index must lie within it. A negative step searches towards the front and any other
// value towards the end.
SeamWord seamWord(const std::vector<TimedToken>& tokens, std::size_t index, int step,
                  const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary) {
    std::size_t i = index;
    const auto hasNeighbour = [&] { return step < 0 ? i > 0 : i + 1 < tokens.size(); };
    // Steps over punctuation so that the comparison is made on a real word. At the end of the list
    // it stops and uses what is there.
    while (hasNeighbour() && !vocabulary.empty()) {
        const std::string* piece = piece_of(tokens[i].token, vocabulary);
        if (!piece || piece->empty() || hasLetterLikeScalar(*piece)) break;
        i = step < 0 ? i - 1 : i + 1;
    }
    if (!wordStartIds) return {foldedWordText({tokens[i].token}, vocabulary), tokens[i].timestamp};
    // Looks the token up by id and timestamp, so of several identical entries the first is used.
    // The loop ends at i at the latest, because that token equals itself.
    std::size_t p = 0;
    while (tokens[p].token != tokens[i].token || tokens[p].timestamp != tokens[i].timestamp) ++p;
    std::size_t start = 0;
    // Goes back to the start of the word holding p. If none is found, the word is taken to begin
    // at the front of the list.
    for (std::size_t s = p; s >= 1; --s)
        if (is_true_word_start(tokens[s].token, *wordStartIds, vocabulary)) {
            start = s;
            break;
        }
    std::size_t end = start + 1;
    while (end < tokens.size() && !is_true_word_start(tokens[end].token, *wordStartIds, vocabulary)) ++end;
    std::vector<std::int64_t> ids;
    for (std::size_t q = start; q < end; ++q) ids.push_back(tokens[q].token);
    return {foldedWordText(ids, vocabulary), tokens[start].timestamp};
}

// For an even count this takes the upper of the two middle values: 0.6 and 0.9 give 0.9, which
// passes. An empty list is not confident.
bool hasConfidentMedian(const std::vector<TimedToken>& tokens) {
    if (tokens.empty()) return false;
    std::vector<float> confidences;
    for (const TimedToken& token : tokens) confidences.push_back(token.confidence);
    std::ranges::sort(confidences);
    return confidences[confidences.size() / 2] >= 0.7f;
}

// An unknown id or an empty piece is not reported as punctuation, since nothing is known about its
// text. A lone word marker is.
bool isPunctuationToken(std::int64_t id, const Vocabulary& vocabulary) {
    const std::string* piece = vocabulary.empty() ? nullptr : piece_of(id, vocabulary);
    return piece && !piece->empty() && !hasLetterLikeScalar(*piece);
}

// Removes the tail of a word, and any punctuation, at the front of a list cut out mid-word. If no
// token starts a word the list ends up empty, and without an id set it is left alone.
void dropLeadingNonWordStarts(std::vector<TimedToken>& tokens,
                              const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary) {
    if (!wordStartIds) return;
    std::size_t first = 0;
    while (first < tokens.size() && !is_true_word_start(tokens[first].token, *wordStartIds, vocabulary)) ++first;
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(first));
}

// The spans are half-open and cover the list without gaps. Five tokens with word starts at 0 and 3
// give (0, 3) and (3, 5). Tokens before the first word start belong to the first span, and without
// an id set each token is a span of its own.
std::vector<std::pair<std::size_t, std::size_t>> wordSpans(const std::vector<TimedToken>& tokens,
                                                           const std::optional<std::set<std::int64_t>>& wordStartIds,
                                                           const Vocabulary& vocabulary) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (tokens.empty()) return spans;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= tokens.size(); ++i)
        if (i == tokens.size() || !wordStartIds || is_true_word_start(tokens[i].token, *wordStartIds, vocabulary)) {
            spans.emplace_back(start, i);
            start = i;
        }
    return spans;
}

// Takes a span as wordSpans returns it: end is exclusive and must not exceed the number of tokens.
std::string spanWordText(std::size_t start, std::size_t end, const std::vector<TimedToken>& tokens,
                         const Vocabulary& vocabulary) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = start; i < end; ++i) ids.push_back(tokens[i].token);
    return foldedWordText(ids, vocabulary);
}

// The sort must be stable: pieces of one word can share a frame, and swapping them would scramble
// its spelling.
void sortTokensByTimestamp(std::vector<TimedToken>& tokens) {
    std::ranges::stable_sort(tokens, {}, &TimedToken::timestamp);
}

}  // namespace tessary::brenvale
