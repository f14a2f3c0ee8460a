/*
 * Turns the text of a tools array into plain per-tool parameter lists and answers questions about
 * them. build_tool_param_views parses the text and hands each named tool to read_view, which picks
 * the object that holds the parameters and lets read_param_info copy out the facts of each one.
 * The finished views own their strings, so the lookups work after the JSON document is gone.
 * lookup_param_info also merges in enumerations from the compiled declarations, which it takes as
 * a separate input.
 */
#include "engine/toolcheck/param_view.hpp"

#include "engine/json/json_document.hpp"
#include "engine/schema/schema_normalize.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// The views are read straight from the document block; only the texts they keep are copied out.
[[nodiscard]] std::string string_of(JsonRef value) {
    return value.kind() == JsonKind::string ? std::string(value.text()) : std::string();
}

// `flat` says where "required" is read: from the parameter's own schema, or from `required_list`,
// which is then searched for `key`.
[[nodiscard]] ParamInfo read_param_info(JsonRef schema, std::string_view key, JsonRef required_list, bool flat) {
    ParamInfo info;
    info.known = true;
    info.description = string_of(schema.find("description"));
    if (const JsonRef values = schema.find("enum"); values.kind() == JsonKind::array) {
        // Set by any non-empty array, even one without strings: [1,2] gives has_enum true and no
        // enum_values, so callers must test the flag and not the list.
        info.has_enum = values.size() != 0;
        for (const JsonRef item : values.items()) {
            if (item.kind() == JsonKind::string) {
                info.enum_values.emplace_back(item.text());
            }
        }
    }
    info.type = ascii_lower(string_of(schema.find("type")));
    // A null, array or object default leaves has_default false.
    if (const JsonRef value = schema.find("default");
        value.kind() == JsonKind::boolean || value.kind() == JsonKind::number || value.kind() == JsonKind::string) {
        info.has_default = true;
        info.default_text = value.text();
    }
    if (const JsonRef items = schema.find("items"); items.kind() == JsonKind::object) {
        info.items_type = ascii_lower(string_of(items.find("type")));
    }
    if (flat) {
        const JsonRef own = schema.find("required");
        // Only the boolean true counts here; the string "yes" leaves the parameter optional.
        info.required = own.kind() == JsonKind::boolean && own.text() == "true";
    } else {
        for (const JsonRef item : required_list.items()) {
            if (item.kind() == JsonKind::string && item.text() == key) {
                info.required = true;
            }
        }
    }
    return info;
}

// The tool's name must already be known to be a string; the caller checks it.
[[nodiscard]] ToolParamView read_view(JsonRef tool) {
    ToolParamView view;
    view.name = tool.find("name").text();
    view.description = string_of(tool.find("description"));
    const JsonRef parameters = tool.find("parameters");
    if (parameters.kind() != JsonKind::object) {
        // A tool without a parameters object still gets a view, with no params, so find_last_view
        // can find it.
        return view;
    }
    const JsonRef properties = parameters.find("properties");
    // Without a "properties" object the parameters object is itself the map, as in
    // {"city":{"type":"string"}}.
    const bool flat = properties.kind() != JsonKind::object;
    const JsonRef map = flat ? parameters : properties;
    const JsonRef required_list = parameters.find("required");
    for (const JsonMemberRef member : map.members()) {
        // In a bare map this also drops plain schema entries such as "type":"object" and a
        // "required" list.
        if (member.value.kind() != JsonKind::object) {
            continue;
        }
        // A keyword of the schema itself is a parameter of a bare map only when it is described like one.
        if (flat && is_schema_keyword(member.key) && !member.value.find("type") && !member.value.find("description")) {
            continue;
        }
        view.params.push_back(
            ToolParam{std::string(member.key), read_param_info(member.value, member.key, required_list, flat)});
    }
    return view;
}

}  // namespace

std::vector<ToolParamView> build_tool_param_views(std::string_view tools_text) {
    std::vector<ToolParamView> views;
    if (tools_text.empty()) {
        return views;
    }
    const JsonDocument document = JsonDocument::read(tools_text);
    const JsonRef tools = document.root();
    if (tools.kind() != JsonKind::array) {
        return views;
    }
    views.reserve(tools.size());
    for (const JsonRef tool : tools.items()) {
        if (tool.find("name").kind() == JsonKind::string) {
            views.push_back(read_view(tool));
        }
    }
    return views;
}

ParamInfo lookup_param_info(const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                            std::string_view tool_name, std::string_view key) {
    // The last matching view and parameter win, so the search runs backwards and stops at the first match.
    ParamInfo info;
    bool found = false;
    // A view with the right name but without the key does not end the search, so an earlier view
    // of the same name can still supply the key.
    for (auto view = views.rbegin(); view != views.rend() && !found; ++view) {
        if (view->name != tool_name) {
            continue;
        }
        for (auto param = view->params.rbegin(); param != view->params.rend(); ++param) {
            if (param->key == key) {
                info = param->info;
                found = true;
                break;
            }
        }
    }
    if (declarations == nullptr) {
        return info;
    }
    // Enumerations are added even when no view knows the key, so the result can have has_enum true
    // with known false. Values already read from a view are kept; the compiled ones only fill an
    // empty list.
    for (const ToolDeclaration& declaration : *declarations) {
        if (declaration.name != tool_name) {
            continue;
        }
        for (const ArgumentSchema& property : declaration.schema.properties) {
            if (property.name == key && property.kind == SchemaKind::enumeration) {
                info.has_enum = true;
                if (info.enum_values.empty()) {
                    info.enum_values = property.string_values;
                }
            }
        }
    }
    return info;
}

ParamInfo lookup_param_info(const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                            std::string_view tool_name, const JsonMember& member) {
    return lookup_param_info(views, declarations, tool_name, member.key);
}

// The result points into `views` and is valid only while that vector is neither changed nor
// destroyed.
const ToolParamView* find_last_view(const std::vector<ToolParamView>& views, std::string_view tool_name) {
    const ToolParamView* found = nullptr;
    for (const ToolParamView& view : views) {
        if (view.name == tool_name) {
            found = &view;
        }
    }
    return found;
}

}  // namespace tessary::engine
