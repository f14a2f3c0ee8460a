/*
 * Pins down the bytes written for scalar values and how strictly bytes are read back. Tables of
 * named cases drive the reader through whole texts and through windows that may end inside a
 * sequence. Reading is checked by validity and by the exact number of U+FFFD, since that number
 * shows where the reader resumes after an ill-formed part.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WritesEachLengthAtItsBoundaries) {
    struct Case {
        char32_t c;
        std::string bytes;
    };
    // Neighbouring rows sit on both sides of a change in length: 0x7F is the last value of one
    // byte, 0x80 the first of two (0xC0 | 2, then 0x80 | 0). The zero character needs a counted
    // string, as a literal would end at it.
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        std::string out;
        tessary::utf8::append(out, c.c);
        EXPECT_EQ(out, c.bytes);
    }
    EXPECT_EQ(tessary::utf8::encode(U"na\u00EFve \U0001F600"), "na\xC3\xAFve \xF0\x9F\x98\x80");
}

TEST(Utf8, ReadsStrictlyWithOneReplacementPerIllFormedPart) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::u32string scalars;
    };
    // A part ends before the first byte that can't continue it. After E0 the second byte must be
    // at least A0, so E0 80 AF gives three replacements, while F0 9F 98 is a good start and gives
    // one, with the x after it kept. The literal before "b" is split because a hex escape would
    // take that letter as another digit.
    const Case cases[] = {
        {"empty", "", true, U""},
        {"every length", "a\xC3\xAF\xE2\x82\xAC\xF0\x9F\x98\x80", true, U"a\u00EF\u20AC\U0001F600"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
        {"stray continuation",
         "a\x80"
         "b",
         false, U"a\uFFFDb"},
        {"overlong two bytes", "\xC0\xAF", false, U"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", "ab\xE2\x82", false, U"ab\uFFFD"},
        {"cut before ASCII", "\xF0\x9F\x98x", false, U"\uFFFDx"},
        {"invalid lead", "\xFF", false, U"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessary::utf8::is_valid(c.bytes), c.valid);
        EXPECT_EQ(tessary::utf8::decode(c.bytes), c.scalars);
        const std::string repaired = tessary::utf8::repaired(c.bytes);
        EXPECT_TRUE(tessary::utf8::is_valid(repaired));
        EXPECT_EQ(repaired, tessary::utf8::encode(c.scalars));
    }
}

// A window cut out of a longer text may end inside a sequence; anything ill-formed before that is still refused.
TEST(Utf8, AcceptsOnlyACutLastSequenceInAWindow) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // A cut passes only if the failing step reaches the end of the text and its lead byte promises
    // more: F0 9F takes 2 bytes of 4. E0 80 fails because the step stops after E0, one byte before
    // the end; C0 fails because it starts no sequence, so its length is 0.
    const Case cases[] = {
        {"whole text", "a\xE2\x82\xAC", true},
        {"cut after the lead", "a\xF0", true},
        {"cut after two of four", "a\xF0\x9F", true},
        {"cut after two of three", "\xE2\x82", true},
        {"cut overlong", "a\xE0\x80", false},
        {"cut surrogate", "\xED\xA0", false},
        {"lone continuation at the end", "a\x80", false},
        {"invalid lead at the end", "a\xC0", false},
        {"cut sequence before more text",
         "\xE2\x82"
         "a",
         false},
        {"ill-formed before a cut end",
         "\xFF"
         "a\xE2",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessary::utf8::is_valid_cut(c.bytes), c.valid);
    }
}

}  // namespace
