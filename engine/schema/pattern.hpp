#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::engine {

// One instruction of a pattern program. Ops 0, 1, 4 and 5 continue at the next index.
struct PatternState {
    enum Op : uint32_t { character = 0, klass = 1, split = 2, jump = 3, begin = 4, end = 5, match = 6 };
    uint32_t op = match;
    uint32_t code_point = 0;                            // character
    uint32_t next = 0;                                  // split: first successor; jump: target
    uint32_t alternative = 0;                           // split: second successor
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // klass: inclusive members
    bool negated = false;                               // klass: matches what lies outside the ranges
};

// A small nondeterministic program for a schema's "pattern" or a format's pattern; execution starts at state 0.
// An invalid pattern has no states.
struct CompiledPattern {
    std::vector<PatternState> states;
    bool valid = false;
};

// The largest valid program, the match state included.
inline constexpr uint32_t kPatternMaxStates = 512;
// Groups nested deeper than this make a pattern invalid: the parser recurses per group, and nested empty groups
// emit no states, so the state limit alone would never stop a pattern of a few hundred thousand "(".
inline constexpr int32_t kPatternMaxGroupDepth = 512;

// The regular-expression subset: literals, ".", bracket classes, \d \s \w (and negations), groups (non-capturing
// "(?:" allowed), "|", greedy quantifiers with counts up to 64 (a trailing "?" ignored), "^" and "$".
[[nodiscard]] CompiledPattern pattern_compile(std::string_view pattern);

// Bytes to code points; a malformed sequence gives its lead byte's value and resumes at the next byte. No check for
// overlong forms or surrogates.
[[nodiscard]] std::vector<uint32_t> utf8_to_codepoints(std::string_view bytes);
// The code point that begins at byte `i` (before the end) by the same rules, moving `i` past it. It looks at most 4
// bytes ahead, so while 4 bytes remain from `i` its answer no longer depends on what a growing text adds.
[[nodiscard]] uint32_t utf8_next_codepoint(std::string_view bytes, size_t& i);

}  // namespace tessary::engine
