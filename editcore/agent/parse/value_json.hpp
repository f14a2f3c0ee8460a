#pragma once

#include <cstddef>
#include <string>

#include "editcore/agent/parse/value.hpp"
#include "editcore/core/json/value.hpp"

// Parsed values as JSON for operation calls, and back.
namespace tessary::agent::parse {

// Strings and identifiers become strings, numbers doubles (null when not finite), arrays arrays, objects
// objects (a repeated key keeps its last value), a call {"args": [...], "call": name}.
[[nodiscard]] json::Value to_json(const Value& value);
// Appends the compact JSON text of to_json(value), byte for byte, without building the JSON value.
void print_json(std::string& out, const Value& value);
// The length of the text print_json appends.
[[nodiscard]] std::size_t printed_size(const Value& value);

// null, booleans, strings and arrays map to their kinds; every number becomes a double; an object's members
// come in ascending byte order of their keys.
[[nodiscard]] Value from_json(const json::Value& value);

}  // namespace tessary::agent::parse
