#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "editcore/core/json/number.hpp"

namespace tessary::json {

class Value;

// A part of a value that its maker keeps in a packed form of its own and prints itself: an answer's list of
// millions of small objects would take many times its printed text as values. Only printing reads it (print,
// printed_size and the C answer's writer); it never stands in a value that is read as input.
class PackedPart {
public:
    virtual ~PackedPart() = default;
    // The length of the printed text.
    [[nodiscard]] virtual std::size_t printed_size() const = 0;
    // Hands the printed text to `put` in order, a piece at a time; the pieces make one compact JSON value.
    virtual void print(const std::function<void(std::string_view)>& put) const = 0;
};

// A packed part as a value holds it; two are equal when their printed texts are.
struct Packed {
    std::shared_ptr<const PackedPart> part;
    friend bool operator==(const Packed& a, const Packed& b);
};

using Array = std::vector<Value>;
// One member per key, kept in ascending byte order of the key (std::string compares bytes as unsigned).
using Object = std::map<std::string, Value, std::less<>>;

// An in-memory JSON value: what snapshots, envelopes and agent answers are built from before printing.
// Numbers are an unsigned 64-bit integer, a negative signed 64-bit integer or a finite double; a double
// that is not finite becomes null when it is stored.
class Value {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object, packed };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_data(value) {}
    Value(std::string value) : m_data(std::move(value)) {}
    Value(std::string_view value) : m_data(std::string(value)) {}
    Value(const char* value) : m_data(std::string(value)) {}
    Value(Array value) : m_data(std::move(value)) {}
    Value(Object value) : m_data(std::move(value)) {}
    explicit Value(std::shared_ptr<const PackedPart> part) : m_data(Packed{std::move(part)}) {}
    Value(Number value);
    // Integers of any width are stored by sign, so 3 and 3u are the same value.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Value(T value)
        : m_data(std::is_signed_v<T> ? Number::from_signed(static_cast<std::int64_t>(value))
                                     : Number::from_unsigned(static_cast<std::uint64_t>(value))) {}
    // A finite double is a float number; NaN and the infinities become null.
    Value(double value);

    [[nodiscard]] static Value array() { return Value(Array{}); }
    [[nodiscard]] static Value object() { return Value(Object{}); }

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_data.index()); }
    [[nodiscard]] bool is_null() const { return kind() == Kind::null; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::object; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::array; }
    [[nodiscard]] bool is_string() const { return kind() == Kind::string; }

    // Accessors for a value known to be of that kind; asking for another kind is a bug (asserted).
    [[nodiscard]] bool as_bool() const;
    [[nodiscard]] const Number& as_number() const;
    [[nodiscard]] const std::string& as_string() const;
    [[nodiscard]] const Array& as_array() const;
    [[nodiscard]] Array& as_array();
    [[nodiscard]] const Object& as_object() const;
    [[nodiscard]] Object& as_object();
    [[nodiscard]] const PackedPart& as_packed() const;

    // Object member by key, or nullptr when absent or this is not an object.
    [[nodiscard]] const Value* find(std::string_view key) const;
    // Sets an object member, replacing a value held under the same key. This must be an object.
    void set(std::string key, Value value);
    // Appends to an array. This must be an array.
    void push_back(Value value);

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object, Packed> m_data;
};

// Compact text: no white space, object members in ascending byte order of the key, strings and numbers in
// the forms of write.hpp.
void print(std::string& out, const Value& value);
[[nodiscard]] std::string print(const Value& value);
// The length of print(value), to make room for a long text once instead of growing it step by step.
[[nodiscard]] std::size_t printed_size(const Value& value);

}  // namespace tessary::json
