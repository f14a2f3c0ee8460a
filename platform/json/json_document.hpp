#pragma once

// simdjson's document for targets that read big JSON texts field by field without building a tree. Only
// targets that link simdjson themselves include this header.

#include <simdjson.h>

#include <string_view>

#include "platform/json/json_value.hpp"

namespace tessary::platform {

// Parses text with this thread's parser. The element stays valid until the next parse on this thread, so it is
// read completely before anything else is parsed. Fails as parse_json does.
[[nodiscard]] JsonResult<simdjson::dom::element> parse_json_document(std::string_view text);

}  // namespace tessary::platform
