#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/pattern.hpp"

namespace tessary::engine {

enum class SchemaKind : uint32_t {
    any = 0,
    number = 1,
    integer = 2,
    boolean = 3,
    string = 4,
    array = 5,
    object = 6,
    null = 7,
    enumeration = 8,  // the value must be one member of the value set
};

// The compiled arguments of one tool, self-contained (nothing points into the tools text). The value set is
// string_values, number_values and the three allows flags together.
struct ArgumentSchema {
    std::string name;  // empty for the root, array items and variants
    SchemaKind kind = SchemaKind::any;
    bool required = false;
    bool grounded = false;  // the value must come from the user's request
    std::vector<std::string> string_values;
    std::vector<std::string> number_values;  // JSON source text of each number
    bool allows_true = false;
    bool allows_false = false;
    bool allows_null = false;
    bool has_minimum = false;
    bool has_maximum = false;
    bool exclusive_minimum = false;
    bool exclusive_maximum = false;
    double minimum = 0;
    double maximum = 0;
    double multiple_of = 0;  // only a value above 0 has effect
    int32_t min_length = -1;
    int32_t max_length = -1;
    std::vector<CompiledPattern> patterns;
    std::vector<ArgumentSchema> properties;  // names unique, order of first appearance
    std::vector<ArgumentSchema> items;
    std::vector<ArgumentSchema> variants;  // the value must match one of them
    int32_t min_items = -1;
    int32_t max_items = -1;
    bool unique_items = false;
    bool declares_properties = false;

    [[nodiscard]] bool has_values() const {
        return !string_values.empty() || !number_values.empty() || allows_true || allows_false || allows_null;
    }
};

// Schemas nested deeper than this stay unconstrained.
inline constexpr int32_t kSchemaMaxDepth = 32;
// How many schemas a whole tools list may compile; all tools draw on it.
inline constexpr uint64_t kSchemaCompileBudget = 8192;

struct SchemaCompileContext {
    size_t definitions = 0;  // the current tool's "$defs"/"definitions" object, 0 = none
    uint64_t budget = kSchemaCompileBudget;
};

// The properties of the object schema at `position` ("{") into `schema`, required ones marked; a flat map of
// parameters (no "properties") is read as the properties themselves.
void schema_compile_object(std::string_view text, size_t position, ArgumentSchema& schema,
                           SchemaCompileContext& context, int32_t depth);
// The keywords of the schema object at `position` into `schema`, which may already hold earlier results.
void schema_compile_keywords(std::string_view text, size_t position, ArgumentSchema& schema,
                             SchemaCompileContext& context, int32_t depth);
[[nodiscard]] SchemaKind schema_kind_from_name(std::string_view name);
// The scalar at `position` into the value set; false (no change) for an object or array.
bool schema_add_value(std::string_view text, size_t position, ArgumentSchema& schema);
// Replaces the value set by the "enum" array at `position`, unless it holds a non-scalar or nothing.
void schema_set_enum(std::string_view text, size_t position, ArgumentSchema& schema);

struct ToolDeclaration {
    std::string name;
    bool has_parameters = false;  // the schema has properties or declares them
    ArgumentSchema schema;
};

// Rebuilds the list from the canonical, whitespace-free tools array: one declaration per named tool object.
void tools_load_declarations(std::vector<ToolDeclaration>& tools, std::string_view text);

}  // namespace tessary::engine
