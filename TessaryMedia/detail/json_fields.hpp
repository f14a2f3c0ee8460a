#pragma once

// Typed fields of JSON objects for the media records' readers: a required key must be there and not null, an
// optional one may be missing or null; a value of another JSON type fails with the key named. Readers of
// further record types are `read(const JsonValue&, std::string_view key, Tag<T>)` overloads in this namespace.

#include "base/try.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::media::json_fields {

using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

inline std::unexpected<JsonError> fail(std::string_view key, std::string message) {
    return std::unexpected(JsonError{"key \"" + std::string(key) + "\": " + std::move(message)});
}

template <class T> struct Tag {};

inline JsonResult<std::string> read(const JsonValue& v, std::string_view key, Tag<std::string>) {
    if (!v.is_string()) return fail(key, "expected a string");
    return v.as_string();
}
inline JsonResult<bool> read(const JsonValue& v, std::string_view key, Tag<bool>) {
    if (!v.is_bool()) return fail(key, "expected a boolean");
    return v.as_bool();
}
inline JsonResult<std::int64_t> read(const JsonValue& v, std::string_view key, Tag<std::int64_t>) {
    if (v.is_unsigned() && v.as_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return fail(key, "the number does not fit a signed 64-bit integer");
    if (v.is_integer()) return v.as_int64();
    if (v.is_double()) return fail(key, "expected an integer, found a number with a fraction or exponent");
    return fail(key, "expected an integer");
}
inline JsonResult<std::int32_t> read(const JsonValue& v, std::string_view key, Tag<std::int32_t>) {
    const std::int64_t value = TRY(read(v, key, Tag<std::int64_t>{}));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(key, "the number does not fit a signed 32-bit integer");
    return std::int32_t(value);
}
inline JsonResult<double> read(const JsonValue& v, std::string_view key, Tag<double>) {
    if (!v.is_number()) return fail(key, "expected a number");
    return v.as_number();
}

// The member under `key`: required (missing or null fails) or optional (missing or null is absent).
template <class T> JsonResult<T> required(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    if (!v) return fail(key, "missing");
    if (v->is_null()) return fail(key, "null where a value is required");
    return read(*v, key, Tag<T>{});
}
template <class T> JsonResult<std::optional<T>> optional(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(read(*v, key, Tag<T>{})));
}
inline JsonResult<const JsonValue*> object(const JsonValue& v, std::string_view key) {
    if (!v.is_object()) return fail(key, "expected an object");
    return &v;
}

template <class T> JsonResult<std::vector<T>> read(const JsonValue& v, std::string_view key, Tag<std::vector<T>>) {
    if (!v.is_array()) return fail(key, "expected an array");
    std::vector<T> list;
    for (const JsonValue& item : v.as_array()) list.push_back(TRY(read(item, key, Tag<T>{})));
    return list;
}

}  // namespace tessary::media::json_fields
