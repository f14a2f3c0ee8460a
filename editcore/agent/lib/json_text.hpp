#pragma once

#include <optional>
#include <string_view>

#include "editcore/agent/lib/steps.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/value.hpp"

// JSON text and parsed JSON as the agent's values: objects keyed and ordered by their keys' bytes.
namespace tessary::agent::lib {

// The value of a parsed JSON text; of a repeated object key the last member wins.
[[nodiscard]] json::Value value_of(const json::HeldValue& held);

// The request a parsed text makes for handle_request: an object keeps only the members named in
// kRequestMembers (of a repeated key the last), each only as far as handle_request reads it, so a large
// member is never built when nothing reads it: a member that must be a string and is not is left out; a
// "signals" that is not an object stands as an empty array, and one with keys other than "assets" keeps
// only those keys (the failure names them); a "source" array stands as an empty array (its calls are read
// from the held value one at a time). Anything else than an object is null, which names no method either.
// With `source` left_out, a "source" text and a "text" text (a prose request's) are not copied but left out,
// for a caller that reads them from the held request (each as long as the request text itself).
enum class SourceText : bool { copied, left_out };
[[nodiscard]] json::Value request_value(const json::HeldValue& held, SourceText source = SourceText::copied);

// The last member of an object under `key`; null when there is none or `held` is no object.
[[nodiscard]] json::HeldValue last_member(const json::HeldValue& held, std::string_view key);

// One element of a held tool-call array, read as tool_call reads a value.
[[nodiscard]] ToolCall tool_call(const json::HeldValue& element);
// The calls of a held tool-call array, each read only when it is run; the document must outlive the list.
[[nodiscard]] ToolCallList tool_calls(const json::HeldValue& source);

// The one JSON value of a text (white space may surround it), or none when the text is anything else.
[[nodiscard]] std::optional<json::Value> parse_json(std::string_view text);

}  // namespace tessary::agent::lib
