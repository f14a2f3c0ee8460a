/*
 * Turns the JSON text of a tool list into trees of ArgumentSchema nodes, which schema_check.cpp
 * checks argument bytes against. tools_load_declarations walks the tools and hands each parameters
 * object to schema_compile_object, which makes a node per property and has schema_compile_keywords
 * fill it; the two call each other for nested schemas. One SchemaCompileContext goes through all
 * these calls, with a budget that only shrinks and the definitions used to follow references. The
 * walks test the byte right after a bracket or comma, so they need text without spaces there. An
 * enum, a set of alternatives or a property list that cannot be taken whole is dropped, because
 * half of it would refuse values the schema allows.
 */
#include "engine/schema/schema_compile.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_text.hpp"

namespace tessary::engine {
namespace {

// A position at or past the end starts nothing, so callers can test a lead byte in a text that is
// cut short without a bounds check of their own.
bool value_starts(std::string_view text, size_t position, char lead) {
    return position < text.size() && text[position] == lead;
}

// The raw text of a scalar value, up to the next ",", "]" or "}".
std::string_view scalar_text(std::string_view text, size_t position) {
    // `position` must not lie past the end, or substr throws; both callers compare it with the
    // text size first.
    return text.substr(position, json_skip_value(text, position) - position);
}

// Calls `visit` with the position of each element of the array at `array` ("[").
template <class Visit> void for_each_element(std::string_view text, size_t array, Visit&& visit) {
    // In `[1,"a"]` with the bracket at 0 the visits are at 1 and 3. An empty array gets no visit,
    // and a visitor that returns false ends the walk.
    for (size_t p = array + 1; p < text.size() && text[p] != ']';) {
        if (!visit(p)) {
            return;
        }
        size_t next = json_skip_value(text, p);
        if (next < text.size() && text[next] == ',') {
            ++next;
        }
        // Only a text that is not canonical (a "}" where an element belongs) can leave the walk in place.
        if (next <= p) {
            return;
        }
        p = next;
    }
}

// Reads a limit such as minLength. The copy gives strtoll the terminating null that a view lacks.
// Reading stops at the first byte that is no digit, so 2.7 gives 2, and text without a leading
// number gives 0. Large values are clamped: 5000000000 becomes 2147483647. A negative result acts
// as no limit, since the checker applies these limits only from 0 up.
int32_t prefix_int(std::string_view text) {
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Takes one unit for a node about to be compiled. At zero it refuses instead of wrapping round, so
// once the budget is spent it stays spent for the rest of the tool list.
bool take_budget(SchemaCompileContext& context) {
    if (context.budget == 0) {
        return false;
    }
    --context.budget;
    return true;
}

// Meant for a node that is already compiled: one with listed values has kind enumeration by then
// and so does not count as unconstrained. Numeric or length limits without a type are not looked
// at.
bool unconstrained(const ArgumentSchema& s) {
    return s.kind == SchemaKind::any && s.properties.empty() && !s.declares_properties && s.variants.empty();
}

// A pattern that does not compile is left out, and the string is then held only to its other
// constraints. Patterns add up: the checker wants every one of them found in the value.
void add_pattern(ArgumentSchema& schema, std::string_view pattern) {
    CompiledPattern compiled = pattern_compile(pattern);
    if (compiled.valid) {
        schema.patterns.push_back(std::move(compiled));
    }
}

bool contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// Property names that imply a range for an unbounded number.
void apply_name_defaults(ArgumentSchema& schema) {
    const std::string_view n = schema.name;
    static constexpr std::string_view kPercentNames[] = {"level",     "brightness_level", "volume_level", "light_level",
                                                         "dim_level", "fan_level",        "power_level",  "volume"};
    // The order of the tests decides when a name fits several: "discount_percent" contains both
    // "percent" and "count", and gets 0 to 100 rather than just a minimum of 0. These are
    // substring tests, so "discount" alone also gets the minimum of 0.
    if (std::ranges::find(kPercentNames, n) != std::end(kPercentNames) || contains(n, "brightness") ||
        contains(n, "percent")) {
        schema.has_minimum = schema.has_maximum = true;
        schema.minimum = 0;
        schema.maximum = 100;
    } else if (n == "rating") {
        schema.has_minimum = schema.has_maximum = true;
        schema.minimum = 1;
        schema.maximum = 5;
    } else if (contains(n, "minutes") || contains(n, "seconds") || contains(n, "hours") || contains(n, "duration") ||
               contains(n, "count")) {
        schema.has_minimum = true;
        schema.minimum = 0;
    }
}

bool in_range(const ArgumentSchema& s, double v) {
    // The comparisons are negated so that NaN, for which every ordering test is false, is rejected
    // instead of slipping through.
    if (s.has_minimum && (!(v >= s.minimum) || (s.exclusive_minimum && v == s.minimum))) {
        return false;
    }
    if (s.has_maximum && (!(v <= s.maximum) || (s.exclusive_maximum && v == s.maximum))) {
        return false;
    }
    if (s.multiple_of > 0) {
        const double q = v / s.multiple_of;
        // The tolerance absorbs binary rounding: 0.3 / 0.1 gives about 2.9999999999999996, which
        // is within 1e-9 of 3 and passes. An infinite quotient makes the difference NaN and fails.
        if (!(std::fabs(q - std::round(q)) <= 1e-9)) {
            return false;
        }
    }
    return true;
}

// One variant per listed kind, each taking over the node's constraints of its family.
void split_type_list(ArgumentSchema& s, uint32_t kinds) {
    // Bit k stands for the SchemaKind with value k, so this range and the numbering of the enum
    // must change together; a kind outside 1 to 7 would be lost. For the types string and null
    // with a maxLength of 5, the string variant gets the limit and the null variant gets none.
    for (uint32_t k = 1; k <= 7; ++k) {
        if ((kinds & (1u << k)) == 0) {
            continue;
        }
        ArgumentSchema v;
        v.kind = SchemaKind(k);
        switch (v.kind) {
        case SchemaKind::number:
        case SchemaKind::integer:
            v.has_minimum = s.has_minimum, v.has_maximum = s.has_maximum;
            v.exclusive_minimum = s.exclusive_minimum, v.exclusive_maximum = s.exclusive_maximum;
            v.minimum = s.minimum, v.maximum = s.maximum, v.multiple_of = s.multiple_of;
            break;
        case SchemaKind::string:
            v.min_length = s.min_length, v.max_length = s.max_length, v.patterns = s.patterns;
            break;
        case SchemaKind::array:
            v.items = s.items, v.min_items = s.min_items, v.max_items = s.max_items, v.unique_items = s.unique_items;
            break;
        case SchemaKind::object: v.properties = s.properties, v.declares_properties = s.declares_properties; break;
        default: break;
        }
        s.variants.push_back(std::move(v));
    }
    // The node must end up without constraints of its own. Otherwise only_kind_constraint_free
    // would fail at the end of schema_compile_keywords and the new variants would be cleared
    // again. For the lengths and item counts, -1 means no limit.
    s.properties.clear();
    s.declares_properties = false;
    s.items.clear();
    s.patterns.clear();
    s.has_minimum = s.has_maximum = s.exclusive_minimum = s.exclusive_maximum = false;
    s.minimum = s.maximum = s.multiple_of = 0;
    s.min_length = s.max_length = s.min_items = s.max_items = -1;
    s.unique_items = false;
}

void flatten_variants(ArgumentSchema& s) {
    // The checker looks at one level of variants only, so a variant that has variants is replaced
    // by them. They go to the end: A, B(C, D), E becomes A, E, C, D. Each pass removes one such
    // holder, which is why the loop ends.
    for (;;) {
        const auto nested =
            std::ranges::find_if(s.variants, [](const ArgumentSchema& v) { return !v.variants.empty(); });
        if (nested == s.variants.end()) {
            return;
        }
        std::vector<ArgumentSchema> inner = std::move(nested->variants);
        s.variants.erase(nested);
        for (ArgumentSchema& v : inner) {
            s.variants.push_back(std::move(v));
        }
    }
}

// Decides whether variants may stay on a node. The checker uses the variants alone when there are
// any, so constraints beside them would go unchecked.
bool only_kind_constraint_free(const ArgumentSchema& s) {
    return s.kind == SchemaKind::any && !s.has_values() && !s.has_minimum && !s.has_maximum && !(s.multiple_of > 0) &&
           s.min_length < 0 && s.max_length < 0 && s.patterns.empty() && s.properties.empty() && s.items.empty();
}

// "anyOf"/"oneOf": true when a single alternative was compiled into the node itself (the caller returns at once).
bool compile_alternatives(std::string_view text, size_t array, ArgumentSchema& schema, SchemaCompileContext& context,
                          int32_t depth) {
    std::vector<size_t> objects;
    for_each_element(text, array, [&](size_t p) {
        if (text[p] == '{') {
            objects.push_back(p);
        }
        return true;
    });
    if (objects.size() == 1) {
        // The lone alternative shares this node, so it needs no budget unit, but it still goes one
        // level deeper so that nesting stays bounded.
        schema_compile_keywords(text, objects[0], schema, context, depth + 1);
        return true;
    }
    if (objects.size() < 2) {
        return false;
    }
    std::vector<ArgumentSchema> alternatives;
    for (const size_t object : objects) {
        if (!take_budget(context)) {
            // The alternatives compiled so far are thrown away: keeping some of them would refuse
            // values that fit only the others.
            return false;
        }
        ArgumentSchema alternative;
        schema_compile_keywords(text, object, alternative, context, depth + 1);
        alternatives.push_back(std::move(alternative));
    }
    // One alternative that accepts everything makes the whole choice accept everything, so no
    // variants are stored. "oneOf" is treated like "anyOf": a value that fits two alternatives
    // passes.
    if (std::ranges::none_of(alternatives, unconstrained)) {
        for (ArgumentSchema& a : alternatives) {
            schema.variants.push_back(std::move(a));
        }
    }
    return false;
}

}  // namespace

// An unknown name gives `any`, which leaves the value's type unchecked and makes a type list that
// contains it unusable.
SchemaKind schema_kind_from_name(std::string_view name) {
    if (name == "number" || name == "float") {
        return SchemaKind::number;
    }
    if (name == "integer") {
        return SchemaKind::integer;
    }
    if (name == "boolean") {
        return SchemaKind::boolean;
    }
    if (name == "string") {
        return SchemaKind::string;
    }
    if (name == "array") {
        return SchemaKind::array;
    }
    if (name == "object" || name == "dict") {
        return SchemaKind::object;
    }
    if (name == "null") {
        return SchemaKind::null;
    }
    return SchemaKind::any;
}

// Adds to the values already there and returns false for an object, an array or a position past
// the end. Numbers keep their spelling because the checker compares them as text, digit by digit
// while they are being written.
bool schema_add_value(std::string_view text, size_t position, ArgumentSchema& schema) {
    if (position >= text.size()) {
        return false;
    }
    const char c = text[position];
    if (c == '"') {
        schema.string_values.push_back(json_parse_string(text, position));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        schema.number_values.emplace_back(scalar_text(text, position));
    } else if (c == 't') {
        schema.allows_true = true;
    } else if (c == 'f') {
        schema.allows_false = true;
    } else if (c == 'n') {
        schema.allows_null = true;
    } else {
        return false;
    }
    return true;
}

void schema_set_enum(std::string_view text, size_t position, ArgumentSchema& schema) {
    // The values are collected aside so that one unsupported element leaves the schema untouched:
    // `["a",{"b":1}]` changes nothing. A list that is accepted replaces the values found before
    // it.
    ArgumentSchema scratch;
    bool rejected = false;
    for_each_element(text, position, [&](size_t p) {
        rejected = !schema_add_value(text, p, scratch);
        return !rejected;
    });
    if (rejected || !scratch.has_values()) {
        return;
    }
    schema.string_values = std::move(scratch.string_values);
    schema.number_values = std::move(scratch.number_values);
    schema.allows_true = scratch.allows_true;
    schema.allows_false = scratch.allows_false;
    schema.allows_null = scratch.allows_null;
}

void schema_compile_object(std::string_view text, size_t position, ArgumentSchema& schema,
                           SchemaCompileContext& context, int32_t depth) {
    if (depth > kSchemaMaxDepth || context.budget == 0 || !value_starts(text, position, '{')) {
        return;
    }
    // Zero can mean "not found", because a member's value always lies after the opening brace.
    // This first scan is needed since the form of the object must be known before its members are
    // read, and "required" may stand on either side of "properties".
    size_t properties = 0;
    size_t required = 0;
    JsonMemberCursor scan(text, position + 1);
    while (json_next_member(scan)) {
        if (scan.key == "properties" && value_starts(text, scan.value_position, '{')) {
            properties = scan.value_position;
        } else if (scan.key == "required" && value_starts(text, scan.value_position, '[')) {
            required = scan.value_position;
        }
    }
    if (properties != 0) {
        // Set even for an empty "properties" object. The node then counts as keyed with nothing to
        // write, and the checker accepts only `{}`.
        schema.declares_properties = true;
    }
    // Without a "properties" object the members themselves are taken as the parameters, apart from
    // the four names skipped below.
    const bool flat = properties == 0;
    JsonMemberCursor member(text, (flat ? position : properties) + 1);
    while (json_next_member(member)) {
        if (flat && (member.key == "type" || member.key == "required" || member.key == "description" ||
                     member.key == "properties")) {
            continue;
        }
        // The first definition of a name wins. The node may already hold properties, for instance
        // from an "allOf" part compiled into it earlier.
        if (std::ranges::any_of(schema.properties, [&](const ArgumentSchema& p) { return p.name == member.key; })) {
            continue;
        }
        ArgumentSchema property;
        property.name = member.key;
        // A grounded value must appear in the user's text. The size test asks for something before
        // the suffix: "x_id" counts, "_id" does not.
        property.grounded = property.name == "id" || (property.name.size() >= 4 && property.name.ends_with("_id"));
        if (!take_budget(context)) {
            // The checker refuses any key that is not listed, so a partial list would make the
            // remaining parameters impossible to write. With both fields reset the object is no
            // longer keyed and its keys go unchecked.
            schema.properties.clear();
            schema.declares_properties = false;
            return;
        }
        if (value_starts(text, member.value_position, '{')) {
            schema_compile_keywords(text, member.value_position, property, context, depth + 1);
        }
        // The checker reads `grounded` from the variant it has picked, not from the property that
        // holds it.
        for (ArgumentSchema& variant : property.variants) {
            variant.grounded = property.grounded;
        }
        schema.properties.push_back(std::move(property));
    }
    if (required == 0) {
        return;
    }
    // Runs after all properties exist, since it only marks them; a required name without a
    // property is ignored.
    for_each_element(text, required, [&](size_t p) {
        if (text[p] == '"') {
            const std::string name = json_parse_string(text, p);
            for (ArgumentSchema& property : schema.properties) {
                if (property.name == name) {
                    property.required = true;
                }
            }
        }
        return true;
    });
}

void schema_compile_keywords(std::string_view text, size_t position, ArgumentSchema& schema,
                             SchemaCompileContext& context, int32_t depth) {
    // This also ends the recursion for a schema that refers back to itself: each round goes one
    // level deeper.
    if (depth > kSchemaMaxDepth || context.budget == 0) {
        return;
    }
    position = schema_follow_ref(text, position, context.definitions);
    if (!value_starts(text, position, '{')) {
        return;
    }
    // Combined schemas are read before the node's own keywords. The parts of "allOf" are compiled
    // into this same node, so a single-valued keyword of the node overwrites theirs: a maxLength
    // of 10 in a part and 5 here leaves 5. Patterns add up instead.
    JsonMemberCursor first(text, position + 1);
    while (json_next_member(first)) {
        const size_t value = first.value_position;
        if (!value_starts(text, value, '[')) {
            continue;
        }
        if (first.key == "allOf") {
            for_each_element(text, value, [&](size_t p) {
                if (text[p] == '{' && take_budget(context)) {
                    schema_compile_keywords(text, p, schema, context, depth + 1);
                }
                return true;
            });
        } else if ((first.key == "anyOf" || first.key == "oneOf") &&
                   compile_alternatives(text, value, schema, context, depth)) {
            return;
        }
    }

    std::string description;
    std::optional<uint32_t> type_list;  // a bit per listed kind
    bool type_list_usable = true;
    JsonMemberCursor second(text, position + 1);
    while (json_next_member(second)) {
        const std::string& key = second.key;
        const size_t value = second.value_position;
        if (value >= text.size()) {
            continue;
        }
        const char lead = text[value];
        const std::string_view raw = scalar_text(text, value);
        if (key == "description" && lead == '"') {
            description = json_parse_string(text, value);
        } else if (key == "type" && lead == '"') {
            schema.kind = schema_kind_from_name(json_parse_string(text, value));
        } else if (key == "type" && lead == '[') {
            type_list = 0;
            type_list_usable = true;
            for_each_element(text, value, [&](size_t p) {
                if (text[p] == '"') {
                    const SchemaKind kind = schema_kind_from_name(json_parse_string(text, p));
                    // One unknown name spoils the whole list, as that type could be anything.
                    // Repeated names fall on the same bit.
                    type_list_usable = type_list_usable && kind != SchemaKind::any;
                    *type_list |= 1u << uint32_t(kind);
                }
                return true;
            });
        } else if (key == "properties" && lead == '{') {
            // Gets the position of the whole node, not of `value`, because schema_compile_object
            // looks up "properties" and "required" itself. The depth stays the same for the same
            // reason.
            schema_compile_object(text, position, schema, context, depth);
        } else if (key == "required" && lead == 't') {
            schema.required = true;
        } else if (key == "grounded" && lead == 't') {
            schema.grounded = true;
        } else if (key == "const") {
            (void)schema_add_value(text, value, schema);  // objects and arrays add nothing
        } else if (key == "enum" && lead == '[') {
            schema_set_enum(text, value, schema);
        } else if (key == "minimum") {
            schema.has_minimum = true;
            schema.minimum = json_prefix_double(raw);
        } else if (key == "maximum") {
            schema.has_maximum = true;
            schema.maximum = json_prefix_double(raw);
        } else if (key == "exclusiveMinimum" && lead != 'f') {
            // Two forms are read: `true` makes the bound given by "minimum" exclusive, while a
            // number is itself the bound. A minimum of 0 with `true` and an exclusiveMinimum of 0
            // both come out as more than 0.
            schema.exclusive_minimum = true;
            if (lead != 't') {
                schema.has_minimum = true;
                schema.minimum = json_prefix_double(raw);
            }
        } else if (key == "exclusiveMaximum" && lead != 'f') {
            schema.exclusive_maximum = true;
            if (lead != 't') {
                schema.has_maximum = true;
                schema.maximum = json_prefix_double(raw);
            }
        } else if (key == "multipleOf") {
            schema.multiple_of = json_prefix_double(raw);
        } else if (key == "minLength") {
            schema.min_length = prefix_int(raw);
        } else if (key == "maxLength") {
            schema.max_length = prefix_int(raw);
        } else if (key == "minItems") {
            schema.min_items = prefix_int(raw);
        } else if (key == "maxItems") {
            schema.max_items = prefix_int(raw);
        } else if (key == "uniqueItems" && lead == 't') {
            schema.unique_items = true;
        } else if (key == "pattern" && lead == '"') {
            add_pattern(schema, json_parse_string(text, value));
        } else if (key == "format" && lead == '"') {
            if (const auto pattern = format_pattern_for(json_parse_string(text, value))) {
                add_pattern(schema, *pattern);
            }
        } else if (key == "items" && lead == '{' && take_budget(context)) {
            // The reference passed on stays valid, because the nested call fills the element's
            // node and does not grow this node's `items`.
            schema.items.emplace_back();
            schema_compile_keywords(text, value, schema.items.back(), context, depth + 1);
        }
    }

    // Values taken from the description are a fallback for when none are listed. This has to come
    // before the kind is settled, since any value found turns the node into an enumeration.
    if (!schema.has_values() && (schema.kind == SchemaKind::any || schema.kind == SchemaKind::string)) {
        schema.string_values = mine_enum_values(description);
    }
    if (schema.has_minimum || schema.has_maximum || schema.multiple_of > 0) {
        // For listed numbers the checker compares only with the list, so the limits are applied to
        // the list here. With 0, 5 and 7, a minimum of 1 and a multipleOf of 5, only 5 stays.
        std::erase_if(schema.number_values,
                      [&](const std::string& v) { return !in_range(schema, json_prefix_double(v)); });
    }
    if (schema.has_values()) {
        schema.kind = SchemaKind::enumeration;
    } else if ((schema.kind == SchemaKind::number || schema.kind == SchemaKind::integer) && !schema.has_minimum &&
               !schema.has_maximum) {
        // An exclusive flag can be set without any bound. Left on, it would cut the ends off the
        // default range, so that 0 and 100 would be refused for a percentage.
        schema.exclusive_minimum = schema.exclusive_maximum = false;
        apply_name_defaults(schema);
    }
    if (type_list && type_list_usable && *type_list != 0 && schema.kind == SchemaKind::any && schema.variants.empty() &&
        !schema.has_values()) {
        // A single listed type is the same as a plain "type". The position of the only bit set is
        // the kind's value, so a mask of 8 gives kind 3.
        if (std::popcount(*type_list) == 1) {
            schema.kind = SchemaKind(std::countr_zero(*type_list));
        } else {
            split_type_list(schema, *type_list);
        }
    }
    if (!schema.variants.empty()) {
        // Flattening comes first, so that the variants are in the form the checker can use. If the
        // node also has constraints of its own, those are kept and the variants are given up.
        flatten_variants(schema);
        if (!only_kind_constraint_free(schema)) {
            schema.variants.clear();
        }
    }
}

void tools_load_declarations(std::vector<ToolDeclaration>& tools, std::string_view text) {
    tools.clear();
    if (!value_starts(text, 0, '[')) {
        return;
    }
    // One context serves the whole list, so the budget is shared: tools early in the list can use
    // it up, and later ones are then loaded without checked parameters.
    SchemaCompileContext context;
    // Stops at the first element that is not an object, which includes the closing bracket.
    for (size_t p = 1; value_starts(text, p, '{');) {
        ToolDeclaration tool;
        JsonMemberCursor member(text, p + 1);
        while (json_next_member(member)) {
            if (member.key == "name" && value_starts(text, member.value_position, '"')) {
                tool.name = json_parse_string(text, member.value_position);
            } else if (member.key == "parameters" && value_starts(text, member.value_position, '{')) {
                tool.schema.kind = SchemaKind::object;
                (void)take_budget(context);  // an empty budget leaves the compiler to do nothing
                // Must be set before the compile call, which follows references through it. It is
                // taken anew from each tool's own parameters, so that a reference is not looked up
                // in those of the tool before.
                context.definitions = schema_resolve_ref(text, member.value_position);
                schema_compile_object(text, member.value_position, tool.schema, context, 0);
            }
        }
        // Judged by what was compiled, so it is false when the budget ran out, but true for an
        // empty "properties" object.
        tool.has_parameters = !tool.schema.properties.empty() || tool.schema.declares_properties;
        if (!tool.name.empty()) {
            tools.push_back(std::move(tool));
        }
        p = json_skip_value(text, p);
        if (p < text.size() && text[p] == ',') {
            ++p;
        }
    }
}

}  // namespace tessary::engine
