/*
 * Checks the reader by running short texts through parse_program and printing the values back in a
 * compact form to compare with the expected line. Faults are compared by message and line number,
 * and plain numbers bit by bit, because the printed form rounds them. The last test covers
 * strip_code_fence. The cases sit in tables whose names are added to each failure through
 * SCOPED_TRACE.
 */
#include "editcore/agent/parse/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "editcore/agent/parse/code_fence.hpp"

namespace tessary::agent::parse {
namespace {

// A compact, unambiguous text of parsed values, so cases compare in one line.
std::string shown(const Value& value);

std::string shown_list(const std::vector<Value>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + shown(values[i]);
    return out;
}

// Copies the items into a vector, so both kinds of list print through the same code.
std::string shown_list(const Items& items) { return shown_list(std::vector<Value>(items.begin(), items.end())); }

std::string shown(const Value& value) {
    // std::visit needs an overload for every type the value can hold, so a new alternative stops
    // this from compiling until it is printed here. Lists, calls and objects go back through
    // shown() for what they contain.
    struct Show {
        // Quotes inside the text are not escaped, so the expected strings carry them as they are.
        std::string operator()(const std::string& text) const { return "'" + text + "'"; }
        std::string operator()(double number) const {
            char buffer[64];
            // %g keeps six significant digits, which is enough for the small numbers of these
            // tables but not to tell neighbouring doubles apart.
            std::snprintf(buffer, sizeof buffer, "%g", number);
            return buffer;
        }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(const Null&) const { return "null"; }
        // The "#" tells a bare name from a string or a keyword: the name null would otherwise
        // print like the value.
        std::string operator()(const Identifier& name) const { return "#" + name.name; }
        std::string operator()(const Call& call) const {
            // The line is printed for calls, so cases in the value table check it along with the
            // rest; the lines recorded for object keys are not printed.
            return call.name + "@" + std::to_string(call.line) + "(" + shown_list(call.args) + ")";
        }
        std::string operator()(const Object& object) const {
            std::string out = "{";
            for (std::size_t i = 0; i < object.members.size(); ++i)
                out += (i ? ", " : "") + object.members[i].first + ": " + shown(object.members[i].second);
            return out + "}";
        }
        std::string operator()(const Array& array) const { return "[" + shown_list(array.items) + "]"; }
    };
    return std::visit(Show{}, value.data);
}

// The outermost array is the top-level value at depth 0, so `depth` brackets reach depth - 1. With
// 65 the innermost array sits at 64, the last level allowed, and being empty it asks for no deeper
// value.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string statements(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "1;";
    return out;
}

TEST(ParseProgram, ReadsValues) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // Some literals are split in two because a \x escape takes every hexadecimal digit after it:
    // "\xC3\xA9" directly followed by "A" would be read as one longer escape. Two entries leave
    // `want` empty and are picked out by name in the loop, so renaming them changes what is
    // checked.
    const Case cases[] = {
        {"empty", "", ""},
        {"only comments and semicolons", "// a\n/* b */ ;;\n", ""},
        {"export default with trailing comma", "export default project({ id: 'x', })", "project@1({id: 'x'})"},
        {"import line skipped", "import { project, clip } from 'x';\nclip('c1')", "clip@2('c1')"},
        {"const prefix", "const x = 5;", "5"},
        {"let is matched exactly", "letter", "#letter"},
        {"two statements on a line", "a() b()", "a@1(), b@1()"},
        {"named arguments gathered last", "f(1, a: 2, b = 3)", "f@1(1, {a: 2, b: 3})"},
        {"named and object forms agree", "text('Hi', { start: 2 }) text('Hi', start: 2)",
         "text@1('Hi', {start: 2}), text@1('Hi', {start: 2})"},
        {"quoted and bare keys", "{ 'a': 1, b: 2 }", "{a: 1, b: 2}"},
        {"repeated keys kept", "{ a: 1, a: 2 }", "{a: 1, a: 2}"},
        {"backquoted string spans lines", "`one\ntwo`", "'one\ntwo'"},
        {"dollar without brace kept", "`$5`", "'$5'"},
        {"escapes", R"("\0x\n\r\t\b\'\"\`\\\$")", std::string("'") + '\0' + "x\n\r\tb'\"`\\$'"},
        {"continued line", "'a\\\nb'", "'ab'"},
        {"braced unicode escape", R"("\u{1F600}")", "'\xF0\x9F\x98\x80'"},
        {"four-digit unicode escape", R"("\u00e9\u{+41}")",
         "'\xC3\xA9"
         "A'"},
        {"numbers", "-.5 5. 1e3 1_000 +2", "-0.5, 5, 1000, 1000, 2"},
        {"underscore starts an identifier", "_1", "#_1"},
        {"dotted identifier", "ops.cut_fillers()", "ops.cut_fillers@1()"},
        {"keywords", "[true, false, null, undefined]", "[true, false, null, null]"},
        {"new and await dropped", "new clip('c1') await 5", "clip@1('c1'), 5"},
        {"trailing commas", "[1, 2,] f(1,)", "[1, 2], f@1(1)"},
        {"call line is where the name starts", "\n\n  say(\n'x')", "say@3('x')"},
        {"unclosed block comment runs to the end", "1 /* never closed", "1"},
        {"a final slash is not a comment", "1 /", ""},
        {"every ASCII white space", "[1,\t2,\n3,\v4,\f5,\r6 ] ", "[1, 2, 3, 4, 5, 6]"},
        {"sixty-four levels below the top", nested_arrays(65), nested_arrays(65)},
        {"ten thousand statements", statements(10'000), ""},
        {"non-ASCII text, names and white space",
         "say('\xC3\xA9 \xF0\x9F\x98\x80',\xC2\xA0\xC3\x9C"
         "ber\xE2\x80\xA8)",
         "say@1('\xC3\xA9 \xF0\x9F\x98\x80', #\xC3\x9C"
         "ber)"},
        {"ill-formed bytes read as replacement characters",
         "'a\xFF\xC3"
         "b' `\xE2\x82`",
         "'a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b', '\xEF\xBF\xBD'"},
        {"escaped non-ASCII character stands for itself", "'\\\xC3\xA9'", "'\xC3\xA9'"},
        {"call line after multi-byte characters", "'\xE2\x82\xAC'\n\n f()", "'\xE2\x82\xAC', f@3()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = parse_program(c.text);
        // Checks the count alone, since the printed form would be ten thousand ones. This is the
        // largest number accepted; the error table has the next one.
        if (std::string_view(c.name) == "ten thousand statements") {
            ASSERT_TRUE(values.has_value());
            EXPECT_EQ(values->size(), 10'000u);
            continue;
        }
        // This case expects a failure: a slash with nothing after it opens no comment, so it is
        // left over as a character that starts no value.
        if (std::string_view(c.name) == "a final slash is not a comment") {
            ASSERT_FALSE(values.has_value());
            EXPECT_EQ(values.error().message, "unexpected '/'");
            continue;
        }
        // ASSERT leaves the test at the first text that fails to parse, because the next line
        // reads the values and there would be none. The fault is described when that happens.
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        EXPECT_EQ(shown_list(*values), c.want);
    }
}

// Plain digits are read without the general number reader; what they read as is the very double it reads,
// the sign of zero included, on both sides of the longest run of digits read so.
TEST(ParseProgram, PlainDigitsReadAsTheGeneralReaderReadsThem) {
    // The list crosses the limit of 15 digits: "123456789012345" is made from its digits,
    // "1000000000000000" goes to from_chars. Length counts, not size, so "0000000000000001" takes
    // the longer way as well. 9007199254740993 is 2^53 + 1, which no double holds, so both sides
    // must round it alike.
    const char* const texts[] = {
        "0",
        "-0",
        "+0",
        "7",
        "+7",
        "-7",
        "007",
        "-000",
        "1_000",
        "123456789012345",
        "-999999999999999",
        "1000000000000000",
        "9007199254740993",
        "-9007199254740993",
        "99999999999999999999",
        "0000000000000001",
        "1.0",
        "1e3",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto values = parse_program(text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        ASSERT_EQ(values->size(), 1u);
        std::string digits;
        // Repeats what the reader does before calling from_chars: a leading plus and the
        // underscores are left out, so "+7" and "1_000" can be read here too.
        for (const char* c = *text == '+' ? text + 1 : text; *c != '\0'; ++c)
            if (*c != '_') digits += *c;
        double want = 0;
        ASSERT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), want).ec, std::errc{});
        ASSERT_TRUE(std::holds_alternative<double>(values->front().data));
        // Compares the bits, because == holds between 0.0 and -0.0 and would let "-0" lose its
        // sign unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(values->front().data)),
                  std::bit_cast<std::uint64_t>(want));
    }
}

TEST(ParseProgram, ReportsLineAndMessage) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t line;
        std::string message;
    };
    const Case cases[] = {
        {"stray closing parenthesis", "a()\n)", 2, "unexpected ')'"},
        {"keyword before parenthesis", "true(1)", 1, "unexpected '('"},
        {"positional after named", "f(a: 1, 2)", 1, "positional arguments must come before named ones"},
        {"backquoted key", "{ `a`: 1 }", 1, "expected a property name"},
        {"missing colon", "{ a 1 }", 1, "expected ':' but found '1'"},
        {"a control byte that is no white space", "[1,\n\x1F 2]", 2, "unexpected '\x1F'"},
        {"delete is no white space", "[1 \x7F]", 1, "expected ']' but found '\x7F'"},
        {"unclosed array", "[1, 2", 1, "expected ']' but found the end"},
        {"value missing", "f(1,\n", 2, "expected a value but found the end"},
        {"raw line feed in a string", "say('s1', \"one\ntwo\")", 2, "strings cannot span lines; use \\n"},
        {"template substitution", "`a ${b}`", 1, "template substitutions are not allowed; this file is data"},
        {"surrogate pair escapes", R"("\uD83D\uDE00")", 1, "invalid unicode escape"},
        {"escape beyond unicode", R"("\u{110000}")", 1, "invalid unicode escape"},
        {"escape not hexadecimal", R"("\u12G4")", 1, "invalid unicode escape"},
        {"unterminated string", "`abc\n\ndef", 3, "unterminated string"},
        {"unterminated escape", "\n'abc\\", 2, "unterminated escape"},
        {"exponent sign", "1e-3", 1, "invalid number '1e'"},
        {"not finite", "1e400", 1, "invalid number '1e400'"},
        {"lone sign", "-", 1, "invalid number '-'"},
        {"underscores dropped from the token", "1_e_", 1, "invalid number '1e'"},
        {"sixty-five levels below the top", nested_arrays(66), 1, "nesting is too deep"},
        {"ten thousand and one statements", statements(10'001), 1, "too many statements"},
        {"character that starts no value, after multi-byte text", "'\xC3\xA9\xF0\x9F\x98\x80'\n\xE2\x82\xAC", 2,
         "unexpected '\xE2\x82\xAC'"},
        {"multi-byte character found for a colon", "{ a \xE2\x82\xAC }", 1, "expected ':' but found '\xE2\x82\xAC'"},
        {"ill-formed byte found", "[1\xFF]", 1, "expected ']' but found '\xEF\xBF\xBD'"},
        {"four-digit escape counts characters, not bytes", "\"\\u\xF0\x9F\x98\x80\n\"", 2, "invalid unicode escape"},
        {"escape of a multi-byte character that is not hexadecimal", "'\\u{\xC3\xA9}'", 1, "invalid unicode escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = parse_program(c.text);
        // ASSERT again, as there is no error to read if the text was accepted; the message then
        // shows what it was parsed as.
        ASSERT_FALSE(values.has_value()) << shown_list(*values);
        EXPECT_EQ(values.error().message, c.message);
        EXPECT_EQ(values.error().line, c.line);
    }
    EXPECT_EQ(describe(ParseError{"too many statements", 3}), "line 3: too many statements");
}

TEST(StripCodeFence, PicksTheCodeBlock) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // An expected text without its fences ends in a feed even where the input had none, since each
    // line of a block is given one: "x\ny" left open gives "x\ny\n". Carriage returns before a
    // feed disappear inside a block. With no fence, or with blank blocks alone, the input comes
    // back whole, fences included.
    const Case cases[] = {
        {"no fence", "cut('s3')", "cut('s3')"},
        {"code block after a text block", "```text\nnotes\n```\nthen\n```json\n{\"a\":1}\n```\n", "{\"a\":1}\n"},
        {"only a text block", "```text\nnotes\n```", "notes\n"},
        {"unlabelled block, carriage returns", "Here:\r\n```\r\ncut('s3')\r\n```\r\n", "cut('s3')\n"},
        {"label case and spaces", "  ``` TypeScript \nx\n```", "x\n"},
        {"blank block dropped", "```ts\nx\n```\n```js\n  \n```", "x\n"},
        {"unclosed block", "```ts\nx\ny", "x\ny\n"},
        {"only blank blocks", "a\n```\n\n```", "a\n```\n\n```"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lib::strip_code_fence(c.text), c.want);
    }
}

}  // namespace
}  // namespace tessary::agent::parse
