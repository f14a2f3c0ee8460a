/*
 * Checks the schema rewriting from the two string functions up to whole parameter schemas. The
 * schema tests send JSON text through `normalized` and compare the exact text written back, so
 * member order and untouched parts are checked as well. They then look at the ToolNameMap, whose
 * entries must appear in the order in which the properties were met.
 */
#include "engine/schema/schema_normalize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

// The parameters schema normalised as a tool's top level, written back compactly.
std::string normalized(std::string_view parameters, ToolNameMap& map) {
    JsonValue schema = json_parse_whole(parameters);
    // A non-fatal check, because the fatal ASSERT macros of GoogleTest only compile in functions
    // that return void. Streaming the input shows which schema failed to parse.
    EXPECT_NE(schema.kind, JsonKind::invalid) << parameters;
    schema_normalize(schema, map, {}, true);
    return json_write_text(schema);
}

TEST(SchemaNormalize, SnakeCase) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // The capital runs show both sides of the word rule: "XMLParser" splits before the last
    // capital because a lower-case letter follows it, and by the same rule "IDs" becomes "i_ds".
    // The last three rows are names that come back as given.
    const Case cases[] = {
        {"userName", "user_name"},
        {"XMLParser", "xml_parser"},
        {"parseJSONValue", "parse_json_value"},
        {"userID", "user_id"},
        {"IDs", "i_ds"},
        {"version2Name", "version2_name"},
        {"2FA", "2_fa"},
        {"x-api-key", "x_api_key"},
        {"Title Case Words", "title_case_words"},
        {"a__b", "a_b"},
        {"_private", "private"},
        {"$ref", "ref"},
        {"city", "city"},
        {"trailing_", "trailing"},
        {"caf\xC3\xA9Name", "caf\xC3\xA9Name"},
        {"___", "___"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(to_snake_case(c.in), c.out);
    }
}

TEST(SchemaNormalize, TypeNames) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // "Custom" and "number | null" match no table entry and must keep their exact spelling,
    // including case and blanks.
    const Case cases[] = {
        {"List<String>", "array"},
        {"Integer", "integer"},
        {"string[]", "array"},
        {"any", "string"},
        {"number | null", "number | null"},
        {"Big-Decimal", "number"},
        {"HashMap<K,V>", "object"},
        {"None", "null"},
        {"char", "string"},
        {"Custom", "Custom"},
        {"dict", "object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(normalize_type_name(c.in), c.out);
    }
}

// Two declared names with the same snake_case form. The one declared first gets the plain name, so
// the property declared as "user_name" is the one that changes. In "required" the unknown "other"
// and the number 3 must survive, and "userName" must be rewritten once, not on to "user_name__2".
TEST(SchemaNormalize, CollidingNamesAndRequired) {
    ToolNameMap map;
    EXPECT_EQ(
        normalized(
            R"({"type":"object","properties":{"userName":{"type":"String"},"user_name":{"type":["int","null"]}},)"
            R"("required":["userName","user_name","other",3]})",
            map),
        R"({"type":"object","properties":{"user_name":{"type":"string"},"user_name__2":{"type":["integer","null"]}},)"
        R"("required":["user_name","user_name__2","other",3]})");
    ASSERT_EQ(map.renames.size(), 2u);
    EXPECT_EQ(map.renames[0].declared_name, "userName");
    EXPECT_EQ(map.renames[0].name, "user_name");
    EXPECT_EQ(map.renames[1].declared_name, "user_name");
    EXPECT_EQ(map.renames[1].name, "user_name__2");
}

// "type" and "required" are keywords, so cityName is the only property of the bare map and gives
// the only entry. "str" is not a known type name and stays.
TEST(SchemaNormalize, BareTopLevelMapOnly) {
    ToolNameMap map;
    EXPECT_EQ(normalized(R"({"type":"object","cityName":{"type":"str"},"required":["cityName"]})", map),
              R"({"type":"object","city_name":{"type":"str"},"required":["city_name"]})");
    ASSERT_EQ(map.renames.size(), 1u);
    // The same bare shape below the top level gets no prompt names.
    ToolNameMap inner;
    EXPECT_EQ(normalized(R"({"properties":{"a":{"cityName":{"type":"string"}}}})", inner),
              R"({"properties":{"a":{"cityName":{"type":"string"}}}})");
    // The single entry is for "a" itself. Its value has no "properties" object, so cityName inside
    // it is neither renamed nor recorded.
    EXPECT_EQ(inner.renames.size(), 1u);
}

// Covers each way down into nested schemas, and the two places, "$defs" and "patternProperties",
// whose contents must come out exactly as they went in.
TEST(SchemaNormalize, PathsItemsDependentsAndDefinitions) {
    ToolNameMap map;
    const std::string out =
        normalized(R"({"properties":{"homeAddress":{"type":"object","properties":{"zipCode":{"type":"string"}}},)"
                   R"("pastAddresses":{"type":"array","items":{"properties":{"zipCode":{}}}},)"
                   R"("shipTo":{"allOf":[{"properties":{"zipCode":{}}}],"anyOf":[{"properties":{"zipCode":{}}}]}},)"
                   R"("dependentRequired":{"homeAddress":["shipTo","x"]},)"
                   R"("dependentSchemas":{"shipTo":{"properties":{"zipCode":{}}}},)"
                   R"("$defs":{"Place":{"properties":{"postCode":{"type":"int"}}}},)"
                   R"("patternProperties":{"^x":{"properties":{"aB":{}}}}})",
                   map);
    EXPECT_EQ(out, R"({"properties":{"home_address":{"type":"object","properties":{"zip_code":{"type":"string"}}},)"
                   R"("past_addresses":{"type":"array","items":{"properties":{"zip_code":{}}}},)"
                   R"("ship_to":{"allOf":[{"properties":{"zip_code":{}}}],"anyOf":[{"properties":{"zip_code":{}}}]}},)"
                   R"("dependentRequired":{"home_address":["ship_to","x"]},)"
                   R"("dependentSchemas":{"ship_to":{"properties":{"zip_code":{}}}},)"
                   R"("$defs":{"Place":{"properties":{"postCode":{"type":"int"}}}},)"
                   R"("patternProperties":{"^x":{"properties":{"aB":{}}}}})");
    // Each entry is flattened to path/name<declared, so that one comparison covers paths, names
    // and order.
    std::vector<std::string> seen;
    for (const PropertyRename& r : map.renames) {
        std::string line;
        for (const std::string& part : r.path) {
            line += part + "/";
        }
        seen.push_back(line + r.name + "<" + r.declared_name);
    }
    // The three outer properties come first because siblings are all named before their values are
    // visited. zipCode occurs in both "allOf" and "anyOf" of shipTo but yields one entry, as both
    // share a path. The last entry has no path: it comes from "dependentSchemas", which describes
    // the top-level object itself.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"home_address<homeAddress", "past_addresses<pastAddresses", "ship_to<shipTo",
                                        "home_address/zip_code<zipCode", "past_addresses/zip_code<zipCode",
                                        "ship_to/zip_code<zipCode", "zip_code<zipCode"}));
}

// The two "triggers" members differ in type and stand apart, so this shows that every occurrence
// goes, whatever its value, and that the other members keep their order.
TEST(SchemaNormalize, TriggersAreRemoved) {
    JsonValue tool = json_parse_whole(R"({"triggers":["a"],"name":"t","triggers":"b","parameters":{}})");
    remove_trigger_members(tool);
    EXPECT_EQ(json_write_text(tool), R"({"name":"t","parameters":{}})");
}

}  // namespace
}  // namespace tessary::engine
