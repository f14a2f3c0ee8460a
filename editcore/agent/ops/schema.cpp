/*
 * Turns the operation table into a JSON schema and into lines of signature text. Both walk OPS
 * from front to back and share no state, so a change to the table reaches both at the next call.
 * schema() nests the result of parameters_schema in one function entry per operation, and
 * signatures() joins the pieces from format_signature. Each form has its own mapping from
 * ParamKind to type names, and a new kind needs a case in both.
 */
#include "editcore/agent/ops/schema.hpp"

#include <string_view>

#include "editcore/agent/detail/join.hpp"

namespace tessary::agent::ops {
namespace {

json::Value schema_type(ParamKind kind) {
    switch (kind) {
    case ParamKind::String: return "string";
    case ParamKind::Number: return "number";
    case ParamKind::Boolean: return "boolean";
    // JSON Schema writes a choice of types as an array of names, so this kind yields an array
    // where the others yield one string.
    case ParamKind::NumberOrString: return json::Array{"number", "string"};
    case ParamKind::StringList: return "array";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new kind is not handled above.
    return nullptr;
}

std::string_view signature_type(ParamKind kind) {
    switch (kind) {
    case ParamKind::String: return "string";
    case ParamKind::Number: return "number";
    case ParamKind::Boolean: return "boolean";
    case ParamKind::NumberOrString: return "number | string";
    case ParamKind::StringList: return "string[]";
    }
    return "";
}

json::Value parameters_schema(std::span<const ParamSpec> params) {
    json::Value properties = json::Value::object();
    json::Value required = json::Value::array();
    for (const ParamSpec& param : params) {
        json::Value property = json::Value::object();
        property.set("type", schema_type(param.kind));
        // The type "array" says nothing about the elements, so a list also states that its items
        // are strings.
        if (param.kind == ParamKind::StringList) property.set("items", json::Object{{"type", "string"}});
        property.set("description", param.description);
        properties.set(std::string(param.name), std::move(property));
        if (param.required) required.push_back(param.name);
    }
    json::Value out = json::Value::object();
    out.set("type", "object");
    out.set("properties", std::move(properties));
    out.set("required", std::move(required));
    return out;
}

// The operations whose later parameters are passed as one object of named values.
bool groups_named_parameters(std::string_view name) {
    // Compares exact table names, so renaming one of these operations must be repeated here. It
    // affects the signature lines alone; the schema lists the same parameters flat.
    return name == "add_text" || name == "edit_text" || name == "set_clip";
}

}  // namespace

json::Value schema() {
    json::Value out = json::Value::array();
    for (const OpSpec& op : OPS) {
        json::Value function = json::Value::object();
        function.set("name", op.name);
        function.set("description", op.description);
        function.set("parameters", parameters_schema(op.params));
        json::Value entry = json::Value::object();
        entry.set("type", "function");
        entry.set("function", std::move(function));
        out.push_back(std::move(entry));
    }
    return out;
}

std::string signatures() {
    std::string out;
    for (const OpSpec& op : OPS) {
        std::vector<std::string> pieces = format_signature(op.params);
        // With fewer than two pieces there is nothing to group, and on an empty list begin() + 1
        // would be invalid. For set_clip, "clip: string" stays first and the other three become
        // one piece, "{ sound?: boolean, picture?: boolean, volume?: number }".
        if (groups_named_parameters(op.name) && pieces.size() > 1) {
            // The tail is copied out before resize drops it.
            std::vector<std::string> named(pieces.begin() + 1, pieces.end());
            pieces.resize(1);
            pieces.push_back("{ " + agent::detail::join(named, ", ") + " }");
        }
        // The line feed goes before every line but the first, which leaves none after the last.
        if (!out.empty()) out += '\n';
        out += op.name;
        out += '(' + agent::detail::join(pieces, ", ") + ")  // ";
        out += op.description;
    }
    return out;
}

std::vector<std::string> format_signature(std::span<const ParamSpec> params) {
    std::vector<std::string> out;
    out.reserve(params.size());
    // An optional number named nth gives "nth?: number". The string_view parts are made into
    // strings because they are joined with +.
    for (const ParamSpec& param : params)
        out.push_back(std::string(param.name) + (param.required ? ": " : "?: ") +
                      std::string(signature_type(param.kind)));
    return out;
}

}  // namespace tessary::agent::ops
