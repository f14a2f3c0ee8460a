/*
 * Proposes vocabulary terms from what the spotter detects in the audio and not from how the words
 * are spelled. Detections are taken from the highest score down, laid onto the words they overlap
 * in time, and filtered by length, duplicates, existing vocabulary matches, stopwords and a
 * similarity floor. Survivors go to the caller's frame, which compares them and queues
 * replacements alongside those the pass has already offered. Nothing is applied here, so the
 * caller still has to finish the frame.
 */
#include "Brenvale/vocabulary/spotter_rescue.hpp"

#include "Brenvale/asr/edit_distance.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessary::brenvale::VocabularyRescorer {

// The strict comparison keeps the earlier word on a tie: for words at 0..1 and 1..2 and time 1,
// both midpoints are 0.5 away and index 0 wins.
std::optional<std::pair<std::int64_t, double>> nearestWordIndex(const std::vector<WordTiming>& wordTimings,
                                                                double time) {
    if (wordTimings.empty()) return std::nullopt;
    std::pair<std::int64_t, double> best{0, std::fabs((wordTimings[0].startTime + wordTimings[0].endTime) / 2 - time)};
    for (std::size_t i = 1; i < wordTimings.size(); ++i) {
        const double distance = std::fabs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - time);
        if (distance < best.second) best = {static_cast<std::int64_t>(i), distance};
    }
    return best;
}

std::vector<std::int64_t> detectionWordIndices(const std::vector<WordTiming>& wordTimings, double startTime,
                                               double endTime, double tolerance) {
    // Written as a negation so that a NaN time is refused as well as an empty or reversed
    // interval.
    if (wordTimings.empty() || !(startTime < endTime)) return {};
    // The detection holds its frames from `startTime` up to (not including) `endTime`. A word that ends where
    // the term's first frame begins, or starts where its frames end, lies beside the term, not under it: in
    // fluent speech words touch, and taking the neighbour in would replace a word that was heard right. The
    // slack absorbs the rounding of times made by different multiplications of one frame grid.
    constexpr double kTouching = 0.001;
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime <= startTime + kTouching) continue;
        // Stopping here relies on the words being in order of start time; a later word that
        // started earlier would be missed.
        if (wordTimings[i].startTime >= endTime - kTouching) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    std::vector<std::int64_t> run;
    for (std::int64_t index : collected) {
        // A word skipped above for ending too early can leave a hole in the list. Indices 3, 5, 6
        // give just 3, because a candidate's span has to be consecutive words.
        if (!run.empty() && index != run.back() + 1) break;
        run.push_back(index);
    }
    if (!run.empty()) return run;
    // A detection lying in a pause covers no word. With a tolerance of 0.5 and a detection at
    // 2.0..2.4, a word centred on 1.8 is taken (0.4 away) and one centred on 1.6 is not.
    const auto nearest = nearestWordIndex(wordTimings, (startTime + endTime) / 2);
    if (nearest && nearest->second <= tolerance) return {nearest->first};
    return {};
}

void runSpotterRescue(const Rescorer& rescorer, const PassInput& input, PassFrame& frame) {
    std::vector<KeywordDetection> detections =
        rescorer.spotter.detectKeywords(input.logProbs, input.frameDuration, rescorer.vocabulary, -10.0F);
    if (detections.empty()) return;
    // With the strongest first, the duplicate check below keeps the best detection of a term on a
    // span. The stable sort leaves equal scores in the spotter's order.
    std::ranges::stable_sort(detections,
                             [](const KeywordDetection& a, const KeywordDetection& b) { return a.score > b.score; });
    std::set<std::string> seen;
    for (const KeywordDetection& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (static_cast<std::int64_t>(StringUtils::characterCount(term.text)) < rescorer.vocabulary.minTermLength())
            continue;
        const std::vector<std::int64_t> indices =
            detectionWordIndices(input.wordTimings, detection.startTime, detection.endTime, 0.5);
        if (indices.empty() || indices.size() > 4) continue;
        // The first index and the count identify the span fully, since the indices are
        // consecutive: words 3 and 4 end the key with ":3:2".
        const std::string key =
            term.textLowercased + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!seen.insert(key).second) continue;
        std::string phrase;
        for (std::int64_t index : indices)
            phrase += (phrase.empty() ? "" : " ") + input.wordTimings[static_cast<std::size_t>(index)].word;
        const std::string p = normalizeText(phrase);
        const std::vector<NormalizedForm> forms = termForms(rescorer, term);
        const bool ownForm = std::ranges::any_of(forms, [&](const NormalizedForm& f) { return f.normalized == p; });
        // Words that already read as some other vocabulary term are left to that term.
        if (rescorer.vocabularyNormalizedSet.contains(p) && !ownForm) continue;
        // The words already say this term, or one of its forms, so the rescue has nothing to
        // correct.
        if (equalsIgnoringPossessive(normalizedWithApostrophes(phrase), normalizedWithApostrophes(term.text)) ||
            ownForm)
            continue;
        const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokens || tokens->empty()) continue;
        const auto stop = [&](std::int64_t index) {
            return stopwords122().contains(normalizeText(input.wordTimings[static_cast<std::size_t>(index)].word));
        };
        if (std::ranges::all_of(indices, stop)) continue;  // one stopword, or a span of nothing else
        float similarity = 0;
        std::optional<std::string> alias;
        // The strict comparison keeps the alias of the first form to reach the maximum; if no form
        // scores above 0, there is no alias.
        for (const NormalizedForm& form : forms)
            if (const float s = stringSimilarity(p, form.normalized); s > similarity) {
                similarity = s;
                alias = form.matchedAlias;
            }
        float floor = indices.size() == 1 ? rescorer.config.spotterRescueMinSimilarity
                                          : rescorer.config.spotterRescueMultiWordMinSimilarity;
        // A term's own minimum can raise the configured floor but not lower it: with a floor of
        // 0.4, a minimum of 0.6 gives 0.6 and one of 0.3 leaves 0.4.
        if (term.minSimilarity) floor = std::max(floor, *term.minSimilarity);
        if (similarity < floor) continue;
        const CTCMatchCandidate candidate{CandidateOrigin::spotterRescue,
                                          phrase,
                                          term.text,
                                          alias,
                                          *tokens,
                                          similarity,
                                          static_cast<std::int64_t>(indices.size()),
                                          indices,
                                          spanTokenRange(indices, input.wordTimings),
                                          input.wordTimings[static_cast<std::size_t>(indices.front())].startTime,
                                          input.wordTimings[static_cast<std::size_t>(indices.back())].endTime};
        // True comes only from a probe that found its candidate. The caller learns of it through
        // the probe flag, as this function returns nothing.
        if (frame.offer(candidate)) return;
    }
}

}  // namespace tessary::brenvale::VocabularyRescorer
