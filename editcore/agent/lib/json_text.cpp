#include "editcore/agent/lib/json_text.hpp"

#include <algorithm>
#include <string>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::lib {

json::Value value_of(const json::HeldValue& held) {
    switch (held.kind()) {
    case json::HeldValue::Kind::null: return json::Value();
    case json::HeldValue::Kind::boolean: return json::Value(held.boolean());
    case json::HeldValue::Kind::number: return json::Value(held.number());
    case json::HeldValue::Kind::string: return json::Value(held.string());
    case json::HeldValue::Kind::array: {
        const json::HeldElements held_elements = held.elements();
        json::Array elements;
        elements.reserve(held_elements.size());
        for (const json::HeldValue element : held_elements) elements.push_back(value_of(element));
        return json::Value(std::move(elements));
    }
    case json::HeldValue::Kind::object: {
        json::Value object = json::Value::object();
        for (const auto& [key, member] : held.members()) object.set(std::string(key), value_of(member));
        return object;
    }
    }
    return json::Value();
}

json::Value request_value(const json::HeldValue& held) {
    if (held.kind() != json::HeldValue::Kind::object) return json::Value();
    json::Value object = json::Value::object();
    for (const auto& [key, member] : held.members())
        if (std::ranges::find(kRequestMembers, key) != kRequestMembers.end())
            object.set(std::string(key), value_of(member));
    return object;
}

std::optional<json::Value> parse_json(std::string_view text) {
    json::TextReader reader(text);
    auto held = reader.read_held();
    if (!held || !reader.end()) return std::nullopt;
    return value_of(*held);
}

}  // namespace tessary::lib
