/*
 * Tests the parts a rescorer is built from: the term tree, the adaptive weight, text normalization
 * and similarity, creation from a model folder, the grouping of tokens into words, the alignment
 * of words onto text, and the names of recorded outcomes. Most tests are tables of inputs with
 * their expected values, and a trace names the failing row. The creation test alone works on a
 * temporary folder, and its steps depend on their order.
 */
#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/bk_tree.hpp"
#include "Brenvale/vocabulary/rescoring_records.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "Brenvale/vocabulary/vocabulary_rescorer.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "Brenvale/vocabulary/word_timings.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::brenvale {
// Its using-directive kept in a namespace of its own: in the shared unnamed namespace of a unity batch it
// would reach every later file of the batch (the streaming recognizer's WordTiming became ambiguous).
namespace rescorer_setup_test {
namespace {

using namespace VocabularyRescorer;

TEST(BKTree, FindsTermsWithinADistance) {
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("anything", 3).empty());

    // "Kafka" appears twice and "Kubernetes" in two letter cases; both kinds of duplicate have
    // distance 0 in the tree and each copy must be found again.
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Kubernetes"),
                                                  CustomVocabularyTerm("kubernetes"), CustomVocabularyTerm("Kafka"),
                                                  CustomVocabularyTerm("Kotlin"), CustomVocabularyTerm("Kafka")};
    const BKTree tree(terms);
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 5);  // duplicates included
    // Results are sorted by text and then distance, so the tests do not depend on the order in
    // which the tree is walked.
    auto found = [&](std::string_view query, std::int64_t distance) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const BKTree::SearchResult& result : tree.search(query, distance))
            out.emplace_back(result.term.text, result.distance);
        std::ranges::sort(out);
        return out;
    };
    using Found = std::vector<std::pair<std::string, std::int64_t>>;
    // Letter case does not count as distance, yet each term comes back in its own spelling.
    EXPECT_EQ(found("KUBERNETES", 0), (Found{{"Kubernetes", 0}, {"kubernetes", 0}}));
    // The full stop costs one edit, so the query's punctuation is not stripped.
    EXPECT_EQ(found("kubernetes.", 1), (Found{{"Kubernetes", 1}, {"kubernetes", 1}}));
    EXPECT_EQ(found("kafke", 1), (Found{{"Kafka", 1}, {"Kafka", 1}}));
    EXPECT_EQ(found("kafkeee", 2), (Found{}));  // three away
    EXPECT_EQ(found("kafkeee", 3), (Found{{"Kafka", 3}, {"Kafka", 3}}));
    // A negative limit finds nothing, not even the exact term.
    EXPECT_EQ(found("kotlin", -1), (Found{}));
}

TEST(RescorerConfig, AdaptiveWeights) {
    const Config& base = Config::defaultConfig();
    // Up to three tokens the weight is returned unchanged, zero tokens included.
    for (std::int64_t tokens : {0, 1, 2, 3}) EXPECT_EQ(base.adaptiveCbw(3.0F, tokens), 3.0F);
    // Above three tokens the weight grows by 0.3 for each doubling: 6 tokens give 3.0 * (1 + 0.3 *
    // 1) = 3.9, and 12 give 3.0 * (1 + 0.3 * 2) = 4.8.
    EXPECT_NEAR(base.adaptiveCbw(3.0F, 6), 3.9F, 1e-5);
    EXPECT_NEAR(base.adaptiveCbw(3.0F, 12), 4.8F, 1e-5);
    Config tapered = base;
    tapered.shortTermCbwTaperPivot = 4;
    tapered.shortTermCbwTaperExponent = 2.0F;
    // Below the pivot of 4 the factor is (tokens / 4) squared, so 3 tokens give 9/16, and zero
    // tokens count as one. At the pivot itself the taper ends and the growth rule applies: 1 + 0.3
    // * log2(4/3), about 1.12.
    const std::pair<std::int64_t, float> cases[] = {
        {0, 1.0F / 16}, {1, 1.0F / 16}, {2, 1.0F / 4}, {3, 9.0F / 16}, {4, 1.0F + 0.3F * std::log2(4.0F / 3)}};
    for (const auto& [tokens, factor] : cases) {
        SCOPED_TRACE(tokens);
        EXPECT_NEAR(tapered.adaptiveCbw(2.0F, tokens), 2.0F * factor, 1e-5);
    }
    // With adaptive thresholds off, even 12 tokens leave the weight as it was.
    Config fixed = base;
    fixed.useAdaptiveThresholds = false;
    EXPECT_EQ(fixed.adaptiveCbw(3.0F, 12), 3.0F);
}

TEST(RescorerConfig, TextHelpers) {
    // Apostrophes and hyphens survive while other punctuation goes, runs of white space shrink to
    // one space, and the ends are trimmed. Lowercasing reaches beyond ASCII, and text made only of
    // punctuation becomes empty.
    const std::pair<const char*, const char*> texts[] = {
        {"Dr. O'Neil-Smith, PhD", "dr o'neil-smith phd"},
        {"  New \t\n York  ", "new york"},
        {"a\r\nb", "a b"},  // a carriage return is dropped, the line feed kept as a space
        {"R2-D2!", "r2-d2"},
        {"...", ""},
        {"Ärger über", "ärger über"},
    };
    for (const auto& [text, want] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalizeText(text), want);
    }
    // Each form holds the normalized text, its word count and the alias it came from, or none for
    // the term itself. "New York!" normalizes to the term's own form and is dropped as a
    // duplicate; "new-york" keeps its hyphen and so is a separate form of one word.
    EXPECT_EQ(
        normalizedForms("New York", {"NYC", "new-york", "New York!"}),
        (std::vector<NormalizedForm>{{"new york", 2, std::nullopt}, {"nyc", 1, "NYC"}, {"new-york", 1, "new-york"}}));
    // A term that normalizes to nothing yields no form.
    EXPECT_TRUE(normalizedForms("?!", {}).empty());

    // Two terms that differ only in case pool their aliases: both lists contain "acm" and "acme
    // co", although each term brought just one. The lookup key still uses each term's own spelling
    // and aliases.
    const auto forms =
        buildNormalizedTermForms({CustomVocabularyTerm("Acme", std::nullopt, std::vector<std::string>{"ACM"}),
                                  CustomVocabularyTerm("ACME", std::nullopt, std::vector<std::string>{"acme co"})});
    EXPECT_EQ(forms.at(TermFormKey{"Acme", {"ACM"}}),
              (std::vector<NormalizedForm>{{"acme", 1, std::nullopt}, {"acm", 1, "ACM"}, {"acme co", 2, "acme co"}}));
    EXPECT_EQ(forms.at(TermFormKey{"ACME", {"acme co"}}),
              (std::vector<NormalizedForm>{{"acme", 1, std::nullopt}, {"acm", 1, "ACM"}, {"acme co", 2, "acme co"}}));

    // Two empty strings have no longer length to divide by, yet count as equal; one empty string
    // against a word gives 0.
    EXPECT_EQ(stringSimilarity("", ""), 1.0F);
    EXPECT_EQ(stringSimilarity("word", ""), 0.0F);
    EXPECT_EQ(stringSimilarity("Word", "word"), 1.0F);
    // Two substitutions, k to c and e to i, over ten characters: 1 - 2/10 = 0.8.
    EXPECT_NEAR(stringSimilarity("kubernetes", "cubernetis"), 0.8F, 1e-6);
    // Plain ASCII takes a shorter road to the same value as the Unicode one: capitals, punctuation, digits and
    // a carriage return before a line feed, one character.
    struct Case {
        const char* a;
        const char* b;
    };
    // The expected value is worked out here through the Unicode characters and compared exactly,
    // so both routes must yield the same float, not just a close one.
    for (const Case& c : {Case{"Kubernetes", "cooper netties"}, Case{"O'Neil's", "oneils"}, Case{"a\r\nb", "a\nb"},
                          Case{"a\r\nb", "a\rb"}, Case{"GPT-4o", "gpt 4"}, Case{"x", "XYZ"}, Case{"", "abc"}}) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const auto left = StringUtils::characters(lower_root(c.a));
        const auto right = StringUtils::characters(lower_root(c.b));
        const auto longer = static_cast<float>(std::max(left.size(), right.size()));
        EXPECT_EQ(stringSimilarity(c.a, c.b),
                  1.0F - static_cast<float>(StringUtils::levenshteinDistance(left, right)) / longer);
    }
    EXPECT_NEAR(stringSimilarity("Café", "cafe\u0301"), 1.0F, 1e-6);  // composed and decomposed alike
    // The umlaut is a different letter, not an accent to ignore: one edit in five characters gives
    // 0.8.
    EXPECT_NEAR(stringSimilarity("Ärger", "arger"), 0.8F, 1e-6);
}

TEST(RescorerConfig, CreationLoadsTheTokenizerAndBuildsTheForms) {
    const test_support::TemporaryFolder folder("rescorer-create");
    ASSERT_TRUE(testing::write_scripted_ctc_models(folder.path()));
    auto models = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(models);
    const CtcKeywordSpotter spotter(std::make_shared<const CtcModels>(std::move(*models)), 16);
    const CustomVocabularyContext vocabulary(
        {CustomVocabularyTerm("New York", std::nullopt, std::vector<std::string>{"NYC"})});
    // The folder holds models but no tokenizer.json yet, so creation must fail with its own error
    // kind. The file is written only afterwards, and the same call then succeeds.
    const auto missing = Rescorer::create(spotter, vocabulary, Config::defaultConfig(), folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CtcTokenizerError::Kind::tokenizerNotFound);

    folder.write("tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})");
    const auto rescorer = Rescorer::create(spotter, vocabulary, Config::defaultConfig(), folder.path());
    ASSERT_TRUE(rescorer);
    // The default configuration leaves the tree off, and then none is built.
    EXPECT_FALSE(rescorer->useBKTree);
    EXPECT_FALSE(rescorer->bkTree);
    EXPECT_EQ(rescorer->bkTreeMaxDistance, 3);
    EXPECT_FALSE(rescorer->debugMode);
    // The set holds the normalized aliases next to the terms, whereas the form table below has one
    // entry per term.
    EXPECT_EQ(rescorer->vocabularyNormalizedSet, (std::set<std::string, std::less<>>{"new york", "nyc"}));
    EXPECT_EQ(rescorer->normalizedTermForms.size(), 1u);
}

// The token id is always 0 here, because the expected words depend on text, times and confidence
// only.
TokenTiming token(std::string text, double start, double end, float confidence = 0.9F) {
    return {std::move(text), 0, start, end, confidence};
}

TEST(WordTimings, TokensBecomeWords) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<VocabularyRescorer::WordTiming> words;
    };
    // Token ranges are half-open: "York" comes from tokens 1 and 2, hence 1 to 3, with the start
    // time of the first and the end time of the last. A blank inside a word breaks the run of
    // tokens, so the range is absent while the times still span the gap. A lone marker adds
    // neither its time nor its index to the word that follows. NaN confidences are ignored, and a
    // word with no finite one has none.
    const Case cases[] = {
        {"pieces after a marker join",
         {token("\u2581New", 0.0, 0.2), token("\u2581Yo", 0.2, 0.3), token("rk", 0.3, 0.4)},
         {{"New", 0.0, 0.2, IndexRange{0, 1}, 0.9F}, {"York", 0.2, 0.4, IndexRange{1, 3}, 0.9F}}},
        {"a blank inside a word leaves no token range",
         {token("\u2581Yo", 0.0, 0.1), token("<blank>", 0.1, 0.2), token("rk", 0.2, 0.3)},
         {{"York", 0.0, 0.3, std::nullopt, 0.9F}}},
        {"a blank between words changes nothing",
         {token("\u2581a", 0.0, 0.1), token("<pad>", 0.1, 0.2), token("\u2581b", 0.2, 0.3)},
         {{"a", 0.0, 0.1, IndexRange{0, 1}, 0.9F}, {"b", 0.2, 0.3, IndexRange{2, 3}, 0.9F}}},
        {"a lone marker and a piece",
         {token("\u2581", 0.0, 0.1), token("hi", 0.1, 0.2)},
         {{"hi", 0.1, 0.2, IndexRange{1, 2}, 0.9F}}},
        {"the lowest finite confidence",
         {token("\u2581a", 0, 1, 0.9F), token("b", 1, 2, nan), token("c", 2, 3, 0.7F)},
         {{"abc", 0, 3, IndexRange{0, 3}, 0.7F}}},
        {"no finite confidence", {token("\u2581a", 0, 1, nan)}, {{"a", 0, 1, IndexRange{0, 1}, std::nullopt}}},
        {"a space starts a word",
         {token("x", 0, 1), token(" y", 1, 2)},
         {{"x", 0, 1, IndexRange{0, 1}, 0.9F}, {"y", 1, 2, IndexRange{1, 2}, 0.9F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeWordTimings(c.tokens), c.words);
    }
}

TEST(WordTimings, WordsAlignOntoTheTextInExactlyOneWay) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string text;
        Ranges want;
    };
    // Ranges count UTF-8 bytes: "café" takes 5, so "olé" starts at 6 after the space. Letters of
    // the text that no word covers void the whole alignment, as does a second possible placement:
    // "-" fits at 0 or 2, so "x" gets no range either. A word that trims to nothing, like the lone
    // quotation mark, loses only its own range.
    const Case cases[] = {
        {"punctuation trimmed", {"Hello,", "world."}, "Hello, world.", {IndexRange{0, 5}, IndexRange{7, 12}}},
        {"another letter case", {"hello"}, "Hello", {std::nullopt}},
        {"a letter left between", {"a", "c"}, "a b c", {std::nullopt, std::nullopt}},
        {"a letter left after", {"a"}, "a b", {std::nullopt}},
        {"two ways", {"-", "x"}, "- - x", {std::nullopt, std::nullopt}},
        {"a lone quotation mark", {"\"", "go"}, "\" go", {std::nullopt, IndexRange{2, 4}}},
        {"quotes around", {"\u201cHi\u201d"}, "\u201cHi\u201d", {IndexRange{3, 5}}},
        {"a question mark stays and is no word character", {"why?"}, "why?", {std::nullopt}},
        {"multibyte words", {"caf\u00e9", "ol\u00e9"}, "caf\u00e9 ol\u00e9!", {IndexRange{0, 5}, IndexRange{6, 10}}},
        {"no words", {}, "text", {}},
        {"an empty word", {"a", ""}, "a", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alignWords(c.words, c.text), c.want);
    }
    // Offsets are bytes, and the é fills bytes 3 and 4. An end at 4 would cut it in half, so there
    // is no result, just as for ends past the text, negative starts and reversed ranges.
    EXPECT_EQ(substring("caf\u00e9", {0, 5}), "caf\u00e9");
    EXPECT_EQ(substring("caf\u00e9", {0, 4}), std::nullopt);  // inside the é
    EXPECT_EQ(substring("caf\u00e9", {0, 6}), std::nullopt);
    EXPECT_EQ(substring("caf\u00e9", {-1, 2}), std::nullopt);
    EXPECT_EQ(substring("caf\u00e9", {3, 2}), std::nullopt);
    // Some symbols count as word characters along with letters and digits, but a combining accent
    // alone does not.
    const std::pair<const char*, bool> characters[] = {{"a", true},       {"7", true}, {"#", true},  {"\u2019", true},
                                                       {"+", true},       {"$", true}, {"?", false}, {"!", false},
                                                       {"\u0301", false}, {" ", false}};
    for (const auto& [character, want] : characters) {
        SCOPED_TRACE(character);
        EXPECT_EQ(isWordCharacter(character), want);
    }
}

// Names are matched with their exact letter case, and an unknown or empty name gives no value
// instead of a default.
TEST(RescoringRecords, OriginsAndOutcomesByExactName) {
    EXPECT_EQ(candidateOrigin("spotterRescue"), CandidateOrigin::spotterRescue);
    EXPECT_EQ(candidateOrigin("SpotterRescue"), std::nullopt);
    EXPECT_EQ(candidateOrigin(""), std::nullopt);
    EXPECT_EQ(rawValue(CandidateOrigin::termCentricMultiWord), "termCentricMultiWord");
    EXPECT_EQ(legacyApplicationOutcome("supersededByOverlap"), LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(legacyApplicationOutcome("Applied"), std::nullopt);
    EXPECT_EQ(rawValue(LegacyApplicationOutcome::unavailableEvidence), "unavailableEvidence");
    CandidateEvidence a;
    CandidateEvidence b = a;
    // A single differing optional field makes two records unequal.
    b.tokenRange = IndexRange{0, 1};
    EXPECT_NE(a, b);
    // Similarity is compared as a float, so a record holding NaN is not even equal to itself;
    // whole-record comparison cannot be used to find such a record again.
    a.similarity = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(a, a);
}

}  // namespace
}  // namespace rescorer_setup_test
}  // namespace tessary::brenvale
