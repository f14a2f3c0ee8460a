#include "engine/toolcheck/request_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::engine {
namespace {

std::vector<std::string> word_texts(std::string_view text) {
    std::vector<std::string> out;
    for (const WordSpan& word : split_words(text)) {
        out.push_back(word.text);
    }
    return out;
}

TEST(RequestText, NormalizeAndSplitWhitespace) {
    EXPECT_EQ(normalize_for_matching("Turn-On the Living_Room LIGHT"), "turnonthelivingroomlight");
    EXPECT_EQ(normalize_for_matching("Caf\xC3\x89, ok!\n"), "caf\xC3\x89,ok!\n");  // high bytes never change
    EXPECT_EQ(split_whitespace(" a\t\tb\r\nc "), (std::vector<std::string>{"a", "b\r", "c"}));
    EXPECT_TRUE(split_whitespace(" \t\n").empty());
    EXPECT_EQ(trim_chars(",.a.b,", ",."), "a.b");
    EXPECT_EQ(trim_chars("...", "."), "");
}

TEST(RequestText, SplitWords) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"apostrophes and an em dash",
         "I don't want Zo\xC3\xAB\xE2\x80\x99s car\xE2\x80\x94now",
         {"I", "don't", "want", "Zo\xC3\xAB\xE2\x80\x99s", "car", "now"}},
        {"decimal comma", "10,5 km", {"10", "5", "km"}},
        {"no-break space separates",
         "a\xC2\xA0"
         "b",
         {"a", "b"}},
        {"lone lead byte at the end is a word byte", "a \xC2", {"a", "\xC2"}},
        {"lone E2 80 at the end", "x\xE2\x80", {"x\xE2\x80"}},
        {"apostrophe at the end of a word", "dogs' toys", {"dogs", "toys"}},
        {"leading apostrophe", "'tis", {"tis"}},
        {"curly apostrophe then space", "Zo\xE2\x80\x99 x", {"Zo", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(word_texts(c.text), c.words);
    }
    const std::vector<WordSpan> spans = split_words("ab  cd");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].start, 4u);
    EXPECT_EQ(spans[1].end, 6u);
}

TEST(RequestText, QuotedPhrases) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> phrases;
    };
    const Case cases[] = {
        {"curly doubles then singles",
         "call it \xE2\x80\x9CProject X\xE2\x80\x9D and 'Plan B'",
         {"Project X", "Plan B"}},
        {"straight doubles", "call it \"Project X\" and 'Plan B'", {"Project X", "Plan B"}},
        {"empty pair stops the double pass", "say \"\" then \"hi\"", {}},
        {"apostrophes after letters", "it's John's car", {}},
        {"closing mark followed by a letter", "play 'Don't Stop'", {}},
        {"opening mark is last", "say \"", {}},
        {"unclosed double", "say \"hi", {}},
        {"two doubles", "\"a\" or \"b\"", {"a", "b"}},
        {"curly singles",
         "name it \xE2\x80\x98"
         "Blue\xE2\x80\x99 please",
         {"Blue"}},
        {"double pass first", "'x' then \"y\"", {"y", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_quoted_phrases(c.text), c.phrases);
    }
}

TEST(RequestText, NonEnglishAndNegation) {
    EXPECT_TRUE(looks_non_english("Mach das Licht aus"));
    EXPECT_FALSE(looks_non_english("turn on la lampara"));
    EXPECT_TRUE(looks_non_english("die per hour"));
    EXPECT_FALSE(looks_non_english("das das das"));  // one marker counts once

    struct Case {
        std::string_view text;
        bool negation;
    };
    const Case cases[] = {
        {"Don't forget to call mum", false},
        {"don't call mum", true},
        {"Please don't worry, and never call him", true},
        {"I dont mind", false},
        {"I don't minded", false},  // a prefix test: "mind" in "minded"
        {"donte", false},
        {"never  hesitate", false},
        {"make sure not to wake her", true},
        {"nothing here", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(has_genuine_negation(c.text), c.negation);
    }
}

}  // namespace
}  // namespace tessary::engine
