/*
 * Finds vocabulary terms in audio by aligning their token ids with CTC log-probabilities. Audio is
 * first turned into a log-probability matrix, which is then searched term by term and handed back
 * with the detections, so a caller can use it again. A separate entry point scores one token
 * sequence inside a chosen frame window. Both searches leave the alignment itself to
 * CtcDPAlgorithm and add the thresholds, the frame offsets and the times.
 */
#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <limits>

namespace tessary::brenvale {

AsrResult<SpotKeywordsResult> CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary, std::optional<float> minScore,
    std::stop_token stop) const {
    if (audioSamples.empty()) return SpotKeywordsResult{};
    CtcLogProbResult computed = static_cast<std::int64_t>(audioSamples.size()) <= maxModelSamples
                                    ? TRY(computeLogProbs(audioSamples, stop))
                                    : TRY(computeLogProbsChunked(audioSamples, stop));
    if (computed.totalFrames == 0) return SpotKeywordsResult{};
    // Read before the move below: the order in which arguments are evaluated is not fixed, so
    // reading it within the call could touch a moved-from object.
    const double frameDuration = computed.frameDuration;
    return spotKeywordsFromLogProbs(std::make_shared<const CtcLogProbResult>(std::move(computed)), frameDuration,
                                    customVocabulary, minScore);
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(std::shared_ptr<const CtcLogProbResult> logProbs,
                                                               double frameDuration,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    // A null pointer and a matrix without frames both give an empty result, so the matrix is never
    // asked for in either case.
    if (!logProbs || logProbs->totalFrames == 0) return SpotKeywordsResult{};
    return {detectKeywords(logProbs->matrix(), frameDuration, customVocabulary, minScore), logProbs, frameDuration,
            logProbs->totalFrames};
}

std::vector<KeywordDetection> CtcKeywordSpotter::detectKeywords(const LogProbMatrix& matrix, double frameDuration,
                                                                const CustomVocabularyContext& customVocabulary,
                                                                std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    CtcDPAlgorithm::KeywordScores scratch;  // one set of per-row arrays for all terms
    for (const CustomVocabularyTerm& term : customVocabulary.terms()) {
        const auto length = static_cast<std::int64_t>(StringUtils::characterCount(term.text));
        if (length < customVocabulary.minTermLength()) {
            if (m_debugMode)
                m_logger.debug("skipping '" + term.text + "' of " + std::to_string(length) + " characters");
            continue;
        }
        // The CTC ids take precedence whenever they are set. If they are set but empty, the term
        // is skipped, without falling back to the other ids.
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) continue;
        // With a given minimum of -10, a term of five tokens must reach -12, and one of three
        // tokens or fewer -10.
        const auto count = static_cast<std::int64_t>(ids->size());
        // A given minimum relaxes by one for every token beyond the third; the default does not.
        const float threshold = minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(0, count - 3))
                                         : ContextBiasingConstants::defaultMinSpotterScore;
        // One term may be found several times. Times are frame numbers multiplied by the frame
        // duration: frame 25 at 0.04 gives 1.0.
        for (const CtcDPAlgorithm::Detection& found :
             CtcDPAlgorithm::findDetections(matrix, *ids, m_blankId, threshold, scratch))
            detections.push_back({term, found.score, matrix.rows, found.startFrame, found.endFrame,
                                  static_cast<double>(found.startFrame) * frameDuration,
                                  static_cast<double>(found.endFrame) * frameDuration});
    }
    return detections;
}

WindowScore CtcKeywordSpotter::scoreTokensInWindow(const LogProbMatrix& logProbs,
                                                   std::span<const std::int64_t> tokenIds, std::int64_t startFrame,
                                                   std::int64_t endFrame) const {
    // The window is cut to the matrix, with the end exclusive: -3 to 20 over 15 rows becomes 0 to
    // 15.
    const std::int64_t lo = std::max<std::int64_t>(0, startFrame);
    const std::int64_t hi = std::min(endFrame, logProbs.rows);
    const float never = -std::numeric_limits<float>::infinity();
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    // A window with fewer frames than tokens cannot hold the sequence, so it is refused before any
    // alignment.
    if (tokenIds.empty() || lo >= hi || hi - lo < count) return {lo, lo, never};
    const CtcDPAlgorithm::KeywordScores scores =
        CtcDPAlgorithm::keywordScores(logProbs.slice(lo, hi), tokenIds, m_blankId);
    std::size_t best = 0;
    float bestScore = CtcDPAlgorithm::NEG;
    // The strict comparison keeps the earliest of equally good ends.
    for (auto t = static_cast<std::size_t>(count); t < scores.scores.size(); ++t)
        if (scores.scores[t] > bestScore) {
            bestScore = scores.scores[t];
            best = t;
        }
    // No path through the window: no score, rather than a huge negative number that reads like one.
    if (!(bestScore > CtcDPAlgorithm::LIMIT)) return {lo, lo, never};
    // Wildcards don't count towards the average: a path score of -12 over four other tokens gives
    // -3. With wildcards alone the sum stays undivided, which avoids a division by zero.
    const std::int64_t divisor = CtcDPAlgorithm::nonWildcardCount(tokenIds);
    const float score = divisor >= 1 ? bestScore / static_cast<float>(divisor) : bestScore;
    // The alignment saw only the slice, so its frames count from the window's start: with lo at
    // 40, frames 3 to 9 become 43 to 49.
    return {lo + scores.starts[best], lo + scores.ends[best], score};
}

}  // namespace tessary::brenvale
