/*
 * Decides whether a vocabulary term should replace a recognised phrase by scoring the tokens of
 * both against the same CTC log probabilities. Text helpers normalise the words, carry over
 * capitals and possessive endings, and judge how close the spellings are. A window function picks
 * the frames for the term and cuts away audio that belongs to neighbouring occurrences. The
 * comparison joins these: it fixes the written form, scores term and phrase, adjusts the boost,
 * and replaces only if the boosted term scores strictly higher. When a side gives no usable score,
 * the recognised phrase stays.
 */
#include "Brenvale/vocabulary/candidate_comparison.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/keyword_program.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

constexpr std::string_view kCurlyApostrophe = "\u2019";

// The possessive tests look for the straight apostrophe only, so curly ones must be replaced
// before them.
std::string straight_apostrophes(std::string_view text) { return replace_all(text, kCurlyApostrophe, "'"); }

std::string joined(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) out += (i == 0 ? "" : " ") + words[i];
    return out;
}

std::optional<float> finite(float value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

// A score as evidence: present only when it says the tokens aligned.
std::optional<float> aligned(float score) {
    return CtcDPAlgorithm::isAlignedScore(score) ? std::optional(score) : std::nullopt;
}

std::string two_decimals(float value) {
    // The longest finite float printed with two decimals has 39 digits before the point, so 64
    // bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// The characters (user-perceived) of a text without its last `count`.
std::string drop_last(std::string_view text, std::size_t count) {
    std::vector<std::string> characters = graphemes(text);
    characters.resize(characters.size() > count ? characters.size() - count : 0);
    std::string out;
    for (const std::string& character : characters) out += character;
    return out;
}

// Apostrophes of both shapes survive the trimming. Otherwise "Athens'," would lose its possessive
// mark together with the comma.
bool is_trimmed_punctuation(char32_t c) {
    return c != U'\'' && c != U'\u2019' && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

std::vector<std::string> forms_of(const CTCMatchCandidate& candidate) {
    std::vector<std::string> forms{candidate.vocabTerm};
    if (candidate.matchedAlias) forms.push_back(*candidate.matchedAlias);
    return forms;
}

// The word without a possessive ending: "'s" drops two characters, "s'" its apostrophe.
std::string without_possessive(const std::string& word) {
    if (word.ends_with("'s")) return word.substr(0, word.size() - 2);
    if (word.ends_with("s'")) return word.substr(0, word.size() - 1);
    return word;
}

// The result for a comparison that stops early: the original gets minus infinity as its score, and
// the term's raw score is kept only if its tokens aligned.
CTCMatchResult not_compared(float vocabularyScore, std::string replacement, std::string reason) {
    CTCMatchResult result;
    result.originalScore = -std::numeric_limits<float>::infinity();
    result.boostedVocabScore = vocabularyScore;
    result.rawVocabularyCTCScore = aligned(vocabularyScore);
    result.replacement = std::move(replacement);
    result.reason = std::move(reason);
    return result;
}

}  // namespace

std::string normalizedWithApostrophes(std::string_view text) { return normalizeText(straight_apostrophes(text)); }

// Spaces are dropped as well, so a term written as one word or as two gives the same key.
std::string normalizedLettersAndDigits(std::string_view text) {
    std::string out;
    for (char32_t c : code_points(normalizeText(text)))
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) append_utf8(out, c);
    return out;
}

std::vector<std::string> spaceSeparatedWords(std::string_view text) {
    std::vector<std::string> words;
    // Runs of spaces yield no empty words. The last word ends at the text's end, after which the
    // position passes the size and stops the loop.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        if (space > at) words.emplace_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// Only the first character can change, and only from lower to upper case: "Paris" and "berlin"
// give "Berlin", while a replacement that starts with a digit or a capital stays as it is.
std::string carryLeadingCapital(std::string_view recognised, std::string_view replacement) {
    if (recognised.empty() || replacement.empty()) return std::string(replacement);
    const char32_t first = code_points(recognised).front();
    const std::vector<std::string> characters = graphemes(replacement);
    const char32_t target = code_points(characters.front()).front();
    if (!u_isupper(static_cast<UChar32>(first)) || !u_islower(static_cast<UChar32>(target)))
        return std::string(replacement);
    // ICU's string mapping is used because the upper-case form of one character may be longer than
    // one code point. The remainder is cut by the byte length of the old character, not of the new
    // one.
    icu::UnicodeString head = icu::UnicodeString::fromUTF8(characters.front());
    head.toUpper(icu::Locale::getRoot());
    std::string out;
    head.toUTF8String(out);
    return out + std::string(replacement.substr(characters.front().size()));
}

// Gives the term the possessive ending of the recognised phrase if the ending seems to belong to
// it: "Anna" for the phrase "Ana's," becomes "Anna's". In all doubtful cases the term comes back
// unchanged.
std::string possessiveForm(std::string_view term, std::string_view original) {
    const std::string o = trim_code_points(original, is_trimmed_punctuation);
    const std::string l = lower_root(straight_apostrophes(o));
    const std::size_t suffix = l.ends_with("'s") ? 2 : l.ends_with("s'") ? 1 : 0;
    // Under three characters there is at most the ending itself, with no word before it.
    if (suffix == 0 || graphemes(o).size() < 3) return std::string(term);
    const std::string t = normalizedWithApostrophes(term);
    // A term that already has a possessive ending must not get a second one.
    if (t.ends_with("'s") || t.ends_with("'")) return std::string(term);
    const std::string base = normalizedWithApostrophes(drop_last(o, suffix));
    // In a phrase of several words the ending may sit on a word outside the term. For "New York"
    // and "New York mayor's", leaving out "mayor" makes the phrase more similar to the term, so
    // the ending is dropped. A tie counts as outside too.
    if (const std::vector<std::string> baseWords = spaceSeparatedWords(base); baseWords.size() >= 2) {
        const std::string key = normalizedLettersAndDigits(t);
        if (stringSimilarity(normalizedLettersAndDigits(base), key) <=
            stringSimilarity(normalizedLettersAndDigits(joined(baseWords, baseWords.size() - 1)), key))
            return std::string(term);
    }
    // The final s may be the term's own, heard as a possessive: for "Athens" and "Athen's" the
    // base "Athen" is 0 edits from the term without its s and 1 edit from the full term, so the
    // term stays as it is.
    if (suffix == 2) {
        if (t.ends_with('s') &&
            StringUtils::levenshteinDistance(base, drop_last(t, 1)) < StringUtils::levenshteinDistance(base, t))
            return std::string(term);
        // The last two characters are copied from the phrase, which keeps its apostrophe shape and
        // the case of its s.
        const std::vector<std::string> characters = graphemes(o);
        return std::string(term) + characters[characters.size() - 2] + characters.back();
    }
    // After an "s'" ending only a term that itself ends in s takes the apostrophe: "Athens"
    // becomes "Athens'", while "Anna" stays plain.
    return t.ends_with('s') ? std::string(term) + "'" : std::string(term);
}

// At most one edit may separate the phrase from the term or its matched alias. The comparison uses
// this to let such a phrase keep its boost beside another occurrence.
bool isNearExactMatch(const CTCMatchCandidate& candidate) {
    if (candidate.similarity == 1.0F) return true;
    const std::string original = normalizedWithApostrophes(candidate.originalPhrase);
    for (const std::string& form : forms_of(candidate))
        if (StringUtils::levenshteinDistance(original, normalizedWithApostrophes(form)) < 2) return true;
    return false;
}

// Possessive endings are removed on both sides first, so they do not lower the similarity. A
// strong match is exempt from the confident-word gate in the comparison.
bool isStrongLexicalMatch(const CTCMatchCandidate& candidate) {
    if (candidate.similarity >= 0.8F) return true;
    const std::string original = without_possessive(normalizedWithApostrophes(candidate.originalPhrase));
    for (const std::string& form : forms_of(candidate)) {
        const std::string spelled = without_possessive(normalizedWithApostrophes(form));
        if (original.empty() && spelled.empty()) return true;
        if (stringSimilarity(original, spelled) >= 0.8F) return true;
    }
    return false;
}

// Starts from the span's time plus a margin on both sides, then moves the edges inward so that the
// term cannot earn its score from audio of a neighbouring occurrence. The frame duration must be
// positive, which the caller checks. The end is exclusive, and the flag tells whether a neighbour
// directly touches the span.
ScoringWindow vocabularyScoringWindow(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                      const TermOccurrences& termOccurrences, std::int64_t totalFrames,
                                      double frameDuration, double marginSeconds) {
    // Times are cut down to whole frames: a margin of 0.5 s at 0.08 s per frame is 6 frames, not
    // 6.25.
    const auto margin = static_cast<std::int64_t>(marginSeconds / frameDuration);
    std::int64_t start =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(candidate.spanStartTime / frameDuration) - margin);
    std::int64_t end = std::min(static_cast<std::int64_t>(candidate.spanEndTime / frameDuration) + margin, totalFrames);
    // Without word indices there is no telling which occurrences are neighbours, so the plain
    // window is used.
    if (candidate.spanIndices.empty()) return {start, std::max(start, end), false};
    // The span is treated as the half-open range from its first index to one past its last, so the
    // indices have to be in ascending order.
    const std::int64_t a = candidate.spanIndices.front();
    const std::int64_t b = candidate.spanIndices.back() + 1;
    const std::string termText = normalizedWithApostrophes(candidate.vocabTerm);
    const std::vector<std::string> termWords = spaceSeparatedWords(termText);
    std::vector<std::string> spanWords;
    // One timed entry may hold several words after normalising, or none, so the span is split
    // again before comparing.
    for (std::int64_t i = a; i < b && i < static_cast<std::int64_t>(wordTimings.size()); ++i)
        for (std::string& word :
             spaceSeparatedWords(normalizedWithApostrophes(wordTimings[static_cast<std::size_t>(i)].word)))
            spanWords.push_back(std::move(word));
    // Ranges are half-open: 2 to 4 and 4 to 6 touch but do not overlap, and an empty range
    // overlaps nothing.
    auto overlapsSpan = [&](const IndexRange& r) {
        return r.lowerBound < r.upperBound && r.lowerBound < b && a < r.upperBound;
    };
    auto starts_with = [](const std::vector<std::string>& words, const std::vector<std::string>& head) {
        return words.size() >= head.size() && std::equal(head.begin(), head.end(), words.begin());
    };
    auto ends_with = [](const std::vector<std::string>& words, const std::vector<std::string>& tail) {
        return words.size() >= tail.size() && std::equal(tail.begin(), tail.end(), words.end() - tail.size());
    };
    std::vector<IndexRange> neighbours;
    for (const auto& [key, ranges] : termOccurrences) {
        // If the term already stands in this span, the empty window leaves nothing to score and so
        // prevents a replacement. Its occurrences elsewhere all count as neighbours.
        if (key == termText) {
            if (std::ranges::any_of(ranges, overlapsSpan)) return {start, start, false};
            neighbours.insert(neighbours.end(), ranges.begin(), ranges.end());
            continue;
        }
        const std::vector<std::string> keyWords = spaceSeparatedWords(key);
        // Only terms with fewer words than this one can be a part of it that was recognised
        // separately.
        if (keyWords.size() >= termWords.size()) continue;
        // A shorter term matters if this term begins or ends with it and the span does not. For
        // "San Jose" over a span "hose", a separate "San" is such a prefix.
        const bool prefix = starts_with(termWords, keyWords) && !starts_with(spanWords, keyWords);
        const bool suffix = ends_with(termWords, keyWords) && !ends_with(spanWords, keyWords);
        for (const IndexRange& r : ranges) {
            if (overlapsSpan(r)) continue;
            // A prefix counts only before the span and a suffix only after it, since those are the
            // sides where the margin could let the term borrow the part's audio.
            if ((suffix && r.upperBound > a) || (prefix && r.upperBound <= a)) neighbours.push_back(r);
        }
    }
    bool adjacent = false;
    for (const IndexRange& r : neighbours) {
        // Ranges that are empty or reach outside the word timings are skipped before they are used
        // as indices.
        if (r.lowerBound < 0 || r.upperBound > static_cast<std::int64_t>(wordTimings.size()) ||
            r.lowerBound >= r.upperBound)
            continue;
        const double n = wordTimings[static_cast<std::size_t>(r.lowerBound)].startTime;
        const double o = wordTimings[static_cast<std::size_t>(r.upperBound - 1)].endTime;
        // An occurrence that shares more than a millisecond with the span cannot be separated from
        // it by moving an edge, so it cuts nothing.
        if (std::min(candidate.spanEndTime, o) - std::max(candidate.spanStartTime, n) > 0.001) continue;
        // Adjacent means next to the span by word index and also no further away in time than the
        // margin, with a millisecond of tolerance.
        if ((r.upperBound == a || r.lowerBound == b) &&
            marginSeconds + 0.001 >= std::max(n - candidate.spanEndTime, candidate.spanStartTime - o))
            adjacent = true;
        // The millisecond absorbs rounding at frame edges. At 0.08 s per frame, a following word
        // that starts at 1.60 s limits the end to frame 20, and a preceding one that ends at 0.80
        // s moves the start to frame 10.
        if (r.upperBound > a)
            end = std::min(end, static_cast<std::int64_t>(std::floor((n + 0.001) / frameDuration)));
        else
            start = std::max(start, static_cast<std::int64_t>(std::ceil((o - 0.001) / frameDuration)));
    }
    // Cuts from both sides can cross, in which case the window becomes empty instead of reversed.
    return {start, std::max(start, end), adjacent};
}

// Scores the term in its clipped window and the phrase in its own, adds the boost to the term
// only, and records both raw scores with the verdict. Early returns cover a bad frame duration, a
// missing tokenizer and a phrase without tokens.
CTCMatchResult compareCandidate(const Rescorer& rescorer, const CTCMatchCandidate& candidate,
                                const std::vector<WordTiming>& wordTimings, const TermOccurrences& termOccurrences,
                                const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds) {
    // Frame arithmetic needs a positive frame duration; without one there is no evidence to compare.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration))
        return not_compared(-std::numeric_limits<float>::infinity(), candidate.vocabTerm,
                            std::string(kComparisonUnavailable));
    const std::int64_t totalFrames = logProbs.rows;
    const ScoringWindow window =
        vocabularyScoringWindow(candidate, wordTimings, termOccurrences, totalFrames, frameDuration, marginSeconds);
    const std::string form = possessiveForm(candidate.vocabTerm, candidate.originalPhrase);
    const CtcTokenizer* tokenizer = rescorer.ctcTokenizer.get();
    // The candidate's tokens spell the plain term, so a form with a possessive ending has to be
    // encoded anew.
    std::vector<std::int64_t> tokens =
        form == candidate.vocabTerm || tokenizer == nullptr ? candidate.vocabTokens : tokenizer->encode(form);
    WindowScore chosen = rescorer.spotter.scoreTokensInWindow(logProbs, tokens, window.startFrame, window.endFrame);
    if (tokenizer == nullptr) return not_compared(chosen.score, candidate.vocabTerm, "No tokenizer available");
    bool boundary = true;
    // The form is also scored without the leading word-boundary mark, over the same frames, and
    // the better spelling is kept. Its tokens are kept too, because the boost depends on their
    // number.
    if (std::vector<std::int64_t> alt = tokenizer->encodeWithoutBoundary(form); !alt.empty() && alt != tokens) {
        const WindowScore other =
            rescorer.spotter.scoreTokensInWindow(logProbs, alt, window.startFrame, window.endFrame);
        if (other.score > chosen.score) {
            chosen = other;
            tokens = std::move(alt);
            boundary = false;
        }
    }
    const float f = chosen.score;
    const std::vector<std::int64_t> original = tokenizer->encode(candidate.originalPhrase);
    if (original.empty()) return not_compared(f, candidate.vocabTerm, "Empty tokens for original phrase");
    const auto margin = static_cast<std::int64_t>(marginSeconds / frameDuration);
    // The phrase keeps the full margin on both sides. The cuts made for neighbouring occurrences
    // apply to the term's window only.
    const std::int64_t os =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(candidate.spanStartTime / frameDuration) - margin);
    const std::int64_t oe =
        std::min(static_cast<std::int64_t>(candidate.spanEndTime / frameDuration) + margin, totalFrames);
    const float u = rescorer.spotter.scoreTokensInWindow(logProbs, original, os, oe).score;

    float boost = rescorer.config.adaptiveCbw(cbw, static_cast<std::int64_t>(tokens.size()));
    // The gate can close only for a term that is not spelled much like the phrase and whose span
    // names its words.
    bool confident =
        rescorer.config.confidentWordBiasGate && !isStrongLexicalMatch(candidate) && !candidate.spanIndices.empty();
    // All words of the span must have a known confidence at or above the threshold. One bad index,
    // missing value or low value leaves the boost as it was.
    for (std::size_t i = 0; confident && i < candidate.spanIndices.size(); ++i) {
        const std::int64_t index = candidate.spanIndices[i];
        confident = index >= 0 && index < static_cast<std::int64_t>(wordTimings.size()) &&
                    wordTimings[static_cast<std::size_t>(index)].minConfidence &&
                    *wordTimings[static_cast<std::size_t>(index)].minConfidence >=
                        ContextBiasingConstants::confidentWordMinConfidence;
    }
    const bool glued = window.adjacentOccurrence && !isNearExactMatch(candidate);
    // A confidently recognised phrase, or one beside another occurrence of the term or part of it,
    // loses a positive boost: 3 becomes 0, while -1 stays -1. The term can then win only on its
    // acoustic score.
    if (confident || glued) boost = std::min(boost, 0.0F);
    const float c = f + boost;

    CTCMatchResult result;
    const std::vector<std::string> phraseWords = spaceSeparatedWords(candidate.originalPhrase);
    // The capital is taken from the first word, so spaces at the start of the phrase do not hide
    // it.
    result.replacement = carryLeadingCapital(
        phraseWords.empty() ? std::string_view(candidate.originalPhrase) : phraseWords.front(), form);
    // The span's own frames, without margin, are rounded outward with the same millisecond of
    // tolerance: 0.80 s to 1.60 s at 0.08 s per frame gives 10 to 20, end exclusive.
    const auto s = static_cast<std::int64_t>(std::floor((candidate.spanStartTime + 0.001) / frameDuration));
    const auto e = static_cast<std::int64_t>(std::ceil((candidate.spanEndTime - 0.001) / frameDuration));
    result.sourceFrameRange = IndexRange{s, std::max(s, e)};
    result.rawVocabularyCTCScore = aligned(f);
    result.rawOriginalCTCScore = aligned(u);
    result.effectiveBoost = finite(boost);
    result.originalScore = u;
    result.boostedVocabScore = c;
    // These are the frames reported with the chosen score, and they are left out when that range
    // is empty.
    if (chosen.startFrame < chosen.endFrame) result.acousticFrameRange = IndexRange{chosen.startFrame, chosen.endFrame};
    // A side that could not be aligned (a window shorter than its tokens, an empty window, tokens no path
    // through the window can emit) is no evidence: the term does not win against a missing original, nor lose
    // to one.
    if (!result.rawOriginalCTCScore || !result.rawVocabularyCTCScore || !std::isfinite(c)) {
        result.shouldReplace = false;
        result.comparisonWasPerformed = false;
        result.reason = kComparisonUnavailable;
        return result;
    }
    // A tie keeps the recognised phrase. With the term at -5, a boost of 3 and the phrase at -2.5,
    // the term reaches -2 and wins; with the boost held at 0 it stays at -5 and loses.
    result.shouldReplace = u < c;
    result.comparisonWasPerformed = true;
    // The term's figure includes the boost. Both are rounded to two decimals, so a narrow result
    // can show equal numbers.
    result.reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" + form +
                    "'=" + two_decimals(c) + " " + (result.shouldReplace ? ">" : "<=") + " '" +
                    candidate.originalPhrase + "'=" + two_decimals(u);
    if (rescorer.debugMode)
        rescorer.logger.debug("compared '" + form + "' (" + (boundary ? "boundary" : "no-boundary") + ", boost " +
                              two_decimals(boost) + ") with '" + candidate.originalPhrase + "'");
    return result;
}

}  // namespace tessary::brenvale::VocabularyRescorer
