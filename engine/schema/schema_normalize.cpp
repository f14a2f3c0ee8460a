/*
 * Rewrites a tool's parameter schema in place and records in the ToolNameMap how to get back from
 * each prompt name to the declared one. At each schema object, schema_normalize first renames the
 * properties and recurses into their values, then uses the collected LocalNames to update the
 * lists and keys that mention those properties, then fixes type names and descends into nested
 * schemas. The map is shared by the whole recursion, and a name is looked up by its path of
 * enclosing prompt names. Schemas that reach the same path therefore share one set of names. The
 * renaming has to precede the reference updates, because it fills LocalNames.
 */
#include "engine/schema/schema_normalize.hpp"

#include <algorithm>
#include <array>

namespace tessary::engine {
namespace {

// Never taken as property names when a tool's parameters are a bare property map.
constexpr std::array<std::string_view, 42> kSchemaKeywords{"$defs",
                                                           "$id",
                                                           "$ref",
                                                           "$schema",
                                                           "additionalProperties",
                                                           "allOf",
                                                           "anyOf",
                                                           "const",
                                                           "contains",
                                                           "default",
                                                           "definitions",
                                                           "dependentRequired",
                                                           "dependentSchemas",
                                                           "description",
                                                           "else",
                                                           "enum",
                                                           "examples",
                                                           "exclusiveMaximum",
                                                           "exclusiveMinimum",
                                                           "format",
                                                           "if",
                                                           "items",
                                                           "maxItems",
                                                           "maxLength",
                                                           "maximum",
                                                           "minItems",
                                                           "minLength",
                                                           "minimum",
                                                           "multipleOf",
                                                           "not",
                                                           "oneOf",
                                                           "pattern",
                                                           "patternProperties",
                                                           "prefixItems",
                                                           "properties",
                                                           "propertyNames",
                                                           "required",
                                                           "then",
                                                           "title",
                                                           "type",
                                                           "unevaluatedProperties",
                                                           "uniqueItems"};

// Keywords whose value is a single schema. Forms such as "additionalProperties": false are
// harmless here, because schema_normalize returns at once for a value that is not an object.
// "properties" is handled separately, since its members need renaming, while "$defs" and
// "patternProperties" are not descended into, so their contents stay as declared.
constexpr std::array<std::string_view, 10> kSubschemaKeywords{
    "items", "contains", "additionalProperties",  "propertyNames", "not", "if",
    "then",  "else",     "unevaluatedProperties", "contentSchema"};
// Keywords whose value is an array of schemas, each normalized in turn at the path of the schema
// that holds the list.
constexpr std::array<std::string_view, 4> kSubschemaListKeywords{"allOf", "anyOf", "oneOf", "prefixItems"};

// `key` is compared with a name already lowered and stripped of spaces, "-" and "_", so a new
// entry must be written in that form or it never matches.
struct TypeName {
    std::string_view key;
    std::string_view type;
};
constexpr TypeName kTypeNames[] = {
    {"string", "string"},   {"char", "string"},    {"character", "string"},   {"bool", "boolean"},
    {"boolean", "boolean"}, {"int", "integer"},    {"integer", "integer"},    {"long", "integer"},
    {"short", "integer"},   {"byte", "integer"},   {"biginteger", "integer"}, {"float", "number"},
    {"double", "number"},   {"decimal", "number"}, {"bigdecimal", "number"},  {"number", "number"},
    {"array", "array"},     {"list", "array"},     {"arraylist", "array"},    {"set", "array"},
    {"tuple", "array"},     {"object", "object"},  {"dict", "object"},        {"dictionary", "object"},
    {"map", "object"},      {"hashmap", "object"}, {"null", "null"},          {"none", "null"},
    {"any", "string"},
};

// Plain ASCII range tests. Unlike std::isupper and its relatives, they do not depend on the locale
// and take negative char values without undefined behaviour.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_name_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_name_digit(c); }
char lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }

// Callers treat a null result as an absent keyword and leave that part of the schema alone.
JsonValue* first_member(JsonValue& object, std::string_view key) { return object.find(key); }

// The prompt name of a declared name among one object's own properties, or the name itself.
void rewrite_through(std::string& name, const LocalNames& local) {
    // A linear search in declaration order. A name that is not among the object's own properties
    // falls out of the loop unchanged.
    for (const auto& [declared, prompt] : local) {
        if (declared == name) {
            name = prompt;
            // Returning here prevents a second rewrite. With userName -> user_name and user_name
            // -> user_name__2 in `local`, going on after the first match would turn "userName"
            // into "user_name__2".
            return;
        }
    }
}

// Items that are not strings are kept as they are, so ["userName", 3] becomes ["user_name", 3].
void rewrite_strings(JsonValue& array, const LocalNames& local) {
    for (JsonValue& item : array.items) {
        if (item.kind == JsonKind::string) {
            rewrite_through(item.text, local);
        }
    }
}

// Expects the keys to be prompt names already, so it runs after the renaming pass. Keywords
// skipped here in a bare map are still reached by the last loop of schema_normalize if they hold
// subschemas.
void normalize_properties_of(JsonValue& object, ToolNameMap& map, const std::vector<std::string>& path,
                             bool skip_keywords) {
    for (JsonMember& member : object.members) {
        if (skip_keywords && is_schema_keyword(member.key)) {
            continue;
        }
        std::vector<std::string> inner = path;
        // The key is the prompt name by now, so a path reads home_address/zip_code, not
        // homeAddress/zipCode. Each member gets its own copy, which keeps siblings out of one
        // another's paths.
        inner.push_back(member.key);
        schema_normalize(member.value, map, inner, false);
    }
}

}  // namespace

bool is_schema_keyword(std::string_view key) {
    return std::ranges::find(kSchemaKeywords, key) != kSchemaKeywords.end();
}
bool is_subschema_keyword(std::string_view key) {
    return std::ranges::find(kSubschemaKeywords, key) != kSubschemaKeywords.end();
}
bool is_subschema_list_keyword(std::string_view key) {
    return std::ranges::find(kSubschemaListKeywords, key) != kSubschemaListKeywords.end();
}

std::string to_snake_case(std::string_view s) {
    // One byte of 0x80 or more returns the whole name untouched, since the ASCII rules cannot tell
    // case or word limits there. The cast matters where char is signed, as such bytes would
    // otherwise be negative.
    if (std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) || s.empty()) {
        return std::string(s);
    }
    std::string r;
    bool separator = false;
    if (is_alnum(s[0])) {
        r += lower(s[0]);
    }
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (!is_alnum(c)) {
            // Separators before the first letter or digit leave no "_", so "_private" gives
            // "private". A run of them only sets the flag again, so "a__b" gives "a_b".
            separator = !r.empty();
            continue;
        }
        const char p = s[i - 1];
        const char n = i + 1 < s.size() ? s[i + 1] : '\0';
        const bool word_start = separator || (is_upper(c) && !r.empty() &&
                                              (is_lower(p) || is_name_digit(p) || (is_upper(p) && is_lower(n))));
        if (word_start && !r.empty() && r.back() != '_') {
            r += '_';
        }
        r += lower(c);
        separator = false;
    }
    while (!r.empty() && r.back() == '_') {
        r.pop_back();
    }
    // A name made only of separators, such as "___", would end up empty, so the input is returned
    // instead.
    return r.empty() ? std::string(s) : r;
}

std::string normalize_type_name(std::string_view s) {
    // Tested before the name is cut at "[", since "string[]" would otherwise be reduced to
    // "string" and lose its array meaning.
    if (s.ends_with("[]")) {
        return "array";
    }
    std::string key;
    for (const char c : s) {
        // Type arguments are dropped: "List<String>" is looked up as "list" and becomes "array".
        if (c == '<' || c == '[') {
            break;
        }
        // Makes spellings such as "Big-Decimal" and "big_decimal" meet at "bigdecimal". Other
        // characters stay in the key, so "number | null" becomes "number|null", matches nothing
        // and is returned as given.
        if (c != ' ' && c != '-' && c != '_') {
            key += lower(c);
        }
    }
    for (const TypeName& t : kTypeNames) {
        if (t.key == key) {
            return std::string(t.type);
        }
    }
    return std::string(s);
}

bool property_name_taken(const ToolNameMap& map, const std::vector<std::string>& path, std::string_view declared,
                         std::string_view candidate) {
    // Only entries at exactly the same path compete, so the same prompt name may occur under
    // different parents. An entry for the same declared name is no conflict.
    return std::ranges::any_of(map.renames, [&](const PropertyRename& r) {
        return r.path == path && r.name == candidate && r.declared_name != declared;
    });
}

std::string property_prompt_name(ToolNameMap& map, const std::vector<std::string>& path, std::string_view declared) {
    // A name already met at this path keeps its prompt name. This makes a property repeated in
    // several "allOf" or "anyOf" branches come out the same in each, with a single entry in the
    // map.
    for (const PropertyRename& r : map.renames) {
        if (r.path == path && r.declared_name == declared) {
            return r.name;
        }
    }
    const std::string base = to_snake_case(declared);
    std::string candidate = base;
    // The first property to arrive gets the plain name and later ones count up from 2: userName
    // takes "user_name", then user_name takes "user_name__2". The loop ends because the map holds
    // a finite number of entries.
    for (int counter = 2; property_name_taken(map, path, declared, candidate); ++counter) {
        candidate = base + "__" + std::to_string(counter);
    }
    // Recorded even when both names are equal, because property_name_taken sees only what is in
    // the map.
    map.renames.push_back(PropertyRename{path, candidate, std::string(declared)});
    return candidate;
}

void schema_rename_properties(JsonValue& properties, ToolNameMap& map, const std::vector<std::string>& path,
                              LocalNames& local, bool skip_keywords) {
    for (JsonMember& member : properties.members) {
        if (skip_keywords && is_schema_keyword(member.key)) {
            continue;
        }
        std::string prompt = property_prompt_name(map, path, member.key);
        // The declared name must be copied into `local` before the next statement overwrites the
        // key.
        local.emplace_back(member.key, prompt);
        member.key = std::move(prompt);
    }
    // A second pass, so all siblings are named and recorded before anything nested in them.
    normalize_properties_of(properties, map, path, skip_keywords);
}

void schema_normalize(JsonValue& schema, ToolNameMap& map, const std::vector<std::string>& path, bool top_level) {
    if (schema.kind != JsonKind::object) {
        return;
    }
    LocalNames local;
    // With a "properties" object every member is a property, even one called "type" or "items", so
    // no keywords are skipped.
    if (JsonValue* properties = first_member(schema, "properties");
        properties && properties->kind == JsonKind::object) {
        schema_rename_properties(*properties, map, path, local, false);
    } else if (top_level) {
        // In a bare map keywords and properties sit side by side. From
        // {"type":"object","cityName":{...}} only cityName is renamed.
        schema_rename_properties(schema, map, path, local, true);
    }
    // `local` is complete from here on. Without this step "required" would go on naming keys that
    // the renaming has replaced.
    if (JsonValue* required = first_member(schema, "required"); required && required->kind == JsonKind::array) {
        rewrite_strings(*required, local);
    }
    // Both the keys and the listed strings are names of this object's properties, so both are
    // rewritten.
    if (JsonValue* dependent = first_member(schema, "dependentRequired");
        dependent && dependent->kind == JsonKind::object) {
        for (JsonMember& member : dependent->members) {
            rewrite_through(member.key, local);
            if (member.value.kind == JsonKind::array) {
                rewrite_strings(member.value, local);
            }
        }
    }
    if (JsonValue* dependent = first_member(schema, "dependentSchemas");
        dependent && dependent->kind == JsonKind::object) {
        for (JsonMember& member : dependent->members) {
            rewrite_through(member.key, local);
            // A dependent schema describes the same object as `schema`, so it keeps `path` and
            // shares that object's prompt names.
            schema_normalize(member.value, map, path, false);
        }
    }
    // Only a string or an array of strings is a type here. In a bare map "type" may hold an
    // object, which is left alone.
    if (JsonValue* type = first_member(schema, "type")) {
        if (type->kind == JsonKind::string) {
            type->text = normalize_type_name(type->text);
        } else if (type->kind == JsonKind::array) {
            for (JsonValue& item : type->items) {
                if (item.kind == JsonKind::string) {
                    item.text = normalize_type_name(item.text);
                }
            }
        }
    }
    // Nested schemas keep the current path, since keywords add no part to it: a zipCode inside the
    // "items" of pastAddresses is recorded under past_addresses. Passing false for `top_level`
    // means that a nested object without "properties" is not taken for a bare property map.
    for (JsonMember& member : schema.members) {
        if (is_subschema_keyword(member.key)) {
            schema_normalize(member.value, map, path, false);
        } else if (is_subschema_list_keyword(member.key) && member.value.kind == JsonKind::array) {
            for (JsonValue& item : member.value.items) {
                schema_normalize(item, map, path, false);
            }
        }
    }
}

// Looks only at the declaration's direct members, removes duplicates too, and keeps the order of
// the rest.
void remove_trigger_members(JsonValue& declaration) {
    std::erase_if(declaration.members, [](const JsonMember& m) { return m.key == "triggers"; });
}

}  // namespace tessary::engine
