/*
 * Checks the reading and scoring of ARPA bigram files, then the greedy and beam decoders on small
 * hand-made inputs. The model tests write temporary files and compare the loaded entries, the
 * logged warnings and the back-off results. The decoder tests share one five-entry row layout and
 * a four-piece vocabulary, with index 4 as the blank. The last test builds its language model in
 * memory, so that the influence of word scores on a near tie can be followed by hand.
 */
#include "Brenvale/vocabulary/ctc_decoding.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/arpa_language_model.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

// The files hold base-10 logarithms and the model natural ones, so expected values are multiplied
// by this.
const float kLn10 = std::log(10.0F);

TEST(ARPALanguageModel, ReadsUnigramsAndBigramsOfTheFile) {
    const test_support::TemporaryFolder folder("arpa");
    std::vector<std::string> warnings;
    // The observer writes into a local vector, so it is removed once loading is done, before that
    // vector goes out of scope.
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (category == "ARPALanguageModel" && level == AppLogger::Level::warning) warnings.emplace_back(message);
    });
    const auto file = folder.write("model.arpa",
                                   "\\data\\\r\n"
                                   "ngram 1=4\n"
                                   "ngram 2=2\n"
                                   "-9\tbefore\n"  // before any section: skipped
                                   "\n\\1-grams:\n"
                                   "-1\thello\t-0.5\n"
                                   "-2\tworld\n"
                                   "  -1.5\tspaced\tnot-a-number\n"
                                   "-3\n"  // a probability only
                                   "-1 \tbad\n"
                                   "-1\tdam\xff"
                                   "aged\n"  // not UTF-8: reported, the rest still loads
                                   "-0.25\tafter\n"
                                   "\\2-grams:\n"
                                   "-0.1\thello\tworld\n"
                                   "-0.2\tghost\tpair\t-0.3\n"
                                   "\\3-grams:\n"
                                   "-0.1\ta\tb\tc\n"
                                   "x\ta\tb\tc\n"
                                   "\\end\\\n"
                                   "-1\tlate\n");
    const auto model = ARPALanguageModel::load(file);
    AppLogger::setObserver({});
    ASSERT_TRUE(model);
    using Entry = ARPALanguageModel::Entry;
    // The four are hello, world, spaced and after; the entry before the first section and the one
    // after the end mark don't count.
    EXPECT_EQ(model->unigrams.size(), 4u);
    EXPECT_EQ(model->unigrams.at("hello"), (Entry{-1 * kLn10, -0.5F * kLn10}));
    EXPECT_EQ(model->unigrams.at("world"), (Entry{-2 * kLn10, 0}));
    // Leading spaces are accepted, and a back-off that is not a number reads as 0.
    EXPECT_EQ(model->unigrams.at("spaced"), (Entry{-1.5F * kLn10, 0}));
    EXPECT_EQ(model->unigrams.at("after"), (Entry{-0.25F * kLn10, 0}));
    EXPECT_FALSE(model->unigrams.contains("late"));
    EXPECT_EQ(model->bigrams.size(), 2u);
    // A space between number and tab makes a line malformed, while a line with a probability only
    // is dropped silently. Lines in the 3-gram section are still checked, though they add no
    // bigrams.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Skipping malformed ARPA line: -1 \tbad",
                                                  "Skipping malformed ARPA line: (not UTF-8)",
                                                  "Skipping malformed ARPA line: x\ta\tb\tc"}));

    EXPECT_FLOAT_EQ(model->score("world", "hello"), -0.1F * kLn10);  // the bigram, no back-off
    EXPECT_FLOAT_EQ(model->score("pair", "ghost"), -0.2F * kLn10);   // even without unigrams
    // There is no bigram here, so the back-off of the previous word (-0.5) is added to the unigram
    // (-1), giving -1.5 times ln 10.
    EXPECT_FLOAT_EQ(model->score("hello", "hello"), -0.5F * kLn10 - kLn10);
    // An unknown previous word has no back-off to add, which leaves the plain unigram.
    EXPECT_FLOAT_EQ(model->score("world", "nobody"), -2 * kLn10);
    EXPECT_FLOAT_EQ(model->score("nobody", std::nullopt), ARPALanguageModel::unkLogProb);

    const auto empty = ARPALanguageModel::load(folder.write("empty.arpa", ""));
    ASSERT_TRUE(empty);
    // An empty file is a valid model without entries, unlike a missing file, which is an error.
    EXPECT_FLOAT_EQ(empty->score("any", "thing"), -23.026F);
    const auto missing = ARPALanguageModel::load(folder.path() / "absent.arpa");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), "Cannot open ARPA file: " + (folder.path() / "absent.arpa").string());
}

TEST(ARPALanguageModel, LinesLongerThanAChunk) {
    const test_support::TemporaryFolder folder("arpa-long");
    // Long enough that a reader working in pieces must join them; a split would store a shortened
    // word.
    const std::string word(70000, 'w');
    const auto model = ARPALanguageModel::load(folder.write("long.arpa", "\\1-grams:\n-1\t" + word + "\n-2\tshort"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->unigrams.contains(word));
    EXPECT_TRUE(model->unigrams.contains("short"));  // the last line has no line end
}

// Vocabulary: 0 "▁he", 1 "llo", 2 "▁world", 3 "▁hi", blank 4.
const CtcVocabulary kVocabulary{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}, {3, "\u2581hi"}};

// A row whose best entry is `best` with probability 0.6 and the others share the rest.
std::vector<float> row(int best, float p = 0.6F) {
    // The other four entries share the remainder equally: 0.1 each for 0.6, and 0.025 each for
    // 0.9.
    std::vector<float> values(5, std::log((1 - p) / 4));
    values[best] = std::log(p);
    return values;
}

TEST(CtcDecoding, HelpersAndGreedy) {
    const float never = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(logAddExp(never, 1.5F), 1.5F);
    EXPECT_EQ(logAddExp(1.5F, never), 1.5F);
    EXPECT_NEAR(logAddExp(std::log(0.25F), std::log(0.25F)), std::log(0.5F), 1e-6);
    // Id 9 is not in the vocabulary and adds nothing.
    EXPECT_EQ(decodeCtcTokenIds({0, 1, 9, 2}, kVocabulary), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({}, kVocabulary), "");
    // Best indices a, a, blank, a, b, b: a, a, b.
    EXPECT_EQ(ctcGreedyDecode({row(0), row(0), row(4), row(0), row(1), row(1)}, kVocabulary, 4), "he hello");
    // The empty row doesn't separate the two equal tokens, so "hi" appears once.
    EXPECT_EQ(ctcGreedyDecode({row(3), {}, row(3)}, kVocabulary, 4), "hi");

    auto array = model_runtime::MultiArray::make({1, 3, 5}, model_runtime::DataType::float32);
    const std::vector<std::vector<float>> rows{row(0), row(1), row(2)};
    for (int t = 0; t < 3; ++t)
        for (int v = 0; v < 5; ++v) array.set_value(t * 5 + v, rows[t][v]);
    EXPECT_EQ(ctcGreedyDecode(array, kVocabulary, 4), "hello world");
    EXPECT_EQ(ctcBeamSearch(array, kVocabulary, nullptr, 4, 1, 1, 4, 4), "hello world");
}

TEST(CtcDecoding, BeamSearchWithAndWithoutALanguageModel) {
    // "▁he" then "llo" (a clear path), then a near tie between "▁world" and "▁hi".
    std::vector<std::vector<float>> rows{row(0, 0.9F), row(1, 0.9F), row(4, 0.9F), row(2, 0.45F)};
    // The row now sums to more than 1, which is harmless here because the decoders compare scores
    // and never normalise them.
    rows[3][3] = std::log(0.44F);
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, nullptr, 8, 5.0F, 9.0F, 4, 5), "hello world");
    // Without a model the weight and the word bonus are both ignored, so changing them must not
    // change the text.
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, nullptr, 8, 0.0F, 0.0F, 4, 5),
              ctcBeamSearch(rows, kVocabulary, nullptr, 8, 5.0F, 9.0F, 4, 5));
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, nullptr, 0, 1.0F, 1.0F, 4, 5), "");
    EXPECT_EQ(ctcBeamSearch(std::vector<std::vector<float>>{}, kVocabulary, nullptr, 8, 1.0F, 1.0F, 4, 5), "");

    // A model that prefers "hi" after "hello" turns the near tie.
    ARPALanguageModel lm;
    lm.unigrams["hello"] = {-1.0F, 0.0F};
    lm.unigrams["world"] = {-5.0F, 0.0F};
    lm.unigrams["hi"] = {-1.0F, 0.0F};
    lm.bigrams["hello"]["hi"] = {-0.5F, 0.0F};
    // Acoustically "world" leads by only ln(0.45 / 0.44), about 0.02. The model gives "hi" -0.5
    // through the bigram and "world" -5 through its unigram, so "hi" wins clearly.
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, &lm, 8, 1.0F, 0.0F, 4, 5), "hello hi");
    // With a single candidate per row "▁hi" is never tried, and the model's low "world" (-5 against the
    // acoustic edge of about 1.2) leaves the last frame blank.
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, &lm, 8, 1.0F, 0.0F, 4, 1), "hello");
    // With no word scores, the same single candidate wins on acoustics: 0.45 against 0.1375 for
    // the blank.
    EXPECT_EQ(ctcBeamSearch(rows, kVocabulary, nullptr, 8, 1.0F, 0.0F, 4, 1), "hello world");
}

}  // namespace
}  // namespace tessary::brenvale
