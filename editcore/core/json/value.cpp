/*
 * Stores, compares and prints JSON values held in a variant whose alternative index is the kind.
 * The constructors decide what is stored, the accessors and find give it back by kind, and print
 * and printed_size walk the same tree recursively. Those two must stay in step: printed_size adds
 * up the lengths of what print appends, so a change to the form of a text belongs in both.
 */
#include "editcore/core/json/value.hpp"

#include <cassert>
#include <cmath>

#include "editcore/core/json/write.hpp"

namespace tessary::json {

// Returning early leaves m_data at its first alternative, which is null. Only the floating kind is
// tested, since the integer kinds cannot hold NaN or an infinity.
Value::Value(Number value) {
    if (value.kind == Number::Kind::floating && !std::isfinite(value.float_value)) return;
    m_data = value;
}

Value::Value(double value) {
    if (std::isfinite(value)) m_data = Number::from_double(value);
}

// kind() casts the variant's index, so Kind and the variant's alternatives must keep the same
// order. Where asserts are compiled out, std::get still throws std::bad_variant_access for another
// kind.
bool Value::as_bool() const {
    assert(kind() == Kind::boolean && "not a boolean");
    return std::get<bool>(m_data);
}

const Number& Value::as_number() const {
    assert(kind() == Kind::number && "not a number");
    return std::get<Number>(m_data);
}

const std::string& Value::as_string() const {
    assert(kind() == Kind::string && "not a string");
    return std::get<std::string>(m_data);
}

const Array& Value::as_array() const {
    assert(kind() == Kind::array && "not an array");
    return std::get<Array>(m_data);
}

Array& Value::as_array() {
    assert(kind() == Kind::array && "not an array");
    return std::get<Array>(m_data);
}

const Object& Value::as_object() const {
    assert(kind() == Kind::object && "not an object");
    return std::get<Object>(m_data);
}

Object& Value::as_object() {
    assert(kind() == Kind::object && "not an object");
    return std::get<Object>(m_data);
}

const PackedPart& Value::as_packed() const {
    assert(kind() == Kind::packed && "not a packed part");
    return *std::get<Packed>(m_data).part;
}

bool operator==(const Packed& a, const Packed& b) {
    if (a.part == b.part) return true;
    if (!a.part || !b.part) return false;
    // Whole texts are joined before comparing, because two parts may cut the same text into pieces
    // at different places. Identical pointers, two nulls included, were settled above without
    // printing.
    std::string first;
    std::string second;
    a.part->print([&](std::string_view piece) { first += piece; });
    b.part->print([&](std::string_view piece) { second += piece; });
    return first == second;
}

// The transparent std::less<> lets the map be searched by string_view without building a
// std::string. The pointer leads into this value and lasts only as long as the member does.
const Value* Value::find(std::string_view key) const {
    if (kind() != Kind::object) return nullptr;
    const Object& object = std::get<Object>(m_data);
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

void Value::set(std::string key, Value value) { as_object().insert_or_assign(std::move(key), std::move(value)); }

void Value::push_back(Value value) { as_array().push_back(std::move(value)); }

void print(std::string& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: out.append("null"); return;
    case Value::Kind::boolean: out.append(value.as_bool() ? "true" : "false"); return;
    case Value::Kind::number: append_number(out, value.as_number()); return;
    case Value::Kind::string: append_string(out, value.as_string()); return;
    case Value::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const Value& element : value.as_array()) {
            if (!first) out.push_back(',');
            first = false;
            print(out, element);
        }
        out.push_back(']');
        return;
    }
    case Value::Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.as_object()) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, key);
            out.push_back(':');
            print(out, member);
        }
        out.push_back('}');
        return;
    }
    // The part's text goes in as it is, with no quoting or escaping.
    case Value::Kind::packed: value.as_packed().print([&](std::string_view piece) { out.append(piece); }); return;
    }
}

std::string print(const Value& value) {
    std::string out;
    print(out, value);
    return out;
}

std::size_t printed_size(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: return 4;
    case Value::Kind::boolean: return value.as_bool() ? 4 : 5;
    case Value::Kind::number: {
        std::string text;
        append_number(text, value.as_number());
        return text.size();
    }
    case Value::Kind::string: return string_size(value.as_string());
    case Value::Kind::array: {
        const Array& array = value.as_array();
        // Two brackets plus a comma between neighbours: [null,true] is 2 + 1 + 4 + 4 = 11. The
        // empty case is split off because size() - 1 would wrap around at zero.
        std::size_t size = 2 + (array.empty() ? 0 : array.size() - 1);
        for (const Value& element : array) size += printed_size(element);
        return size;
    }
    case Value::Kind::object: {
        const Object& object = value.as_object();
        std::size_t size = 2 + (object.empty() ? 0 : object.size() - 1);
        for (const auto& [key, member] : object) size += string_size(key) + 1 + printed_size(member);
        return size;
    }
    case Value::Kind::packed: return value.as_packed().printed_size();
    }
    return 0;
}

}  // namespace tessary::json
