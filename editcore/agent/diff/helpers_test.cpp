/*
 * Checks the helpers on small inputs, with the stress on what is carried between calls: the cache,
 * tokens already in the list and the byte position.
 */
#include "editcore/agent/diff/helpers.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/parse/reader.hpp"

namespace tessary::agent::diff {
namespace {

TEST(DiffHelpers, CallIds) {
    // Only say("s2", ...) and say("s1") count: say(3) has no string, note() no argument, and "x"
    // is not a call.
    auto program = parse::parse_program(R"(say("s2", "Hi") say(3) note() "x" say("s2", "again") say("s1"))");
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(call_ids(*program), (IdSet{"s1", "s2"}));
}

TEST(DiffHelpers, Tokenize) {
    std::vector<Token> plain;
    tokenize("Hello , world", false, plain);
    EXPECT_EQ(plain, (std::vector<Token>{{"Hello,", "hello", false}, {"world", "world", false}}));
    std::vector<Token> marked;
    tokenize("Hello , world", true, marked);
    ASSERT_EQ(marked.size(), 3u);
    EXPECT_EQ(marked[1].word, "");
    // The list already holds a token, so the leading "--" has a word to join although its own text
    // has none before it.
    std::vector<Token> joined{{"well", "well", false}};
    tokenize("-- then", false, joined);
    EXPECT_EQ(joined.front().raw, "well--");
    EXPECT_EQ(joined.size(), 2u);
}

TEST(DiffHelpers, ElementTokens) {
    view::ViewSentence sentence;
    view::WordUnit hidden;
    // A caption of blanks is not empty as a string, yet the spoken words must still be used.
    hidden.text = "  ";
    hidden.spoken = "so today";
    sentence.units = {hidden, view::PauseUnit{}};
    WordCache cache;
    EXPECT_EQ(element_tokens(cache, sentence, 0), (std::vector<std::string>{"so", "today"}));
    EXPECT_TRUE(element_tokens(cache, sentence, 1).empty());
    EXPECT_EQ(cache.size(), 2u);  // the empty result is kept too
}

TEST(DiffHelpers, SignificantWordsAndBands) {
    std::size_t at = 0;
    const std::set<std::string, std::less<>> skip{"um", "the"};
    EXPECT_EQ(selects::next_significant_word("Um, the -- Bread!", at, skip), "bread");
    // The first call left `at` at 17, the end of the text, so nothing remains to be read.
    EXPECT_EQ(selects::next_significant_word("Um, the -- Bread!", at, skip), std::nullopt);
    EXPECT_FALSE(view::position_band_changed(0.55, 0.5));
    EXPECT_TRUE(view::position_band_changed(0.36, 0.3));
    EXPECT_FALSE(view::position_band_changed(0.9, 0.61));
    EXPECT_FALSE(view::position_band_changed(std::nullopt, 0.1));
}

}  // namespace
}  // namespace tessary::agent::diff
