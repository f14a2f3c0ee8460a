/*
 * Turns the tool names and argument keys used in the prompt back into the declared ones in a
 * parsed call list. Each call is matched to a map by its prompt name, then its arguments are
 * walked while a key path records where each object sits.
 */
#include "engine/toolcheck/name_restore.hpp"

namespace tessary::engine {

const std::string& rename_argument_key(const ToolNameMap& map, const std::vector<std::string>& key_path,
                                       const std::string& key) {
    for (const PropertyRename& rename : map.renames) {
        // Both name and path must match, since the same key can have different declared names at
        // different depths.
        if (rename.name == key && rename.path == key_path) {
            return rename.declared_name;
        }
    }
    // The result refers into the map or to the key passed in, so both must outlive it.
    return key;
}

void restore_declared_names(JsonValue& value, const ToolNameMap& map, std::vector<std::string>& key_path) {
    if (value.kind == JsonKind::object) {
        for (JsonMember& member : value.members) {
            std::string prompt_key = member.key;
            member.key = rename_argument_key(map, key_path, prompt_key);
            // Inner keys are found by the prompt names of their enclosing keys.
            key_path.push_back(std::move(prompt_key));
            restore_declared_names(member.value, map, key_path);
            key_path.pop_back();
        }
    } else if (value.kind == JsonKind::array) {
        for (JsonValue& item : value.items) {
            restore_declared_names(item, map, key_path);
        }
    }
}

std::string restore_tool_call_names(std::string_view call_text, const std::vector<ToolNameMap>& maps) {
    if (maps.empty()) {
        return std::string(call_text);
    }
    JsonValue calls = json_parse_whole(call_text);
    if (calls.kind != JsonKind::array) {
        return std::string(call_text);
    }
    for (JsonValue& call : calls.items) {
        JsonValue* name = call.kind == JsonKind::object ? call.find("name") : nullptr;
        if (name == nullptr || name->kind != JsonKind::string) {
            continue;
        }
        for (const ToolNameMap& map : maps) {
            if (map.name != name->text) {
                continue;
            }
            name->text = map.declared_name;
            if (JsonValue* arguments = call.find("arguments"); arguments != nullptr) {
                std::vector<std::string> key_path;
                restore_declared_names(*arguments, map, key_path);
            }
            // Stopping here also keeps the name just written from matching a later map's prompt
            // name.
            break;
        }
    }
    return json_write_text(calls);
}

}  // namespace tessary::engine
