#pragma once

// Typed members of a JSON object, for the small records read from a parsed tree. A missing key fails with
// `missing key "<key>"`, a member of another type with `key "<key>" is not <what was wanted>`; a value that is
// not an object has no members.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"

namespace tessary::platform {

[[nodiscard]] JsonResult<const JsonValue*> json_member(const JsonValue& object, std::string_view key);
[[nodiscard]] JsonResult<std::string> string_member(const JsonValue& object, std::string_view key);
// Any JSON integer that fits 64 signed bits ("a signed 64-bit integer" when a larger one is there).
[[nodiscard]] JsonResult<std::int64_t> int64_member(const JsonValue& object, std::string_view key);
// A non-negative JSON integer.
[[nodiscard]] JsonResult<std::uint64_t> uint64_member(const JsonValue& object, std::string_view key);
[[nodiscard]] JsonResult<const JsonValue::Array*> array_member(const JsonValue& object, std::string_view key);

}  // namespace tessary::platform
