/*
 * Feeds JSON text byte by byte through the argument lexer and the value text decoder and checks
 * the state they reach. The shared helper steps the lexer first and hands an accepted byte to the
 * decoder together with the lexer mode from before the step. The tests cover the index of the
 * first rejected byte, the nesting depth, the decoded text with its code point count, and when an
 * escape reports a change.
 */
#include "engine/schema/argument_lexer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

struct Fed {
    JsonArgumentLexer lexer;
    ArgumentValueText value;
    int64_t rejected_at = -1;  // index of the first rejected byte, -1 when all were taken
};

// Feeds bytes as the call grammar does: the lexer first, then the value text with the mode it had before.
Fed feed(std::string_view text) {
    Fed fed;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Copied before the step, which may change the mode; the decoder is handed the state from
        // both sides of the byte.
        const LexerMode before = fed.lexer.mode;
        if (!json_lexer_step(fed.lexer, byte)) {
            fed.rejected_at = static_cast<int64_t>(i);
            // The rejected byte does not reach the value text, and the lexer is returned as the
            // failed step left it, so done can still be checked.
            return fed;
        }
        argument_value_track(fed.value, before, fed.lexer, byte);
    }
    return fed;
}

TEST(JsonArgumentLexer, AcceptsAndRejectsByteByByte) {
    struct Case {
        const char* name;
        std::string_view text;
        int64_t rejected_at;
        bool done;
    };
    // For {"a":01} the index 6 is the 1: the zero at 5 is taken and no digit may follow it. A byte
    // after the end is rejected with done still true. The table departs from strict JSON in two
    // ways: a trailing comma is accepted and a space between tokens is refused.
    const Case cases[] = {
        {"leading zero", R"({"a":01})", 6, false},
        {"lone minus", R"({"a":-})", 6, false},
        {"bare point", R"({"a":1.})", 7, false},
        {"exponent with sign", R"({"a":1e+5})", -1, true},
        {"complete object", R"({"a":1})", -1, true},
        {"byte after the end", R"({"a":1}x)", 7, true},
        {"comma after the end", R"({"a":1},)", 7, true},
        {"short literal", R"({"a":tru})", 8, false},
        {"literal case", R"({"a":trUe})", 7, false},
        {"raw tab in a string", "{\"a\":\"x\ty\"}", 7, false},
        {"escaped tab", R"({"a":"x\ty"})", -1, true},
        {"trailing comma in an array", "[1,]", -1, true},
        {"trailing comma in an object", R"({"a":1,})", -1, true},
        {"whitespace outside strings", R"({"a": 1})", 5, false},
        {"whitespace inside strings", R"({"a b":" "})", -1, true},
        {"wrong closer", R"({"a":[1}})", 7, false},
        {"bad escape", R"({"a":"\x"})", 7, false},
        {"bad hex digit", R"({"a":"\u00g0"})", 10, false},
        {"nested containers", R"({"a":[{"b":null},[true,false],-0.5e-3,"x"]})", -1, true},
        {"array closed in object position", R"({])", 1, false},
        {"key must be a string", "{1:2}", 1, false},
        {"colon required", R"({"a"1})", 4, false},
        {"high bytes in a string", "[\"\xc3\xa9\"]", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.text);
        EXPECT_EQ(fed.rejected_at, c.rejected_at);
        EXPECT_EQ(fed.lexer.done, c.done);
    }
}

TEST(JsonArgumentLexer, DepthFollowsTheContainers) {
    JsonArgumentLexer lexer;
    const std::string_view text = R"({"a":[[1],{"b":2}]})";
    // Depth is read after the byte, so an opening bracket already counts and a closing one no
    // longer does: the second [ gives 3, its ] gives 2.
    const size_t depths[] = {1, 1, 1, 1, 1, 2, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2, 1, 0};
    ASSERT_EQ(std::size(depths), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        ASSERT_TRUE(json_lexer_step(lexer, static_cast<unsigned char>(text[i]))) << i;
        EXPECT_EQ(lexer.depth(), depths[i]) << i;
    }
    EXPECT_TRUE(lexer.done);
}

TEST(ArgumentValueText, DecodesStringsAndNumbers) {
    struct Case {
        const char* name;
        std::string_view text;  // fed whole; the value text is read at the end
        std::string value;
        uint32_t code_points;
    };
    const Case cases[] = {
        {"escaped tab", R"(["a\tb")", "a\tb", 3},
        {"short escapes", R"(["\b\f\n\r\"\/\\")", "\b\f\n\r\"/\\", 7},
        {"surrogate pair", R"(["\ud83d\ude00")", "\xF0\x9F\x98\x80", 1},
        {"lone high surrogate closed", R"(["x\ud83d"])", "x\xED\xA0\xBD", 2},
        {"high surrogate then plain text", R"(["\ud83dz")", "\xED\xA0\xBDz", 2},
        {"two high surrogates", R"(["\ud83d\ud83d\ude00")", "\xED\xA0\xBD\xF0\x9F\x98\x80", 2},
        {"latin small e acute", R"(["\u00e9t\u00E9")", "\xC3\xA9t\xC3\xA9", 3},
        {"raw UTF-8 counts once", "[\"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 3},
        {"number", R"({"n":-12.5e+3)", "-12.5e+3", 8},
        {"number ended by its separator", R"([-12,)", "-12", 3},
        {"key text", R"({"city)", "city", 4},
        {"new string restarts", R"(["ab","c)", "c", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.text);
        ASSERT_EQ(fed.rejected_at, -1);
        EXPECT_EQ(fed.value.text, c.value);
        EXPECT_EQ(fed.value.code_points, c.code_points);
    }
}

TEST(ArgumentValueText, ChangedOnlyWhenAnEscapeCompletes) {
    const std::string_view text = R"(["\u00e9)";
    // Of the escape's six bytes only the last hex digit changes the text; the bracket and the
    // opening quote report a change too.
    const bool changed[] = {true, true, false, false, false, false, false, true};
    ASSERT_EQ(std::size(changed), text.size());
    Fed fed;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const LexerMode before = fed.lexer.mode;
        ASSERT_TRUE(json_lexer_step(fed.lexer, byte));
        argument_value_track(fed.value, before, fed.lexer, byte);
        EXPECT_EQ(fed.value.changed, changed[i]) << i;
    }
    EXPECT_EQ(fed.value.text, "\xC3\xA9");
}

TEST(ArgumentValueText, BrokenHexDropsTheEscape) {
    ArgumentValueText value;
    // Goes straight to the decoder because the lexer rejects a bad hex digit before the decoder
    // could see it.
    for (const char c : std::string_view(R"(\ud83d\u12x)")) {
        argument_string_decode_step(value, static_cast<unsigned char>(c));
    }
    // The pending high surrogate goes with the broken escape; the decoder starts afresh.
    EXPECT_EQ(value.text, "");
    EXPECT_EQ(value.pending_surrogate, 0u);
    EXPECT_EQ(value.escape_state, 0);
    EXPECT_TRUE(argument_string_decode_step(value, 'y'));
    EXPECT_EQ(value.text, "y");
}

}  // namespace
}  // namespace tessary::engine
