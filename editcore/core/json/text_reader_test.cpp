/*
 * Checks which texts the strict JSON reader accepts, what values it builds, and how and where it
 * reports a failure. Texts go through read_document, which demands one whole value, and failure
 * folds the outcome into a single string, either "ok" or the displayed error. The number test
 * instead calls parse_number directly, because it compares the fields of a Number. Each read gets
 * its own reader, so no state passes between cases.
 */
#include "editcore/core/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::json {
namespace {

// Reads one whole document as a held value, with only white space allowed after it.
ReadResult<HeldDocument> read_document(std::string_view text) {
    // The reader is a local and is gone when a test looks at the document, so the document cannot
    // lean on the reader's string buffer, whose contents last only until the next string is read.
    TextReader reader(text);
    auto value = reader.read_held();
    if (!value) return value;
    // end() carries no document, so its error is wrapped again to fit this return type. For `1 2`,
    // read_held succeeds with 1 and the failure comes from here.
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return value;
}

std::string failure(std::string_view text) {
    auto value = read_document(text);
    return value ? "ok" : value.error().display();
}

TEST(TextReader, SyntaxFailuresWithPositions) {
    struct Case {
        const char* name;
        std::string text;
        const char* want;
    };
    // Columns count bytes from 1 and name the byte being looked at: in {"a" 1} the space is passed
    // over and the 1, the sixth byte, is named; in [1,] it is the bracket, not the comma. At the
    // end of the text the last byte is named, and the count restarts after a line feed. Broken
    // UTF-8 is placed at the first byte of its sequence, so the cut E2 82 gives column 2. A high
    // surrogate followed by another escape is judged only once that escape is read, hence column
    // 13.
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"open array", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"array without close", "[1", "EOF while parsing a list at line 1 column 2"},
        {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"array separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"object separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"misspelt true", "tru", "EOF while parsing a value at line 1 column 3"},
        {"misspelt null", "nul!", "expected ident at line 1 column 4"},
        {"bad start", "?", "expected value at line 1 column 1"},
        {"plus sign", "+1", "expected value at line 1 column 1"},
        {"NaN", "NaN", "expected value at line 1 column 1"},
        {"comment", "// x\n1", "expected value at line 1 column 1"},
        {"invalid escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare minus", "-", "invalid number at line 1 column 1"},
        {"minus letter", "-a", "invalid number at line 1 column 2"},
        {"point without digits", "1.x", "invalid number at line 1 column 3"},
        {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
        {"exponent without digits", "1e+x", "invalid number at line 1 column 4"},
        {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
        {"beyond double", "1e400", "number out of range at line 1 column 5"},
        {"long integer beyond double", std::string(400, '9'), "number out of range at line 1 column 400"},
        {"raw control character", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"non-string key", "{1:2}", "key must be a string at line 1 column 2"},
        {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"second value", "1 2", "trailing characters at line 1 column 3"},
        {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"high surrogate alone", "\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"high surrogate with non-low", "\"\\ud800\\u0041\"",
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"short hex escape", "\"\\u12\"", "unexpected end of hex escape at line 1 column 6"},
        {"hex escape at end", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"invalid UTF-8 byte", "\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"UTF-8 surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"truncated UTF-8", "\"\xE2\x82", "invalid unicode code point at line 1 column 2"},
        {"line counting", "[\n1,\n  x]", "expected value at line 3 column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.text), c.want);
    }
}

TEST(TextReader, NumbersKeepTheirWrittenKind) {
    struct Case {
        const char* text;
        Number want;
    };
    // The limits come in pairs: 18446744073709551615 is the largest unsigned 64-bit value and
    // stays an integer, while one more becomes a double; below zero, -9223372036854775808 is the
    // last integer. -0 is a double because an integer has no negative zero. 1E-400 underflows to
    // 0.0 without an error, whereas 1e400 is refused.
    const Case cases[] = {
        {"0", Number::from_unsigned(0)},
        {"407", Number::from_unsigned(407)},
        // 19 digits always fit 64 bits; from 20 on the value is checked for range.
        {"9999999999999999999", Number::from_unsigned(9999999999999999999ULL)},
        {"10000000000000000000", Number::from_unsigned(10000000000000000000ULL)},
        {"99999999999999999999", Number::from_double(99999999999999999999.0)},
        {"-9223372036854775807", Number{Number::Kind::negative_integer, 0, -INT64_MAX, 0}},
        {"18446744073709551615", Number::from_unsigned(18446744073709551615ULL)},
        {"18446744073709551616", Number::from_double(18446744073709551616.0)},
        {"-9223372036854775808", Number{Number::Kind::negative_integer, 0, INT64_MIN, 0}},
        {"-9223372036854775809", Number::from_double(-9223372036854775809.0)},
        {"-1", Number{Number::Kind::negative_integer, 0, -1, 0}},
        {"-0", Number::from_double(-0.0)},
        {"6.0", Number::from_double(6.0)},
        {"1e3", Number::from_double(1000.0)},
        {"1E-400", Number::from_double(0.0)},
        {"0.1", Number::from_double(0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextReader reader(c.text);
        auto number = reader.parse_number();
        ASSERT_TRUE(number) << number.error().display();
        EXPECT_EQ(number->kind, c.want.kind);
        EXPECT_EQ(number->unsigned_value, c.want.unsigned_value);
        EXPECT_EQ(number->negative_value, c.want.negative_value);
        EXPECT_EQ(number->float_value, c.want.float_value);
    }
}

TEST(TextReader, StringsDecodeEscapes) {
    auto value = read_document(R"(["\u0069d", "a\"\\\/\b\f\n\r\t", "\ud83d\ude00", "\u00e9", "é"])");
    ASSERT_TRUE(value) << value.error().display();
    std::vector<std::string_view> strings;
    for (const HeldValue element : value->elements()) strings.push_back(element.string());
    const std::vector<std::string_view> want = {"id", "a\"\\/\b\f\n\r\t", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xC3\xA9"};
    EXPECT_EQ(strings, want);
}

TEST(TextReader, HeldObjectsKeepOrderAndRepeatedKeys) {
    // b appears twice with different kinds, so a lost, merged or reordered member changes the
    // list. An Object from value.hpp would keep a single b and sort it after a.
    auto value = read_document(R"({"b":1,"a":null,"b":[true,false]})");
    ASSERT_TRUE(value) << value.error().display();
    std::vector<std::pair<std::string_view, HeldValue::Kind>> members;
    for (const auto& [key, member] : value->members()) members.emplace_back(key, member.kind());
    const std::vector<std::pair<std::string_view, HeldValue::Kind>> want = {
        {"b", HeldValue::Kind::number}, {"a", HeldValue::Kind::null}, {"b", HeldValue::Kind::array}};
    EXPECT_EQ(members, want);
    EXPECT_EQ((*std::next(value->members().begin(), 2)).value.elements().size(), 2U);
}

TEST(TextReader, NestingBudgetAllows127Levels) {
    // nested(2) is [[]]. In the last case each half reaches 1 + 126 = 127 open arrays; if closing
    // gave no level back, the second half would fail on its first bracket.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(failure(nested(127)), "ok");
    EXPECT_EQ(failure(nested(128)), "recursion limit exceeded at line 1 column 128");
    // Far deeper input fails at the same place instead of exhausting the stack.
    EXPECT_EQ(failure(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    // Closing frees a level again.
    EXPECT_EQ(failure("[" + nested(126) + "," + nested(126) + "]"), "ok");
}

TEST(TextReader, TruncatedInputNeverReadsPastTheEnd) {
    const std::string text = R"({"a":[1,-2.5e3,"x\u00e9\n",true,false,null,{"b":{}}]})";
    ASSERT_EQ(failure(text), "ok");
    // The bound leaves out the full length, which reads without error. Each shorter prefix lacks
    // the final brace, so it cannot be a complete document, whether it stops inside an escape, a
    // literal or a number.
    for (std::size_t length = 0; length < text.size(); ++length) {
        SCOPED_TRACE(length);
        // A heap copy of exactly `length` bytes lets the address sanitizer catch any read beyond it.
        const std::string prefix = text.substr(0, length);
        EXPECT_NE(failure(prefix), "ok");
    }
}

}  // namespace
}  // namespace tessary::json
