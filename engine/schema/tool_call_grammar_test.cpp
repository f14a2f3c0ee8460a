/*
 * Checks the call grammar by feeding it text and comparing the offset of the first refused byte
 * with the expected one, which pins down both what is refused and how early. Schema tests go
 * through `check_arguments`, which wraps a parameters object and an arguments text in one call of
 * a tool "t". The grammar tests drive whole lists, array limits and the agreement between the
 * cheap byte tests and a real step. Declarations are kept in local vectors that outlive the
 * grammars, since a grammar only points to them.
 */
#include "engine/schema/tool_call_grammar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

std::vector<ToolDeclaration> load(std::string_view tools_json) {
    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, tools_json);
    return tools;
}

// Index of the first byte the grammar rejects, -1 when it takes the whole text.
int64_t rejected_at(ToolCallGrammar grammar, std::string_view text) {
    // The grammar was taken by value, so the caller's copy stays at its starting point however far
    // this loop gets.
    for (size_t i = 0; i < text.size(); ++i) {
        if (!tool_call_grammar_step(grammar, static_cast<unsigned char>(text[i]))) return static_cast<int64_t>(i);
    }
    return -1;
}

// One call of tool "t" whose parameters object is `parameters`, with arguments `arguments`: where they are first
// rejected, counted from the arguments' first byte (-1 = all taken).
struct ArgumentsCase {
    const char* name;
    std::string_view parameters;
    std::string_view arguments;
    // An offset at the end of an object usually means a rule that can be judged only when the
    // object closes; an earlier one means the text could no longer be completed.
    int64_t rejected_at;
};

// The fixed head is 25 bytes long and is subtracted from the result, so a refusal at byte 28 of
// the whole text is reported as 3. A result of -1 is passed through unshifted, since it means that
// nothing was refused. `grounding` stays null for cases that do not depend on the user's text.
void check_arguments(const ArgumentsCase& c, const std::string* grounding = nullptr) {
    SCOPED_TRACE(c.name);
    const std::vector<ToolDeclaration> tools = load(R"([{"name":"t","parameters":)" + std::string(c.parameters) + "}]");
    // A declaration that failed to load would otherwise surface as a puzzling offset further down.
    ASSERT_EQ(tools.size(), 1u);
    ToolCallGrammar grammar = tool_call_grammar_create(tools);
    grammar.grounding_text = grounding;
    const std::string head = R"([{"name":"t","arguments":)";
    const int64_t at = rejected_at(grammar, head + std::string(c.arguments));
    EXPECT_EQ(at < 0 ? at : at - static_cast<int64_t>(head.size()), c.rejected_at);
}

// Both names begin with "c", so that byte alone decides nothing and the second one must tell them
// apart.
constexpr std::string_view kCityCountry =
    R"({"type":"object","properties":{"city":{"type":"string"},"country":{"type":"string"}}})";

// The offsets show when each rule can decide. With a maximum of 10, `11` is refused at its second
// digit, because more digits only move it further away, but `10.5` is refused at the byte after
// it. With a maximum of -5, the prefix `-1` must be let through although it is too large, because
// `-10` fits. `0` against an exclusive minimum of 0 fails only at the closing brace, since it
// could still have grown into `0.5`.
TEST(SchemaCheck, KeysValuesAndLimits) {
    const ArgumentsCase cases[] = {
        {"key prefix of a declared name", kCityCountry, R"({"co)", -1},
        {"key prefix of no name", kCityCountry, R"({"cx)", 3},
        {"second city key with city written", kCityCountry, R"({"city":"a","ci)", 14},
        {"no comma once every name is written", kCityCountry, R"({"city":"a","country":"b",)", 25},
        {"both names", kCityCountry, R"({"country":"b","city":"a"})", -1},
        {"required missing", R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})", "{}",
         1},
        {"required written", R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})",
         R"({"city":"x"})", -1},
        {"integer with a point", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":1.5})", 6},
        {"negative integer", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":-3})", -1},
        {"past the maximum at its second digit", R"({"properties":{"n":{"type":"number","maximum":10}}})",
         R"({"n":11})", 6},
        {"fraction past the maximum when it ends", R"({"properties":{"n":{"type":"number","maximum":10}}})",
         R"({"n":10.5})", 9},
        {"the maximum itself", R"({"properties":{"n":{"type":"number","maximum":10}}})", R"({"n":10})", -1},
        {"exclusive minimum at its bound", R"({"properties":{"n":{"type":"number","exclusiveMinimum":0}}})",
         R"({"n":0})", 6},
        {"multiple of a half", R"({"properties":{"n":{"type":"number","multipleOf":0.5}}})", R"({"n":1.5})", -1},
        {"not a multiple of a half", R"({"properties":{"n":{"type":"number","multipleOf":0.5}}})", R"({"n":1.3})", 8},
        {"negative number below a negative maximum", R"({"properties":{"n":{"type":"integer","maximum":-5}}})",
         R"({"n":-10})", -1},
        {"enumeration prefix", R"({"properties":{"c":{"type":"string","enum":["red","green"]}}})", R"({"c":"gr)", -1},
        {"enumeration wrong byte", R"({"properties":{"c":{"type":"string","enum":["red","green"]}}})", R"({"c":"gx)",
         7},
        {"enumeration cut short", R"({"properties":{"c":{"type":"string","enum":["red","green"]}}})", R"({"c":"re"})",
         8},
        {"enumeration member", R"({"properties":{"c":{"type":"string","enum":["red","green"]}}})", R"({"c":"green"})",
         -1},
        {"numeric enumeration", R"({"properties":{"c":{"enum":[1,25]}}})", R"({"c":3)", 5},
        {"numeric enumeration member", R"({"properties":{"c":{"enum":[1,25]}}})", R"({"c":25})", -1},
        {"fourth character", R"({"properties":{"s":{"type":"string","maxLength":3}}})", R"({"s":"abcd")", 9},
        {"escape counts once", R"({"properties":{"s":{"type":"string","maxLength":3}}})", R"({"s":"ab\u00e9"})", -1},
        {"too short", R"({"properties":{"s":{"type":"string","minLength":2}}})", R"({"s":"a"})", 7},
        {"pattern found", R"({"properties":{"s":{"type":"string","pattern":"^[0-9]+$"}}})", R"({"s":"123"})", -1},
        {"pattern missed", R"({"properties":{"s":{"type":"string","pattern":"^[0-9]+$"}}})", R"({"s":"12a"})", 9},
        {"unique items repeated",
         R"({"properties":{"l":{"type":"array","items":{"type":"string"},"uniqueItems":true}}})", R"({"l":["a","a"])",
         13},
        {"unique items repeated through an escape",
         R"({"properties":{"l":{"type":"array","items":{"type":"string"},"uniqueItems":true}}})",
         R"({"l":["a","\u0061"])", 18},
        {"number beyond the double range is no multiple", R"({"properties":{"n":{"type":"number","multipleOf":0.5}}})",
         R"({"n":1e999})", 10},
        {"unique items distinct",
         R"({"properties":{"l":{"type":"array","items":{"type":"string"},"uniqueItems":true}}})", R"({"l":["a","b"]})",
         -1},
        {"too many items", R"({"properties":{"l":{"type":"array","maxItems":1}}})", R"({"l":[1,2])", 9},
        {"too few items", R"({"properties":{"l":{"type":"array","minItems":2}}})", R"({"l":[1])", 7},
        {"item kinds", R"({"properties":{"l":{"type":"array","items":{"type":"integer"}}}})", R"({"l":[1,"x"])", 8},
        {"type list takes a string", R"({"properties":{"v":{"type":["string","number"]}}})", R"({"v":"x"})", -1},
        {"type list takes a number", R"({"properties":{"v":{"type":["string","number"]}}})", R"({"v":5})", -1},
        {"type list refuses a boolean", R"({"properties":{"v":{"type":["string","number"]}}})", R"({"v":true})", 5},
        {"nested object keys",
         R"({"properties":{"o":{"type":"object","properties":{"x":{"type":"integer"}},"required":["x"]}}})",
         R"({"o":{"y)", 7},
        {"nested object closes with its required key",
         R"({"properties":{"o":{"type":"object","properties":{"x":{"type":"integer"}},"required":["x"]}}})",
         R"({"o":{"x":2}})", -1},
        {"boolean kind", R"({"properties":{"b":{"type":"boolean"}}})", R"({"b":null})", 5},
        // An escape is refused at the first byte no completion of it can follow with: a digit taken where no
        // fourth one spells what comes next would leave the call with no admissible token.
        {"key spelt by escapes", kCityCountry, R"({"\u0063ity":"a"})", -1},
        {"key escape with a digit no name has", kCityCountry, R"({"\u01)", 5},
        {"enumeration spelt by escapes", R"({"properties":{"c":{"type":"string","enum":["red","gr\u00e9y"]}}})",
         R"({"c":"gr\u00E9y"})", -1},
        {"enumeration escape that spells no choice", R"({"properties":{"c":{"type":"string","enum":["red","green"]}}})",
         R"({"c":"g\u01)", 10},
        {"enumeration character past the BMP", R"({"properties":{"c":{"type":"string","enum":["\ud83d\ude00"]}}})",
         R"({"c":"\uD83D\uDE00"})", -1},
        {"enumeration low half of another character",
         R"({"properties":{"c":{"type":"string","enum":["\ud83d\ude00"]}}})", R"({"c":"\uD83D\uDF)", 15},
        {"no room for an escape's character", R"({"properties":{"s":{"type":"string","maxLength":3}}})",
         R"({"s":"abc\)", 9},
    };
    // Each case loads its own declarations and starts a new grammar, so the order of the rows does
    // not matter.
    for (const ArgumentsCase& c : cases) {
        check_arguments(c);
    }
}

TEST(SchemaCheck, GroundedValuesComeFromTheUserText) {
    // Passed on by address and only pointed to by the grammar, so it has to stay alive while the
    // cases run.
    const std::string user = "call Anna at 5551234";
    const ArgumentsCase cases[] = {
        {"substring of the user text", R"({"properties":{"who":{"type":"string","grounded":true}}})",
         R"({"who":"Ann"})", -1},
        {"not in the user text", R"({"properties":{"who":{"type":"string","grounded":true}}})", R"({"who":"Bob")", 8},
        {"grounded number", R"({"properties":{"n":{"type":"integer","grounded":true}}})", R"({"n":555})", -1},
        {"grounded number not said", R"({"properties":{"n":{"type":"integer","grounded":true}}})", R"({"n":9)", 5},
        {"an id is grounded by its name", R"({"properties":{"contact_id":{"type":"string"}}})",
         R"({"contact_id":"Anna"})", -1},
        {"an id not said", R"({"properties":{"contact_id":{"type":"string"}}})", R"({"contact_id":"x")", 15},
        {"grounded value spelt by an escape", R"({"properties":{"who":{"type":"string","grounded":true}}})",
         R"({"who":"\u0041nn"})", -1},
        {"grounded escape that spells nothing said", R"({"properties":{"who":{"type":"string","grounded":true}}})",
         R"({"who":"\u01)", 11},
    };
    for (const ArgumentsCase& c : cases) {
        check_arguments(c, &user);
    }
    // A grounded number cannot be named at all when the user text holds no digit.
    const std::string no_digits = "call Anna";
    // The refusal falls on the key's closing quote, offset 3. Taking the key would leave a value
    // that no digit could begin.
    check_arguments(
        {"grounded number without digits", R"({"properties":{"n":{"type":"integer","grounded":true}}})", R"({"n")", 3},
        &no_digits);
}

TEST(SchemaCheck, EveryPropertyIsTrackedBeyondTheFirst256) {
    // The last of 300 properties is required: the object must be able to close once it is written.
    std::string properties;
    // Names run from p0 to p299, so many are prefixes of others: "p2" and "p29" are themselves
    // declared and also begin longer names.
    for (int i = 0; i < 300; ++i) {
        properties += (i > 0 ? "," : "") + std::string("\"p") + std::to_string(i) + "\":{\"type\":\"integer\"}";
    }
    const std::string parameters = R"({"type":"object","properties":{)" + properties + R"(},"required":["p299"]})";
    check_arguments({"required property 299 written", parameters, R"({"p299":1})", -1});
    // Property 0 alone is a valid member, so the text is taken up to the closing brace at offset
    // 7, where the missing required key is noticed.
    check_arguments({"required property 299 missing", parameters, R"({"p0":1})", 7});
    // The second key is refused at its last digit, offset 14. Up to "p29" it could still become
    // p29 or one of p290 to p298, but "p299" fits only the name already written.
    check_arguments({"property 299 twice", parameters, R"({"p299":1,"p299")", 14});
}

// Calls the matcher directly, without a grammar around it. An unanchored pattern may match
// anywhere, so `b+` is found in "aabbb", while `^b` is not found in "ab", where the b is not at
// the start. `[0-9]{3}` needs three digits in a row and "a12b" has two. `[^a]` must consume a
// character, so a text made only of a's has no match.
TEST(SchemaCheck, PatternSearchFindsAMatchAnywhere) {
    struct Case {
        const char* pattern;
        std::string_view text;
        bool found;
    };
    const Case cases[] = {
        {"b+", "aabbb", true},
        {"^b", "ab", false},
        {"a$", "ba", true},
        {"^$", "", true},
        {"[0-9]{3}", "a12b", false},
        {"[^a]", "aaa", false},
        {"\xC3\xA9", "caf\xC3\xA9", true},
        {"(", "anything", true},  // invalid: every text passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The pattern is compiled anew for each row, so no matching state can pass from one text
        // to the next.
        EXPECT_EQ(pattern_search(pattern_compile(c.pattern), c.text), c.found);
    }
}

// A pattern miss is reported at the closing quote, even when an earlier character already ruled a
// match out: "abdabcabc" breaks `^[a-c]+$` at its third character, offset 8, but is refused at 15.
// A match found early has to be remembered too, as when "ab" is followed by a long run of z.
TEST(SchemaCheck, PatternsReadAGrowingValueAsAWhole) {
    // The patterns read a string as it grows and decide at its closing quote: the whole value must count, "^" only at
    // its start, "$" only at its end, characters that arrive in pieces (multi-byte, escaped, surrogate halves) whole.
    constexpr std::string_view kBlock = R"({"properties":{"s":{"type":"string","pattern":"^[a-c]+$"}}})";
    // Ordinary literals are used here and for the next pattern because a raw string would keep
    // `\xC3` as four characters instead of one byte. The `$` places the two-byte character at the
    // very end, so the rows tell a whole character from a part of one.
    constexpr std::string_view kEAcute = "{\"properties\":{\"s\":{\"type\":\"string\",\"pattern\":\"\xC3\xA9$\"}}}";
    // A four-byte character in the pattern, met in the rows as two escaped surrogate halves. The
    // halves must be joined before the comparison, or the pattern would never be found.
    constexpr std::string_view kFace =
        "{\"properties\":{\"s\":{\"type\":\"string\",\"pattern\":\"\xF0\x9F\x98\x80$\"}}}";
    // Two independent rules on one string: "2024-01-06" is a date but does not end in 5, and
    // "2024-1-05" ends in 5 but lacks a month digit. Each must be able to refuse the value without
    // the other.
    constexpr std::string_view kDay = R"({"properties":{"s":{"type":"string","format":"date","pattern":"5$"}}})";
    // The start anchor must apply to every item anew. In the failing row the second string has an
    // "a" as its second character, so state carried over from the first string, or an anchor that
    // is not reset, would show up as a wrong result.
    constexpr std::string_view kEachA =
        R"({"properties":{"l":{"type":"array","items":{"type":"string","pattern":"^a"}}}})";
    const ArgumentsCase cases[] = {
        {"anchored class over a long value", kBlock, R"({"s":"abcabcabc"})", -1},
        {"anchored class missed by the last character", kBlock, R"({"s":"abcabcabcd"})", 16},
        {"anchored class missed early", kBlock, R"({"s":"abdabcabc"})", 15},
        {"a match early stays found", R"({"properties":{"s":{"type":"string","pattern":"ab"}}})",
         R"({"s":"abzzzzzzzz"})", -1},
        {"a start anchor only at the start", R"({"properties":{"s":{"type":"string","pattern":"^b"}}})",
         R"({"s":"abbbbbb"})", 13},
        {"empty value", R"({"properties":{"s":{"type":"string","pattern":"^$"}}})", R"({"s":""})", -1},
        {"one character against an empty pattern", R"({"properties":{"s":{"type":"string","pattern":"^$"}}})",
         R"({"s":"a"})", 7},
        {"two-byte character last", kEAcute, "{\"s\":\"cafxxxx\xC3\xA9\"}", -1},
        {"two-byte character before the last", kEAcute, "{\"s\":\"caf\xC3\xA9x\"}", 12},
        {"escaped character last", kEAcute, R"({"s":"cafxxxx\u00e9"})", -1},
        {"surrogate pair last", kFace, R"({"s":"abcdef\ud83d\ude00"})", -1},
        {"surrogate pair before the last", kFace, R"({"s":"ab\ud83d\ude00x"})", 21},
        {"date and pattern both fit", kDay, R"({"s":"2024-01-05"})", -1},
        {"date fits, pattern does not", kDay, R"({"s":"2024-01-06"})", 16},
        {"pattern fits, date does not", kDay, R"({"s":"2024-1-05"})", 15},
        {"each array string read afresh", kEachA, R"({"l":["abcdef","acdef"])", -1},
        {"second array string off the pattern", kEachA, R"({"l":["abcdef","bacdef"])", 22},
    };
    // These rows pass no user text, so grounding plays no part in them.
    for (const ArgumentsCase& c : cases) {
        check_arguments(c);
    }
}

// The names share the prefix "get_", which makes the name rows meaningful: after it either tool is
// still possible, and the next letter decides. `get_time` has an empty parameters object, so it
// stands for the tool whose arguments are not checked against a schema.
constexpr std::string_view kWeatherTime =
    R"([{"name":"get_weather","parameters":{"type":"object","properties":{"city":{"type":"string"}}}},)"
    R"({"name":"get_time","parameters":{}}])";

TEST(ToolCallGrammar, CallListShape) {
    const std::vector<ToolDeclaration> tools = load(kWeatherTime);
    ASSERT_EQ(tools.size(), 2u);
    struct Case {
        const char* name;
        std::string_view text;
        bool forbid_empty;
        // Empty means that every declared tool may be called. With only "get_time" allowed,
        // `get_w` is refused at offset 14 although `get_weather` is declared.
        std::vector<std::string> allowed;
        int64_t rejected_at;
        // The state after the last byte that was taken, not after the refused one.
        int32_t final_state;
    };
    const Case cases[] = {
        {"empty list", "[]", false, {}, -1, 9},
        {"empty list forbidden", "[]", true, {}, 1, 1},
        {"space after the bracket", "[ {", false, {}, 1, 1},
        {"name prefix", R"([{"name":"get_)", false, {}, -1, 3},
        {"name prefix of no tool", R"([{"name":"get_x)", false, {}, 14, 3},
        {"incomplete name", R"([{"name":"get_"})", false, {}, 14, 3},
        {"allowed names", R"([{"name":"get_w)", false, {"get_time"}, 14, 3},
        {"allowed name", R"([{"name":"get_time","arguments":{}}])", false, {"get_time"}, -1, 9},
        {"key spelled otherwise", R"([{"tool":)", false, {}, 3, 2},
        {"space between members", R"([{"name":"get_time", )", false, {}, 20, 4},
        {"arguments must be an object", R"([{"name":"get_time","arguments":[)", false, {}, 32, 5},
        {"two calls",
         R"([{"name":"get_time","arguments":{}},{"name":"get_weather","arguments":{"city":"Oslo"}}])",
         false,
         {},
         -1,
         9},
        {"same call twice",
         R"([{"name":"get_time","arguments":{}},{"name":"get_time","arguments":{}})",
         false,
         {},
         68,
         5},
        {"same name, other arguments",
         R"([{"name":"get_weather","arguments":{"city":"A"}},{"name":"get_weather","arguments":{"city":"B"}}])",
         false,
         {},
         -1,
         9},
        {"same call with an escaped key",
         R"([{"name":"get_weather","arguments":{"city":"A"}},{"name":"get_weather","arguments":{"\u0063ity":"A"}})",
         false,
         {},
         99,
         5},
        {"nothing after the end", R"([]])", false, {}, 2, 9},
        {"undeclared parameter", R"([{"name":"get_weather","arguments":{"town)", false, {}, 37, 5},
        {"tool without parameters takes any object",
         R"([{"name":"get_time","arguments":{"tz":"UTC"}}])",
         false,
         {},
         -1,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolCallGrammar grammar = tool_call_grammar_create(tools);
        grammar.empty_list_forbidden = c.forbid_empty;
        grammar.allowed_names = c.allowed;
        int64_t at = -1;
        for (size_t i = 0; i < c.text.size() && at < 0; ++i) {
            // A refused byte may leave the stepped grammar changed, so it is tried on a copy that
            // replaces the original only on success. The state compared below is therefore
            // untouched by the failing step.
            ToolCallGrammar copy = grammar;
            if (tool_call_grammar_step(copy, static_cast<unsigned char>(c.text[i]))) {
                grammar = std::move(copy);
            } else {
                at = static_cast<int64_t>(i);
            }
        }
        EXPECT_EQ(at, c.rejected_at);
        EXPECT_EQ(grammar.state, c.final_state);
    }
}

// Tests the two array limits apart from each other. The tool has no parameters, so no schema rule
// such as `maxItems` can be the cause of a refusal.
TEST(ToolCallGrammar, ArrayGuardsStopRunawayLists) {
    const std::vector<ToolDeclaration> tools = load(R"([{"name":"t","parameters":{}}])");
    const std::string head = R"([{"name":"t","arguments":{"l":[)";
    std::string seven = "\"a\"";
    // Starts at 1 because the string already holds the first "a"; the loop adds six more, which
    // makes seven.
    for (int i = 1; i < 7; ++i) {
        seven += ",\"a\"";
    }
    ToolCallGrammar grammar = tool_call_grammar_create(tools);
    ASSERT_TRUE(tool_call_grammar_accepts(grammar, head + seven));
    // Seven equal strings in a row are the limit: the separator before an eighth is refused, the closing is not.
    ToolCallGrammar copy = grammar;
    // The first element sets no repeat, and the six after it raise the counter to 6, the value at
    // which a comma is refused.
    EXPECT_FALSE(tool_call_grammar_step(copy, ','));
    copy = grammar;
    // The four closers end the array, the arguments, the call and the list, in that order.
    EXPECT_TRUE(tool_call_grammar_accepts(copy, "]}}]"));
    EXPECT_EQ(copy.state, 9);

    std::string many;
    // The strings "0" to "63" all differ, so the repeat counter stays at 0 and only the limit of
    // 64 elements can refuse the next comma.
    for (int i = 0; i < 64; ++i) {
        many += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\"";
    }
    grammar = tool_call_grammar_create(tools);
    ASSERT_TRUE(tool_call_grammar_accepts(grammar, head + many));
    copy = grammar;
    EXPECT_FALSE(tool_call_grammar_step(copy, ','));
    EXPECT_TRUE(tool_call_grammar_accepts(grammar, "]}}]"));
}

// The cheap tests must agree with a step on a copy for every byte at every point of a walk, with one trial grammar
// reused throughout (storage left from an earlier trial must not leak into a later answer).
TEST(ToolCallGrammar, AdmitsAgreesWithAStepOnACopy) {
    // The declarations bring a pattern, a maximum, a unique and bounded array and a required key
    // into the walk, so there are many points where the lexer would take a byte that the schema
    // refuses. The names differ only from their seventh letter on, which also exercises the name
    // state.
    const std::vector<ToolDeclaration> tools =
        load(R"([{"name":"get_time","parameters":{}},{"name":"get_tide","parameters":{"type":"object","properties":{)"
             R"("port":{"type":"string","pattern":"^[a-z]+$"},"days":{"type":"integer","maximum":9},)"
             R"("hours":{"type":"array","items":{"type":"integer"},"maxItems":2,"uniqueItems":true}},)"
             R"("required":["port"]}}])");
    ASSERT_EQ(tools.size(), 2u);
    // The value is left open on purpose: twenty brackets inside the outer object take the lexer's
    // depth well beyond what the other rows reach, and each prefix of them is checked as well.
    std::string deep = R"([{"name":"get_time","arguments":{"a":)";
    for (int i = 0; i < 20; ++i) {
        deep += "[";
    }
    struct Case {
        const char* name;
        std::string text;
        bool forbid_empty;
        std::vector<std::string> allowed;
    };
    const Case cases[] = {
        {"empty list forbidden", "[", true, {}},
        {"two calls",
         R"([{"name":"get_tide","arguments":{"port":"oslo","days":3,"hours":[1,2]}},)"
         R"({"name":"get_time","arguments":{"z":[true,null,-1.5e3,"é"]}}])",
         false,
         {}},
        {"allowed names", R"([{"name":"get_time","arguments":{}}])", false, {"get_time"}},
        {"nesting past the lexer's inline stack", deep, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolCallGrammar grammar = tool_call_grammar_create(tools);
        grammar.empty_list_forbidden = c.forbid_empty;
        grammar.allowed_names = c.allowed;
        // Declared outside the loops so that it carries over what earlier bytes and longer
        // prefixes left in it.
        ToolCallGrammar trial;
        // The bound is inclusive, so the grammar is also probed after the last byte; for a
        // finished list that means all 256 bytes must be refused.
        for (size_t i = 0; i <= c.text.size(); ++i) {
            SCOPED_TRACE("after " + c.text.substr(0, i));
            // The counter is an `int` because an unsigned char could never reach 256 and the loop
            // would not end.
            for (int byte = 0; byte < 256; ++byte) {
                ToolCallGrammar copy = grammar;
                const bool taken = tool_call_grammar_step(copy, static_cast<unsigned char>(byte));
                ASSERT_EQ(tool_call_grammar_admits(grammar, static_cast<unsigned char>(byte), trial), taken) << byte;
                if (taken) {
                    // Checked in one direction only: the cheap test may say yes to a byte that the
                    // schema later refuses, but a no for a byte the step takes would wrongly hide
                    // a legal continuation.
                    ASSERT_TRUE(tool_call_grammar_may_take(grammar, static_cast<unsigned char>(byte))) << byte;
                }
            }
            if (i < c.text.size()) {
                // Only now does the walked grammar advance, so every byte above was probed from
                // the same point. Each row's text must therefore be acceptable from start to end.
                ASSERT_TRUE(tool_call_grammar_step(grammar, static_cast<unsigned char>(c.text[i])));
            }
        }
    }
}

// Whitespace inside the text is kept, and a text of nothing but whitespace becomes empty. The last
// row begins with a no-break space in UTF-8; neither of its two bytes is ASCII whitespace, so it
// must come back whole.
TEST(ToolCallGrammar, TrimsAsciiWhitespace) {
    EXPECT_EQ(trim_ascii_whitespace(" \t\r\nab c\n"), "ab c");
    EXPECT_EQ(trim_ascii_whitespace(" \n "), "");
    EXPECT_EQ(trim_ascii_whitespace("\xC2\xA0x"), "\xC2\xA0x");
}

}  // namespace
}  // namespace tessary::engine
