/*
 * Reads compact JSON text by byte offset without building a tree, and draws patterns and value
 * lists out of schema text. json_skip_value finds where a value ends, json_next_member uses it to
 * step through an object, and the "$ref" functions use that walk to move from a schema to its
 * definition. A caller gets the definitions position from schema_resolve_ref and hands it to
 * schema_follow_ref, with 0 standing for none in both. The description functions are separate and
 * work on plain prose.
 */
#include "engine/schema/schema_text.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

// The first member of the object at `position` ("{") whose key is `key` and whose value starts with `lead`.
size_t find_member(std::string_view text, size_t position, std::string_view key, char lead) {
    // 0 can mean "not found" because a member's value comes after at least the "{" and its key, so
    // no real result is 0.
    if (position >= text.size() || text[position] != '{') {
        return 0;
    }
    JsonMemberCursor cursor{text, position + 1};
    while (json_next_member(cursor)) {
        // A member with the right key but another kind of value is passed over and the search goes
        // on, so a later duplicate may still match.
        if (cursor.key == key && cursor.value_position < text.size() && text[cursor.value_position] == lead) {
            return cursor.value_position;
        }
    }
    return 0;
}

// Each pattern is anchored at both ends, so it has to cover the whole value. They describe the
// shape and not the ranges: "2024-99-99" fits the one for "date".
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFormatPatterns{{
    {"uuid", "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"},
    {"date", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"},
    {"time", "^[0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2})?$"},
    {"date-time", "^[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt][0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]+)?([Zz]|[+-][0-9]{2}:[0-9]{2})$"},
    {"email", "^[^@ ]+@[^@ ]+[.][^@ ]+$"},
    {"ipv4", "^[0-9]{1,3}([.][0-9]{1,3}){3}$"},
    {"ipv6", "^[0-9A-Fa-f.]*:[0-9A-Fa-f.:]*$"},
    {"duration", "^P([0-9]+W|([0-9]+Y)?([0-9]+M)?([0-9]+D)?(T([0-9]+H)?([0-9]+M)?([0-9]+([.][0-9]+)?S)?)?)$"},
    {"hostname", "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?([.][A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"},
}};

// Descriptions that give examples do not list the whole set.
constexpr std::array<std::string_view, 3> kExampleCues{"e.g", "such as", "for example"};
// Needed only for double-quoted values. The phrases are looked up as substrings of lowered text,
// so they must be lower case and can match across words: "Someone offers" contains "one of".
constexpr std::array<std::string_view, 7> kListCues{"options",      "one of",  "possible values", "allowed values",
                                                    "valid values", "choices", "can be"};

std::string lowered_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    return std::ranges::any_of(phrases, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

size_t json_skip_value(std::string_view text, size_t position) {
    if (position >= text.size()) {
        return position;
    }
    const char c = text[position];
    if (c == '"') {
        return json_skip_string(text, position);
    }
    if (c == '[' || c == '{') {
        // Both bracket kinds share one depth count, so "[}" counts as closed. This is enough to
        // find the end of valid JSON.
        int64_t depth = 0;
        for (size_t p = position; p < text.size();) {
            const char b = text[p];
            // Strings are jumped over whole, so a bracket inside one, as in [{"a":"]"}], does not
            // change the depth.
            if (b == '"') {
                p = json_skip_string(text, p);
                continue;
            }
            if (b == '[' || b == '{') {
                ++depth;
            } else if (b == ']' || b == '}') {
                if (depth == 1) {
                    return p + 1;
                }
                --depth;
            }
            ++p;
        }
        return text.size();
    }
    const size_t end = text.find_first_of(",]}", position);
    return end == std::string_view::npos ? text.size() : end;
}

bool json_next_member(JsonMemberCursor& cursor) {
    const std::string_view text = cursor.text;
    // This is also the normal end of the walk: after the last member the position rests on "}",
    // which is not a quote.
    if (cursor.position >= text.size() || text[cursor.position] != '"') {
        return false;
    }
    cursor.key = json_parse_string(text, cursor.position);
    const size_t colon = json_skip_string(text, cursor.position);
    if (colon >= text.size() || text[colon] != ':') {
        return false;
    }
    // For {"a":1,"b":2} the first call sets value_position to 5, and position moves past the value
    // and the comma to 7. The value itself is not parsed, so the caller can read it in place from
    // value_position.
    cursor.value_position = colon + 1;
    cursor.position = json_skip_value(text, cursor.value_position);
    if (cursor.position < text.size() && text[cursor.position] == ',') {
        ++cursor.position;
    }
    return true;
}

size_t schema_resolve_ref(std::string_view text, size_t position) {
    if (position >= text.size() || text[position] != '{') {
        return 0;
    }
    JsonMemberCursor cursor{text, position + 1};
    while (json_next_member(cursor)) {
        // The first of the two keys that holds an object wins. In {"$defs":1,"definitions":{}} the
        // number is passed over and the result is 25.
        if ((cursor.key == "$defs" || cursor.key == "definitions") && cursor.value_position < text.size() &&
            text[cursor.value_position] == '{') {
            return cursor.value_position;
        }
    }
    return 0;
}

size_t schema_follow_ref(std::string_view text, size_t position, size_t definitions) {
    if (definitions == 0) {
        return position;
    }
    for (int step = 0; step < kSchemaMaxRefSteps; ++step) {
        const size_t ref = find_member(text, position, "$ref", '"');
        if (ref == 0) {
            break;
        }
        std::string name = json_parse_string(text, ref);
        // Only the part after the last "/" is looked up, so "#/$defs/A" and "#/definitions/A" both
        // mean "A", and a reference without a slash is taken as the name itself.
        if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        const size_t target = find_member(text, definitions, name, '{');
        // An unknown name or a schema that refers to itself ends the walk at the last schema
        // reached, so the result is still a usable position. Longer cycles are ended by the step
        // limit.
        if (target == 0 || target == position) {
            break;
        }
        position = target;
    }
    return position;
}

std::optional<std::string_view> format_pattern_for(std::string_view name) {
    for (const auto& [format, pattern] : kFormatPatterns) {
        if (format == name) {
            return pattern;
        }
    }
    return std::nullopt;
}

std::vector<std::string> extract_quoted_values(std::string_view text, char quote) {
    std::vector<std::string> values;
    size_t from = 0;
    for (;;) {
        const size_t open = text.find(quote, from);
        if (open == std::string_view::npos) {
            break;
        }
        const size_t close = text.find(quote, open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view candidate = text.substr(open + 1, close - open - 1);
        // Also guards against apostrophes. In "The user's 'x' or 'y'" the first pair encloses "s
        // ", whose blank shows that the quotes are out of step, so nothing found can be relied on.
        // Values of up to 19 bytes are accepted.
        if (candidate.empty() || candidate.size() >= 20 || candidate.find_first_of(" \t\n") != std::string_view::npos) {
            return {};
        }
        if (std::ranges::find(values, candidate) == values.end()) {
            values.emplace_back(candidate);
        }
        from = close + 1;
    }
    // A single quoted word is no choice between values, so "Only 'a'" gives nothing. Duplicates do
    // not count, as they were dropped above.
    if (values.size() < 2) {
        return {};
    }
    return values;
}

std::vector<std::string> mine_enum_values(std::string_view description) {
    const std::string lower = lowered_ascii(description);
    if (contains_any(lower, kExampleCues)) {
        return {};
    }
    // Single quotes need no cue phrase and win over double quotes. The original description is
    // passed, not the lowered copy, so the values keep their case.
    std::vector<std::string> values = extract_quoted_values(description, '\'');
    if (!values.empty()) {
        return values;
    }
    // Double quotes are common in ordinary prose, so they count only beside a phrase that
    // announces a list.
    if (contains_any(lower, kListCues)) {
        return extract_quoted_values(description, '"');
    }
    return {};
}

}  // namespace tessary::engine
