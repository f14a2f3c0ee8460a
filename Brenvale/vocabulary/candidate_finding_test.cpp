/*
 * Checks the matching and placement rules on small vocabularies and transcripts worked out by
 * hand. Tests that need a Rescorer use the fixture, which loads scripted models from a temporary
 * folder once for the suite and shares the keyword spotter between them. The rule tests call the
 * free functions directly and need no models.
 */
#include "Brenvale/vocabulary/candidate_finding.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {
// Its using-directive kept in a namespace of its own: in the shared unnamed namespace of a unity batch it
// would reach every later file of the batch (the streaming recognizer's WordTiming became ambiguous).
namespace candidate_finding_test {
namespace {

using namespace VocabularyRescorer;
using VocabularyRescorer::WordTiming;

// The folder and the spotter are static, so the model files are written and loaded once. Each test
// builds its own Rescorer from them.
class CandidateFinding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because the models and the tokenizer file are written into it,
        // and rescorer() passes its path again later.
        s_folder = std::make_unique<test_support::TemporaryFolder>("finding");
        ASSERT_TRUE(testing::write_scripted_ctc_models(s_folder->path()));
        s_folder->write("tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})");
        auto models = CtcModels::loadDirect(s_folder->path(), CtcModelVariant::ctc110m);
        ASSERT_TRUE(models);
        s_spotter = std::make_unique<CtcKeywordSpotter>(std::make_shared<const CtcModels>(std::move(*models)), 16);
    }
    // Released in the reverse order of creation, so the spotter is gone before the folder its
    // models were loaded from.
    static void TearDownTestSuite() {
        s_spotter.reset();
        s_folder.reset();
    }
    // Only the vocabulary varies between tests; the configuration is the default one. The spotter
    // must already exist, so this works only after the suite's setup.
    static Rescorer rescorer(std::vector<CustomVocabularyTerm> terms) {
        return Rescorer::create(*s_spotter, CustomVocabularyContext(std::move(terms)), Config::defaultConfig(),
                                s_folder->path())
            .value();
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<CtcKeywordSpotter> s_spotter;
};
std::unique_ptr<test_support::TemporaryFolder> CandidateFinding::s_folder;
std::unique_ptr<CtcKeywordSpotter> CandidateFinding::s_spotter;

TEST_F(CandidateFinding, ExhaustiveMatchesWithConcatenations) {
    const Rescorer r = rescorer({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Acme Cloud")});
    // A minimum of 0 lets through the comparisons made, so the result shows which word and span
    // combinations are tried.
    const auto matches = findCandidateMatches(r, "cooper", {"netties"}, std::nullopt, 0.0F);
    std::vector<std::pair<std::string, std::int64_t>> found;
    for (const CandidateMatch& match : matches) found.emplace_back(match.term.text, match.spanLength);
    EXPECT_EQ(found.size(), 3u);  // Kubernetes for one and two words, Acme Cloud for two
    // The joined text has 13 characters and the term 10, so the expected score repeats the
    // square-root length penalty instead of hard-coding a number.
    const float joined = stringSimilarity("coopernetties", "kubernetes") * std::sqrt(10.0F / 13.0F);
    const auto two = std::ranges::find_if(
        matches, [](const CandidateMatch& m) { return m.term.text == "Kubernetes" && m.spanLength == 2; });
    ASSERT_NE(two, matches.end());
    EXPECT_FLOAT_EQ(two->similarity, joined);
    for (std::size_t i = 1; i < matches.size(); ++i) EXPECT_GE(matches[i - 1].similarity, matches[i].similarity);

    // Three pieces shorter than six characters are never joined; equal similarities put the longer span first.
    const Rescorer short_terms = rescorer(
        {CustomVocabularyTerm("abcd"), CustomVocabularyTerm("x", std::nullopt, {}, std::nullopt, std::nullopt, 0.99F)});
    // The pieces join to "abcd", exactly the first term, so a span of 3 would certainly appear if
    // the six-character minimum were not applied.
    const auto pieces = findCandidateMatches(short_terms, "a", {"b", "cd"}, std::nullopt, 0.0F);
    for (const CandidateMatch& match : pieces) EXPECT_NE(match.spanLength, 3);
    EXPECT_TRUE(findCandidateMatches(short_terms, "", {"b"}, std::nullopt, 0.0F).empty());
    const Rescorer twins = rescorer({CustomVocabularyTerm("ab")});
    const auto tied = findCandidateMatches(twins, "ab", {""}, std::nullopt, 0.0F);
    ASSERT_EQ(tied.size(), 1u);  // an empty following word is not joined
}

TEST(CandidateFindingRules, ExactOccurrencesAndThePlacementGate) {
    const std::vector<WordTiming> words{{"Sarah's", 0.0, 0.5, std::nullopt, std::nullopt},
                                        {"book", 0.5, 0.9, std::nullopt, std::nullopt},
                                        {"acme", 1.0, 1.3, std::nullopt, std::nullopt},
                                        {"cloud", 1.3, 1.6, std::nullopt, std::nullopt}};
    // "Sarah" is found by stripping the possessive from the one-word window. "Sarah Book" is not,
    // because in "sarah's book" the ending is inside the phrase and stays.
    const ExactOccurrences found = scanExactOccurrences(
        words, {CustomVocabularyTerm("Sarah"), CustomVocabularyTerm("Sarah Book"), CustomVocabularyTerm("Acme Cloud")});
    EXPECT_EQ(found.exactRanges, (std::vector<IndexRange>{{0, 1}, {2, 4}}));
    EXPECT_EQ(found.termOccurrences.at("sarah"), (std::vector<IndexRange>{{0, 1}}));
    EXPECT_FALSE(found.termOccurrences.contains("sarah book"));

    // Braced initialisers are evaluated left to right, so span.size() is read before span is moved
    // from. Swapping those two entries would break the word count.
    auto candidate = [](std::string term, std::vector<std::int64_t> span, std::string original) {
        return CTCMatchCandidate{CandidateOrigin::termCentricMultiWord,
                                 std::move(original),
                                 std::move(term),
                                 std::nullopt,
                                 {1},
                                 0.9F,
                                 static_cast<std::int64_t>(span.size()),
                                 std::move(span),
                                 std::nullopt,
                                 0,
                                 1};
    };
    const std::vector<IndexRange>& exact = found.exactRanges;
    // An empty span is refused before the ranges are looked at.
    EXPECT_FALSE(passesPlacementGate(candidate("Acme", {}, ""), exact, words));
    EXPECT_TRUE(passesPlacementGate(candidate("Books", {1}, "book"), exact, words));  // touches no occurrence
    EXPECT_FALSE(passesPlacementGate(candidate("Book Acme", {1, 2}, "book acme"), exact, words));  // straddles
    // An occurrence inside the span must stand at the matching end of the replacement: at its end when it
    // ends the span, not at its start when it does not start the span.
    EXPECT_TRUE(passesPlacementGate(candidate("Book Acme Cloud", {1, 2, 3}, "book acme cloud"), exact, words));
    // "acmecloud" stands at the start of "acmecloudbook", but the occurrence [2, 4) does not start
    // the span [1, 4).
    EXPECT_FALSE(passesPlacementGate(candidate("Acme Cloud Book", {1, 2, 3}, "book acme cloud"), exact, words));
    // Here the occurrence is the whole span, so it must fill the whole replacement. "acmecloud"
    // ends at 9 of the 12 characters in "acmecloudinc", so the gate refuses it.
    EXPECT_FALSE(passesPlacementGate(candidate("Acme Cloud Inc", {2, 3}, "acme cloud"), exact, words));
    EXPECT_TRUE(passesPlacementGate(candidate("Acme-Cloud", {2, 3}, "acme cloud"), exact, words));
    // With no exact occurrences there is nothing to protect, so a non-empty span passes.
    EXPECT_TRUE(passesPlacementGate(candidate("Acme Cloud", {2, 3}, "acme cloud"), {}, words));
}

TEST(CandidateFindingRules, SmallHelpers) {
    EXPECT_TRUE(equalsIgnoringPossessive("james'", "james"));
    // The possessive may be only on the first argument, so swapping the pair above fails.
    EXPECT_FALSE(equalsIgnoringPossessive("james", "james'"));
    EXPECT_TRUE(equalsIgnoringPossessive("sarah's", "sarah"));
    EXPECT_FALSE(equalsIgnoringPossessive("sarah's", "sarah's's"));
    // The output follows the order of the indices, not that of the words.
    EXPECT_EQ(joinedPhrase({2, 0}, {"a", "", "c"}), "c a");
    EXPECT_TRUE(indicesAreUnclaimed({1, 2}, {0, 3}));
    EXPECT_FALSE(indicesAreUnclaimed({1, 2}, {2}));
    // Neither the double space nor the final hyphen produces an empty piece.
    EXPECT_EQ(splitAtSpacesAndHyphens("a-b  c-"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(stopwords83().size(), 83u);
    // The exact size also shows that none of the added words repeats one from the smaller set,
    // since a set would drop it silently.
    EXPECT_EQ(stopwords122().size(), 122u);
    EXPECT_TRUE(stopwords122().contains("great"));
    EXPECT_FALSE(stopwords83().contains("great"));

    // The rows cover a mark already present, marks taken from two different words, a last and then
    // a first word made only of punctuation, non-ASCII marks on both sides of one word, an empty
    // replacement, and no original words.
    const struct {
        std::string replacement;
        std::vector<std::string> original;
        std::string want;
    } transfers[] = {
        {"Inc.", {"inc."}, "Inc."},
        {"Acme Corp", {"(acme", "corp)"}, "(Acme Corp)"},
        {"Acme", {"acme", "..."}, "Acme"},
        {"Acme", {"(", "acme"}, "Acme"},
        {"Acme", {"\u00bfacme?\u201d"}, "\u00bfAcme?\u201d"},
        {"", {"acme."}, ""},
        {"Acme", {}, "Acme"},
    };
    for (const auto& t : transfers) {
        SCOPED_TRACE(t.want);
        EXPECT_EQ(transferPunctuation(t.replacement, t.original), t.want);
    }
}

TEST_F(CandidateFinding, ShortSpansNeedMoreSimilarity) {
    // An empty vocabulary is enough, as the function reads only the debug flag and the logger from
    // the rescorer.
    const Rescorer r = rescorer({});
    // 3 of 11 characters is a ratio of about 0.27, and the span has at most 4 characters, so 0.6
    // rises to 0.8.
    EXPECT_EQ(shortSpanThreshold(r, "api", "application", 0.7F, 0.6F), 0.8F);
    // 5 of 6 characters is about 0.83, above the 0.75 limit, and 5 characters is also too long to
    // count as short.
    EXPECT_EQ(shortSpanThreshold(r, "apple", "apples", 0.7F, 0.6F), 0.6F);
    EXPECT_EQ(shortSpanThreshold(r, "api", "", 0.7F, 0.6F), 0.6F);
    // A threshold already above 0.8 is kept, not lowered.
    EXPECT_EQ(shortSpanThreshold(r, "api", "application", 0.7F, 0.9F), 0.9F);
}

}  // namespace
}  // namespace candidate_finding_test
}  // namespace tessary::brenvale
