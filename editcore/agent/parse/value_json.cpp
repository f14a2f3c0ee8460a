#include "editcore/agent/parse/value_json.hpp"

namespace tessary::parse {

json::Value to_json(const Value& value) {
    struct Convert {
        json::Value operator()(const std::string& text) const { return json::Value(text); }
        json::Value operator()(double number) const { return json::Value(number); }
        json::Value operator()(bool flag) const { return json::Value(flag); }
        json::Value operator()(const Null&) const { return json::Value(); }
        json::Value operator()(const Identifier& name) const { return json::Value(name.name); }
        json::Value operator()(const Array& array) const {
            json::Array items;
            for (const auto& item : array.items) items.push_back(to_json(item));
            return json::Value(std::move(items));
        }
        json::Value operator()(const Object& object) const {
            json::Value out = json::Value::object();
            for (const auto& [key, member] : object.members)
                out.set(key, to_json(member));  // a later member replaces an earlier one
            return out;
        }
        json::Value operator()(const Call& call) const {
            json::Array args;
            for (const auto& arg : call.args) args.push_back(to_json(arg));
            json::Value out = json::Value::object();
            out.set("args", json::Value(std::move(args)));
            out.set("call", call.name);
            return out;
        }
    };
    return std::visit(Convert{}, value.data);
}

Value from_json(const json::Value& value) {
    switch (value.kind()) {
    case json::Value::Kind::null: return Value{Null{}};
    case json::Value::Kind::boolean: return Value{value.as_bool()};
    case json::Value::Kind::number: return Value{value.as_number().as_double()};
    case json::Value::Kind::string: return Value{value.as_string()};
    case json::Value::Kind::array: {
        Array array;
        for (const auto& item : value.as_array()) array.items.push_back(from_json(item));
        return Value{std::move(array)};
    }
    case json::Value::Kind::object: {
        Object object;
        for (const auto& [key, member] : value.as_object()) object.members.emplace_back(key, from_json(member));
        return Value{std::move(object)};
    }
    }
    return Value{Null{}};
}

}  // namespace tessary::parse
