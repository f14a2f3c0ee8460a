#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "editcore/core/json/number.hpp"

// The reader's fixed sentences. Callers fill them; the wording is part of the edit core's interface.
namespace tessary::json {

// The integer kinds a member can have, each with one short name in messages ("u32", ...).
enum class IntegerKind : std::uint8_t { u8, u32, u64, i64, usize };

[[nodiscard]] std::string_view type_name(IntegerKind kind);
// The short name of the 64-bit float kind in messages.
inline constexpr std::string_view kFloatName = "f64";

// `string "text"`: quotation marks, backslashes and control characters in the text escaped with a backslash.
[[nodiscard]] std::string describe_string(std::string_view text);

// Names for an expectation list: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string name_list(std::span<const std::string_view> names);

[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t count, std::string_view expected);
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
// "unknown field `k`, expected …", or ", there are no fields" for a record without members.
[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
[[nodiscard]] std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
// "<n> elements in sequence" ("1 element in sequence"): the expectation for surplus positional elements.
[[nodiscard]] std::string elements_in_sequence(std::size_t count);

}  // namespace tessary::json
