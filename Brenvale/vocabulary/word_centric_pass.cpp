/*
 * Looks, for each non-empty normalized word, at the terms findCandidateMatches proposes for it
 * alone or joined with the words after it. A proposal first passes cheap text checks (term length,
 * tokens present, text already right, text belonging to another term), then a similarity threshold
 * that depends on how many words it covers. Survivors become a CTCMatchCandidate and go to
 * PassFrame, which is shared state for the whole run and produces the result. The frame must
 * therefore be created before the loop and finished after it.
 */
#include "Brenvale/vocabulary/word_centric_pass.hpp"

#include "Brenvale/asr/edit_distance.hpp"

#include <algorithm>

namespace tessary::brenvale::VocabularyRescorer {

RescoreOutput rescoreWordCentric(const Rescorer& rescorer, const PassInput& input, EvidenceRecorder* evidence,
                                 bool* probe) {
    // This comes before the frame is built, so an input that needs no pass costs no normalization.
    if (auto unchanged = PassFrame::earlyExit(input, probe)) return *unchanged;
    if (rescorer.debugMode)
        rescorer.logger.debug("word-centric pass over " + std::to_string(input.wordTimings.size()) + " words, " +
                              std::to_string(input.logProbs.rows) + " frames");
    PassFrame frame(rescorer, input, evidence, probe);
    const std::vector<std::string>& n = frame.normalizedWords();
    const std::vector<std::string>& a = frame.apostropheNormalizedWords();
    const auto& terms = rescorer.vocabulary.terms();
    // The search gets the lowest minimum of all terms, so that a lenient term is still proposed.
    // With an input minimum of 0.6 and one term at 0.5 the floor is 0.5; a term without its own
    // minimum must still reach 0.6 further down.
    float lowest = input.minSimilarity;
    for (const CustomVocabularyTerm& term : terms)
        lowest = std::min(lowest, term.minSimilarity.value_or(input.minSimilarity));
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (n[i].empty()) continue;
        std::vector<std::string> following;
        // At most three words follow, and the first empty one ends the list, so a span never
        // crosses a word that normalized to nothing. For i = 4 these are words 5 to 7, or just
        // word 5 when word 6 is empty.
        for (std::size_t j = i + 1; j < n.size() && j <= i + 3 && !n[j].empty(); ++j) following.push_back(n[j]);
        for (const CandidateMatch& match :
             findCandidateMatches(rescorer, n[i], following, lowest, input.minSimilarity)) {
            const CustomVocabularyTerm& term = match.term;
            if (static_cast<std::int64_t>(StringUtils::characterCount(term.text)) < rescorer.vocabulary.minTermLength())
                continue;
            // ctcTokenIds win when present. If they are present but empty, tokenIds are not tried
            // and the term is skipped.
            const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
            if (!tokens || tokens->empty()) continue;
            std::vector<std::int64_t> span;
            // Consecutive word indices: i = 4 with spanLength 2 gives 4 and 5. They index the
            // normalized words and input.wordTimings alike, so both lists must run in parallel.
            for (std::int64_t k = 0; k < match.spanLength; ++k) span.push_back(static_cast<std::int64_t>(i) + k);
            std::string recognised;
            std::string normalizedPhrase;
            for (std::int64_t index : span) {
                const auto at = static_cast<std::size_t>(index);
                recognised += (recognised.empty() ? "" : " ") + input.wordTimings[at].word;
                normalizedPhrase += (normalizedPhrase.empty() ? "" : " ") + n[at];
            }
            // The transcript already reads as the term, apart from a possessive, so there is
            // nothing to replace.
            if (equalsIgnoringPossessive(joinedPhrase(span, a), normalizedWithApostrophes(term.text))) continue;
            // A phrase that is itself a vocabulary form may be replaced just by the term owning
            // that form. Otherwise one correctly recognised term could be overwritten by a similar
            // one.
            if (rescorer.vocabularyNormalizedSet.contains(normalizedPhrase)) {
                const auto forms = termForms(rescorer, term);
                if (std::ranges::none_of(forms,
                                         [&](const NormalizedForm& f) { return f.normalized == normalizedPhrase; })) {
                    if (rescorer.debugMode)
                        rescorer.logger.debug("'" + normalizedPhrase + "' is another term's form; not '" + term.text +
                                              "'");
                    continue;
                }
            }
            float threshold = term.minSimilarity.value_or(input.minSimilarity);
            // Joined words need at least 0.55: a term minimum of 0.4 rises to 0.55, while 0.7
            // stays.
            if (match.spanLength >= 2) threshold = std::max(threshold, 0.55F);
            if (match.spanLength == 1) {
                threshold = shortSpanThreshold(rescorer, n[i], term.text, match.similarity, threshold);
                // A lone stopword is dropped however similar it is; a stopword inside a longer
                // span just raises the bar.
                if (stopwords122().contains(n[i])) continue;
            } else if (std::ranges::any_of(span, [&](std::int64_t index) {
                           return stopwords83().contains(n[static_cast<std::size_t>(index)]);
                       })) {
                threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
            }
            if (match.similarity < threshold) continue;
            const CTCMatchCandidate candidate{CandidateOrigin::wordCentric,
                                              recognised,
                                              term.text,
                                              std::nullopt,
                                              *tokens,
                                              match.similarity,
                                              match.spanLength,
                                              span,
                                              spanTokenRange(span, input.wordTimings),
                                              input.wordTimings[i].startTime,
                                              input.wordTimings[static_cast<std::size_t>(span.back())].endTime};
            // A true result ends the whole pass at once and gives up the remaining words and
            // matches.
            if (frame.offer(candidate)) return frame.unchanged();
        }
    }
    return frame.finish();
}

}  // namespace tessary::brenvale::VocabularyRescorer
