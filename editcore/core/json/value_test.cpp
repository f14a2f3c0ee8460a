/*
 * Pins the exact text that numbers, strings and values are written as, and checks that the size
 * functions agree with it. The number and string writers are tested first, then Value and its
 * packed parts, and last the writers that put members straight into a string. Writers append to
 * what the string already holds, so several tests start from a string with something in it or
 * clear it between calls.
 */
#include "editcore/core/json/value.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/json/write.hpp"

namespace tessary::json {
namespace {

TEST(FloatForm, ShortestDigitsLaidOutByExponent) {
    struct Case {
        double value;
        const char* want;
    };
    // The rows fix where the layout switches: 0.00001 and 1e15 are written out, while 1e-6 and
    // 1e16 take an exponent. Written out, a whole number gets ".0", which keeps it a float when
    // read back; the exponent form adds no ".0", and a positive exponent carries a plus sign.
    const Case cases[] = {
        {1.0, "1.0"},
        {64, "64.0"},
        {1080, "1080.0"},
        {0.82, "0.82"},
        {0.5, "0.5"},
        {12.25, "12.25"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e21, "1.5e+21"},
        {1e21, "1e+21"},
        {123456789012345680000.0, "1.2345678901234568e+20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        // The longest texts: seventeen digits after "-0.0000", and in exponent form with a three-digit exponent.
        {-1.2345678901234568e-05, "-0.000012345678901234568"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {-1234567890123456.8, "-1234567890123456.8"},
        {9007199254740992.0, "9007199254740992.0"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_float(c.value), c.want);
    }
}

TEST(StringForm, EscapesOnlyWhatJsonNeeds) {
    std::string out;
    append_string(out, "a\"b\\c/\xC3\xA9\xC3\xB6\t\n\x01\x1b\x1f\b\f\r\x7f\xE2\x80\xA8");
    EXPECT_EQ(out, "\"a\\\"b\\\\c/\xC3\xA9\xC3\xB6\\t\\n\\u0001\\u001b\\u001f\\b\\f\\r\x7f\xE2\x80\xA8\"");
    EXPECT_EQ(string_size("a\"b\\c/\xC3\xA9\xC3\xB6\t\n\x01\x1b\x1f\b\f\r\x7f\xE2\x80\xA8"), out.size());
    out.clear();
    // The explicit length matters: taken as a C string, "\0" would be empty.
    append_string(out, std::string_view("\0", 1));
    EXPECT_EQ(out, "\"\\u0000\"");
    EXPECT_EQ(string_size(std::string_view("\0", 1)), out.size());
}

// Plain text is copied sixteen bytes at a time, then eight: every byte, and every pair of neighbours, comes out as it
// does alone, wherever it falls in a block or a word (first, last, across two blocks, from the last block into a word,
// from the word into the tail after it).
TEST(StringForm, EveryByteEscapesAlikeAtEveryPlace) {
    // These forms come from append_string itself, so this test shows only that a byte's place and
    // neighbours do not change its form; the test above pins what the escapes look like.
    std::array<std::string, 256> alone;  // each byte's form between the quotation marks
    for (std::size_t b = 0; b < alone.size(); ++b) {
        std::string out;
        append_string(out, std::string(1, static_cast<char>(b)));
        alone[b] = out.substr(1, out.size() - 2);
    }
    // The 45 letters put the blocks at 0 to 15 and 16 to 31, the word at 32 to 39 and the tail at
    // 40 to 44. The pair positions further down depend on these borders, so the length cannot
    // change alone.
    const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";  // two blocks, a word, a tail of five
    for (std::size_t b = 0; b < alone.size(); ++b) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = static_cast<char>(b);
            // The leading bracket shows that append_string keeps what out holds. string_size
            // counts the quotation marks but not this bracket, hence the - 1 below.
            std::string out = "[";
            append_string(out, text);
            const std::string want = "[\"" + plain.substr(0, at) + alone[b] + plain.substr(at + 1) + "\"";
            ASSERT_EQ(out, want) << "byte " << b << " at " << at;
            ASSERT_EQ(string_size(text), out.size() - 1) << "byte " << b << " at " << at;
        }
    }
    for (std::size_t a = 0; a < alone.size(); ++a) {
        for (std::size_t b = 0; b < alone.size(); ++b) {
            // Within a block, across two words of a block, across two blocks, from a block into a word, from a word
            // into the tail.
            for (const std::size_t at : {0, 7, 15, 31, 39}) {
                std::string text = plain;
                text[at] = static_cast<char>(a);
                text[at + 1] = static_cast<char>(b);
                std::string out;
                append_string(out, text);
                const std::string want = "\"" + text.substr(0, at) + alone[a] + alone[b] + text.substr(at + 2) + "\"";
                ASSERT_EQ(out, want) << "bytes " << a << ", " << b << " at " << at;
            }
        }
    }
}

TEST(IntegerForm, WholeRangeOfBothKinds) {
    struct Case {
        std::int64_t value;
        const char* want;
    };
    const Case signed_cases[] = {{0, "0"},
                                 {-1, "-1"},
                                 {9'007'199'254'740'991, "9007199254740991"},
                                 {-9'007'199'254'740'991, "-9007199254740991"},
                                 {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
                                 {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}};
    for (const Case& c : signed_cases) {
        SCOPED_TRACE(c.want);
        std::string out = "x";
        append_signed(out, c.value);
        EXPECT_EQ(out, std::string("x") + c.want);
    }
    std::string out;
    append_unsigned(out, std::numeric_limits<std::uint64_t>::max());
    append_unsigned(out, 0);
    EXPECT_EQ(out, "184467440737095516150");
}

// The digit writers give std::to_chars's text for every length: each power of ten, one either side of it, the
// ends of both ranges, and a spread of values of every size between.
TEST(IntegerForm, DigitsAsToCharsWritesThem) {
    std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max(),
                                         std::numeric_limits<std::uint64_t>::max() - 1, 9'007'199'254'740'991};
    // Covers the powers from 1 to 10^19 and breaks before the next multiplication, which would
    // wrap. At 10^19 the terms 2 * power - 1, 5 * power and 9 * power + 9 do wrap, which unsigned
    // arithmetic defines, and they still serve as test values.
    for (std::uint64_t power = 1;; power *= 10) {
        values.insert(values.end(), {power - 1, power, power + 1, 2 * power - 1, 5 * power, 9 * power + 9});
        if (power > std::numeric_limits<std::uint64_t>::max() / 10) break;
    }
    std::uint64_t spread = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 4096; ++i) {
        // The fixed start makes each run test the same values. The shift goes from 0 to 63, so the
        // values range from full 64-bit numbers down to 0 or 1.
        spread = spread * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(spread >> (i % 64));
    }
    for (const std::uint64_t value : values) {
        SCOPED_TRACE(value);
        std::array<char, kMaxIntegerText> want{};
        std::array<char, kMaxIntegerText> got{};
        const char* const want_end = std::to_chars(want.data(), want.data() + want.size(), value).ptr;
        EXPECT_EQ(std::string_view(got.data(), put_unsigned(got.data(), value)),
                  std::string_view(want.data(), want_end));
        // The cast turns values above INT64_MAX negative. A halved value always fits, so negating
        // it cannot overflow: the largest value gives -1, -9223372036854775807 and
        // 9223372036854775807.
        for (const std::int64_t signed_value :
             {static_cast<std::int64_t>(value), -static_cast<std::int64_t>(value >> 1),
              static_cast<std::int64_t>(value >> 1)}) {
            const char* const signed_end = std::to_chars(want.data(), want.data() + want.size(), signed_value).ptr;
            EXPECT_EQ(std::string_view(got.data(), put_signed(got.data(), signed_value)),
                      std::string_view(want.data(), signed_end));
        }
    }
}

TEST(Value, ObjectsPrintKeysInByteOrder) {
    Value object = Value::object();
    object.set("b", 1);
    object.set("a", 2);
    object.set("B", 3);
    object.set("atoms", Value::array());
    object.set("atomIds", Value::array());
    object.set("a", 4);  // replaces
    // Upper case sorts before lower case, so B (0x42) leads, and atomIds comes before atoms
    // because I (0x49) is less than s (0x73).
    EXPECT_EQ(print(object), R"({"B":3,"a":4,"atomIds":[],"atoms":[],"b":1})");
}

TEST(Value, PrintsEveryKindCompactly) {
    Value array = Value::array();
    array.push_back(nullptr);
    array.push_back(true);
    array.push_back(false);
    array.push_back(std::uint64_t{18446744073709551615ULL});
    array.push_back(std::int64_t{-3});
    array.push_back(9007199254740991LL);
    array.push_back(64.0);
    array.push_back(std::numeric_limits<double>::infinity());
    // Relies on Value's const char* constructor: without it the pointer would convert to bool and
    // print as true.
    array.push_back("x\"y");
    array.push_back(Value::object());
    EXPECT_EQ(print(array), R"([null,true,false,18446744073709551615,-3,9007199254740991,64.0,null,"x\"y",{}])");
}

TEST(Value, PrintedSizeIsTheLengthOfThePrintedText) {
    Value nested = Value::object();
    nested.set("a\"\\\x01\x1f\b\t\n\f\r\x7f\xC3\xA9", Value::array());
    nested.set("", Value::object());
    Value list = Value::array();
    for (const double number : {0.0, -0.0, 0.1, 1e15, 1e16, 2.5e-7, -1.5e300}) list.push_back(number);
    list.push_back(std::uint64_t{18446744073709551615ULL});
    list.push_back(std::int64_t{-3});
    list.push_back(std::string_view("\0x", 2));
    nested.set("list", std::move(list));
    Value array = Value::array();
    array.push_back(nullptr);
    array.push_back(true);
    array.push_back(false);
    array.push_back(std::numeric_limits<double>::infinity());
    array.push_back(std::move(nested));
    // The empty array and object have no comma to count; the last row covers escaped keys, an
    // empty key and an embedded NUL.
    const Value values[] = {Value(), Value::array(), Value::object(), Value("a\"b"), std::move(array)};
    for (const Value& value : values) {
        SCOPED_TRACE(print(value));
        EXPECT_EQ(printed_size(value), print(value).size());
    }
}

// Prints a fixed text in pieces of at most two bytes.
class TextPart final : public PackedPart {
public:
    explicit TextPart(std::string text) : m_text(std::move(text)) {}
    std::size_t printed_size() const override { return m_text.size(); }
    void print(const std::function<void(std::string_view)>& put) const override {
        // substr clamps its length, so an odd text ends in a one-byte piece: [1] is handed out as
        // "[1" and "]". A piece may end in the middle of an escape, which whoever receives the
        // pieces has to allow for.
        for (std::size_t at = 0; at < m_text.size(); at += 2) put(std::string_view(m_text).substr(at, 2));
    }

private:
    std::string m_text;
};

TEST(Value, PackedPartsPrintAsTheirMakersDo) {
    Value answer = Value::object();
    answer.set("calls", Value(std::make_shared<const TextPart>(R"([{"a":1},{"b":"\u0001"}])")));
    answer.set("text", "x");
    EXPECT_EQ(print(answer), R"({"calls":[{"a":1},{"b":"\u0001"}],"text":"x"})");
    EXPECT_EQ(printed_size(answer), print(answer).size());
    // Equal by their printed texts, whatever makes them.
    EXPECT_EQ(Value(std::make_shared<const TextPart>("[1]")), Value(std::make_shared<const TextPart>("[1]")));
    EXPECT_NE(Value(std::make_shared<const TextPart>("[1]")), Value(std::make_shared<const TextPart>("[2]")));
}

TEST(Value, EnvelopeShape) {
    Value error = Value::object();
    error.set("code", "null_handle");
    error.set("message", "Session handle is null");
    Value envelope = Value::object();
    envelope.set("ok", false);
    envelope.set("error", std::move(error));
    EXPECT_EQ(print(envelope), R"({"error":{"code":"null_handle","message":"Session handle is null"},"ok":false})");
}

TEST(ObjectWriter, WritesMembersInCallOrder) {
    std::string out;
    ObjectWriter object(out);
    object.string("projectId", "p1");
    object.unsigned_integer("expectedRevision", 3);
    object.signed_integer("value", -5);
    object.number("volume", 1);
    object.boolean("ok", true);
    // The array writes into the same out, right after "commands":, so it must be finished before
    // the object gets another member or is closed. element() puts in the comma where one is due
    // and returns what the element's text is appended to.
    ArrayWriter commands(object.member("commands"));
    commands.element().append("{}");
    commands.element().append("{}");
    commands.finish();
    object.finish();
    // Keys keep the order of the calls, unlike a Value's members, and number() writes a double, so
    // 1 comes out as 1.0.
    EXPECT_EQ(out, R"({"projectId":"p1","expectedRevision":3,"value":-5,"volume":1.0,"ok":true,"commands":[{},{}]})");
}

}  // namespace
}  // namespace tessary::json
