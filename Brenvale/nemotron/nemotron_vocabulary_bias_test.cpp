/*
 * Checks the vocabulary bias against a vocabulary of nine pieces. One table of cases covers which
 * terms are kept and with what boost, and another test covers the spelling of piece forms. The
 * last two follow the candidates as tokens are observed and settle which boost wins when terms
 * overlap. Expected candidates are compared by token id, so kVocabulary has to be read alongside
 * them.
 */
#include "Brenvale/nemotron/nemotron_vocabulary_bias.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace nemotron_vocabulary_bias_test {
namespace {

using Candidate = NemotronVocabularyBias::Candidate;

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt,
                          std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), weight, std::move(aliases));
}

// Ids 2 and 5 become the same text once lower-cased, so they are offered together. Ids 4 and 13087
// are tags and never take part, 1 is too short to begin a term, and 7 with 8 spell what 3 holds in
// one piece.
const std::map<std::int64_t, std::string> kVocabulary{{1, "\u2581n"},  {2, "\u2581new"}, {3, "\u2581york"},
                                                      {4, "<en>"},     {5, "\u2581New"}, {6, "\u6771\u4eac"},
                                                      {7, "\u2581yo"}, {8, "rk"},        {13087, "<blank>"}};

// Nothing means the token is not offered at all, which differs from a boost of 0.
std::optional<float> boostOf(const std::vector<Candidate>& candidates, std::int64_t id) {
    for (const Candidate& candidate : candidates)
        if (candidate.tokenId == id) return candidate.boost;
    return std::nullopt;
}

TEST(NemotronVocabularyBias, KeepsFormsByLengthAndWeight) {
    struct Case {
        const char* name;
        CustomVocabularyTerm term;
        std::size_t entries;  // 0: no bias at all
        std::optional<float> boostOfNew;
    };
    // "a 1" has three characters but only two visible ones. The alias case counts two entries,
    // "New York" and "NYC", from one term. The CJK case is kept but expects no boost for id 2,
    // because its term does not begin with "new".
    const Case cases[] = {
        {"two Latin letters are too short", term("AI"), 0, std::nullopt},
        {"two CJK characters are enough", term("\u6771\u4eac"), 1, std::nullopt},
        {"a letter, a space and a digit", term("a 1"), 0, std::nullopt},
        {"weight above the cap takes the default", term("New York", 10.0f), 1, 4.5f},
        {"weight at the cap is kept", term("New York", 6.0f), 1, 6.0f},
        {"negative weight drops the term", term("New York", -1.0f), 0, std::nullopt},
        {"no weight takes the default", term("New York"), 1, 4.5f},
        {"alias with the term's boost", term("New York", 2.0f, std::vector<std::string>{"NYC"}), 2, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bias = NemotronVocabularyBias::make({c.term}, kVocabulary);
        if (c.entries == 0) {
            EXPECT_FALSE(bias);
            continue;
        }
        ASSERT_TRUE(bias);
        EXPECT_EQ(bias->entryCount(), c.entries);
        EXPECT_EQ(boostOf(bias->currentCandidates(), 2), c.boostOfNew);
    }
}

TEST(NemotronVocabularyBias, PieceForms) {
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("New   York"), U"\u2581new\u2581york");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("\u6771\u4eac \u30bf\u30ef\u30fc"), U"\u6771\u4eac\u30bf\u30ef\u30fc");
    // The letter e with a combining accent must come out as the single composed code point.
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("Cafe\u0301"), U"\u2581caf\u00e9");
    const auto bias =
        NemotronVocabularyBias::make({term("New York", std::nullopt, std::vector<std::string>{"NYC"})}, kVocabulary);
    ASSERT_TRUE(bias);
    // "▁new▁york" has 1 + 3 + 1 + 4 = 9 code points, more than the 4 of "▁nyc".
    EXPECT_EQ(bias->tailCap(), 9u);
}

TEST(NemotronVocabularyBias, CandidatesFollowTheEmittedText) {
    auto bias = NemotronVocabularyBias::make({term("New York", 3.0f)}, kVocabulary);
    ASSERT_TRUE(bias);
    // Fresh start: whole first-word pieces of two letters or more ("▁new" and its capitalised twin), not "▁n".
    EXPECT_EQ(bias->currentCandidates(), (std::vector<Candidate>{{2, 3.0f}, {5, 3.0f}}));

    bias->observe(4);  // a language tag has no piece: nothing changes
    EXPECT_EQ(bias->currentCandidates(), (std::vector<Candidate>{{2, 3.0f}, {5, 3.0f}}));

    bias->observe(2);  // "▁new" begins the term: its continuations join
    // Ids 3 and 7 both spell the rest, "▁york", wholly or in part. Ids 2 and 5 stay, since a term
    // may also start afresh.
    EXPECT_EQ(bias->currentCandidates(), (std::vector<Candidate>{{2, 3.0f}, {3, 3.0f}, {5, 3.0f}, {7, 3.0f}}));

    bias->observe(7);  // "▁yo": "rk" finishes it
    EXPECT_EQ(boostOf(bias->currentCandidates(), 8), 3.0f);
    // After "▁new▁yo" only "rk" is left, and "▁york" begins no term of its own.
    EXPECT_EQ(boostOf(bias->currentCandidates(), 3), std::nullopt);

    bias->reset();
    EXPECT_EQ(bias->currentCandidates(), (std::vector<Candidate>{{2, 3.0f}, {5, 3.0f}}));
}

// "▁new" begins both terms and takes the larger boost, 5. Once it is emitted, "▁york" continues
// only New York and gets 2, because what is left of Newark is "ark".
TEST(NemotronVocabularyBias, LargestBoostPerToken) {
    auto bias = NemotronVocabularyBias::make({term("New York", 2.0f), term("Newark", 5.0f)}, kVocabulary);
    ASSERT_TRUE(bias);
    EXPECT_EQ(boostOf(bias->currentCandidates(), 2), 5.0f);
    bias->observe(2);
    EXPECT_EQ(boostOf(bias->currentCandidates(), 3), 2.0f);
}

}  // namespace
}  // namespace nemotron_vocabulary_bias_test
}  // namespace tessary::brenvale
