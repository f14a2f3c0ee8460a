/*
 * Goes through the vocabulary term by term and looks for stretches of the transcript that resemble
 * each one. A term's forms are split by word count: multi-word forms are compared with spans of up
 * to four words, single-word forms with one word or with two or three run together. Spans that
 * clear the similarity thresholds are offered to a shared frame, which compares and queues them.
 * Small vocabularies then get the spotter rescue on the same frame, and finishing it applies the
 * queue. A probe leaves at the first accepted offer with the transcript unchanged.
 */
#include "Brenvale/vocabulary/term_centric_pass.hpp"

#include "Brenvale/vocabulary/spotter_rescue.hpp"

#include "Brenvale/asr/edit_distance.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

// The similarity starts at 0 and is beaten only by a strictly larger one, so text resembling no
// form ends with 0 and no alias.
struct Best {
    float similarity = 0;
    std::optional<std::string> alias;
};

// The largest similarity of the text to one of the forms, with the alias of the first form reaching it.
void raise(Best& best, std::string_view text, const NormalizedForm& form) {
    const float similarity = stringSimilarity(text, form.normalized);
    if (similarity > best.similarity) best = {similarity, form.matchedAlias};
}

std::string joined_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::int64_t> indices(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

}  // namespace

// Indices are not range-checked; callers pass spans already bounded by the word count.
std::vector<std::string> spanWords(const std::vector<std::int64_t>& indices,
                                   const std::vector<WordTiming>& wordTimings) {
    std::vector<std::string> words;
    for (std::int64_t index : indices) words.push_back(wordTimings[static_cast<std::size_t>(index)].word);
    return words;
}

// Guards three-word joins: if either following word matches a form almost fully by itself, joining
// it to its neighbours would swallow words that are not part of the term.
bool anyWordMatchesForm(std::string_view first, std::string_view second, const std::vector<NormalizedForm>& forms) {
    return std::ranges::any_of(forms, [&](const NormalizedForm& form) {
        return stringSimilarity(first, form.normalized) >= 0.9F || stringSimilarity(second, form.normalized) >= 0.9F;
    });
}

RescoreOutput rescoreTermCentric(const Rescorer& rescorer, const PassInput& input, EvidenceRecorder* evidence,
                                 bool* probe) {
    if (auto unchanged = PassFrame::earlyExit(input, probe)) return *unchanged;
    if (rescorer.debugMode)
        rescorer.logger.debug("term-centric pass over " + std::to_string(input.wordTimings.size()) + " words, " +
                              std::to_string(input.logProbs.rows) + " frames");
    PassFrame frame(rescorer, input, evidence, probe);
    const std::vector<std::string>& n = frame.normalizedWords();
    const std::vector<std::string>& a = frame.apostropheNormalizedWords();
    const auto words = static_cast<std::int64_t>(n.size());
    std::vector<std::int64_t> hyphenPieces;
    for (const std::string& word : n) {
        std::int64_t pieces = 0;
        for (std::size_t at = 0; at <= word.size();) {
            // Counts the non-empty parts between hyphens. In "twenty-one" the hyphen at 6 closes
            // the first part, the end at 10 closes the second, and the next start, 11, ends the
            // loop. Leading or doubled hyphens add nothing, and an empty word counts as 1.
            const std::size_t hyphen = std::min(word.find('-', at), word.size());
            if (hyphen > at) ++pieces;
            at = hyphen + 1;
        }
        hyphenPieces.push_back(std::max<std::int64_t>(pieces, 1));
    }
    const bool hyphenated = std::ranges::any_of(hyphenPieces, [](std::int64_t pieces) { return pieces >= 2; });
    // Every term is compared with the same spans of the transcript: each span's texts are made once, on first
    // use, rather than once per term (their normalisation is the costly part of a large vocabulary's pass).
    struct SpanTexts {
        std::string recognised;  // the words as heard, joined with spaces
        std::string normalized;  // `normalizeText` of that
        std::string apostrophe;  // the apostrophe-normalised words joined
    };
    constexpr std::int64_t kLongestSpan = 4;
    // Four slots per word, one for each span length. The span of length 2 at word 3 lives in slot
    // 3 * 4 + 2 - 1 = 13.
    std::vector<std::optional<SpanTexts>> spanTexts(static_cast<std::size_t>(words * kLongestSpan));
    // The length must be 1 to 4 or the slot would belong to another word. The returned reference
    // stays valid throughout the pass because the vector is never resized.
    const auto textsOf = [&](std::int64_t s, std::int64_t length) -> const SpanTexts& {
        std::optional<SpanTexts>& texts = spanTexts[static_cast<std::size_t>(s * kLongestSpan + length - 1)];
        if (!texts) {
            const std::vector<std::int64_t> span = indices(s, length);
            std::string recognised = joined_words(spanWords(span, input.wordTimings));
            std::string normalized = normalizeText(recognised);
            texts = SpanTexts{std::move(recognised), std::move(normalized), joinedPhrase(span, a)};
        }
        return *texts;
    };
    // The runs of two and three normalised words, run together, as the single-word forms meet them.
    std::vector<std::string> pairs(static_cast<std::size_t>(words));
    std::vector<std::string> triples(static_cast<std::size_t>(words));
    // "new", "york", "city" give the pairs "newyork" and "yorkcity" and the triple "newyorkcity".
    // Positions too close to the end keep empty strings, and the bounds checks below avoid reading
    // them.
    for (std::int64_t k = 0; k + 1 < words; ++k) {
        const auto at = static_cast<std::size_t>(k);
        pairs[at] = n[at] + n[at + 1];
        if (k + 2 < words) triples[at] = pairs[at] + n[at + 2];
    }
    // The span must not be empty: its first and last words supply the start and end times.
    auto candidate = [&](CandidateOrigin origin, std::string original, const CustomVocabularyTerm& term,
                         std::optional<std::string> alias, const std::vector<std::int64_t>& tokens, float similarity,
                         std::vector<std::int64_t> span) {
        const auto first = static_cast<std::size_t>(span.front());
        const auto last = static_cast<std::size_t>(span.back());
        return CTCMatchCandidate{origin,
                                 std::move(original),
                                 term.text,
                                 std::move(alias),
                                 tokens,
                                 similarity,
                                 static_cast<std::int64_t>(span.size()),
                                 span,
                                 spanTokenRange(span, input.wordTimings),
                                 input.wordTimings[first].startTime,
                                 input.wordTimings[last].endTime};
    };

    for (const CustomVocabularyTerm& term : rescorer.vocabulary.terms()) {
        const std::string t = normalizedWithApostrophes(term.text);
        const auto termLength = static_cast<std::int64_t>(StringUtils::characterCount(term.text));
        if (termLength < rescorer.vocabulary.minTermLength()) continue;
        const auto& tokenList = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokenList || tokenList->empty()) continue;
        const std::vector<std::int64_t>& tokens = *tokenList;
        const std::vector<NormalizedForm> forms = termForms(rescorer, term);
        // Holds every form of this term, so that a span matching one of its own forms is not
        // mistaken for another term's words further down.
        std::set<std::string, std::less<>> formSet;
        std::vector<NormalizedForm> multi;
        std::vector<NormalizedForm> single;
        for (const NormalizedForm& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multi : single).push_back(form);
        }
        // The term's own minimum replaces the pass's, even when it is lower; the spotter rescue
        // instead lets it only raise the floor.
        const float base = term.minSimilarity.value_or(input.minSimilarity);

        if (!multi.empty()) {
            std::int64_t shortestForm = multi.front().wordCount;
            std::int64_t longestForm = multi.front().wordCount;
            std::set<std::int64_t> allowedPieces;
            for (const NormalizedForm& form : multi) {
                shortestForm = std::min(shortestForm, form.wordCount);
                longestForm = std::max(longestForm, form.wordCount);
                allowedPieces.insert(static_cast<std::int64_t>(splitAtSpacesAndHyphens(form.normalized).size()));
            }
            // One word more than the longest form lets a term be found when recognition split one
            // of its words. Two-word forms are tried on spans of 2 and 3 words; a three-word form
            // reaches the cap of 4.
            std::int64_t longest = longestForm + 1;
            if (longest >= kLongestSpan) {
                if (shortestForm >= 5) continue;  // the whole term, its single-word forms too
                longest = kLongestSpan;
            }
            // A hyphenated word can stand for several words of a form, so spans shorter than the
            // shortest form become worth trying once the transcript has one.
            const std::int64_t shortest = hyphenated ? 1 : shortestForm;
            for (std::int64_t length = shortest; words >= shortest && length <= longest; ++length) {
                for (std::int64_t s = 0; s + length <= words; ++s) {
                    if (length < shortestForm) {
                        std::int64_t pieces = 0;
                        for (std::int64_t k = s; k < s + length; ++k)
                            pieces += hyphenPieces[static_cast<std::size_t>(k)];
                        // For the form "new york city", the words "new-york" and "city" count 2 +
                        // 1 = 3 pieces, which matches, so the two-word span is admitted. Two plain
                        // words count 2 and are skipped.
                        if (!allowedPieces.contains(pieces)) continue;
                    }
                    const SpanTexts& texts = textsOf(s, length);
                    const std::string& p = texts.normalized;
                    if (p.empty()) continue;
                    Best best;
                    for (const NormalizedForm& form : multi) raise(best, p, form);
                    // Each test only skips the span: the cheapest first.
                    if (best.similarity < std::max(base, 0.55F)) continue;
                    // The span already reads as the term, a possessive ending aside, so there is
                    // nothing to replace.
                    if (equalsIgnoringPossessive(texts.apostrophe, t)) continue;
                    // Words that are another term's form are left alone. A form of this term goes
                    // on, which lets an alias be turned into the term's own text.
                    if (rescorer.vocabularyNormalizedSet.contains(p) && !formSet.contains(p)) continue;
                    // The candidate carries the words as recognised and not their normalised form,
                    // since this is the text a replacement stands against.
                    if (frame.offer(candidate(CandidateOrigin::termCentricMultiWord, texts.recognised, term, best.alias,
                                              tokens, best.similarity, indices(s, length))))
                        return frame.unchanged();
                }
            }
        }

        if (single.empty()) continue;
        for (std::int64_t k = 0; k < words; ++k) {
            const auto at = static_cast<std::size_t>(k);
            if (n[at].empty()) continue;
            // Uses the apostrophe-normalised word for the same "already the term" test as the
            // multi-word branch.
            if (a[at] == t || equalsIgnoringPossessive(a[at], t)) continue;
            if (rescorer.vocabularyNormalizedSet.contains(n[at]) && !formSet.contains(n[at])) continue;
            Best best;
            for (const NormalizedForm& form : single) raise(best, n[at], form);
            // The span grows only when a join scores strictly higher than everything before it, so
            // on a tie the shorter span wins and fewer words are replaced.
            std::int64_t span = 1;
            if (k + 1 < words && !n[at + 1].empty()) {
                // If the next word matches a form by itself, it gets its own turn at the following
                // position; joining it here would take the current word along with it.
                const bool nextMatches = std::ranges::any_of(single, [&](const NormalizedForm& form) {
                    return stringSimilarity(n[at + 1], form.normalized) >= 0.9F;
                });
                if (termLength >= 4 && !nextMatches)
                    for (const NormalizedForm& form : single) {
                        const float similarity = stringSimilarity(pairs[at], form.normalized);
                        if (similarity > best.similarity) {
                            best = {similarity, form.matchedAlias};
                            span = 2;
                        }
                    }
                // Three-word joins ask for a longer term, 8 characters against 4 for pairs, and
                // are tried whether or not the pair improved the score.
                if (k + 2 < words && !n[at + 2].empty() && termLength >= 8 &&
                    !anyWordMatchesForm(n[at + 1], n[at + 2], single))
                    for (const NormalizedForm& form : single) {
                        const float similarity = stringSimilarity(triples[at], form.normalized);
                        if (similarity > best.similarity) {
                            best = {similarity, form.matchedAlias};
                            span = 3;
                        }
                    }
            }
            // Every threshold below is at least the base: a span short of it is skipped without the rest.
            if (best.similarity < base) continue;
            // Joined spans need at least 0.55: a base of 0.5 is lifted, one of 0.6 is kept. Single
            // words get their threshold from the branch below.
            float threshold = span >= 2 && base <= 0.55F ? 0.55F : base;
            if (span == 1) {
                threshold = shortSpanThreshold(rescorer, n[at], term.text, best.similarity, base);
                // A lone stopword is not replaced, however similar it is to the term.
                if (stopwords122().contains(n[at])) continue;
            } else {
                // One stopword anywhere in the joined span raises the bar for the whole of it,
                // because common words join into chance resemblances easily.
                for (std::int64_t i = k; i < k + span; ++i)
                    if (stopwords83().contains(n[static_cast<std::size_t>(i)]))
                        threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
            }
            if (best.similarity < threshold) continue;
            const std::vector<std::int64_t> spanIndices = indices(k, span);
            const std::string original =
                span == 1 ? input.wordTimings[at].word : joined_words(spanWords(spanIndices, input.wordTimings));
            if (frame.offer(candidate(CandidateOrigin::termCentricSingleWord, original, term, best.alias, tokens,
                                      best.similarity, spanIndices)))
                return frame.unchanged();
        }
    }
    // Terms heard in the audio that no span resembles, for vocabularies small enough to spot every term.
    if (rescorer.config.spotterRescueEnabled &&
        static_cast<std::int64_t>(rescorer.vocabulary.terms().size()) <= ContextBiasingConstants::largeVocabThreshold) {
        // The rescue offers into the same frame and must run before the finish, so its candidates
        // are selected together with those found by spelling.
        runSpotterRescue(rescorer, input, frame);
        // The rescue returns nothing, so the flag is the only sign that a probe stopped inside it.
        if (probe != nullptr && *probe) return frame.unchanged();
    }
    // A probe that found no candidate also ends here, with nothing queued.
    return frame.finish();
}

}  // namespace tessary::brenvale::VocabularyRescorer
