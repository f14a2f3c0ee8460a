/*
 * Checks which spelling the normaliser settles on and which inputs it refuses. Most cases go
 * through one helper that turns an input into optional text, and some feed the result back in to
 * show that a second pass changes nothing. The tree reader and the strict writer serve as
 * yardsticks where the sides must agree or differ. The last test calls the normaliser directly,
 * because it depends on where the position is left.
 */
#include "engine/json/canonical_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

// The canonical text of a whole input, or nothing when the normaliser refuses it.
std::optional<std::string> canonical(std::string_view text) {
    // The final position is dropped, so a case built on this helper says nothing about text left
    // after the value.
    size_t position = 0;
    std::string out;
    if (!json_normalize_value(text, position, out)) {
        return std::nullopt;
    }
    return out;
}

TEST(CanonicalJson, NumberForms) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Exponents appear from 1e16 up and below 0.0001, signed and with at least two digits: 1e15 is
    // written out in full, 0.00001 becomes 1e-05. Tokens without a point or e keep their
    // characters, as 007 and 1+2 do, but zeros such as 000 and --0 become 0.
    const Case cases[] = {
        {"1.0", "1.0"},
        {"1e0", "1.0"},
        {"100.0", "100.0"},
        {"1e2", "100.0"},
        {"1e15", "1000000000000000.0"},
        {"1e16", "1e+16"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {"2.50", "2.5"},
        {"0.1", "0.1"},
        {"-0.0", "-0.0"},
        {"123456789.0", "123456789.0"},
        {"1.5e-7", "1.5e-07"},
        {"1.23e300", "1.23e+300"},
        {"5.", "5.0"},
        {".5", "0.5"},
        {"1E5", "100000.0"},
        {"-1e-7", "-1e-07"},
        {"e", "0.0"},
        {"1.5.2", "1.5"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"3.14159", "3.14159"},
        {"12.5e1", "125.0"},
        {"007", "007"},
        {"+5", "+5"},
        {"-0", "0"},
        {"0", "0"},
        {"000", "0"},
        {"--0", "0"},
        {"-", "-"},
        {"--", "--"},
        {"42", "42"},
        {"-17", "-17"},
        {"1+2", "1+2"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
        {"1e999", "Infinity"},  // beyond a double: written as the word the reader takes back
        {"-1e999", "-Infinity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        const auto out = canonical(c.in);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.out);
        // The canonical text is its own canonical form.
        EXPECT_EQ(canonical(*out), out);
    }
    // The strict reader refuses the words the normaliser accepts.
    for (const std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
        EXPECT_EQ(json_parse_whole(word).kind, JsonKind::invalid);
    }
}

TEST(CanonicalJson, WhitespaceEscapingAndOrderDoNotChangeTheText) {
    // The second "name" holds a real tab byte, which must come out as an escape. Both members
    // called "name" must survive, in their places.
    const std::string_view pretty =
        "{\n  \"name\" : \"a\\/b\\u00e9\",\n  \"list\" : [ 1.50 , 2e0 , true , null ],\n"
        "  \"name\" : \"tab\there\\u0001\",\r\n  \"empty\" : { } , \"none\" : [ ]\n}";
    const auto out = canonical(pretty);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out,
              "{\"name\":\"a/b\xC3\xA9\",\"list\":[1.5,2.0,true,null],\"name\":\"tab\\there\\u0001\","
              "\"empty\":{},\"none\":[]}");
    EXPECT_EQ(canonical(*out), out);
    // Byte for byte the strict writer's escaping.
    const std::string bytes("q\"b\\\b\f\n\r\t\x01\x1f/\x7f\xC3\xA9\0", 16);
    std::string a;
    std::string b;
    // The explicit length of 16 keeps the final zero byte in, so both writers must escape it
    // rather than stop there.
    json_write_canonical_string(a, bytes);
    json_write_string(b, bytes);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xC3\xA9\\u0000\"");
}

TEST(CanonicalJson, Refusals) {
    for (const std::string_view text : {
             R"("\x")", R"("open)",  R"("\u12")", R"("\u12G4")", "\"a\\", "[1,]",     "{\"a\":1,}",
             "{a:1}",   "{\"a\" 1}", "[1",        "{\"a\":1",    "tru",   "nul",      "Inf",
             "x",       "]",         "",          "  ",          "[1 2]", "{\"a\":}",
         }) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(canonical(text).has_value());
    }
    // The lenient tree reader accepts the three string forms the normaliser refuses.
    for (const std::string_view text : {R"("\x")", R"("open)", R"("\u12")"}) {
        EXPECT_EQ(json_parse_whole(text).kind, JsonKind::string) << text;
    }
}

TEST(CanonicalJson, SurrogatesAndNesting) {
    // A surrogate pair joins into one four-byte character; a high half alone is kept as three
    // bytes, not refused.
    EXPECT_EQ(canonical(R"("\ud83d\ude00")"), "\"\xF0\x9F\x98\x80\"");
    EXPECT_EQ(canonical(R"("\ud83dx")"), "\"\xED\xA0\xBDx\"");
    const auto nested = [](int levels, std::string_view inner) {
        return std::string(size_t(levels), '[') + std::string(inner) + std::string(size_t(levels), ']');
    };
    // The limit falls on the depth of a value, the outermost being 0: inside 65 brackets the 1
    // stands at depth 65 and fails, while 65 empty brackets have their innermost at 64 and pass.
    EXPECT_EQ(canonical(nested(64, "1.0")), nested(64, "1.0"));
    EXPECT_FALSE(canonical(nested(65, "1")).has_value());
    EXPECT_EQ(canonical(nested(65, "")), nested(65, ""));
    EXPECT_FALSE(canonical(std::string(300000, '[')).has_value());
    EXPECT_FALSE(canonical(std::string(300000, '{')).has_value());
}

TEST(CanonicalJson, ToolsArrayIsSplitOneElementAtATime) {
    const std::string_view tools = " [ {\"name\": \"a\", \"n\": 1e1} , {\"name\":\"b\"} ] ";
    size_t position = tools.find('[') + 1;
    std::vector<std::string> parts;
    for (;;) {
        std::string part;
        ASSERT_TRUE(json_normalize_value(tools, position, part));
        parts.push_back(part);
        // The normaliser stops right after the element, so the loop itself takes the comma or
        // closing bracket, and the next call starts behind it.
        json_skip_whitespace(tools, position);
        ASSERT_LT(position, tools.size());
        if (tools[position++] == ']') {
            break;
        }
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"{\"name\":\"a\",\"n\":10.0}", "{\"name\":\"b\"}"}));
}

}  // namespace
}  // namespace tessary::engine
