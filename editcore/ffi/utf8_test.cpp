/*
 * Runs a table of byte strings through is_valid_utf8, which skips eight ASCII bytes at a time and
 * decodes the rest step by step. Some rows put a multi-byte sequence or a bad byte right after
 * eight ASCII characters, so the change from skipping to decoding is covered in both outcomes.
 */
#include "editcore/ffi/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using tessary::ffi::is_valid_utf8;

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    struct Case {
        const char* name;
        // A std::string keeps its length, so the row with an embedded NUL, written with the s
        // suffix, really tests three bytes; a plain literal would stop after the first.
        std::string bytes;
        bool valid;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty", "", true},
        {"ascii longer than a block", "{\"title\":\"Untitled project\"}", true},
        {"two-byte", "caf\xC3\xA9", true},
        {"three-byte curly apostrophe", "don\xE2\x80\x99t", true},
        {"four-byte emoji after ascii block", "abcdefgh\xF0\x9F\x8E\xAC", true},
        {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
        {"embedded NUL is a character", "a\0b"s, true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte slash", "\xC0\xAF", false},
        {"overlong C1 lead", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FF byte", "\xFF", false},
        {"truncated at end", "abc\xE2\x80", false},
        {"truncated four-byte at end", "\xF0\x9F\x8E", false},
        {"bad second continuation", "\xE2\x80\x41", false},
        {"invalid byte after an ascii block", "abcdefgh\xC3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}
