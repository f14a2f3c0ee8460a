/*
 * Checks how JSON trees and model records become text and come back. The writer tests build a
 * value and compare the exact text, since number layout, key order and spacing are all part of
 * what is pinned. The helper tests tie the record functions to the tree functions, so both routes
 * must agree. The parser test covers number kinds, repeated keys and refused texts.
 */
#include "project-model/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "project-model/model_json.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {
namespace {

TEST(JsonWriter, FloatsUseShortestDigitsWithFixedLayout) {
    struct Case {
        double value;
        const char* want;
    };
    // The layout depends on size: 1e15 is still written out in full, while 1e16 takes an exponent.
    // Whole values keep a trailing .0, which lets the parser tell them from integers.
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
    JsonValue::Object inner{{"b", JsonValue(JsonValue::Array{JsonValue(1), JsonValue(true)})}, {"a", JsonValue()}};
    JsonValue value(JsonValue::Object{
        {"z", JsonValue(JsonValue::Object{})}, {"B", JsonValue(JsonValue::Array{})}, {"m", JsonValue(inner)}});
    // Keys sort by byte value, so "B" (0x42) comes before "m" (0x6D). Empty arrays and objects
    // stay on one line.
    EXPECT_EQ(write_json(value, JsonStyle::pretty).value(),
              "{\n  \"B\" : [],\n  \"m\" : {\n    \"a\" : null,\n    \"b\" : [\n      1,\n      true\n    ]\n  },\n"
              "  \"z\" : {}\n}");
    EXPECT_EQ(write_json(value, JsonStyle::compact).value(), R"({"B":[],"m":{"a":null,"b":[1,true]},"z":{}})");
}

TEST(JsonWriter, NonFiniteNumberFails) {
    // JSON has no spelling for NaN, so one such field makes the whole write fail.
    Transform transform{std::nan(""), 0, 1, "fit", std::nullopt, std::nullopt};
    auto text = jsonData(transform);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ModelError::Kind::json);
}

TEST(JsonHelpers, JsonObjectMatchesJsonData) {
    Transform transform{0.5, 0.25, 1, "fill", SphericalView{30, -5, 0, 90}, "subject"};
    auto tree = jsonObject(transform).value();
    EXPECT_EQ(tree, to_json(transform));
    EXPECT_EQ(tree.find("sphere")->find("yaw")->as_double(), 30.0);
    EXPECT_EQ(parse_json(jsonData(transform).value()).value(), tree);
}

TEST(JsonHelpers, JsonDataPrintsTreesAndCommands) {
    CommandDictionary command{{"type", JsonValue("set_output")}, {"preset", JsonValue("square")}};
    EXPECT_EQ(jsonData(JsonValue(command)).value(), "{\n  \"preset\" : \"square\",\n  \"type\" : \"set_output\"\n}");
}

TEST(JsonParser, KeepsIntegerAndFloatApartAndRefusesBadText) {
    auto value = parse_json(R"({"i": 1, "f": 1.0, "n": -2, "big": 18446744073709551615, "k": 1, "k": 2})").value();
    EXPECT_TRUE(value.find("i")->is_integer());
    EXPECT_TRUE(value.find("f")->is_double());
    EXPECT_EQ(value.find("n")->as_int64(), -2);
    // This is 2^64 - 1, too large for a signed 64-bit integer.
    EXPECT_EQ(value.find("big")->as_uint64(), 18446744073709551615ULL);
    // The last repeated key wins here, whereas a plan decoded into records keeps the first.
    EXPECT_EQ(value.find("k")->as_int64(), 2);
    // In order: no value, an unclosed object, a trailing comma, text after the value, and a byte
    // that is never valid UTF-8.
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\""}) {
        SCOPED_TRACE(bad);
        auto parsed = parse_json(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, ModelError::Kind::json);
    }
}

}  // namespace
}  // namespace tessary::model
