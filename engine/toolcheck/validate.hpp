#pragma once

#include <string>
#include <string_view>

#include "engine/toolcheck/name_restore.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Checks and repairs a generated call list against the declarations and the user's words, removes duplicate
// calls and writes the list compactly. Text that is not a non-empty JSON array comes back unchanged. Rules only
// ever set the flags: `calls_doubtful` when a call disagrees with the request, both when the whole request must
// not be acted on (every call excepted or negated, or reported speech).
[[nodiscard]] std::string validate_tool_calls(std::string_view call_text, const ValidationRequest& request,
                                              bool& calls_doubtful, bool& calls_refused);

}  // namespace tessary::engine
