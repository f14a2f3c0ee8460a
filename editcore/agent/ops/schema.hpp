#pragma once

#include <span>
#include <string>
#include <vector>

#include "editcore/agent/ops/op_table.hpp"
#include "editcore/core/json/value.hpp"

// The operation table written for its two readers: a JSON function-calling schema for tool-using language
// models, and one signature line per operation for agents that write calls as text. Both are built afresh
// on every call and follow the table's order.
namespace tessary::agent::ops {

// One {"function": {"description", "name", "parameters": {"properties", "required", "type": "object"}},
// "type": "function"} object per operation; "required" lists the required parameters in order (an empty
// array when there are none).
[[nodiscard]] json::Value schema();

// One line per operation, "<name>(<parameters>)  // <description>", joined by line feeds, no line feed
// after the last. The optional parameters of add_text, edit_text and set_clip after the first are grouped
// in "{ ... }" as they are passed as one object of named values.
[[nodiscard]] std::string signatures();

// "<name>: <type>" for a required parameter, "<name>?: <type>" for an optional one, in parameter order; the
// types are string, number, boolean, "number | string" and "string[]".
[[nodiscard]] std::vector<std::string> format_signature(std::span<const ParamSpec> params);

}  // namespace tessary::agent::ops
