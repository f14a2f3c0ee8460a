/*
 * Turns held JSON into the agent's own values, copying whole trees through value_of or only the
 * needed parts through request_value and tool_call. Lookups by key go through last_member, so a
 * repeated key resolves to its last member on each path. parse_json joins reader and value_of, and
 * tool_call uses it for arguments that arrive as JSON text inside a string.
 */
#include "editcore/agent/lib/json_text.hpp"

#include <algorithm>
#include <string>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::agent::lib {

// Recurses once per nesting level, copying strings and keys, so the result holds no views into the
// parsed text.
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

namespace {

// "signals" as far as the signals reader looks: whether it is an object, then its keys, and only when every
// key is "assets" the last one's value.
json::Value signals_value(const json::HeldValue& held) {
    if (held.kind() == json::HeldValue::Kind::null) return json::Value();
    if (held.kind() != json::HeldValue::Kind::object) return json::Value::array();
    json::Value object = json::Value::object();
    // Other keys get null values because only their names are read. Once one is present, "assets"
    // is dropped too.
    for (const auto& [key, member] : held.members())
        if (key != "assets") object.set(std::string(key), json::Value());
    // An object still empty here, though held has members, means that each key was "assets"; a
    // truly empty object stays empty.
    if (object.as_object().empty() && !held.members().empty())
        object.set("assets", value_of(last_member(held, "assets")));
    return object;
}

}  // namespace

// Scans to the end without stopping at a match, which is what makes the last duplicate win.
json::HeldValue last_member(const json::HeldValue& held, std::string_view key) {
    json::HeldValue found;
    for (const auto& [name, member] : held.members())
        if (name == key) found = member;
    return found;
}

json::Value request_value(const json::HeldValue& held, SourceText source) {
    if (held.kind() != json::HeldValue::Kind::object) return json::Value();
    json::Value object = json::Value::object();
    for (const std::string_view key : kRequestMembers) {
        // last_member answers null for an absent key as well as for a null one, so presence is
        // tested first: "signals": null is set as null, a missing "signals" is not set.
        const bool given = std::ranges::any_of(held.members(), [&](const json::HeldMember& m) { return m.key == key; });
        if (!given) continue;
        const json::HeldValue member = last_member(held, key);
        if (key == "signals") {
            object.set(std::string(key), signals_value(member));
        } else if (member.kind() == json::HeldValue::Kind::string) {
            if ((key == "source" || key == "text") && source == SourceText::left_out) continue;
            object.set(std::string(key), std::string(member.string()));
        } else if (key == "source" && member.kind() == json::HeldValue::Kind::array) {
            object.set(std::string(key), json::Value::array());
        }
    }
    return object;
}

ToolCall tool_call(const json::HeldValue& element) {
    ToolCall call;
    if (const json::HeldValue name = last_member(element, "name"); name.kind() == json::HeldValue::Kind::string)
        call.name = name.string();
    // Missing arguments come back as a null held value, which value_of turns into null.
    const json::HeldValue arguments = last_member(element, "arguments");
    if (arguments.kind() == json::HeldValue::Kind::string)
        call.arguments = parse_json(arguments.string()).value_or(json::Value());
    else
        call.arguments = value_of(arguments);
    return call;
}

ToolCallList tool_calls(const json::HeldValue& source) {
    const json::HeldElements elements = source.elements();
    // The iterator lives in the closure and moves on with each call, so next may be called at most
    // count times.
    return {elements.size(), [next = elements.begin()]() mutable { return tool_call(*next++); }};
}

std::optional<json::Value> parse_json(std::string_view text) {
    json::TextReader reader(text);
    auto held = reader.read_held();
    // Without the end check, a text such as "1 2" would pass as 1.
    if (!held || !reader.end()) return std::nullopt;
    return value_of(*held);
}

}  // namespace tessary::agent::lib
