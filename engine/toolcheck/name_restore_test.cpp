/*
 * Checks that prompt names in a call list are turned back into declared names at each depth, using
 * a map derived from a real parameter schema. The table covers nested keys, arrays, colliding
 * names and input that must pass through unchanged.
 */
#include "engine/toolcheck/name_restore.hpp"

#include <gtest/gtest.h>

namespace tessary::engine {
namespace {

// A map built the way initialisation builds it, from a declared tool's parameters.
ToolNameMap map_for(std::string prompt, std::string declared, std::string_view parameters) {
    ToolNameMap map{std::move(prompt), std::move(declared), {}};
    JsonValue schema = json_parse_whole(parameters);
    // Fills the map's renames, which start out empty, while normalising the schema.
    schema_normalize(schema, map, {}, true);
    return map;
}

TEST(NameRestore, RestoresAtEveryDepth) {
    // userName and user_name would both become user_name in the prompt, so the second one declared
    // is given user_name__2.
    const std::vector<ToolNameMap> maps{map_for("get_weather", "getWeather",
                                                R"({"type":"object","properties":{"cityName":{"type":"string"},
                    "address":{"type":"object","properties":{"Street":{"type":"string"}}},
                    "stops":{"type":"array","items":{"type":"object","properties":{"stopName":{"type":"string"}}}},
                    "userName":{"type":"string"},"user_name":{"type":"string"}}})")};
    struct Case {
        const char* name;
        std::string_view in;
        std::string_view out;
    };
    // In the nested row the top-level "street" keeps its name, because the rename to "Street"
    // holds only under "address". Elements of "stops" are renamed without any index in the path.
    // Trailing bytes make the whole text fail to parse, so it comes back as it was.
    const Case cases[] = {
        {"top-level key", R"([{"name":"get_weather","arguments":{"city_name":"Oslo"}}])",
         R"([{"name":"getWeather","arguments":{"cityName":"Oslo"}}])"},
        {"nested key only at its path",
         R"([{"name":"get_weather","arguments":{"street":"a","address":{"street":"b"}}}])",
         R"([{"name":"getWeather","arguments":{"street":"a","address":{"Street":"b"}}}])"},
        {"colliding names", R"([{"name":"get_weather","arguments":{"user_name":"a","user_name__2":"b"}}])",
         R"([{"name":"getWeather","arguments":{"userName":"a","user_name":"b"}}])"},
        {"array elements", R"([{"name":"get_weather","arguments":{"stops":[{"stop_name":"x"},{"stop_name":"y"}]}}])",
         R"([{"name":"getWeather","arguments":{"stops":[{"stopName":"x"},{"stopName":"y"}]}}])"},
        {"unknown tool", R"([{"name":"other","arguments":{"city_name":"Oslo"}}])",
         R"([{"name":"other","arguments":{"city_name":"Oslo"}}])"},
        {"no arguments member", R"([{"name":"get_weather"}, 5])", R"([{"name":"getWeather"},5])"},
        {"compact even without renames", "[ {\"name\" : \"x\"} ]", R"([{"name":"x"}])"},
        {"not an array", R"({"name":"get_weather"})", R"({"name":"get_weather"})"},
        {"trailing bytes", R"([{"name":"get_weather"}] x)", R"([{"name":"get_weather"}] x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore_tool_call_names(c.in, maps), c.out);
    }
    // With no maps the text is not even parsed, so its spaces survive, unlike in the compact row
    // above.
    EXPECT_EQ(restore_tool_call_names("[ {\"name\" : \"get_weather\"} ]", {}), "[ {\"name\" : \"get_weather\"} ]");
}

}  // namespace
}  // namespace tessary::engine
