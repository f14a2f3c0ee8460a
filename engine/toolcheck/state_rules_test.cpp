#include <gtest/gtest.h>

#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/state_phrases.hpp"
#include "engine/toolcheck/state_repair.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;
using testing::tool;

TEST(StatePhrases, SpokenSide) {
    struct Case {
        std::string_view request;
        size_t pair;
        SpokenSide side;
    };
    const Case cases[] = {
        {"please turn on the lights", 1, SpokenSide::first},
        {"please don't turn on the lights", 1, SpokenSide::none},
        {"I do not think so. Turn on the lamp", 1, SpokenSide::first},
        {"I cannot turn on the lamp", 1, SpokenSide::none},
        {"turn on the fan, not the light, and turn off the heater", 1, SpokenSide::none},
        {"Switch it OFF.", 1, SpokenSide::none},
        {"switch off the radio", 1, SpokenSide::second},
        {"make it louder", 4, SpokenSide::first},
        {"make it quieter", 4, SpokenSide::second},
        {"a bit lower", 4, SpokenSide::second},
        {"go upstairs", 4, SpokenSide::none},
        {"turn it up", 4, SpokenSide::first},
        {"unlock the front door", 0, SpokenSide::second},
        {"Turn ON the hall-light!", 1, SpokenSide::first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(spoken_side(to_spaced_text(c.request), state_pair_table()[c.pair]), c.side);
    }
    EXPECT_EQ(to_spaced_text("Turn ON the hall-light!"), " turn on the hall light  ");
    EXPECT_EQ(state_pair_table().size(), 5u);
    EXPECT_EQ(state_pair_table()[4].first_phrases.size(), 16u);
    EXPECT_EQ(state_pair_table()[4].second_phrases.size(), 17u);
}

TEST(StatePhrases, IdentifierWordsAndValues) {
    struct Case {
        std::string_view text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"turnOnLight", {"turn", "light"}},
        {"set_volume_level", {"volume", "level"}},
        {"LivingRoomLamp", {"living", "room", "lamp"}},
        {"readABCList", {"read", "list"}},
        {"mp3Player", {"mp3player"}},
        {"lock_door", {"lock", "door"}},
        {"unlockDoor", {"unlock", "door"}},
        {"TV_on", {}},
        {"with_light", {"light"}},
        {"get-the-weather", {"weather"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(split_identifier_words(c.text), c.words);
    }
    EXPECT_TRUE(value_matches_spoken_state(to_spaced_text("turn off the oven"), "OFF"));
    EXPECT_FALSE(value_matches_spoken_state(to_spaced_text("turn on the oven"), "off"));
}

TEST(StateRepair, ToolNames) {
    const std::string tools = "[" + tool("lock_door", "{}") + "," + tool("unlock_door", "{}") + "," +
                              tool("enable_wifi", "{}") + "," + tool("disable_wifi", "{}") + "," +
                              tool("turn_on_light", "{}") + "," + tool("turn_off_light", "{}") + "]";
    const auto views = build_tool_param_views(tools);
    struct Case {
        std::string_view request;
        std::string name;
        std::string_view want;
    };
    const Case cases[] = {
        {"unlock the front door", "lock_door", "unlock_door"},
        {"don't unlock the door", "lock_door", "lock_door"},
        {"disable wifi please", "enable_wifi", "disable_wifi"},
        {"turn off the light", "turn_on_light", "turn_on_light"},  // "on" is too short to be a word
        {"lock the door", "lock_door", "lock_door"},
        {"unlock it", "open_door", "open_door"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(correct_tool_name_by_state(request_for(std::string(c.request)), views, c.name), c.want);
    }
}

TEST(StateRepair, Arguments) {
    const std::string tools =
        "[" +
        tool(
            "light",
            R"({"type":"object","properties":{"state":{"type":"string","enum":["ON","OFF"]},"is_on":{"type":"boolean"},)"
            R"("power_off":{"type":"boolean"},"zone_lights":{"type":"boolean"}}})") +
        "," + tool("vacuum", R"({"properties":{"action":{"type":"string","enum":["Start","Pause","Resume"]}}})") + "," +
        tool("player", R"({"properties":{"action":{"type":"string","enum":["Start","Stop","Pause","Resume"]}}})") +
        "," + tool("volume", R"({"properties":{"direction":{"type":"string","enum":["up","down"]}}})") + "]";
    const auto views = build_tool_param_views(tools);
    struct Case {
        const char* name;
        std::string_view request;
        std::string_view tool;
        std::string_view arguments;
        std::string_view want;
    };
    const Case cases[] = {
        {"enum to the spoken side", "turn on the kitchen light", "light", R"({"state":"OFF"})", R"({"state":"ON"})"},
        {"no value word stays", "turn on the kitchen light", "light", R"({"state":"eco"})", R"({"state":"eco"})"},
        {"booleans by subject word", "turn on the kitchen light", "light",
         R"({"is_on":false,"power_off":false,"zone_lights":false})",
         R"({"is_on":true,"power_off":false,"zone_lights":true})"},
        {"keep going resumes", "keep going", "vacuum", R"({"action":"pause"})", R"({"action":"Resume"})"},
        {"two offered verbs spoken", "continue, then stop", "player", R"({"action":"pause"})", R"({"action":"pause"})"},
        {"stop not offered", "continue, then stop", "vacuum", R"({"action":"pause"})", R"({"action":"Resume"})"},
        {"no media verb", "keep going", "vacuum", R"({"action":"play"})", R"({"action":"play"})"},
        {"louder", "make it louder", "volume", R"({"direction":"down"})", R"({"direction":"up"})"},
        {"undeclared boolean still set", "switch off the fan", "fan", R"({"power":true})", R"({"power":false})"},
        {"empty request changes nothing", "", "light", R"({"state":"OFF","is_on":false})",
         R"({"state":"OFF","is_on":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue arguments = parse(c.arguments);
        repair_state_arguments(arguments, request_for(std::string(c.request)), views, nullptr, c.tool);
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

}  // namespace
}  // namespace tessary::engine
