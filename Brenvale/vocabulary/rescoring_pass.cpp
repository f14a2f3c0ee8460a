/*
 * Carries the state of one rescoring pass and the steps its candidates share. A pass asks for the
 * early exit, builds a frame over the words, offers candidates one at a time and then finishes.
 * Each offer is gated, compared against the log-probabilities, written to the recorder if there is
 * one, and queued when the comparison favours replacement; the transcript's words change only when
 * the queue is applied at the end. In a probe the first candidate through the gate sets the
 * caller's flag and ends the run before any comparison. Helpers derive token ranges, term forms
 * and evidence entries.
 */
#include "Brenvale/vocabulary/rescoring_pass.hpp"

#include "Brenvale/vocabulary/keyword_program.hpp"

#include <cmath>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

// NaN and infinity become absent here, so an evidence entry holds either a finite number or
// nothing.
std::optional<float> finite_score(const std::optional<float>& value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// A recorded score says the tokens aligned; a figure at or below the floor says nothing and is left out.
std::optional<float> aligned_score(const std::optional<float>& value) {
    return value && CtcDPAlgorithm::isAlignedScore(*value) ? value : std::nullopt;
}

std::optional<double> finite_time(double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

}  // namespace

// A probe may run without log-probabilities because it stops before the comparison that reads
// them; a run without words has nothing to offer either way.
std::optional<RescoreOutput> PassFrame::earlyExit(const PassInput& input, const bool* candidateProbe) {
    if (input.wordTimings.empty() || (candidateProbe == nullptr && input.logProbs.rows == 0))
        return RescoreOutput{input.transcript, {}, false, {}};
    return std::nullopt;
}

// The frame keeps references to the rescorer and the input, so both must outlive it. The three
// vectors filled below run parallel to the word timings: one index names the same word in all of
// them.
PassFrame::PassFrame(const Rescorer& rescorer, const PassInput& input, EvidenceRecorder* recorder, bool* candidateProbe)
    : m_rescorer(rescorer),
      m_input(input),
      m_recorder(recorder),
      m_probe(candidateProbe),
      m_occurrences(scanExactOccurrences(input.wordTimings, rescorer.vocabulary.terms())) {
    for (const WordTiming& timing : input.wordTimings) {
        m_normalized.push_back(normalizeText(timing.word));
        m_apostropheNormalized.push_back(normalizedWithApostrophes(timing.word));
        m_words.push_back({timing.word, timing.startTime, timing.endTime});
    }
}

// The gate comes first so that a misplaced candidate costs no comparison and leaves no evidence.
// False means "carry on", whether the candidate was gated out, rejected or queued.
bool PassFrame::offer(const CTCMatchCandidate& candidate) {
    if (!passesPlacementGate(candidate, m_occurrences.exactRanges, m_input.wordTimings)) return false;
    // The frame only ever writes true to the flag, so the caller has to clear it before the run.
    if (m_probe != nullptr) {
        *m_probe = true;
        return true;
    }
    const CTCMatchResult result =
        compareCandidate(m_rescorer, candidate, m_input.wordTimings, m_occurrences.termOccurrences, m_input.logProbs,
                         m_input.frameDuration, m_input.cbw, m_input.marginSeconds);
    // Evidence is recorded for rejected comparisons too. Recording comes before queueing because
    // the pending entry carries the identifier that ties it to its evidence.
    const std::optional<std::int64_t> id = recordEvidence(candidate, result, m_recorder);
    if (result.shouldReplace) m_pending.push_back({id, candidate, result, candidate.similarity});
    return false;
}

// Call this after the last offer: pending replacements are handed over together, so candidates
// from different stages of a pass meet in one selection.
RescoreOutput PassFrame::finish() {
    RescoreOutput output = applyPendingReplacements(m_pending, m_words, m_replaced, m_replacements, m_recorder);
    if (m_rescorer.debugMode)
        m_rescorer.logger.debug("rescored to '" + output.text + "' with " + std::to_string(output.replacements.size()) +
                                " replacements");
    return output;
}

// Words 3, 4 and 5 with token ranges 7..9, 9..10 and 10..13 (upper bounds exclusive) give 7..13. A
// skipped word, a missing range or a gap between two ranges gives nothing.
std::optional<IndexRange> spanTokenRange(const std::vector<std::int64_t>& indices,
                                         const std::vector<WordTiming>& wordTimings) {
    if (indices.empty()) return std::nullopt;
    // All indices are checked before the first lookup, since the casts below would turn a negative
    // index into a huge one.
    for (std::int64_t index : indices)
        if (index < 0 || index >= static_cast<std::int64_t>(wordTimings.size())) return std::nullopt;
    std::optional<IndexRange> range = wordTimings[static_cast<std::size_t>(indices.front())].tokenRange;
    for (std::size_t i = 1; range && i < indices.size(); ++i) {
        const std::optional<IndexRange>& next = wordTimings[static_cast<std::size_t>(indices[i])].tokenRange;
        if (indices[i] != indices[i - 1] + 1 || !next || next->lowerBound != range->upperBound) return std::nullopt;
        range->upperBound = next->upperBound;
    }
    return range;
}

std::vector<NormalizedForm> termForms(const Rescorer& rescorer, const CustomVocabularyTerm& term) {
    const std::vector<std::string> own = term.aliases.value_or(std::vector<std::string>{});
    // The key pairs the term's text with its own aliases, so a term with the same text but other
    // aliases misses the dictionary and is built below.
    if (const auto found = rescorer.normalizedTermForms.find(TermFormKey{term.text, own});
        found != rescorer.normalizedTermForms.end())
        return found->second;
    std::vector<std::string> aliases;
    // Entries whose text differs only in case pool their aliases, in vocabulary order, ahead of
    // the term's own.
    for (const CustomVocabularyTerm& other : rescorer.vocabulary.terms())
        if (other.textLowercased == term.textLowercased && other.aliases)
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    aliases.insert(aliases.end(), own.begin(), own.end());
    return normalizedForms(term.text, aliases);
}

// A reason containing " > " or " <= " is taken to quote the two scores. It is replaced by wording
// without figures; any other reason passes through unchanged.
std::string evidenceReason(std::string_view reason, bool comparisonPerformed, bool passed) {
    if (reason.find(" > ") == std::string_view::npos && reason.find(" <= ") == std::string_view::npos)
        return std::string(reason);
    if (!comparisonPerformed) return std::string(kComparisonUnavailable);
    return std::string("CTC comparison ") + (passed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

std::optional<std::int64_t> recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                           EvidenceRecorder* recorder) {
    if (recorder == nullptr) return std::nullopt;
    // The identifier is the entry's position in the recorder, which holds as long as entries are
    // only appended.
    const auto id = static_cast<std::int64_t>(recorder->candidates.size());
    IndexRange wordRange{0, 0};
    const auto& span = candidate.spanIndices;
    // The length test is a quick filter and not proof of a run: 2, 4, 4 passes it with 4 - 2 + 1 =
    // 3, and the loop then rejects it. A span that is no run keeps the empty range 0..0.
    if (!span.empty() && span.back() - span.front() + 1 == static_cast<std::int64_t>(span.size())) {
        bool run = true;
        for (std::size_t i = 1; i < span.size(); ++i) run = run && span[i] == span[i - 1] + 1;
        if (run) wordRange = {span.front(), span.back() + 1};
    }
    std::optional<IndexRange> textRange;
    if (wordRange.lowerBound < wordRange.upperBound &&
        static_cast<std::int64_t>(recorder->wordUTF8Ranges.size()) >= wordRange.upperBound) {
        const auto& first = recorder->wordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)];
        const auto& last = recorder->wordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)];
        bool all = true;
        for (std::int64_t i = wordRange.lowerBound; i < wordRange.upperBound; ++i)
            all = all && recorder->wordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
        if (all && first && last) {
            const IndexRange bytes{first->lowerBound, last->upperBound};
            // The bytes are kept only if the text there normalises to the candidate's phrase, so a
            // range that drifted off the words is dropped and not recorded.
            if (const auto text = substring(recorder->baseText, bytes);
                text && normalizeText(*text) == normalizeText(candidate.originalPhrase))
                textRange = bytes;
        }
    }
    const std::optional<float> vocabularyScore = aligned_score(result.rawVocabularyCTCScore);
    const std::optional<float> originalScore = aligned_score(result.rawOriginalCTCScore);
    const std::optional<float> boost = finite_score(result.effectiveBoost);
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    const LegacyApplicationOutcome outcome = !result.comparisonWasPerformed
                                                 ? LegacyApplicationOutcome::unavailableEvidence
                                             : passed ? LegacyApplicationOutcome::applied
                                                      : LegacyApplicationOutcome::rejectedByComparison;
    // One missing score is enough to swap the reason, so that its text cannot quote a figure the
    // entry itself leaves out.
    const std::string reason = vocabularyScore && originalScore && boost
                                   ? result.reason
                                   : evidenceReason(result.reason, result.comparisonWasPerformed, passed);
    recorder->candidates.push_back({id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm,
                                    candidate.matchedAlias, candidate.similarity, vocabularyScore, originalScore, boost,
                                    wordRange, candidate.tokenRange, textRange, finite_time(candidate.spanStartTime),
                                    finite_time(candidate.spanEndTime), passed, outcome, reason});
    return id;
}

}  // namespace tessary::brenvale::VocabularyRescorer

namespace tessary::brenvale {

bool isWordBoundary(std::string_view token) { return token.starts_with("\u2581") || token.starts_with(' '); }

std::string stripWordBoundaryPrefix(std::string_view token) {
    // The mark U+2581 takes three bytes in UTF-8, hence the 3. One mark is removed at most: two
    // leading spaces leave one.
    if (token.starts_with("\u2581")) return std::string(token.substr(3));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

}  // namespace tessary::brenvale
