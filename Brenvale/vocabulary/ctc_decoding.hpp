#pragma once

// CTC output to text: greedy (best path) decoding, a prefix beam search with an optional word bigram model
// and word bonus, and the joining of vocabulary pieces into text.

#include "Brenvale/vocabulary/arpa_language_model.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

using CtcVocabulary = std::map<std::int64_t, std::string>;

// One hypothesis of the beam search: its collapsed prefix, the log-probabilities of its paths ending in a blank
// and in its last token, and its language-model share.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    [[nodiscard]] float totalAcoustic() const;
    [[nodiscard]] float total() const { return totalAcoustic() + lmScore; }
    [[nodiscard]] std::optional<std::int64_t> lastToken() const;
};

// ln(e^a + e^b), exact where either is negative infinity.
[[nodiscard]] float logAddExp(float a, float b);
// Pieces joined, word-boundary marks as spaces, trimmed of space separators and tabs; unknown ids add nothing.
[[nodiscard]] std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

[[nodiscard]] std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs,
                                          const CtcVocabulary& vocabulary, std::int64_t blankId);
// Over a [1, T, V, …] single-precision row-major array; anything else decodes to nothing.
[[nodiscard]] std::string ctcGreedyDecode(const model_runtime::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                                          std::int64_t blankId);

[[nodiscard]] std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs,
                                        const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                                        std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                                        std::int64_t tokenCandidates);
[[nodiscard]] std::string ctcBeamSearch(const model_runtime::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                                        const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight,
                                        float wordBonus, std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace tessary::brenvale
