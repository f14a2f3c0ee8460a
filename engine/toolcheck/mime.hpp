#pragma once

#include <string>
#include <string_view>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// The key, or else the parameter's description, mentions "mime" (any case, inside other words too).
[[nodiscard]] bool is_mime_argument(const JsonMember& member, std::string_view description);
// Rewrites a string, or every string inside an array (nested arrays included), into its MIME type.
void normalize_mime_argument(JsonValue& value);
// The MIME type of a bare format word or extension (pdf, .docx, markdown); the text unchanged otherwise.
[[nodiscard]] std::string mime_type_for_value(std::string_view text);

}  // namespace tessary::engine
