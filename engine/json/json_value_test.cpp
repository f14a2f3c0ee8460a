/*
 * Exercises the JSON tree from text to value and back. Most cases parse a whole text and compare
 * its kind and held text; others drive a cursor directly to see where reading stops and that its
 * depth returns to zero. Further tests cover escape decoding, the nesting limit, the writer's
 * output and the small hex and UTF-8 helpers, mostly at the edges of their ranges.
 */
#include "engine/json/json_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

// An empty inner text makes the innermost array empty, which the depth test relies on.
std::string nested_arrays(int levels, std::string_view inner) {
    return std::string(size_t(levels), '[') + std::string(inner) + std::string(size_t(levels), ']');
}

TEST(JsonValue, ReaderStopsAfterTheValueAndTheWholeTextTestSkipsTrailingSpace) {
    JsonCursor cursor{"  {\"a\": 1}  "};
    const JsonValue value = json_parse_value(cursor);
    ASSERT_EQ(value.kind, JsonKind::object);
    // Two spaces and the eight bytes of the object; the trailing spaces are left for the caller.
    EXPECT_EQ(cursor.position, 10u);
    EXPECT_EQ(cursor.depth, 0);
    EXPECT_EQ(json_parse_whole("  {\"a\": 1}  ").kind, JsonKind::object);
}

TEST(JsonValue, DuplicateKeysAreKeptInOrderAndLookupTakesTheFirst) {
    const JsonValue value = json_parse_whole(R"({"a":1,"b":[true,null],"a":2})");
    ASSERT_EQ(value.kind, JsonKind::object);
    ASSERT_EQ(value.members.size(), 3u);
    EXPECT_EQ(value.members[2].value.text, "2");
    ASSERT_NE(value.find("a"), nullptr);
    EXPECT_EQ(value.find("a")->text, "1");
    EXPECT_EQ(value.find("c"), nullptr);
    // Written back, both members named a appear in their places, so the lookup rule loses no data.
    EXPECT_EQ(json_write_text(value), R"({"a":1,"b":[true,null],"a":2})");
}

// Whole texts: the kind they read as (invalid for refusals) and, for scalars, the text held.
TEST(JsonValue, WholeTextEdgeCases) {
    struct Case {
        std::string_view text;
        JsonKind kind;
        // Compared only for texts that parse; containers and null hold no text of their own, so
        // theirs is empty.
        std::string_view held;
    };
    const Case cases[] = {
        {"{}", JsonKind::object, ""},         {"{ \t\r\n}", JsonKind::object, ""},
        {"[ ]", JsonKind::array, ""},         {"[1,]", JsonKind::invalid, ""},
        {"[1 2]", JsonKind::invalid, ""},     {"{\"a\":1,}", JsonKind::invalid, ""},
        {"{a:1}", JsonKind::invalid, ""},     {"{\"a\" 1}", JsonKind::invalid, ""},
        {"{\"a\":}", JsonKind::invalid, ""},  {"[1", JsonKind::invalid, ""},
        {"-0", JsonKind::number, "-0"},       {"0.5e-7", JsonKind::number, "0.5e-7"},
        {"12E+3", JsonKind::number, "12E+3"}, {"1.50", JsonKind::number, "1.50"},
        {"+1", JsonKind::invalid, ""},        {".5", JsonKind::invalid, ""},
        {"1.", JsonKind::invalid, ""},        {"1e", JsonKind::invalid, ""},
        {"1e+", JsonKind::invalid, ""},       {"-", JsonKind::invalid, ""},
        {"-x", JsonKind::invalid, ""},        {"NaN", JsonKind::invalid, ""},
        {"Infinity", JsonKind::invalid, ""},  {"01", JsonKind::invalid, ""},  // reads the number 0 and leaves 1
        {"tru", JsonKind::invalid, ""},       {"nul", JsonKind::invalid, ""},
        {"true", JsonKind::boolean, "true"},  {"false", JsonKind::boolean, "false"},
        {"null", JsonKind::null, ""},         {"nullx", JsonKind::invalid, ""},  // null, then x left over
        {"\"open", JsonKind::string, "open"}, {"\"a\\", JsonKind::string, "a\\"},
        {"", JsonKind::invalid, ""},          {"   ", JsonKind::invalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const JsonValue value = json_parse_whole(c.text);
        EXPECT_EQ(value.kind, c.kind);
        if (c.kind != JsonKind::invalid) {
            EXPECT_EQ(value.text, c.held);
        }
    }
}

TEST(JsonValue, WordsAndLeadingZeroLeaveTheRestForTheCaller) {
    // With a cursor the leftover x is no error, whereas the whole-text table refuses the same
    // input.
    JsonCursor nullx{"nullx"};
    EXPECT_EQ(json_parse_value(nullx).kind, JsonKind::null);
    EXPECT_EQ(nullx.position, 4u);
    JsonCursor zero{"012"};
    const JsonValue number = json_parse_value(zero);
    EXPECT_EQ(number.kind, JsonKind::number);
    EXPECT_EQ(number.text, "0");
    // A number that starts with 0 ends there unless a fraction or exponent follows, so 12 remains.
    EXPECT_EQ(zero.position, 1u);
}

TEST(JsonValue, StringEscapesDecode) {
    struct Case {
        std::string_view literal;
        std::string_view decoded;
    };
    // The lone halves come out as three-byte sequences: 0xD83D as ED A0 BD. The expected text with
    // A after it is split in two literals because A is a hex digit and would otherwise extend the
    // \xBD escape.
    const Case cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", "\xED\xA0\xBDx"},
        {R"("\ude00")", "\xED\xB8\x80"},
        {R"("\ud83d\u0041")",
         "\xED\xA0\xBD"
         "A"},
        {R"("\uZZ12")", "uZZ12"},
        {R"("\u12")", "u12"},
        {R"("\b\f\n\r\t\"\\\/\x")", "\b\f\n\r\t\"\\/x"},
        {"\"raw\x01\xC3\xA9\"", "raw\x01\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.literal));
        const JsonValue value = json_parse_whole(c.literal);
        // Stops at a wrong kind, since the text compared next would then mean nothing.
        ASSERT_EQ(value.kind, JsonKind::string);
        EXPECT_EQ(value.text, c.decoded);
    }
}

TEST(JsonValue, DepthLimitIsSixtyFourContainers) {
    // The 64th array may hold a value. A 65th may exist only while empty, so the same 65 levels
    // fail with 1 inside and pass with nothing, and a 66th makes the 65th non-empty.
    EXPECT_EQ(json_parse_whole(nested_arrays(64, "1")).kind, JsonKind::array);
    EXPECT_EQ(json_parse_whole(nested_arrays(65, "1")).kind, JsonKind::invalid);
    EXPECT_EQ(json_parse_whole(nested_arrays(65, "")).kind, JsonKind::array);
    EXPECT_EQ(json_parse_whole(nested_arrays(66, "")).kind, JsonKind::invalid);
    std::string objects;
    for (int i = 0; i < 64; ++i) {
        objects += "{\"k\":";
    }
    // The same limit holds for objects: 64 levels with a number in the innermost one still parse.
    objects += "0" + std::string(64, '}');
    EXPECT_EQ(json_parse_whole(objects).kind, JsonKind::object);
    // A depth far past the limit is refused without deep recursion.
    EXPECT_EQ(json_parse_whole(std::string(300000, '[')).kind, JsonKind::invalid);
    // The depth is given back on every way out of a container, failed ones included.
    JsonCursor cursor{"[1,]"};
    // The array has been entered when the trailing comma fails it, so a depth of 0 afterwards
    // shows the failing path counts back down too.
    EXPECT_EQ(json_parse_value(cursor).kind, JsonKind::invalid);
    EXPECT_EQ(cursor.depth, 0);
}

TEST(JsonValue, WriterEscapesAndKeepsNumberText) {
    std::string out;
    json_write_string(out, std::string_view("\x01\x1f/\x7f\xC3\xA9\"\\\b\f\n\r\t", 14));
    EXPECT_EQ(out, "\"\\u0001\\u001f/\x7f\xC3\xA9\\\"\\\\\\b\\f\\n\\r\\t\\u0000\"");
    EXPECT_EQ(json_write_text(json_parse_whole(" [ 1.50 , -0 , 12E+3 ] ")), "[1.50,-0,12E+3]");
    JsonValue array;
    array.kind = JsonKind::array;
    // The middle item stays default-constructed, hence invalid, and is written as nothing between
    // its two commas.
    array.items.resize(3);
    array.items[0] = json_parse_whole("1");
    array.items[2] = json_parse_whole("2");
    EXPECT_EQ(json_write_text(array), "[1,,2]");
}

TEST(JsonValue, HexAndUtf8Helpers) {
    EXPECT_EQ(json_read_hex4("00aF", 0), 0xAF);
    EXPECT_EQ(json_read_hex4("FFFF", 0), 0xFFFF);
    EXPECT_EQ(json_read_hex4("0a", 0), -1);
    EXPECT_EQ(json_read_hex4("00g0", 0), -1);
    std::string out;
    // The values sit at the edges of the encoded lengths: 0x7FF is the last with two bytes, 0xFFFF
    // the last with three and 0x10000 the first with four. 0xD800 shows that a surrogate is
    // encoded, not refused.
    for (const uint32_t cp : {0x41u, 0x7FFu, 0xD800u, 0xFFFFu, 0x10000u}) {
        utf8_append_codepoint(out, cp);
    }
    EXPECT_EQ(out, "A\xDF\xBF\xED\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
}

}  // namespace
}  // namespace tessary::engine
