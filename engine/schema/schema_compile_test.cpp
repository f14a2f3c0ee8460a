/*
 * Feeds tool lists as JSON text to tools_load_declarations and compares the resulting
 * ArgumentSchema trees with expected ones. Most cases go through compile_property, which wraps one
 * schema as the property "p", then compile_parameters, which wraps that in a one-tool list, and
 * canonical_text, which gives the loader the whitespace-free form it expects. Cases about nesting
 * depth, the shared budget or malformed text call the loader directly with text that is already
 * compact. The helpers keep no state between calls, so every compile starts from a new declaration
 * list.
 */
#include "engine/schema/schema_compile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/json/canonical_json.hpp"

namespace tessary::engine {
namespace {

// A failed normalization is reported together with the input, but out is still returned, so the
// calling test goes on with whatever was written.
std::string canonical_text(std::string_view text) {
    size_t position = 0;
    std::string out;
    EXPECT_TRUE(json_normalize_value(text, position, out)) << text;
    return out;
}

// The compiled root schema of one tool whose "parameters" object is given (any whitespace).
ArgumentSchema compile_parameters(std::string_view parameters) {
    std::vector<ToolDeclaration> tools;
    // The closing "}]" ends the tool object and the list, so the argument must be exactly one
    // complete JSON value.
    tools_load_declarations(tools, canonical_text(R"([{"name":"t","parameters":)" + std::string(parameters) + "}]"));
    // GoogleTest's fatal ASSERT macros need a function returning void, so this is an EXPECT and
    // the next line itself guards against indexing an empty list.
    EXPECT_EQ(tools.size(), 1u);
    return tools.empty() ? ArgumentSchema{} : tools[0].schema;
}

// The one property of a parameters object that declares it under "p".
ArgumentSchema compile_property(std::string_view schema) {
    // The property is copied out before root is destroyed; that works because a compiled schema
    // holds no pointers into the text.
    ArgumentSchema root = compile_parameters(R"({"type":"object","properties":{"p":)" + std::string(schema) + "}}");
    EXPECT_EQ(root.properties.size(), 1u);
    return root.properties.empty() ? ArgumentSchema{} : root.properties[0];
}

// Keeps the order of the variants, so the comparisons below also pin which alternative comes
// first.
std::vector<SchemaKind> variant_kinds(const ArgumentSchema& s) {
    std::vector<SchemaKind> kinds;
    for (const ArgumentSchema& v : s.variants) {
        kinds.push_back(v.kind);
    }
    return kinds;
}

using Strings = std::vector<std::string>;

TEST(SchemaCompile, FlatParameterMapAndRequired) {
    // With no "properties" member, "city" itself becomes a property, while the "required" array
    // and the "description" string are not taken as parameters.
    const ArgumentSchema root =
        compile_parameters(R"({"city": {"type": "string"}, "required": ["city"], "description": "x"})");
    EXPECT_EQ(root.kind, SchemaKind::object);
    EXPECT_FALSE(root.declares_properties);
    ASSERT_EQ(root.properties.size(), 1u);
    EXPECT_EQ(root.properties[0].name, "city");
    EXPECT_EQ(root.properties[0].kind, SchemaKind::string);
    EXPECT_TRUE(root.properties[0].required);
}

TEST(SchemaCompile, FirstDefinitionWinsAndGroundedNames) {
    // The later "a" is dropped rather than merged: the kind stays any from the empty schema, not
    // integer.
    const ArgumentSchema twice = compile_parameters(R"({"properties":{"a":{},"a":{"type":"integer"}}})");
    ASSERT_EQ(twice.properties.size(), 1u);
    EXPECT_EQ(twice.properties[0].kind, SchemaKind::any);
    const ArgumentSchema names = compile_parameters(
        R"({"properties":{"user_id":{},"id":{},"_id":{},"idx":{},"uuid":{},"a_id":{"type":["string","null"]}}})");
    std::vector<bool> grounded;
    for (const ArgumentSchema& p : names.properties) {
        grounded.push_back(p.grounded);
    }
    // A name is grounded when it is "id" or ends in "_id" with something before it; "_id" alone,
    // "idx" and "uuid" are not.
    EXPECT_EQ(grounded, (std::vector<bool>{true, true, false, false, false, true}));
    ASSERT_EQ(names.properties[5].variants.size(), 2u);
    // A type list splits the property into variants, and the flag has to reach each of them.
    EXPECT_TRUE(names.properties[5].variants[0].grounded);
    EXPECT_TRUE(names.properties[5].variants[1].grounded);
}

TEST(SchemaCompile, CompositionAndTypeLists) {
    // A single alternative is folded into the schema itself. The quoted words in the description
    // do not become a value set here, unlike for the plain string type in ValueSets.
    const ArgumentSchema one = compile_property(R"({"anyOf":[{"type":"string"}],"description":"'a' or 'b'"})");
    EXPECT_EQ(one.kind, SchemaKind::string);
    EXPECT_TRUE(one.string_values.empty());
    // The alternative {} accepts anything, so the union restricts nothing and no variants are
    // kept.
    EXPECT_TRUE(compile_property(R"({"anyOf":[{"type":"string"},{}]})").variants.empty());
    const ArgumentSchema two = compile_property(R"({"oneOf":[{"type":"string"},{"type":"integer"}]})");
    EXPECT_EQ(two.kind, SchemaKind::any);
    EXPECT_EQ(variant_kinds(two), (std::vector<SchemaKind>{SchemaKind::string, SchemaKind::integer}));
    // The string variant comes first although "null" is written first. The length limit moves to
    // that variant, and the parent keeps its unset -1.
    const ArgumentSchema typed = compile_property(R"({"type":["null","string"],"maxLength":5})");
    EXPECT_EQ(variant_kinds(typed), (std::vector<SchemaKind>{SchemaKind::string, SchemaKind::null}));
    EXPECT_EQ(typed.variants[0].max_length, 5);
    EXPECT_EQ(typed.max_length, -1);
    EXPECT_EQ(compile_property(R"({"type":["integer"]})").kind, SchemaKind::integer);
    // One unknown type name leaves the whole list unconstrained; the known "integer" is not kept
    // alone.
    const ArgumentSchema unknown = compile_property(R"({"type":["integer","List<String>"]})");
    EXPECT_EQ(unknown.kind, SchemaKind::any);
    EXPECT_TRUE(unknown.variants.empty());
    // An explicit object type takes precedence over anyOf, whose alternatives are then ignored.
    const ArgumentSchema object = compile_property(R"({"type":"object","anyOf":[{"type":"string"},{"type":"null"}]})");
    EXPECT_EQ(object.kind, SchemaKind::object);
    EXPECT_TRUE(object.variants.empty());
    // The parts of allOf are merged into one schema: the kind comes from the first, the minimum
    // from the second.
    const ArgumentSchema all =
        compile_property(R"({"allOf":[{"type":"integer"},{"minimum":3}],"description":"Count"})");
    EXPECT_EQ(all.kind, SchemaKind::integer);
    EXPECT_TRUE(all.has_minimum);
    EXPECT_EQ(all.minimum, 3);
    // Nested alternatives are flattened into one list.
    const ArgumentSchema nested =
        compile_property(R"({"anyOf":[{"anyOf":[{"type":"string"},{"type":"boolean"}]},{"type":"integer"}]})");
    // The direct alternative integer precedes the two lifted out of the inner anyOf, although that
    // one is written first.
    EXPECT_EQ(variant_kinds(nested),
              (std::vector<SchemaKind>{SchemaKind::integer, SchemaKind::string, SchemaKind::boolean}));
}

TEST(SchemaCompile, NameDefaults) {
    struct Case {
        std::string_view name;
        std::string_view schema;
        bool has_minimum;
        bool has_maximum;
        double minimum;
        double maximum;
    };
    // Certain names give a numeric property a default range. One explicit bound turns the default
    // off entirely: volume with minimum 10 gets no maximum of 100. A string type gets no range,
    // and "Volume" shows that the match is case-sensitive.
    const Case cases[] = {
        {"volume", R"({"type":"integer"})", true, true, 0, 100},
        {"volume", R"({"type":"integer","minimum":10})", true, false, 10, 0},
        {"screen_brightness", R"({"type":"number"})", true, true, 0, 100},
        {"rating", R"({"type":"integer"})", true, true, 1, 5},
        {"rating", R"({"type":"string"})", false, false, 0, 0},
        {"retry_count", R"({"type":"number"})", true, false, 0, 0},
        {"Volume", R"({"type":"integer"})", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // All rows share the same assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(c.name) + " " + std::string(c.schema));
        const ArgumentSchema root =
            compile_parameters(R"({"properties":{")" + std::string(c.name) + "\":" + std::string(c.schema) + "}}");
        ASSERT_EQ(root.properties.size(), 1u);
        const ArgumentSchema& p = root.properties[0];
        EXPECT_EQ(p.has_minimum, c.has_minimum);
        EXPECT_EQ(p.has_maximum, c.has_maximum);
        // The bounds are compared even when their flag is false; they must then still hold the
        // initial 0.
        EXPECT_EQ(p.minimum, c.minimum);
        EXPECT_EQ(p.maximum, c.maximum);
    }
}

TEST(SchemaCompile, ValueSets) {
    const ArgumentSchema mined = compile_property(R"({"type":"string","description":"Units: 'metric' or 'imperial'"})");
    EXPECT_EQ(mined.kind, SchemaKind::enumeration);
    EXPECT_EQ(mined.string_values, (Strings{"metric", "imperial"}));
    // An explicit enum wins over words quoted in the description.
    const ArgumentSchema listed =
        compile_property(R"({"type":"string","enum":["si"],"description":"Units: 'metric' or 'imperial'"})");
    EXPECT_EQ(listed.string_values, (Strings{"si"}));
    // The bounds filter the listed values at compile time: 1 is below 2, and 4 is cut by the
    // exclusive maximum, which leaves 2 and 3.
    const ArgumentSchema ranged =
        compile_property(R"({"type":"integer","enum":[1,2,3,4],"minimum":2,"exclusiveMaximum":4})");
    EXPECT_EQ(ranged.kind, SchemaKind::enumeration);
    EXPECT_EQ(ranged.number_values, (Strings{"2", "3"}));
    // Here 0.5 equals the exclusive minimum and -2 lies below it; 1.5 and 3 are 3 and 6 times 0.5,
    // so they stay.
    EXPECT_EQ(compile_property(R"({"enum":[0.5,1.5e0,-2,3],"multipleOf":0.5,"exclusiveMinimum":0.5})").number_values,
              (Strings{"1.5", "3"}));
    // Member order matters: enum replaces the value set, discarding an earlier const, while a
    // const after the enum adds to it.
    EXPECT_EQ(compile_property(R"({"const":"x","enum":["a","b"]})").string_values, (Strings{"a", "b"}));
    EXPECT_EQ(compile_property(R"({"enum":["a","b"],"const":"x"})").string_values, (Strings{"a", "b", "x"}));
    // One object among the members makes the whole enum ignored, so "a" is not kept either and the
    // declared type stands.
    const ArgumentSchema bad = compile_property(R"({"type":"string","enum":["a",{"b":1}]})");
    EXPECT_EQ(bad.kind, SchemaKind::string);
    EXPECT_TRUE(bad.string_values.empty());
    const ArgumentSchema flags = compile_property(R"({"enum":[true,null]})");
    EXPECT_TRUE(flags.allows_true && flags.allows_null && !flags.allows_false);
    EXPECT_EQ(flags.kind, SchemaKind::enumeration);
}

TEST(SchemaCompile, KeywordForms) {
    const ArgumentSchema items = compile_property(R"({"type":"array","items":{"type":"string"},"minItems":1,)"
                                                  R"("maxItems":"3","uniqueItems":true})");
    ASSERT_EQ(items.items.size(), 1u);
    EXPECT_EQ(items.items[0].kind, SchemaKind::string);
    EXPECT_EQ(items.min_items, 1);
    // A limit written as a JSON string reads as 0, not 3, and not the unset -1; minLength below
    // behaves alike.
    EXPECT_EQ(items.max_items, 0);
    EXPECT_TRUE(items.unique_items);
    // A list of schemas under "items" is not compiled; only the single-schema form is.
    EXPECT_TRUE(compile_property(R"({"type":"array","items":[{"type":"string"}]})").items.empty());
    EXPECT_EQ(compile_property(R"({"type":"string","minLength":"5"})").min_length, 0);
    // Repeated pattern and format keywords add up instead of replacing each other, and two of
    // these four yield a pattern. The raw string needs the j delimiter because the text itself
    // contains )".
    const ArgumentSchema patterns = compile_property(
        R"j({"type":"string","pattern":"^[a-z]+$","format":"date","pattern":"(?=x)","format":"uri"})j");
    EXPECT_EQ(patterns.patterns.size(), 2u);
    const ArgumentSchema exclusive = compile_property(R"({"type":"number","exclusiveMinimum":true})");
    EXPECT_FALSE(exclusive.exclusive_minimum);  // no bound for it to apply to
    EXPECT_EQ(compile_property(R"({"type":"dict"})").kind, SchemaKind::object);
    EXPECT_EQ(compile_property(R"({"type":"float"})").kind, SchemaKind::number);
    EXPECT_EQ(compile_property(R"({"type":"string[]"})").kind, SchemaKind::any);
}

TEST(SchemaCompile, ReferencesAndNesting) {
    const ArgumentSchema root = compile_parameters(
        R"({"type":"object","properties":{"home":{"$ref":"#/$defs/Address","description":"ignored"},)"
        R"("loop":{"$ref":"#/definitions/A"}},"$defs":{"Address":{"$ref":"#/$defs/Place"},)"
        R"("Place":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}},)"
        R"("definitions":{"A":{"$ref":"B"},"B":{"$ref":"A"}}})");
    ASSERT_EQ(root.properties.size(), 2u);
    // The reference is followed through Address to Place, so home gets the properties and required
    // marks of Place.
    const ArgumentSchema& home = root.properties[0];
    EXPECT_EQ(home.kind, SchemaKind::object);
    ASSERT_EQ(home.properties.size(), 1u);
    EXPECT_TRUE(home.properties[0].required);
    EXPECT_EQ(root.properties[1].kind, SchemaKind::any);  // the cycle stops; nothing to compile
    // Without definitions the reference is ignored and the other members count.
    EXPECT_EQ(compile_property(R"({"$ref":"#/$defs/X","type":"string"})").kind, SchemaKind::string);
    // Depth: 40 nested objects compile to 33 levels below the root; deeper ones stay unconstrained.
    std::string deep = R"({"type":"string"})";
    for (int i = 0; i < 40; ++i) {
        deep = R"({"type":"object","properties":{"n":)" + deep + "}}";
    }
    // Deeper than the canonical reader's limit, so given to the loader as compact text directly.
    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, R"([{"name":"t","parameters":)" + deep + "}]");
    ASSERT_EQ(tools.size(), 1u);
    const ArgumentSchema& top = tools[0].schema;
    int levels = 0;
    // Counts the schemas that still have properties, root included. Numbering the root 0, levels 0
    // to 32 have them, which makes 33 with kSchemaMaxDepth at 32, and the one below is left empty.
    for (const ArgumentSchema* s = &top; !s->properties.empty(); s = &s->properties[0]) {
        ++levels;
    }
    EXPECT_EQ(levels, 33);
}

TEST(SchemaCompile, SharedBudget) {
    // 100 tools of 100 properties each need 10,100 units; the budget of 8192 runs out in tool 82, whose whole
    // property list is emptied, and the later tools get nothing.
    std::string tools = "[";
    // Each tool costs 101 units, one for its root and one for each of its 100 properties.
    for (int t = 0; t < 100; ++t) {
        tools += t ? ",{" : "{";
        tools += "\"name\":\"t" + std::to_string(t) + "\",\"parameters\":{\"properties\":{";
        for (int p = 0; p < 100; ++p) {
            tools += (p ? ",\"p" : "\"p") + std::to_string(p) + "\":{\"type\":\"integer\"}";
        }
        tools += "}}}";
    }
    tools += "]";
    std::vector<ToolDeclaration> declarations;
    tools_load_declarations(declarations, tools);
    ASSERT_EQ(declarations.size(), 100u);
    EXPECT_EQ(declarations[0].schema.properties.size(), 100u);
    // Index 80 is the 81st tool: 81 times 101 is 8181, still within 8192. The next tool finds only
    // 11 units left.
    EXPECT_EQ(declarations[80].schema.properties.size(), 100u);
    EXPECT_TRUE(declarations[81].schema.properties.empty());
    // A list emptied by the budget does not count as declared parameters, unlike the literal empty
    // "properties" in LoadingDeclarations.
    EXPECT_FALSE(declarations[81].has_parameters);
    EXPECT_TRUE(declarations[99].schema.properties.empty());
    EXPECT_EQ(declarations[99].schema.kind, SchemaKind::object);
}

TEST(SchemaCompile, LoadingDeclarations) {
    std::vector<ToolDeclaration> tools;
    // The unnamed object is skipped and loading goes on to "b", but the number 3 ends the walk, so
    // "c" is not loaded.
    tools_load_declarations(tools,
                            canonical_text(R"([{"name":"a","parameters":{"properties":{}}},)"
                                           R"({"parameters":{"properties":{"x":{}}}},{"name":"b"},3,{"name":"c"}])"));
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "a");
    EXPECT_TRUE(tools[0].has_parameters);
    EXPECT_EQ(tools[1].name, "b");
    EXPECT_FALSE(tools[1].has_parameters);
    EXPECT_EQ(tools[1].schema.kind, SchemaKind::any);
    // The vector still holds the two earlier tools, so this also shows that a load discards
    // previous results.
    tools_load_declarations(tools, "");
    EXPECT_TRUE(tools.empty());
    // Text that is not canonical still ends: a "}" where an array element belongs stops that array's walk.
    tools_load_declarations(tools, R"([{"name":"t","parameters":{"u":{"enum":["c","f")]},"required":["c"]}}])");
    ASSERT_EQ(tools.size(), 1u);
    tools_load_declarations(tools, R"([{"name":"t","parameters":{"u":{"type":["a"},"b"]}}}])");
    EXPECT_EQ(tools.size(), 1u);
    // A top-level object is not a tools array and gives an empty list, again clearing the tool
    // left from the load before.
    tools_load_declarations(tools, "{}");
    EXPECT_TRUE(tools.empty());
}

}  // namespace
}  // namespace tessary::engine
