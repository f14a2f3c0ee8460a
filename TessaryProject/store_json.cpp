/*
 * Turns JSON failures and badly shaped records into store errors with the code invalid_json.
 * Parsing and the member readers go through json_error, which puts the record and the reason into
 * the detail, while write_compact passes on the library's own message. Callers therefore get a
 * value of the right type or an error that names the record at fault.
 */
#include "TessaryProject/store_json.hpp"

#include <array>
#include <cassert>
#include <cmath>

namespace tessary::project {

StoreError store_error(const platform::JsonError& error) { return StoreError{"invalid_json", error.message}; }

StoreError json_error(std::string_view what, std::string_view why) {
    return StoreError{"invalid_json", "A record in the project folder is damaged.",
                      std::string(what) + " is not valid JSON: " + std::string(why)};
}

std::string json_string(std::string_view text) {
    auto written = platform::write_json(platform::JsonValue(text), platform::JsonStyle::compact);
    assert(written && "a string always prints");
    return std::move(*written);
}

Result<platform::JsonValue> parse_store_json(std::string_view text, std::string_view what) {
    auto value = platform::parse_json(text);
    if (!value) return std::unexpected(json_error(what, value.error().message));
    return std::move(*value);
}

Result<std::string> write_compact(const platform::JsonValue& value) {
    auto text = platform::write_json(value, platform::JsonStyle::compact);
    if (!text) return std::unexpected(store_error(text.error()));
    return std::move(*text);
}

Result<std::string> string_member(const platform::JsonValue& object, std::string_view key, std::string_view record) {
    const platform::JsonValue* member = object.find(key);
    if (member == nullptr || !member->is_string())
        return std::unexpected(json_error(record, std::string(key) + " is missing or not a string"));
    return member->as_string();
}

std::optional<std::uint64_t> exact_unsigned(const platform::JsonValue& value) {
    // Returned without a detour through double, which would lose digits above 2^53.
    if (value.is_unsigned()) return value.as_uint64();
    if (value.is_double()) {
        const double number = value.as_double();
        // The bound is 2^64, which a double holds exactly; it is excluded because casting it or
        // anything larger to uint64_t is undefined. NaN fails the comparisons. So 3.0 gives 3,
        // while 2.5 and -1.0 give nothing.
        if (number >= 0 && number < 18446744073709551616.0 && std::floor(number) == number)
            return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

Result<std::uint64_t> unsigned_member(const platform::JsonValue& object, std::string_view key,
                                      std::string_view record) {
    const platform::JsonValue* member = object.find(key);
    if (member != nullptr) {
        // A missing member and one that is no exact integer both fall through to the same error
        // below.
        if (auto value = exact_unsigned(*member)) return *value;
    }
    return std::unexpected(json_error(record, std::string(key) + " is missing or not an unsigned integer"));
}

}  // namespace tessary::project
