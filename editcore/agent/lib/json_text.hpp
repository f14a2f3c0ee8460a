#pragma once

#include <optional>
#include <string_view>

#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/value.hpp"

// JSON text and parsed JSON as the agent's values: objects keyed and ordered by their keys' bytes.
namespace tessary::lib {

// The value of a parsed JSON text; of a repeated object key the last member wins.
[[nodiscard]] json::Value value_of(const json::HeldValue& held);

// The request a parsed text makes for handle_request: an object keeps only the members named in
// kRequestMembers (of a repeated key the last), so a large member nothing reads is never built; anything else
// than an object is null, which names no method either.
[[nodiscard]] json::Value request_value(const json::HeldValue& held);

// The one JSON value of a text (white space may surround it), or none when the text is anything else.
[[nodiscard]] std::optional<json::Value> parse_json(std::string_view text);

}  // namespace tessary::lib
