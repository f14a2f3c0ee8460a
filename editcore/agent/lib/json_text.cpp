#include "editcore/agent/lib/json_text.hpp"

#include "editcore/core/json/text_reader.hpp"

namespace tessary::lib {

json::Value value_of(const json::HeldValue& held) {
    switch (held.kind) {
    case json::HeldValue::Kind::null: return json::Value();
    case json::HeldValue::Kind::boolean: return json::Value(held.boolean);
    case json::HeldValue::Kind::number: return json::Value(held.number);
    case json::HeldValue::Kind::string: return json::Value(held.string);
    case json::HeldValue::Kind::array: {
        json::Array elements;
        elements.reserve(held.elements.size());
        for (const auto& element : held.elements) elements.push_back(value_of(element));
        return json::Value(std::move(elements));
    }
    case json::HeldValue::Kind::object: {
        json::Value object = json::Value::object();
        for (const auto& [key, member] : held.members) object.set(key, value_of(member));
        return object;
    }
    }
    return json::Value();
}

std::optional<json::Value> parse_json(std::string_view text) {
    json::TextReader reader(text);
    auto held = reader.read_held();
    if (!held || !reader.end()) return std::nullopt;
    return value_of(*held);
}

}  // namespace tessary::lib
