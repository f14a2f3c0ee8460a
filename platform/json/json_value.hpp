#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::platform {

// JSON text that does not parse, or a tree that cannot be printed; `message` is the diagnostic.
struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T> using JsonResult = std::expected<T, JsonError>;

// A generic JSON tree. Objects keep one entry per key in ascending byte order of the key, so a tree always
// prints the same way. Numbers are held as a non-negative integer, a negative integer or a double, so an
// integer and a float of the same value stay apart ("1" against "1.0").
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : m_value(value) {}
    JsonValue(int value) : JsonValue(static_cast<std::int64_t>(value)) {}
    JsonValue(std::int64_t value);
    JsonValue(std::uint64_t value) : m_value(value) {}
    JsonValue(double value) : m_value(value) {}
    JsonValue(std::string value) : m_value(std::move(value)) {}
    JsonValue(std::string_view value) : m_value(std::string(value)) {}
    JsonValue(const char* value) : m_value(std::string(value)) {}
    JsonValue(Array value) : m_value(std::move(value)) {}
    JsonValue(Object value) : m_value(std::move(value)) {}

    [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(m_value); }
    [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(m_value); }
    [[nodiscard]] bool is_integer() const { return is_unsigned() || std::holds_alternative<std::int64_t>(m_value); }
    [[nodiscard]] bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(m_value); }
    // An integer as_int64 can return: a negative one, or a non-negative one up to INT64_MAX. A reader that takes a
    // signed number asks this, not is_integer: a larger unsigned one is no value of its field.
    [[nodiscard]] bool is_int64() const;
    [[nodiscard]] bool is_double() const { return std::holds_alternative<double>(m_value); }
    [[nodiscard]] bool is_number() const { return is_integer() || is_double(); }
    [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(m_value); }
    [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(m_value); }
    [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(m_value); }

    // Typed access; calling the wrong one is a bug (checked by std::get).
    [[nodiscard]] bool as_bool() const { return std::get<bool>(m_value); }
    [[nodiscard]] std::int64_t as_int64() const;  // a negative integer, or a non-negative one up to INT64_MAX
    [[nodiscard]] std::uint64_t as_uint64() const { return std::get<std::uint64_t>(m_value); }
    [[nodiscard]] double as_double() const { return std::get<double>(m_value); }
    [[nodiscard]] double as_number() const;  // any number as the nearest double
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_value); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_value); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(m_value); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(m_value); }
    [[nodiscard]] Object& as_object() { return std::get<Object>(m_value); }

    // The member under key of an object, or nullptr when this is not an object or has no such key.
    [[nodiscard]] const JsonValue* find(std::string_view key) const;
    [[nodiscard]] JsonValue* find(std::string_view key);

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> m_value;
};

enum class JsonStyle {
    pretty,    // keys sorted, two-space indentation, "key" : value, one value per line (model files and answers)
    indented,  // as pretty but "key": value (the model store's records and catalogue)
    compact,   // keys sorted, no white space at all (the store's own records, canonical request text)
};

// Prints a tree. "/" is never escaped; non-ASCII text is written as raw UTF-8; floats with the fewest digits
// that read back to the same double (an integral one ends in ".0"). Fails on a NaN or infinite number, which
// JSON cannot hold.
[[nodiscard]] JsonResult<std::string> write_json(const JsonValue& value, JsonStyle style);

// Parses JSON text of any kind into a tree; fails with the parser's diagnostic ("JSON text does not parse:
// ..."). Integers beyond 64 bits are refused; of repeated keys the last counts.
[[nodiscard]] JsonResult<JsonValue> parse_json(std::string_view text);

}  // namespace tessary::platform
