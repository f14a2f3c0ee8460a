/*
 * Keeps integers in one form whichever type they come from, and builds trees from the parser's
 * document. parse_json gets the root element, then from_element copies everything below it
 * recursively. That copy must be complete before this thread parses again, since the element lives
 * only until then; the finished tree owns its strings and children.
 */
#include "platform/json/json_value.hpp"

#include <limits>

#include "platform/json/json_document.hpp"

namespace tessary::platform {

// Equality compares the kind held as well as the value, so a 7 given as signed must be stored like
// a 7 given as unsigned. The signed kind is thus left to negative numbers alone.
JsonValue::JsonValue(std::int64_t value) {
    if (value >= 0)
        m_value = static_cast<std::uint64_t>(value);
    else
        m_value = value;
}

bool JsonValue::is_int64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&m_value))
        return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::holds_alternative<std::int64_t>(m_value);
}

std::int64_t JsonValue::as_int64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&m_value)) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::get<std::int64_t>(m_value);  // out of range: fail like any other wrong access
        return static_cast<std::int64_t>(*u);
    }
    return std::get<std::int64_t>(m_value);
}

double JsonValue::as_number() const {
    // Integers past 2^53 may round: 9007199254740993 becomes 9007199254740992.
    if (const auto* u = std::get_if<std::uint64_t>(&m_value)) return static_cast<double>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) return static_cast<double>(*i);
    return std::get<double>(m_value);
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const auto* object = std::get_if<Object>(&m_value);
    if (object == nullptr) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

JsonValue* JsonValue::find(std::string_view key) {
    // The const overload does the search; the cast only gives back the write access that the
    // caller's non-const tree already had.
    return const_cast<JsonValue*>(static_cast<const JsonValue&>(*this).find(key));
}

namespace {

JsonValue from_element(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::NULL_VALUE: return JsonValue();
    case Type::BOOL: return JsonValue(bool(element));
    // simdjson reports small positive integers as INT64 too; the signed constructor moves them to
    // the unsigned kind.
    case Type::INT64: return JsonValue(std::int64_t(element));
    case Type::UINT64: return JsonValue(std::uint64_t(element));
    case Type::DOUBLE: return JsonValue(double(element));
    case Type::STRING: return JsonValue(std::string_view(element));
    case Type::ARRAY: {
        JsonValue::Array array;
        for (simdjson::dom::element child : simdjson::dom::array(element)) array.push_back(from_element(child));
        return JsonValue(std::move(array));
    }
    case Type::OBJECT: {
        JsonValue::Object object;
        for (simdjson::dom::key_value_pair member : simdjson::dom::object(element))
            object.insert_or_assign(std::string(member.key), from_element(member.value));  // the last repeat wins
        return JsonValue(std::move(object));
    }
    }
    // Every case above returns, so this serves only a type the switch does not list.
    return JsonValue();
}

}  // namespace

JsonResult<JsonValue> parse_json(std::string_view text) {
    auto root = parse_json_document(text);
    if (!root) return std::unexpected(std::move(root).error());
    return from_element(*root);
}

}  // namespace tessary::platform
