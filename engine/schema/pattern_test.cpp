/*
 * Checks the pattern compiler mostly by running its programs. A small set-of-states runner decides
 * whether a compiled pattern matches a whole text, and the tests compare its answers with tables
 * of accepted and refused texts. Other tests look at program sizes around the state limit, at
 * patterns that must be refused, at very deep or long patterns, and at the UTF-8 decoder.
 */
#include "engine/schema/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

// A plain set-of-states runner over the program, as the decoder runs it: whole-value matching.
bool matches(const CompiledPattern& pattern, std::string_view value) {
    const std::vector<uint32_t> cps = utf8_to_codepoints(value);
    const auto& states = pattern.states;
    std::vector<uint32_t> current;
    // Follows splits, jumps and passed anchors from the seeds without consuming input and returns
    // the states where the walk comes to rest. The position is needed to decide the anchors.
    const auto close = [&](std::vector<uint32_t> seeds, size_t at) {
        // Marking visited states also ends loops that consume nothing, such as the one in (a|)*.
        std::vector<bool> seen(states.size(), false);
        std::vector<uint32_t> out;
        while (!seeds.empty()) {
            const uint32_t s = seeds.back();
            seeds.pop_back();
            if (s >= states.size() || seen[s]) {
                continue;
            }
            seen[s] = true;
            const PatternState& state = states[s];
            switch (state.op) {
            case PatternState::split: seeds.push_back(state.alternative), seeds.push_back(state.next); break;
            case PatternState::jump: seeds.push_back(state.next); break;
            case PatternState::begin:
                if (at == 0) {
                    seeds.push_back(s + 1);
                }
                break;
            case PatternState::end:
                if (at == cps.size()) {
                    seeds.push_back(s + 1);
                }
                break;
            // Character and class states wait here for a code point, and the match state rests
            // here too.
            default: out.push_back(s);
            }
        }
        return out;
    };
    current = close({0}, 0);
    for (size_t at = 0; at < cps.size(); ++at) {
        std::vector<uint32_t> next;
        for (const uint32_t s : current) {
            const PatternState& state = states[s];
            bool take = false;
            if (state.op == PatternState::character) {
                take = state.code_point == cps[at];
            } else if (state.op == PatternState::klass) {
                bool inside = false;
                for (const auto& [low, high] : state.ranges) {
                    inside = inside || (cps[at] >= low && cps[at] <= high);
                }
                take = inside != state.negated;
            }
            // A match state does not take a code point, so a match reached before the end of the
            // text is dropped. This is what makes the runner match whole values.
            if (take) {
                next.push_back(s + 1);
            }
        }
        current = close(next, at + 1);
    }
    for (const uint32_t s : current) {
        if (states[s].op == PatternState::match) {
            return true;
        }
    }
    return false;
}

TEST(Pattern, CountsAndTheStateLimit) {
    const CompiledPattern a64 = pattern_compile("a{64}");
    ASSERT_TRUE(a64.valid);
    EXPECT_EQ(a64.states.size(), 65u);
    EXPECT_TRUE(matches(a64, std::string(64, 'a')));
    EXPECT_FALSE(matches(a64, std::string(63, 'a')));
    EXPECT_FALSE(pattern_compile("a{65}").valid);
    // Eight copies of 64 make 512 states, and the match state would be one too many.
    EXPECT_FALSE(pattern_compile("(a{64}){8}").valid);
    EXPECT_FALSE(pattern_compile("a{3,2}").valid);
    EXPECT_FALSE(pattern_compile("a{1,65}").valid);
    EXPECT_FALSE(pattern_compile("a{2,").valid);
    EXPECT_TRUE(pattern_compile(std::string(511, 'a')).valid);
    EXPECT_EQ(pattern_compile(std::string(511, 'a')).states.size(), 512u);
    EXPECT_FALSE(pattern_compile(std::string(512, 'a')).valid);
    // An empty pattern is valid and compiles to the match state alone, which differs from a
    // refused pattern with no states.
    const CompiledPattern empty = pattern_compile("");
    ASSERT_TRUE(empty.valid);
    ASSERT_EQ(empty.states.size(), 1u);
    EXPECT_EQ(empty.states[0].op, PatternState::match);
}

// Patterns with the texts they must and must not match as whole values.
TEST(Pattern, DialectMatches) {
    struct Case {
        std::string_view pattern;
        std::vector<std::string_view> yes;
        std::vector<std::string_view> no;
    };
    // The first entries are braces that are not counts and so match themselves. The dot case puts
    // a two-byte character between a and c to show that the dot takes a code point, not a byte;
    // its literal is split because the hex escape would otherwise swallow the c.
    const Case cases[] = {
        {"a{,3}", {"a{,3}"}, {"aaa", "a"}},
        {"x{2", {"x{2"}, {"xx"}},
        {"a{2,}", {"aa", "aaaaa"}, {"a"}},
        {"a{1,3}b", {"ab", "aaab"}, {"b", "aaaab"}},
        {"(?:ab)+", {"ab", "abab"}, {"", "aba"}},
        {"a|", {"a", ""}, {"b"}},
        {"a|b|c", {"a", "b", "c"}, {"ab", ""}},
        {"\\.\\-\\/", {".-/"}, {"a-/"}},
        {"[]a]", {"]", "a"}, {"b"}},
        {"[a-]", {"a", "-"}, {"b"}},
        {"[^\\d]", {"x", "-"}, {"5"}},
        {"[\\w.]+", {"a_1.b"}, {"a b"}},
        {"[a\\-z]", {"a", "-", "z"}, {"b"}},
        {"\\d{3}-\\d{4}", {"555-1234"}, {"55-1234", "555-12345"}},
        {"\\s\\S\\W\\D", {"\tx!x"}, {" x1x"}},
        {"^a.c$",
         {"abc",
          "a\xC3\xA9"
          "c"},
         {"a\nc", "a\rc", "abbc"}},
        {"a*?b", {"b", "aab"}, {"a"}},
        {"a??", {"", "a"}, {"aa"}},
        {"\xC3\xA9+", {"\xC3\xA9\xC3\xA9"}, {"e"}},
        {"{}]", {"{}]"}, {"{"}},
        {"\\t\\n\\f\\r\\v", {"\t\n\f\r\v"}, {"tnfrv"}},
        {"(a|)(b|)", {"", "a", "b", "ab"}, {"ba"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern));
        const CompiledPattern pattern = pattern_compile(c.pattern);
        ASSERT_TRUE(pattern.valid);
        for (const std::string_view text : c.yes) {
            EXPECT_TRUE(matches(pattern, text)) << text;
        }
        for (const std::string_view text : c.no) {
            EXPECT_FALSE(matches(pattern, text)) << text;
        }
    }
}

TEST(Pattern, DialectRefusals) {
    // Covers lookaround, flags and named groups, escapes outside the dialect, bad class ranges,
    // quantifiers with nothing to repeat, unclosed constructs and counts out of bounds.
    for (const std::string_view pattern : {
             "(?=a)", "(?i)a", "(?<n>a)", "(?!a)",   "\\b", "\\x41", "\\u0041", "\\1",    "\\B",    "\\p{L}",
             "[z-a]", "[\\D]", "[\\S]",   "[a-\\d]", "*a",  "a|*b",  "a)",      "+",      "?",      "(a",
             "[a",    "[]",    "[^]",     "\\",      "a\\", "[\\",   "a{65}",   "a{65,}", "a{1,x}",
         }) {
        SCOPED_TRACE(std::string(pattern));
        const CompiledPattern compiled = pattern_compile(pattern);
        EXPECT_FALSE(compiled.valid);
        EXPECT_TRUE(compiled.states.empty());
    }
}

// Inputs built to exhaust the stack or the clock: deep groups, long quantifier chains, nested counts of empty
// groups, long alternations. Each is refused or compiled at once.
TEST(Pattern, HostileNestingIsBounded) {
    EXPECT_FALSE(pattern_compile(std::string(300000, '(')).valid);
    EXPECT_FALSE(pattern_compile(std::string(300000, '(') + std::string(300000, ')')).valid);
    EXPECT_TRUE(pattern_compile(std::string(512, '(') + "a" + std::string(512, ')')).valid);
    EXPECT_FALSE(pattern_compile(std::string(513, '(') + "a" + std::string(513, ')')).valid);
    // An open bracket inside a class is a plain member, so this is one long unclosed class and
    // does not nest.
    EXPECT_FALSE(pattern_compile(std::string(200000, '[')).valid);
    // A "+" emits its required copy before its own split, so the walk goes down the whole chain
    // before adding a state, and the depth bound ends it.
    EXPECT_FALSE(pattern_compile("a" + std::string(300000, '+')).valid);
    std::string counts = "a";
    for (int i = 0; i < 100000; ++i) {
        counts += "{1}";
    }
    // A count of one adds no states of its own, so the state limit would not catch this chain; the
    // emission depth does.
    EXPECT_FALSE(pattern_compile(counts).valid);
    std::string empties = "()";
    for (int i = 0; i < 12; ++i) {
        // Twelve levels of 64 would mean 64^12 visits if empty copies were not cut short at each
        // level.
        empties = "(" + empties + "){64}";
    }
    const CompiledPattern nested_empty = pattern_compile(empties);
    ASSERT_TRUE(nested_empty.valid);
    EXPECT_TRUE(matches(nested_empty, ""));
    std::string bars(300000, '|');
    // Bars are parsed in a loop, and each alternation emits its split before going into its left
    // branch, so the state limit stops the descent early.
    EXPECT_FALSE(pattern_compile(bars).valid);
    EXPECT_FALSE(pattern_compile("(?:" + bars + ")*").valid);
}

TEST(Pattern, Utf8ToCodepoints) {
    EXPECT_EQ(utf8_to_codepoints("\xC3\xA9"), (std::vector<uint32_t>{0xE9}));
    EXPECT_EQ(utf8_to_codepoints("a\xC3"), (std::vector<uint32_t>{'a', 0xC3}));
    EXPECT_EQ(utf8_to_codepoints("\xC3z"), (std::vector<uint32_t>{0xC3, 'z'}));
    // The stray continuation byte and the 0xFF after the complete character each come out as their
    // own value.
    EXPECT_EQ(utf8_to_codepoints("\xF0\x9F\x98\x80\x80\xFF"), (std::vector<uint32_t>{0x1F600, 0x80, 0xFF}));
    EXPECT_EQ(utf8_to_codepoints("\xED\xA0\x80"), (std::vector<uint32_t>{0xD800}));
    // A cut-off sequence is not dropped or merged: both bytes appear separately.
    EXPECT_EQ(utf8_to_codepoints("\xE2\x82"), (std::vector<uint32_t>{0xE2, 0x82}));
}

}  // namespace
}  // namespace tessary::engine
