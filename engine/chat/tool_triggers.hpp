#pragma once

#include <unicode/regex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// The caller's patterns that, found in the user's words, ask for one tool: a turn that matches calls only the
// triggered tools and may not answer with the empty list.
struct ToolTrigger {
    std::string tool_name;
    std::vector<std::shared_ptr<const icu::RegexPattern>> patterns;
};

// A search stops after about this many of the matcher's time steps (roughly milliseconds)...
inline constexpr int32_t kTriggerTimeLimit = 50;
// ...or when its backtracking needs more memory than this.
inline constexpr int32_t kTriggerStackLimit = 1 << 20;

// The pattern compiled without regard to letter case; null when it does not compile.
[[nodiscard]] std::shared_ptr<const icu::RegexPattern> trigger_pattern_compile(std::string_view pattern);

// Whether the pattern occurs anywhere in the text. A search that fails or reaches a limit counts as no match, so a
// pattern that backtracks without end cannot hold up the turn.
[[nodiscard]] bool trigger_pattern_found(const icu::RegexPattern& pattern, std::string_view text);

}  // namespace tessary::engine
