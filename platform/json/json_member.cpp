/*
 * Turns a lookup in a parsed tree into a value, or an error that names the key. The typed readers
 * go through json_member first, whose failure TRY hands straight back to their caller, then test
 * the kind held before they call the accessor, because a wrong accessor throws instead of
 * returning an error. The pointers handed out point into the tree passed in, so they last no
 * longer than it does.
 */
#include "platform/json/json_member.hpp"

#include <limits>

#include "base/try.hpp"

namespace tessary::platform {
namespace {

JsonError wrong_type(std::string_view key, std::string_view wanted) {
    return JsonError{"key \"" + std::string(key) + "\" is not " + std::string(wanted)};
}

}  // namespace

JsonResult<const JsonValue*> json_member(const JsonValue& object, std::string_view key) {
    const JsonValue* found = object.find(key);
    if (found == nullptr) return std::unexpected(JsonError{"missing key \"" + std::string(key) + "\""});
    return found;
}

JsonResult<std::string> string_member(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(json_member(object, key));
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
    return value->as_string();
}

JsonResult<std::int64_t> int64_member(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(json_member(object, key));
    // Tested first because is_integer also accepts unsigned values past INT64_MAX, on which
    // as_int64 throws: 18446744073709551615 gets the range message here, while 1.5 falls through
    // to the next test.
    if (value->is_unsigned() &&
        value->as_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(wrong_type(key, "a signed 64-bit integer"));
    if (!value->is_integer()) return std::unexpected(wrong_type(key, "an integer"));
    return value->as_int64();
}

JsonResult<std::uint64_t> uint64_member(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(json_member(object, key));
    // Negative integers are held signed, so -3 fails here; 7 passes even when built from a signed
    // integer, since JsonValue stores non-negative ones unsigned.
    if (!value->is_unsigned()) return std::unexpected(wrong_type(key, "an unsigned integer"));
    return value->as_uint64();
}

JsonResult<const JsonValue::Array*> array_member(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(json_member(object, key));
    if (!value->is_array()) return std::unexpected(wrong_type(key, "an array"));
    return &value->as_array();
}

}  // namespace tessary::platform
