#pragma once

// simdjson's document for targets that read big JSON texts field by field without building a tree. Only
// targets that link simdjson themselves include this header.

#include <simdjson.h>

#include <cstddef>
#include <string_view>

#include "platform/json/json_value.hpp"

namespace tessary::platform {

// Parses text with this thread's parser. The element stays valid until the next parse on this thread, so it is
// read completely before anything else is parsed. Fails as parse_json does.
[[nodiscard]] JsonResult<simdjson::dom::element> parse_json_document(std::string_view text);

// The same for a text with `readable` bytes from its first one that may be read, which it reads where it lies when
// they include the parser's padding (SIMDJSON_PADDING bytes past its end; their values do not matter) instead of
// copying it first: a long project is megabytes. The element holds nothing of the text.
[[nodiscard]] JsonResult<simdjson::dom::element> parse_json_document(std::string_view text, std::size_t readable);

}  // namespace tessary::platform
