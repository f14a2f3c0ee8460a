/*
 * Draws tool declarations from a random generator, prints them as a JSON array, and judges parsed
 * calls against the drawn structs rather than the printed text. random_tools fills the Tool and
 * Property values, tools_json and schema_of write them out, and call_misfit and misfit read the
 * same values to return the first reason a call fails, or an empty string. Each kind's rules are
 * therefore stated twice, some as literals such as the limit of three items, and schema_of and
 * misfit have to change together.
 */
#pragma once

// Test support: seeded random tool declarations that use every schema feature the call grammar checks, and an
// independent reading of the same declarations that says why a call does not fit them.

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/json/json_value.hpp"

namespace tessary::engine::testing {

enum class Kind {
    plain,
    enumeration,
    bounded_integer,
    half_steps,
    sized,
    patterned,
    boolean,
    unique_words,
    integer_list,
    nested,
    string_or_integer,
    grounded_id,
    dated
};
// Has to equal the number of enumerators in Kind: random_tools casts a draw below it straight to
// Kind, so a kind added without raising it is never drawn.
inline constexpr uint32_t kKindCount = 13;

struct Property {
    std::string name;
    Kind kind;
    bool required = false;
    std::vector<std::string> words;  // enumeration members
    // The meaning depends on the kind: value bounds for bounded_integer, lengths in code points
    // for sized, and for half_steps only high counts, as the maximum. Both ends are inclusive.
    int64_t low = 0;
    int64_t high = 0;
};

struct Tool {
    std::string name;
    std::vector<Property> properties;
};

// Some words begin others ("re" and "red", "gr" and "green"), so a drawn enumeration can hold a
// member that is complete and also the start of another.
inline const char* const kWords[] = {"red", "green", "grey", "blue", "black", "re", "gr"};
inline const std::string kGrounding = "please call anna at 42 about abc";

// Escapes nothing, so the text must hold no quote, backslash or control character; the generated
// names and kWords meet this.
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

inline std::string schema_of(const Property& p) {
    switch (p.kind) {
    case Kind::plain: return R"({"type":"string"})";
    case Kind::enumeration: {
        std::string members;
        for (const std::string& w : p.words) {
            members += (members.empty() ? "" : ",") + quoted(w);
        }
        return R"({"type":"string","enum":[)" + members + "]}";
    }
    case Kind::bounded_integer:
        return R"({"type":"integer","minimum":)" + std::to_string(p.low) + R"(,"maximum":)" + std::to_string(p.high) +
               "}";
    case Kind::half_steps: return R"({"type":"number","multipleOf":0.5,"maximum":)" + std::to_string(p.high) + "}";
    case Kind::sized:
        return R"({"type":"string","minLength":)" + std::to_string(p.low) + R"(,"maxLength":)" +
               std::to_string(p.high) + "}";
    case Kind::patterned: return R"({"type":"string","pattern":"^[a-c]+$"})";
    case Kind::boolean: return R"({"type":"boolean"})";
    case Kind::unique_words:
        return R"({"type":"array","items":{"type":"string","maxLength":3},"uniqueItems":true,"maxItems":3})";
    case Kind::integer_list: return R"({"type":"array","items":{"type":"integer"},"minItems":1})";
    case Kind::nested:
        return R"({"type":"object","properties":{"x":{"type":"integer"},"y":{"type":"boolean"}},"required":["x"]})";
    case Kind::string_or_integer: return R"({"type":["string","integer"]})";
    // The same schema as plain: only the "_id" ending that random_tools gives the property's name
    // tells the two apart in the printed declaration.
    case Kind::grounded_id: return R"({"type":"string"})";
    case Kind::dated: return R"({"type":"string","format":"date"})";
    }
    return "{}";
}

// Takes remainders of raw mt19937 output instead of using the standard distributions, whose
// results differ between libraries, so a seed gives the same tools everywhere. Adding, removing or
// reordering a draw changes what every seed produces.
inline std::vector<Tool> random_tools(std::mt19937& rng) {
    std::vector<Tool> tools;
    const int tool_count = 1 + static_cast<int>(rng() % 3);
    for (int t = 0; t < tool_count; ++t) {
        Tool tool{"tool_" + std::to_string(t), {}};
        const int property_count = static_cast<int>(rng() % 4);
        for (int i = 0; i < property_count; ++i) {
            Property p;
            p.kind = static_cast<Kind>(rng() % kKindCount);
            // The index keeps names distinct within a tool, which the lookup by name in
            // call_misfit relies on.
            p.name = p.kind == Kind::grounded_id ? "p" + std::to_string(i) + "_id" : "p" + std::to_string(i);
            p.required = rng() % 2 == 0;
            for (const char* w : kWords) {
                if (rng() % 2 == 0) p.words.push_back(w);
            }
            // Each word is left out half the time, so all seven can be; the fallback keeps the
            // enumeration from having no member that a call could use.
            if (p.words.empty()) p.words.push_back("red");
            p.low = static_cast<int64_t>(rng() % 3);
            // high is always above low, so no range is empty: low is 0 to 2 and high 1 to 32.
            p.high = p.low + 1 + static_cast<int64_t>(rng() % 30);
            if (p.kind == Kind::bounded_integer && rng() % 2 == 0) {
                // With high 7 the range becomes -7 to 7. Only bounded_integer may go below zero,
                // since sized uses low as a length.
                p.low = -p.high;  // a negative range too
            }
            tool.properties.push_back(p);
        }
        tools.push_back(tool);
    }
    return tools;
}

inline std::string tools_json(const std::vector<Tool>& tools) {
    std::string out = "[";
    for (const Tool& tool : tools) {
        std::string properties;
        std::string required;
        for (const Property& p : tool.properties) {
            properties += (properties.empty() ? "" : ",") + quoted(p.name) + ":" + schema_of(p);
            if (p.required) required += (required.empty() ? "" : ",") + quoted(p.name);
        }
        // out starts as "[", so a size above 1 means a tool is already written and a comma is due.
        // The required list is left out altogether when no property is required.
        out += (out.size() > 1 ? "," : "") + std::string(R"({"name":)") + quoted(tool.name) +
               R"(,"parameters":{"type":"object","properties":{)" + properties + "}" +
               (required.empty() ? "" : R"(,"required":[)" + required + "]") + "}}";
    }
    return out + "]";
}

// Judges the spelling, not the value: 10 passes, while 10.0 and 1e1 do not, although they are
// whole numbers.
inline bool is_integer_text(const JsonValue& v) {
    return v.kind == JsonKind::number && v.text.find_first_of(".eE") == std::string::npos;
}

inline size_t code_points(const std::string& s) {
    size_t n = 0;
    for (const char c : s) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
        // é adds 1.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// Why the value does not fit the property, or empty.
inline std::string misfit(const Property& p, const JsonValue& v, const std::string& grounding) {
    switch (p.kind) {
    case Kind::plain: return v.kind == JsonKind::string ? "" : "not a string";
    case Kind::enumeration:
        return v.kind == JsonKind::string && std::find(p.words.begin(), p.words.end(), v.text) != p.words.end()
                   ? ""
                   : "not a member";
    case Kind::bounded_integer: {
        if (!is_integer_text(v)) return "not an integer";
        const double x = json_prefix_double(v.text);
        return x >= static_cast<double>(p.low) && x <= static_cast<double>(p.high) ? "" : "out of range";
    }
    case Kind::half_steps: {
        if (v.kind != JsonKind::number) return "not a number";
        const double x = json_prefix_double(v.text);
        if (x > static_cast<double>(p.high)) return "above the maximum";
        // Dividing by 0.5 turns multiples into whole numbers: 1.5 gives 3 and passes, 1.3 gives
        // 2.6, which is 0.4 from the nearest, and fails. There is no lower bound, so -4.5 passes
        // too.
        return std::fabs(x / 0.5 - std::nearbyint(x / 0.5)) <= 1e-9 ? "" : "not a multiple";
    }
    case Kind::sized: {
        if (v.kind != JsonKind::string) return "not a string";
        const auto n = static_cast<int64_t>(code_points(v.text));
        return n >= p.low && n <= p.high ? "" : "length";
    }
    case Kind::patterned:
        // regex_match has to cover the whole text, so the schema's ^ and $ are not needed here;
        // the plus refuses an empty string.
        return v.kind == JsonKind::string && std::regex_match(v.text, std::regex("[a-c]+")) ? "" : "pattern";
    case Kind::boolean: return v.kind == JsonKind::boolean ? "" : "not a boolean";
    case Kind::unique_words: {
        if (v.kind != JsonKind::array || v.items.size() > 3) return "not a short array";
        std::set<std::string> seen;
        for (const JsonValue& item : v.items) {
            if (item.kind != JsonKind::string || code_points(item.text) > 3) return "item";
            if (!seen.insert(item.text).second) return "repeated item";
        }
        return "";
    }
    case Kind::integer_list: {
        if (v.kind != JsonKind::array || v.items.empty()) return "not a filled array";
        for (const JsonValue& item : v.items) {
            if (!is_integer_text(item)) return "item not an integer";
        }
        return "";
    }
    case Kind::nested: {
        if (v.kind != JsonKind::object) return "not an object";
        std::set<std::string> keys;
        for (const JsonMember& m : v.members) {
            if (!keys.insert(m.key).second) return "repeated key";
            if (m.key == "x" && !is_integer_text(m.value)) return "x not an integer";
            if (m.key == "y" && m.value.kind != JsonKind::boolean) return "y not a boolean";
            // Stricter than plain JSON Schema, which allows extra keys unless additionalProperties
            // forbids them. The keys may come in either order and y may be absent.
            if (m.key != "x" && m.key != "y") return "undeclared key";
        }
        return keys.contains("x") ? "" : "x missing";
    }
    case Kind::string_or_integer: return v.kind == JsonKind::string || is_integer_text(v) ? "" : "kind";
    case Kind::grounded_id:
        // Any substring counts, not only whole words: in kGrounding both "42" and "nna" are found.
        return v.kind == JsonKind::string && grounding.find(v.text) != std::string::npos ? "" : "not grounded";
    case Kind::dated:
        return v.kind == JsonKind::string && std::regex_match(v.text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))
                   ? ""
                   : "date";
    }
    return "unknown kind";
}

inline std::string call_misfit(const std::vector<Tool>& tools, const JsonValue& call, const std::string& grounding) {
    // The order is part of the shape: arguments before name is refused. The size is tested first,
    // so both indexed members exist.
    if (call.kind != JsonKind::object || call.members.size() != 2 || call.members[0].key != "name" ||
        call.members[1].key != "arguments") {
        return "call shape";
    }
    const auto tool =
        std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == call.members[0].value.text; });
    if (tool == tools.end()) return "undeclared tool";
    const JsonValue& arguments = call.members[1].value;
    if (arguments.kind != JsonKind::object) return "arguments not an object";
    std::set<std::string> keys;
    for (const JsonMember& m : arguments.members) {
        // Checked before the value, so a second p0 is reported as repeated even when its value
        // would fit.
        if (!keys.insert(m.key).second) return "repeated key " + m.key;
        const auto p = std::find_if(tool->properties.begin(), tool->properties.end(),
                                    [&](const Property& q) { return q.name == m.key; });
        if (p == tool->properties.end()) return "undeclared key " + m.key;
        if (const std::string why = misfit(*p, m.value, grounding); !why.empty()) return m.key + ": " + why;
    }
    // Runs after every present argument has passed, so a bad value is reported ahead of a missing
    // key. Optional properties may be absent, and a tool with no required property accepts empty
    // arguments.
    for (const Property& p : tool->properties) {
        if (p.required && !keys.contains(p.name)) return "missing " + p.name;
    }
    return "";
}

}  // namespace tessary::engine::testing
