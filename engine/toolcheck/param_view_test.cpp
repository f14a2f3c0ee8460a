/*
 * Checks how tool parameter views are built and looked up, and how a validation request is turned
 * into values and tool calls. The view tests feed small JSON arrays to build_tool_param_views and
 * compare the copied facts, including entries that must be dropped. The lookup test adds compiled
 * declarations to show what they contribute beyond the views. The last test changes one request
 * step by step, so each expectation depends on the fields set before it.
 */
#include "engine/toolcheck/param_view.hpp"

#include <gtest/gtest.h>

#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {
namespace {

// The first tool keeps its parameters under "properties"; the second has them directly in
// "parameters", mixed with schema keywords.
TEST(ParamView, PropertiesAndFlatForms) {
    const auto views = build_tool_param_views(R"([
        {"name":"weather","description":"Weather now","parameters":{"type":"object",
            "properties":{"city":{"type":"String","description":"City"},"days":7,
                          "unit":{"type":"string","enum":["c",1,"f"],"default":"c"},
                          "tags":{"type":"array","items":{"type":"Number"}},
                          "none":{"enum":[]},"limit":{"default":3.50},"gone":{"default":null}},
            "required":["city",5]}},
        {"name":"flat","parameters":{"city":{"type":"string","required":true},"type":"object",
            "format":{"type":"string"},"enum":{"enum":["a"]},"items":{"description":"x","required":"yes"}}},
        {"description":"no name"},
        {"name":"bare"}])");
    // Four entries give three views: the object without a name is dropped, while "bare", which has
    // no parameters, is kept.
    ASSERT_EQ(views.size(), 3u);
    const ToolParamView& weather = views[0];
    EXPECT_EQ(weather.description, "Weather now");
    // Seven properties are declared, but "days":7 is not an object and gets no entry, so the later
    // indexes skip it.
    ASSERT_EQ(weather.params.size(), 6u);
    EXPECT_EQ(weather.params[0].key, "city");
    EXPECT_EQ(weather.params[0].info.type, "string");
    EXPECT_TRUE(weather.params[0].info.required);
    EXPECT_TRUE(weather.params[0].info.known);
    const ParamInfo& unit = weather.params[1].info;
    EXPECT_TRUE(unit.has_enum);
    // The number 1 between the two strings is left out of the values.
    EXPECT_EQ(unit.enum_values, (std::vector<std::string>{"c", "f"}));
    EXPECT_EQ(unit.default_text, "c");
    EXPECT_FALSE(unit.required);
    EXPECT_EQ(weather.params[2].info.items_type, "number");
    EXPECT_FALSE(weather.params[3].info.has_enum);  // empty enum
    // The number keeps its source spelling, so the trailing zero survives.
    EXPECT_EQ(weather.params[4].info.default_text, "3.50");
    EXPECT_FALSE(weather.params[5].info.has_default);  // null default

    const ToolParamView& flat = views[1];
    ASSERT_EQ(flat.params.size(), 3u);  // city, format (typed), items (described); not "type" or "enum"
    EXPECT_EQ(flat.params[0].key, "city");
    EXPECT_TRUE(flat.params[0].info.required);
    EXPECT_EQ(flat.params[1].key, "format");
    EXPECT_EQ(flat.params[2].key, "items");
    // "required":"yes" is a string, and only the boolean true makes a flat parameter required.
    EXPECT_FALSE(flat.params[2].info.required);
    EXPECT_TRUE(views[2].params.empty());
}

TEST(ParamView, Refusals) {
    EXPECT_TRUE(build_tool_param_views("").empty());
    // Text after the closing bracket makes the whole input yield no views, although the array
    // before it is well formed; blanks around the array, as in the last case, do no harm.
    EXPECT_TRUE(build_tool_param_views(R"([{"name":"a"}] x)").empty());
    EXPECT_TRUE(build_tool_param_views(R"({"name":"a"})").empty());
    EXPECT_EQ(build_tool_param_views(" [{\"name\":\"a\"}]\r\n").size(), 1u);
}

TEST(ParamView, LookupLastWinsAndDeclarations) {
    const auto views = build_tool_param_views(R"([
        {"name":"t","parameters":{"properties":{"a":{"type":"string"}}}},
        {"name":"t","parameters":{"properties":{"a":{"type":"integer"}}}}])");
    EXPECT_EQ(lookup_param_info(views, nullptr, "t", "a").type, "integer");
    // A known tool with an unknown key gives the same empty value as an unknown tool.
    EXPECT_EQ(lookup_param_info(views, nullptr, "t", "b"), ParamInfo{});
    EXPECT_EQ(lookup_param_info(views, nullptr, "u", "a"), ParamInfo{});

    // An enumeration mined from a description reaches the lookup only through the compiled declarations.
    std::vector<ToolDeclaration> declarations;
    tools_load_declarations(
        declarations, R"([{"name":"t","parameters":{"type":"object","properties":{"mode":{"type":"string",)"
                      R"("description":"One of: 'eco', 'boost'"},"level":{"type":"string","enum":["lo","hi"]}}}}])");
    const ParamInfo mined = lookup_param_info(views, &declarations, "t", "mode");
    // No view has "mode", so known stays false although the enumeration arrives from the
    // declarations.
    EXPECT_FALSE(mined.known);
    EXPECT_TRUE(mined.has_enum);
    EXPECT_EQ(mined.enum_values, (std::vector<std::string>{"eco", "boost"}));
}

TEST(ValidationRequest, ValuesAndCallShape) {
    ValidationRequest request;
    request.checks_enabled = true;
    request.system_text = "date: 2026-03-14";
    request.user_text = " \t\n";
    ValidationValues values = compute_validation_values(request);
    // A user text of blanks alone turns the checks off even though checks_enabled is true.
    EXPECT_FALSE(values.checks_on);
    EXPECT_FALSE(values.english_request);
    // The context joins the system text and the user text with a newline. Spaces and hyphens are
    // gone, but the tab and newline of the user text remain.
    EXPECT_EQ(values.matching_context, "date:20260314\n\t\n");

    request.user_text = "Mach das Licht aus";
    values = compute_validation_values(request);
    EXPECT_TRUE(values.checks_on);
    // A German request keeps the checks on and only clears the English flag.
    EXPECT_FALSE(values.english_request);

    request.user_text = "Turn ON the Hall-Light";
    values = compute_validation_values(request);
    EXPECT_TRUE(values.english_request);
    EXPECT_EQ(values.matching_context, "date:20260314\nturnonthehalllight");
    request.history_text = "Earlier Words";
    // Once there is history text, it takes the place of the system text in the context, so the
    // date is gone.
    EXPECT_EQ(compute_validation_values(request).matching_context, "earlierwords\nturnonthehalllight");
    request.checks_enabled = false;
    EXPECT_FALSE(compute_validation_values(request).checks_on);

    JsonValue list =
        json_parse_whole(R"([{"name":"a","arguments":{}},{"name":"a","arguments":[]},{"name":1,"arguments":{}},3,)"
                         R"({"arguments":{},"name":"b","name":2}])");
    ASSERT_EQ(list.items.size(), 5u);
    EXPECT_TRUE(as_parsed_tool_call(list.items[0]).has_value());
    // Arguments must be an object, so an array is refused; the next two cases fail on a numeric
    // name and on an item that is not an object.
    EXPECT_FALSE(as_parsed_tool_call(list.items[1]).has_value());
    EXPECT_FALSE(as_parsed_tool_call(list.items[2]).has_value());
    EXPECT_FALSE(as_parsed_tool_call(list.items[3]).has_value());
    const auto call = as_parsed_tool_call(list.items[4]);  // the first "name" counts
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->name->text, "b");
}

}  // namespace
}  // namespace tessary::engine
