/*
 * Checks the UTF-8 text helpers against literal cases, and is_white_space against ICU's own
 * property table. Trimming and blankness share one table of cases, because a text is blank exactly
 * when its trimmed form is empty. The last test runs one string through both counts, so that
 * clusters and scalars cannot be confused.
 */
#include "editcore/core/text/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace tessary::text {
namespace {

TEST(Unicode, TrimRemovesWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"ascii spaces and tabs", " \t a b \n", "a b"},
        {"no-break space and ideographic space", "\u00a0x\u3000", "x"},
        {"next line and line separator", "\u0085x\u2028", "x"},
        {"zero width space is not white space", "\u200bx", "\u200bx"},
        {"only white space", " \u2003 ", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
    }
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
    // ASCII is answered without the tables; every answer stays the property's.
    for (char32_t c = 0; c < 0x3100; ++c) {
        // Cast to an integer so that a failure prints the code point as a number; char32_t has no
        // usable stream output. The range reaches past U+3000, the highest White_Space code point.
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0);
    }
}

TEST(Unicode, ControlCharacters) {
    EXPECT_FALSE(has_control_character("plain text é"));
    EXPECT_TRUE(has_control_character("a\nb"));
    EXPECT_FALSE(has_control_character("a\nb", AllowLineFeed::yes));
    EXPECT_TRUE(has_control_character("a\rb", AllowLineFeed::yes));
    EXPECT_TRUE(has_control_character("\u0085"));
    EXPECT_TRUE(has_control_character("\x7f"));
    // The explicit length keeps the NUL inside the view; built from the bare literal, it would end
    // after "a".
    EXPECT_TRUE(has_control_character(std::string_view("a\0b", 3)));
    // Ill-formed bytes are no control character, and the text after them is still read.
    EXPECT_FALSE(has_control_character("\xff a"));
    // E2 80 opens a three-byte sequence, but the line feed is no continuation byte, so it must
    // still be seen as a character of its own.
    EXPECT_TRUE(has_control_character("\xe2\x80\n"));
}

TEST(Unicode, GraphemesAndScalars) {
    // A family emoji (man, ZWJ, woman, ZWJ, girl) and a flag are one grapheme each.
    std::string_view family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string_view flag = "\U0001F1E9\U0001F1EA";
    std::string text = std::string("e\u0301") + std::string(family) + std::string(flag) + "\r\n";
    EXPECT_EQ(grapheme_count(text), 4u);
    EXPECT_EQ(graphemes(text), (std::vector<std::string>{"e\u0301", std::string(family), std::string(flag), "\r\n"}));
    // Eleven scalars in four clusters: e and its accent, three people and two joiners, two
    // regional indicators, CR and LF.
    EXPECT_EQ(scalar_count(text), 2u + 5u + 2u + 2u);
    EXPECT_EQ(grapheme_count(""), 0u);
}

}  // namespace
}  // namespace tessary::text
