#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent::lib {

// The code inside the Markdown code fences that a model or agent may wrap around a text: the last
// non-blank block labelled as code (no label, ts, tsx, js, json, jsonc, typescript, javascript), else the
// last non-blank block, else the whole text unchanged when it has no fence. Never fails.
[[nodiscard]] std::string strip_code_fence(std::string_view text);
// The block strip_code_fence picks, or none when it gives the whole text back unchanged (then the text itself
// can be read in place of a copy).
[[nodiscard]] std::optional<std::string> code_block(std::string_view text);

}  // namespace tessary::agent::lib
