/*
 * Pins down the offset arithmetic of the JSON walker, the following of references, the format
 * patterns and the mining of value lists. Expected positions are either written as numbers or
 * found by searching the same text for a snippet, which gives its first occurrence. A snippet used
 * that way must therefore first appear at the schema that is meant.
 */
#include "engine/schema/schema_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/schema/pattern.hpp"

namespace tessary::engine {
namespace {

TEST(SchemaText, SkipValue) {
    struct Case {
        std::string_view text;
        size_t from;
        size_t end;
    };
    // `end` is the offset just after the value. In the first row the "]" at offset 7 lies inside a
    // string, so the array ends at 10 and the result is 11. Unclosed input gives the text's
    // length, and a start at the end comes back unchanged.
    const Case cases[] = {
        {R"([{"a":"]"}],1)", 0, 11},
        {"12,3", 0, 2},
        {"true}", 0, 4},
        {R"("a\"b",1)", 0, 6},
        {R"("open)", 0, 5},
        {"[[1,2],{}", 0, 9},
        {"[}", 0, 2},  // bracket kinds are not matched
        {"null", 0, 4},
        {"x", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(json_skip_value(c.text, c.from), c.end);
    }
}

TEST(SchemaText, MemberWalk) {
    JsonMemberCursor empty{"{}", 1};
    EXPECT_FALSE(json_next_member(empty));
    const std::string_view text = R"({"a\u0041":1,"b":{"c":[1,"}"]},"d":"x"})";
    JsonMemberCursor cursor{text, 1};
    std::vector<std::string> keys;
    std::vector<std::string> values;
    while (json_next_member(cursor)) {
        keys.push_back(cursor.key);
        // Skipping again from value_position gives the value's length. The cursor's own position
        // cannot serve for this, as it may already have passed the comma.
        values.emplace_back(
            text.substr(cursor.value_position, json_skip_value(text, cursor.value_position) - cursor.value_position));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"aA", "b", "d"}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", R"({"c":[1,"}"]})", R"("x")"}));
    // A key without a colon after it ends the walk just as the closing brace does.
    JsonMemberCursor no_colon{R"({"a"1})", 1};
    EXPECT_FALSE(json_next_member(no_colon));
}

TEST(SchemaText, References) {
    const std::string text =
        R"({"type":"object","properties":{"p":{"$ref":"#/$defs/A"},"q":{"$ref":"Missing","type":"string"},)"
        R"("r":{"$ref":"#/definitions/C"}},"$defs":{"A":{"$ref":"#/$defs/B"},"B":{"type":"integer"},)"
        R"("C":{"$ref":"D"},"D":{"$ref":"C"},"S":{"$ref":"S"}}})";
    const size_t defs = schema_resolve_ref(text, 0);
    // Fatal, because with 0 schema_follow_ref would ignore every reference and the checks below
    // would mean nothing.
    ASSERT_NE(defs, 0u);
    EXPECT_EQ(text.compare(defs, 11, R"({"A":{"$ref)"), 0);
    const auto at = [&](std::string_view needle) { return text.find(needle); };
    // Two steps: the property refers to A, and A refers on to B, which has no "$ref".
    EXPECT_EQ(schema_follow_ref(text, at(R"({"$ref":"#/$defs/A"})"), defs), at(R"({"type":"integer"})"));
    // The name is not defined, so the position must stay on the property's own schema.
    const size_t missing = at(R"({"$ref":"Missing")");
    EXPECT_EQ(schema_follow_ref(text, missing, defs), missing);
    // A cycle stops after its 33 steps: from the property to C is one step, then 32 alternate between D and C.
    EXPECT_EQ(schema_follow_ref(text, at(R"({"$ref":"#/definitions/C"})"), defs), at(R"({"$ref":"D"})"));
    EXPECT_EQ(schema_follow_ref(text, at(R"({"$ref":"S"})"), defs), at(R"({"$ref":"S"})"));
    // Without definitions a reference is ignored.
    const std::string bare = R"({"properties":{"p":{"$ref":"#/$defs/A","type":"string"}}})";
    EXPECT_EQ(schema_resolve_ref(bare, 0), 0u);
    EXPECT_EQ(schema_follow_ref(bare, bare.find(R"({"$ref")"), 0), bare.find(R"({"$ref")"));
    // Only the parameters object's own members count; "$defs" that is no object is passed over.
    EXPECT_EQ(schema_resolve_ref(R"({"properties":{"$defs":{}},"$defs":1})", 0), 0u);
    EXPECT_EQ(schema_resolve_ref(R"({"$defs":1,"definitions":{}})", 0), 25u);
}

TEST(SchemaText, FormatPatternsCompile) {
    for (const std::string_view name :
         {"uuid", "date", "time", "date-time", "email", "ipv4", "ipv6", "duration", "hostname"}) {
        SCOPED_TRACE(std::string(name));
        const auto pattern = format_pattern_for(name);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_TRUE(pattern_compile(*pattern).valid);
    }
    // Fixes the exact number of states for the hostname pattern, whose nested {0,61} repeats are
    // expanded, so that a change in its size is noticed.
    EXPECT_EQ(pattern_compile(*format_pattern_for("hostname")).states.size(), 256u);
    // Names are compared exactly: other case, a trailing blank or an empty name finds nothing.
    for (const std::string_view name : {"uri", "UUID", "date ", ""}) {
        EXPECT_FALSE(format_pattern_for(name).has_value()) << name;
    }
}

TEST(SchemaText, MinedEnumerations) {
    struct Case {
        std::string_view description;
        std::vector<std::string> values;
    };
    // The rows with 19 and 20 digits mark the length limit from both sides. "Someone offers"
    // counts as a cue because it contains "one of", while "Valid choice" contains none of the
    // phrases. In the last row the single-quoted pair wins although a cue for double quotes is
    // there.
    const Case cases[] = {
        {"Temperature unit, 'celsius' or 'fahrenheit'", {"celsius", "fahrenheit"}},
        {"Unit, e.g. 'celsius' or 'fahrenheit'", {}},
        {"Unit such as 'a' or 'b'", {}},
        {"For Example 'a' or 'b'", {}},
        {R"(Mode, one of "eco" and "comfort")", {"eco", "comfort"}},
        {R"(Someone offers "eco" and "comfort")", {"eco", "comfort"}},
        {R"(Mode "eco" and "comfort")", {}},
        {R"(Mode CAN BE "eco" or "comfort")", {"eco", "comfort"}},
        {"Only 'a'", {}},
        {"'a', 'b' or 'a'", {"a", "b"}},
        {"The user's 'x' or 'y'", {}},
        {"'1234567890123456789' or 'b'", {"1234567890123456789", "b"}},
        {"'12345678901234567890' or 'b'", {}},
        {"'' or 'b' or 'c'", {}},
        {"'a\tb' or 'c'", {}},
        {R"(A date like "YYYY-MM-DD")", {}},
        {R"(Valid choice "a" or "b")", {}},
        {"'a' or 'b', \"c\" one of \"d\"", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.description));
        EXPECT_EQ(mine_enum_values(c.description), c.values);
    }
}

}  // namespace
}  // namespace tessary::engine
