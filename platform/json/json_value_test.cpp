/*
 * Pins the exact text write_json prints and what parse_json keeps and refuses. Writer checks
 * compare whole strings, so spacing, key order and digits all count, and parser checks also look
 * at the kind of number held. The thread test runs one sequence of long, short and bad texts on
 * the main thread, on threads one after another and on two at once, expecting the same results
 * each time.
 */
#include "platform/json/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

namespace tessary::platform {
namespace {

TEST(JsonWriter, FloatsUseShortestDigitsWithFixedLayout) {
    struct Case {
        double value;
        const char* want;
    };
    // The rows sit on both sides of the change to exponents: 1e15 is still written out while 1e16
    // is not, and 0.00001 is written out while 2.5e-7 is not.
    const Case cases[] = {{1.0, "1.0"},
                          {64, "64.0"},
                          {0.82, "0.82"},
                          {1e-7, "1e-7"},
                          {1e21, "1e+21"},
                          {1e16, "1e+16"},
                          {1e15, "1000000000000000.0"},
                          {0.00001, "0.00001"},
                          {2.5e-7, "2.5e-7"},
                          {-0.0, "-0.0"},
                          {0.0, "0.0"},
                          {12.25, "12.25"},
                          {-1.5, "-1.5"},
                          {123456789012345680000.0, "1.2345678901234568e+20"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Comparing the text is what tells -0.0 from 0.0, which are equal as doubles. The read
        // back below also needs the ".0": "64" would come back as an integer, which is not equal
        // to the double 64.
        EXPECT_EQ(write_json(JsonValue(c.value), JsonStyle::compact).value(), c.want);
        // What is written reads back as the same double.
        EXPECT_EQ(parse_json(c.want).value(), JsonValue(c.value));
    }
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonNeeds) {
    std::string text = "a/b \"q\" \\ \t\n\x01 é\x7f";
    EXPECT_EQ(write_json(JsonValue(text), JsonStyle::compact).value(), "\"a/b \\\"q\\\" \\\\ \\t\\n\\u0001 é\x7f\"");
}

TEST(JsonWriter, PrettyFormSortsKeysAndIndents) {
    // The keys are given out of order on purpose for the check: they print by byte value, so "B"
    // (0x42) comes before "m" (0x6d) and "z" (0x7a). Empty containers stay on one line even in the
    // pretty form.
    JsonValue::Object inner{{"b", JsonValue(JsonValue::Array{JsonValue(1), JsonValue(true)})}, {"a", JsonValue()}};
    JsonValue value(JsonValue::Object{
        {"z", JsonValue(JsonValue::Object{})}, {"B", JsonValue(JsonValue::Array{})}, {"m", JsonValue(inner)}});
    EXPECT_EQ(write_json(value, JsonStyle::pretty).value(),
              "{\n  \"B\" : [],\n  \"m\" : {\n    \"a\" : null,\n    \"b\" : [\n      1,\n      true\n    ]\n  },\n"
              "  \"z\" : {}\n}");
    EXPECT_EQ(write_json(value, JsonStyle::compact).value(), R"({"B":[],"m":{"a":null,"b":[1,true]},"z":{}})");
}

// The model store's records and catalogue: indented like the pretty form, without the space before the colon.
TEST(JsonWriter, IndentedFormOfStoreRecords) {
    // As an element of "files" this object lies two levels deep, so its braces are indented by
    // four spaces and its members by six.
    JsonValue file(JsonValue::Object{{"path", "a/b.gguf"}, {"bytes", 3}, {"sha256", "ab"}, {"url", "https://h/x?y=1"}});
    JsonValue record(JsonValue::Object{{"version", 1},
                                       {"repository", "acme/x"},
                                       {"revision", "r"},
                                       {"files", JsonValue::Array{file}},
                                       {"models", JsonValue::Array{}},
                                       {"o", JsonValue::Object{}}});
    EXPECT_EQ(write_json(record, JsonStyle::indented).value(),
              "{\n  \"files\": [\n    {\n      \"bytes\": 3,\n      \"path\": \"a/b.gguf\",\n"
              "      \"sha256\": \"ab\",\n      \"url\": \"https://h/x?y=1\"\n    }\n  ],\n  \"models\": [],\n"
              "  \"o\": {},\n  \"repository\": \"acme/x\",\n  \"revision\": \"r\",\n  \"version\": 1\n}");
}

TEST(JsonWriter, NonFiniteNumberFails) {
    // The number sits inside an array, so the failure has to come up from a nested value and leave
    // no partial text as a result.
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        auto text = write_json(JsonValue(JsonValue::Array{JsonValue(value)}), JsonStyle::compact);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "JSON cannot hold a number that is not finite");
    }
}

TEST(JsonParser, KeepsIntegerAndFloatApartAndRefusesBadText) {
    auto value = parse_json(R"({"i": 1, "f": 1.0, "n": -2, "big": 18446744073709551615, "k": 1, "k": 2})").value();
    EXPECT_TRUE(value.find("i")->is_integer());
    EXPECT_TRUE(value.find("f")->is_double());
    EXPECT_EQ(value.find("n")->as_int64(), -2);
    EXPECT_EQ(value.find("big")->as_uint64(), 18446744073709551615ULL);
    EXPECT_EQ(value.find("k")->as_int64(), 2);
    // A signed reader's question: every integer up to INT64_MAX, and no larger one (as_int64 would fail on it).
    const auto fits = parse_json("[-9223372036854775808, 9223372036854775807, 9223372036854775808, 1.0]").value();
    const JsonValue::Array& numbers = fits.as_array();
    // The first is INT64_MIN, held signed; the second is INT64_MAX, held unsigned, so it passes
    // only through the range test. The third, 2^63, is one too many.
    EXPECT_TRUE(numbers[0].is_int64() && numbers[1].is_int64());
    EXPECT_EQ(numbers[1].as_int64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(numbers[2].is_int64());
    // 1.0 has a whole value but is held as a double, which is no integer here.
    EXPECT_FALSE(numbers[3].is_int64());
    // Among these, \xff is not valid UTF-8, and 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit integer holds.
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "18446744073709551616"}) {
        SCOPED_TRACE(bad);
        auto parsed = parse_json(bad);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().message.starts_with("JSON text does not parse: ")) << parsed.error().message;
    }
}

// Parsers are kept per thread and handed to later threads when a thread ends, with room for longer texts: every
// text still reads exactly, whatever was parsed before it and on whichever thread.
TEST(JsonParser, ReadsEveryTextWhateverWasParsedBeforeOnAnyThread) {
    // Gives "[0,1,2]" for 3 and "[]" for 0. Each element equals its index, so the last one shows
    // whether the end of the text was read correctly.
    const auto numbers = [](int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
        return text + "]";
    };
    // A failed ASSERT leaves only this lambda, so the sequence goes on with its next count.
    const auto reads = [&](int count) {
        SCOPED_TRACE(count);
        auto value = parse_json(numbers(count));
        ASSERT_TRUE(value) << value.error().message;
        ASSERT_EQ(value->as_array().size(), static_cast<std::size_t>(count));
        // back() on an empty array is undefined, so for a count of 0 the size alone is checked.
        if (count > 0) {
            EXPECT_EQ(value->as_array().back().as_int64(), count - 1);
        }
    };
    // Growing a little (within the room kept), growing past it, shrinking, and a bad text after a long one.
    const auto sequence = [&] {
        // In bytes, 20'000 numbers make a text of 108,891, 21'000 one of 114,891 and 40'000 one of
        // 228,891.
        for (int count : {0, 10, 20'000, 21'000, 40'000, 3, 25'000}) reads(count);
        // The comma after the closing bracket spoils a text that is otherwise whole; the short
        // read after it shows that a failed parse does not disturb the next one.
        EXPECT_FALSE(parse_json(numbers(30'000) + ","));
        reads(5);
    };
    sequence();
    // A thread that starts after others ended takes over one of their parsers; two at once each have their own.
    for (int round = 0; round < 3; ++round) std::thread(sequence).join();
    std::thread first(sequence);
    std::thread second(sequence);
    // Both joins are needed before the test returns: the threads' copies of sequence refer to the
    // local lambdas, and destroying a std::thread that is still joinable terminates the program.
    first.join();
    second.join();
}

TEST(JsonValue, FindAndNumbers) {
    JsonValue value = parse_json(R"({"a": {"b": [1, -2, 2.5]}})").value();
    ASSERT_NE(value.find("a"), nullptr);
    EXPECT_EQ(value.find("x"), nullptr);
    EXPECT_EQ(JsonValue(1).find("a"), nullptr);
    // This refers into the tree, and the assignment to "a" below destroys the array, so list must
    // not be read after it.
    const auto& list = value.find("a")->find("b")->as_array();
    EXPECT_EQ(list[0].as_number(), 1.0);
    EXPECT_EQ(list[1].as_number(), -2.0);
    EXPECT_EQ(list[2].as_number(), 2.5);
    *value.find("a") = JsonValue("changed");
    // The non-const find points at the member itself, so the assignment replaced the nested object
    // in place, with a value of another kind.
    EXPECT_EQ(write_json(value, JsonStyle::compact).value(), R"({"a":"changed"})");
}

}  // namespace
}  // namespace tessary::platform
