/*
 * Prepares the caller's tools and context for a turn. One helper finds the object that carries a
 * tool's name in either accepted shape, and both the rewriting and the trigger loading go through
 * it, so they read the same name. The rewritten list no longer holds "triggers", so the triggers
 * have to be loaded from the list as declared, with the name maps of the rewrite leading from
 * declared to prompt names. The context functions work on plain text and keep no state between
 * calls.
 */
#include "engine/chat/tool_setup.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "engine/chat/date_line.hpp"
#include "engine/json/canonical_json.hpp"
#include "engine/json/json_document.hpp"

namespace tessary::engine {
namespace {

// The declaration object of a tools list element: its "function" object when that is one and the element has no
// string "name" of its own or says it is a function, else the element itself.
const JsonValue* declaration_of(const JsonValue& element) {
    // An element such as {"type":"function","function":{...}} gives the inner object. One with its
    // own string "name" and no type "function" gives itself, even if it also holds a "function"
    // object.
    const JsonValue* function = element.find("function");
    if (function == nullptr || function->kind != JsonKind::object) return &element;
    const JsonValue* name = element.find("name");
    const JsonValue* type = element.find("type");
    const bool own_name = name != nullptr && name->kind == JsonKind::string;
    const bool says_function = type != nullptr && type->kind == JsonKind::string && type->text == "function";
    return !own_name || says_function ? function : &element;
}
JsonValue* declaration_of(JsonValue& element) {
    // Dropping const is allowed here because the element came in as non-const, and the result is
    // either that element or a member of it.
    return const_cast<JsonValue*>(declaration_of(static_cast<const JsonValue&>(element)));
}

// The order here is the order of the rendered line, whatever the order of the caller's object:
// {"user":"Ann","locale":"en"} becomes "locale: en; user: Ann".
constexpr const char* kContextKeys[] = {"date",     "locale", "device",    "battery",    "network",
                                        "location", "user",   "assistant", "thermostat", "volume"};

}  // namespace

std::string minify_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            // The escaped byte is copied together with its backslash, so it never reaches the
            // quote test. The bound covers a text that ends in a lone backslash.
            if (c == '\\' && i + 1 < text.size()) {
                out.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (!json_is_whitespace(c)) {
            out.push_back(c);
            in_string = c == '"';
        }
    }
    return out;
}

RewrittenTools rewrite_tool_list(std::string_view minified) {
    // Built first so that every early return hands back the input as it came, even when some
    // elements have already been looked at.
    RewrittenTools unchanged{std::string(minified), {}};
    JsonValue list = json_parse_whole(minified);
    if (list.kind != JsonKind::array) return unchanged;
    // These point into list, so list.items must not grow or shrink until the last tool has been
    // written.
    std::vector<JsonValue*> tools;
    for (JsonValue& element : list.items) {
        if (element.kind != JsonKind::object) return unchanged;
        JsonValue* tool = declaration_of(element);
        const JsonValue* name = tool->find("name");
        // One element without a usable name rejects the whole list, which keeps the later name
        // lookups from meeting null.
        if (name == nullptr || name->kind != JsonKind::string || name->text.empty()) return unchanged;
        tools.push_back(tool);
    }
    // Declared names that meet in one snake_case name are told apart by their rank among that group's names.
    std::map<std::string, std::vector<std::string>> groups;
    for (const JsonValue* tool : tools) {
        const std::string& declared = tool->find("name")->text;
        std::vector<std::string>& group = groups[to_snake_case(declared)];
        if (std::find(group.begin(), group.end(), declared) == group.end()) group.push_back(declared);
    }
    // Sorting makes a tool's suffix depend on the set of names and not on their order in the list,
    // so reordering the tools does not rename them.
    for (auto& [snake, group] : groups) std::sort(group.begin(), group.end());

    RewrittenTools result;
    result.text = "[";
    for (size_t i = 0; i < tools.size(); ++i) {
        JsonValue& tool = *tools[i];
        ToolNameMap names;
        // Copied before the name is overwritten below, since this is the only place the declared
        // spelling is kept.
        names.declared_name = tool.find("name")->text;
        const std::string snake = to_snake_case(names.declared_name);
        const std::vector<std::string>& group = groups[snake];
        names.name = snake;
        // If getTime and get_time both become get_time, the sorted group is getTime, get_time ('T'
        // sorts before '_'), and the prompt names are get_time__1 and get_time__2. A group of one
        // gets no suffix.
        if (group.size() > 1) {
            const auto rank = std::find(group.begin(), group.end(), names.declared_name) - group.begin();
            names.name += "__" + std::to_string(rank + 1);
        }
        tool.find("name")->text = names.name;
        // The schema is normalised in place with this tool's map at hand, so it has to happen
        // before the tool is written and before the map is moved into the result.
        if (JsonValue* parameters = tool.find("parameters")) schema_normalize(*parameters, names, {}, true);
        std::erase_if(tool.members, [](const JsonMember& m) { return m.key == "triggers"; });
        if (i != 0) result.text += ",";
        // Only the declaration object is written, so a wrapping element with its "function" key is
        // gone from the result. Entry i of names belongs to element i of the text.
        json_write_value(result.text, tool);
        result.names.push_back(std::move(names));
    }
    result.text += "]";
    return result;
}

std::vector<ToolTrigger> load_tool_triggers(const JsonValue& tools, const std::vector<ToolNameMap>& names) {
    std::vector<ToolTrigger> triggers;
    if (tools.kind != JsonKind::array) return triggers;
    for (const JsonValue& element : tools.items) {
        if (element.kind != JsonKind::object) continue;
        const JsonValue* tool = declaration_of(element);
        const JsonValue* name = tool->find("name");
        const JsonValue* patterns = tool->find("triggers");
        if (name == nullptr || name->kind != JsonKind::string || patterns == nullptr ||
            patterns->kind != JsonKind::array) {
            continue;
        }
        ToolTrigger trigger;
        // The declared name stands when no map entry matches it, for example when the rewrite
        // returned no names.
        trigger.tool_name = name->text;
        for (const ToolNameMap& map : names) {
            if (map.declared_name == name->text) {
                trigger.tool_name = map.name;
                break;
            }
        }
        for (const JsonValue& pattern : patterns->items) {
            if (pattern.kind != JsonKind::string) continue;
            if (auto compiled = trigger_pattern_compile(pattern.text)) {
                trigger.patterns.push_back(std::move(compiled));
            } else {
                std::fprintf(stderr, "tarsel: ignoring invalid trigger for %s: %s\n", name->text.c_str(),
                             pattern.text.c_str());
            }
        }
        // A tool whose patterns all failed to compile gets no entry, so an entry in the result has
        // at least one pattern to search for.
        if (!trigger.patterns.empty()) triggers.push_back(std::move(trigger));
    }
    return triggers;
}

std::string render_context(std::string_view context) {
    size_t start = 0;
    json_skip_whitespace(context, start);
    std::string line;
    if (start < context.size() && context[start] == '{') {
        // The document stays alive through the loop because the values read from it are views,
        // copied into text only once they are accepted.
        const JsonDocument document = JsonDocument::read(context);
        if (const JsonRef object = document.root(); object.kind() == JsonKind::object) {
            for (const char* key : kContextKeys) {
                const JsonRef value = object.find(key);
                // Null, arrays, objects, absent keys and empty strings add nothing, so the line
                // has no key without a value.
                if (value.text().empty() || (value.kind() != JsonKind::string && value.kind() != JsonKind::number &&
                                             value.kind() != JsonKind::boolean)) {
                    continue;
                }
                std::string text(value.text());
                if (std::string_view(key) == "date") {
                    if (const IsoDateTime found = find_iso_datetime(text); found.found) {
                        // The first six characters are the "date: " label, which the general "key:
                        // value" step below adds again.
                        text = format_date_line(found.date, found.time).substr(6);
                    }
                }
                if (!line.empty()) line += "; ";
                line += std::string(key) + ": " + text;
            }
        }
    }
    // An object with none of the known keys, or a text that only starts like one, falls through
    // and is handled as free text.
    if (!line.empty()) return line;
    const IsoDateTime found = find_iso_datetime(context);
    if (found.found && context.find("date: ") == std::string_view::npos) {
        return format_date_line(found.date, found.time);
    }
    return std::string(context);
}

std::string blank_dates(std::string_view line) {
    std::string out(line);
    for (IsoDateTime found = find_iso_datetime(out); found.found; found = find_iso_datetime(out)) {
        // The blanks have the same length as what they replace, so the rest of the line keeps its
        // position. Each pass removes the match it found, which lets the loop end.
        out.replace(found.position, 16, 16, ' ');
    }
    if (const size_t clause = out.find("date: "); clause != std::string::npos) {
        // The clause stops before its semicolon, which stays: "date: Monday; locale: en" becomes "
        // ; locale: en". Without a semicolon it runs to the end of the line.
        const size_t end = out.find(';', clause);
        out.replace(clause, (end == std::string::npos ? out.size() : end) - clause, " ");
    }
    return out;
}

std::vector<std::string> canonical_tool_texts(std::string_view tools) {
    std::vector<std::string> texts;
    size_t at = 0;
    json_skip_whitespace(tools, at);
    if (at >= tools.size() || tools[at] != '[') return {};
    ++at;
    json_skip_whitespace(tools, at);
    if (at < tools.size() && tools[at] == ']') return {};
    // Each round reads one element and then needs a comma or the closing bracket. Every other
    // outcome drops the elements already read, so a caller never gets part of a list. An empty
    // array gives the same empty result as a failure.
    for (;;) {
        std::string text;
        if (!json_normalize_value(tools, at, text)) return {};
        texts.push_back(std::move(text));
        json_skip_whitespace(tools, at);
        if (at >= tools.size()) return {};
        if (tools[at] == ']') return texts;
        if (tools[at] != ',') return {};
        ++at;
    }
}

}  // namespace tessary::engine
