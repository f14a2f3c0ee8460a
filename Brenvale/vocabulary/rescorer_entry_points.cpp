/*
 * Offers three ways into the same rescoring passes: plain rescoring, rescoring that records
 * evidence, and a yes-or-no probe. Each builds one pass input from the token timings and goes
 * through a common dispatcher, where a null recorder or probe pointer means that the feature is
 * not wanted. The probe can answer before any pass is run.
 */
#include "Brenvale/vocabulary/rescorer_entry_points.hpp"

#include "Brenvale/vocabulary/term_centric_pass.hpp"
#include "Brenvale/vocabulary/word_centric_pass.hpp"

namespace tessary::brenvale::VocabularyRescorer {
namespace {

RescoreOutput run_pass(const Rescorer& rescorer, const PassInput& input, EvidenceRecorder* evidence, bool* probe) {
    return rescorer.useBKTree ? rescoreWordCentric(rescorer, input, evidence, probe)
                              : rescoreTermCentric(rescorer, input, evidence, probe);
}

}  // namespace

RescoreOutput ctcTokenRescore(const Rescorer& rescorer, const std::string& transcript,
                              const std::vector<TokenTiming>& tokenTimings, const LogProbMatrix& logProbs,
                              double frameDuration, float cbw, double marginSeconds, float minSimilarity) {
    const PassInput input{transcript,   makeWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds,
                          minSimilarity};
    return run_pass(rescorer, input, nullptr, nullptr);
}

CandidateEvidenceOutput ctcTokenEvaluateCandidates(const Rescorer& rescorer, const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                   double marginSeconds, float minSimilarity) {
    const PassInput input{transcript,   makeWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds,
                          minSimilarity};
    EvidenceRecorder recorder{transcript, {}, {}, {}};
    // The words must be collected before they are aligned, and both before the pass, so that the
    // pass receives a recorder with its base data filled in.
    for (const WordTiming& word : input.wordTimings) recorder.baseWords.push_back(word.word);
    recorder.wordUTF8Ranges = alignWords(recorder.baseWords, transcript);
    // The rescored text is dropped; the result is what the pass leaves in the recorder.
    static_cast<void>(run_pass(rescorer, input, &recorder, nullptr));
    return {std::move(recorder.baseText), std::move(recorder.baseWords), std::move(recorder.candidates)};
}

bool hasCTCRescoringCandidates(const Rescorer& rescorer, const std::string& transcript,
                               const std::vector<TokenTiming>& tokenTimings, float minSimilarity) {
    const auto& terms = rescorer.vocabulary.terms();
    if (terms.empty() || tokenTimings.empty()) return false;
    // All three conditions are needed for the early yes; a vocabulary exactly at the threshold
    // still counts as small.
    if (rescorer.config.spotterRescueEnabled &&
        static_cast<std::int64_t>(terms.size()) <= ContextBiasingConstants::largeVocabThreshold && !rescorer.useBKTree)
        return true;
    // Log-probabilities are left empty and the scoring numbers zero; of the tuning values only the
    // similarity limit is real.
    const PassInput input{transcript, makeWordTimings(tokenTimings), {}, 0.0, 0.0F, 0.0, minSimilarity};
    // Stays false unless the pass sets it.
    bool probe = false;
    static_cast<void>(run_pass(rescorer, input, nullptr, &probe));
    return probe;
}

}  // namespace tessary::brenvale::VocabularyRescorer
