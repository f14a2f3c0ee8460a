#pragma once

#include "Brenvale/vocabulary/custom_vocabulary.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Steers greedy step decoding towards custom-vocabulary terms: every token that would begin a term, or continue
// one that the recently emitted text has begun, is offered with the term's logit bonus. Terms and vocabulary
// pieces are compared lower-cased and composed (NFC), with the word-start marker U+2581 before each word.
// The tables are shared by copies; the history (the recent text and the memo of candidates) is each copy's own,
// so a copy is a cheap snapshot of the history. One thread at a time.
class NemotronVocabularyBias {
public:
    // A weight above the cap is a CTC rescoring value, not a logit bonus: such terms get the default boost.
    static constexpr float kWeightCap = 6.0f;
    static constexpr float kDefaultBoost = 4.5f;

    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // Nothing when no term keeps a surface form (weights of 0 or below, forms shorter than 3 characters that are
    // not white space, 2 for forms with kana, CJK ideographs or Hangul). Pieces written "<...>" (blank, language
    // tags) never take part.
    [[nodiscard]] static std::optional<NemotronVocabularyBias> make(
        const std::vector<CustomVocabularyTerm>& terms, const std::map<std::int64_t, std::string>& vocabulary,
        float defaultBoost = kDefaultBoost);

    // Records an emitted token; ids without a piece change nothing.
    void observe(std::int64_t token);
    // The tokens that begin any term, plus those that continue a term whose beginning ends the recent text, each
    // with the largest boost any term offers for it, in ascending token id.
    [[nodiscard]] const std::vector<Candidate>& currentCandidates();
    // Forgets the recent text.
    void reset();

    // The length in code points of the longest term's piece form: how far back the history reaches.
    [[nodiscard]] std::size_t tailCap() const;
    [[nodiscard]] std::size_t entryCount() const;

    // The piece form of a surface form: normalised, white space dropped, U+2581 before each word unless the form
    // begins with kana, a CJK ideograph or Hangul.
    [[nodiscard]] static std::u32string pieceForm(const std::string& form);

private:
    struct Tables;
    explicit NemotronVocabularyBias(std::shared_ptr<const Tables> tables);

    std::shared_ptr<const Tables> m_tables;
    std::u32string m_tail;
    std::optional<std::vector<Candidate>> m_cached;
};

}  // namespace tessary::brenvale
