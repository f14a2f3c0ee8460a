/*
 * Turns a custom vocabulary and a set of CTC models into a session that corrects a finished
 * transcript against its audio. Creation completes the terms' token ids, picks size-dependent
 * thresholds from the number of terms left, and moves its inputs into the spotter and rescorer, so
 * whatever is derived from them has to be read first. Rescoring then passes the audio through the
 * spotter, the resulting log probabilities through the rescorer, and attaches the terms that were
 * heard. The candidate check and the rescoring share one similarity floor, so they judge by the
 * same limit.
 */
#include "Brenvale/vocabulary/vocabulary_boosting_session.hpp"

#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <algorithm>
#include <set>

namespace tessary::brenvale {

const VocabularyRescorer::Config& CtcVocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config = [] {
        VocabularyRescorer::Config made;
        // Fields not assigned here keep the struct's own defaults, for instance a reference token
        // count of 3.
        made.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        made.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        made.spotterRescueMinSimilarity = 0.3F;
        made.spotterRescueMultiWordMinSimilarity = 0.5F;
        made.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        made.confidentWordBiasGate = false;
        return made;
    }();
    return config;
}

std::expected<std::shared_ptr<CtcVocabularyBoostingSession>, CtcTokenizerError> CtcVocabularyBoostingSession::create(
    const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
    std::optional<VocabularyRescorer::Config> config, Thresholds thresholds) {
    const AppLogger logger("VocabBoosting");
    const auto folder = CtcModels::defaultCacheDirectory(ctcModels->variant);
    if (!folder)
        return std::unexpected(CtcTokenizerError{CtcTokenizerError::Kind::applicationSupportNotFound, {}, {}, {}});
    const std::filesystem::path& directory = *folder;
    std::vector<CustomVocabularyTerm> terms;
    // One term with missing or empty ids is enough to need the tokenizer here. An empty vocabulary
    // counts as complete, so this step does not load it.
    const bool complete = std::ranges::all_of(vocabulary.terms(), [](const CustomVocabularyTerm& term) {
        return term.ctcTokenIds && !term.ctcTokenIds->empty();
    });
    if (complete) {
        terms = vocabulary.terms();
    } else {
        auto tokenizer = CtcTokenizer::load(directory);
        if (!tokenizer) return std::unexpected(tokenizer.error());
        std::vector<std::string> dropped;
        std::int64_t tokenized = 0;
        for (const CustomVocabularyTerm& term : vocabulary.terms()) {
            // Ids supplied by the caller are kept as they are, and pushing in loop order keeps the
            // surviving terms in vocabulary order.
            if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
                terms.push_back(term);
                continue;
            }
            std::vector<std::int64_t> ids = (*tokenizer)->encode(term.text);
            if (ids.empty()) {
                dropped.push_back(term.text);
                continue;
            }
            // The term is rebuilt with its other fields unchanged; its existing tokenIds stay
            // separate from the new CTC ids.
            terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
            ++tokenized;
        }
        logger.info("Tokenized " + std::to_string(tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const std::string& text : dropped)
            logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    // An empty list is not an error: creation carries on and the session is still built.
    if (terms.empty()) logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    CustomVocabularyContext usable(std::move(terms), vocabulary.alpha(), vocabulary.minCtcScore(),
                                   vocabulary.minSimilarity(), vocabulary.minCombinedConfidence(),
                                   vocabulary.minTermLength());
    // Has to be read before ctcModels is moved into the spotter below. With 7 entries numbered 0
    // to 6, the blank is 7.
    const auto blank = static_cast<std::int64_t>(ctcModels->vocabulary.size());
    // Counts the terms that survived tokenization, not those passed in, and must run before usable
    // is moved: 10 terms with 2 dropped are sized as 8.
    const VocabSizeConfig sizes =
        ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(usable.terms().size()));
    auto rescorer =
        VocabularyRescorer::Rescorer::create(CtcKeywordSpotter(std::move(ctcModels), blank), std::move(usable),
                                             config.value_or(VocabularyRescorer::Config::defaultConfig()), directory);
    if (!rescorer) return std::unexpected(rescorer.error());
    // The constructor is private, which rules out std::make_shared; the new object goes straight
    // into its owner.
    return std::shared_ptr<CtcVocabularyBoostingSession>(
        new CtcVocabularyBoostingSession(std::move(*rescorer), thresholds, sizes));
}

// The vocabulary's own value is a lower bound that a caller's threshold can raise but not reduce.
// With 0.5 in the vocabulary, an override of 0.6 gives 0.6 and one of 0.4 still gives 0.5. The
// size-based value steps in when there is no override.
float CtcVocabularyBoostingSession::minSimilarity() const {
    return std::max(m_rescorer.vocabulary.minSimilarity(),
                    m_thresholds.minSimilarity.value_or(m_sizes.minSimilarity()));
}

bool CtcVocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                             const std::vector<TokenTiming>& tokens) const {
    return VocabularyRescorer::hasCTCRescoringCandidates(m_rescorer, text, tokens, minSimilarity());
}

std::optional<VocabularyRescorer::RescoreOutput> CtcVocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& audioSamples) {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    const auto spotted = m_rescorer.spotter.spotKeywordsWithLogProbs(audioSamples, m_rescorer.vocabulary);
    if (!spotted) {
        // A spotter failure is logged and swallowed, so the caller gets the same empty result as
        // when there is nothing to report.
        m_logger.warning("Vocabulary rescoring failed: " + spotted.error().errorDescription());
        return std::nullopt;
    }
    // This check guards the dereference of logProbs in the rescoring call below.
    if (!spotted->logProbs || spotted->totalFrames == 0) {
        m_logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    VocabularyRescorer::RescoreOutput output = VocabularyRescorer::ctcTokenRescore(
        m_rescorer, text, tokenTimings, spotted->logProbs->matrix(), spotted->frameDuration,
        m_thresholds.cbw.value_or(m_sizes.cbw()), m_thresholds.marginSeconds, minSimilarity());
    std::vector<KeywordDetection> detections = spotted->detections;
    // Terms are listed in the order they were spoken; the stable sort leaves detections with equal
    // start times in the spotter's order.
    std::ranges::stable_sort(detections, {}, &KeywordDetection::startTime);
    std::vector<std::string> detected;
    std::set<std::string> seen;
    // The score is tested before the term is marked as seen, so a weak detection cannot hide a
    // later strong one. With the default minimum of -6.5, a term scored -8 at 1 s and -3 at 4 s is
    // still listed, thanks to the second. Duplicates are matched without regard to letter case,
    // and the first accepted spelling is kept.
    for (const KeywordDetection& detection : detections)
        if (detection.score >= m_thresholds.detectionMinScore && seen.insert(lower_root(detection.term.text)).second)
            detected.push_back(detection.term.text);
    if (output.wasModified) {
        m_logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const VocabularyRescorer::RescoringResult& replacement : output.replacements)
            if (replacement.shouldReplace)
                m_logger.debug("  '" + replacement.originalWord + "' \u2192 '" +
                               replacement.replacementWord.value_or("") + "'");
        output.detectedTerms = std::move(detected);
        return output;
    }
    if (!detected.empty()) return VocabularyRescorer::RescoreOutput{text, {}, false, std::move(detected)};
    return std::nullopt;
}

std::expected<void, CtcTokenizerError> configureVocabularyBoosting(
    UnifiedAsrManager& manager, const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
    std::optional<VocabularyRescorer::Config> config, CtcVocabularyBoostingSession::Thresholds thresholds) {
    // A missing configuration is filled in here with the ITN set-up. Passing the empty optional on
    // would make create fall back to the rescorer's general default instead.
    auto session = CtcVocabularyBoostingSession::create(
        vocabulary, std::move(ctcModels), config.value_or(CtcVocabularyBoostingSession::itnDefaultConfig()),
        thresholds);
    if (!session) return std::unexpected(session.error());
    // Reached only once creation has succeeded, so on an error the manager keeps whatever boosting
    // it had.
    manager.setVocabularyBoosting(std::move(*session));
    return {};
}

}  // namespace tessary::brenvale
