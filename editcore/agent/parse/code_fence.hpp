#pragma once

#include <string>
#include <string_view>

namespace tessary::lib {

// The code inside the Markdown code fences that a model or agent may wrap around a text: the last
// non-blank block labelled as code (no label, ts, tsx, js, json, jsonc, typescript, javascript), else the
// last non-blank block, else the whole text unchanged when it has no fence. Never fails.
[[nodiscard]] std::string strip_code_fence(std::string_view text);

}  // namespace tessary::lib
