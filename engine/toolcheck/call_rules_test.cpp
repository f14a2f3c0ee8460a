/*
 * Tests the rules that doubt, repair, fill in or drop the arguments of a tool call. Each test
 * builds parameter views from a JSON tool list and runs a table of requests and arguments through
 * one rule. The doubt rules answer true or false; the others change the arguments in place, so
 * those are parsed afresh for each case and compared as written JSON, which also fixes the member
 * order. The tables pass nullptr for the declarations, which leaves the views as the source of
 * parameter information.
 */
#include <gtest/gtest.h>

#include "engine/toolcheck/device_defaults.hpp"
#include "engine/toolcheck/doubt_checks.hpp"
#include "engine/toolcheck/number_after_by.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"
#include "engine/toolcheck/ungrounded_arguments.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;
using testing::tool;

// The context the driver builds: conversation text (or system text), a line feed and the request, compact.
std::string context(std::string_view earlier, std::string_view user) {
    // The line feed is added even when the earlier text is empty, and the normalization runs over
    // the joined text, not over each part.
    return normalize_for_matching(std::string(earlier) + "\n" + std::string(user));
}

// A required enum value is doubtful when the request gives no ground for it. The optional
// parameter "opt" is there to show that a value outside its enum raises no doubt when the
// parameter is not required.
TEST(DoubtChecks, UngroundedEnumValue) {
    const auto views = build_tool_param_views(
        "[" +
        tool("light",
             R"({"properties":{"room":{"type":"string","enum":["kitchen","bedroom","office"]},)"
             R"("mode":{"type":"string","enum":["eco","max"]},"temperature_unit":{"type":"string","enum":["c","f"]},)"
             R"("state":{"type":"string","enum":["enabled","disabled"]},"power":{"type":"string","enum":["on","off"]},)"
             R"("fixture":{"type":"string","enum":["lights","lamps"]},"opt":{"type":"string","enum":["aa","bb"]}},)"
             R"("required":["room","mode","temperature_unit","state","power","fixture"]})") +
        "]");
    struct Case {
        std::string_view request;
        std::string_view arguments;
        bool doubtful;
    };
    // The first two rows differ only in the value: the request says kitchen, so "office" is
    // doubtful and "kitchen" is not. A ground need not be the literal value: "off" supports
    // "disabled", and "light" supports "lights". In the row with two arguments neither is grounded
    // by "hello", and the call is doubtful.
    const Case cases[] = {
        {"turn on the kitchen light", R"({"room":"office"})", true},
        {"turn on the kitchen light", R"({"room":"kitchen"})", false},
        {"turn on the kitchen light", R"({"mode":"max"})", false},  // category-like key
        {"turn on the kitchen light", R"({"temperature_unit":"f"})", false},
        {"turn off the fan", R"({"state":"disabled"})", false},  // spoken state grounds it
        {"turn the fan off", R"({"power":"off"})", false},
        {"dim the light", R"({"fixture":"lights"})", false},  // prefix of a long word
        {"hello", R"({"opt":"zzzzzz"})", false},              // optional parameter
        {"hello", R"({"fixture":"lamps","room":"office"})", true},
        {"hello", R"({"room":"x1"})", false},  // no words, fewer than 4 letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::string(c.arguments));
        const JsonValue call = parse("{\"name\":\"light\",\"arguments\":" + std::string(c.arguments) + "}");
        EXPECT_EQ(doubt_ungrounded_enum_value(request_for(std::string(c.request)), call, views, nullptr, "light"),
                  c.doubtful);
    }
}

// The parameters are all required strings without an enum, so the verdict turns on the key, the
// description, the default and the words of the request.
TEST(DoubtChecks, FreeTextValue) {
    const auto views = build_tool_param_views(
        "[" +
        tool(
            "control",
            R"({"properties":{"device":{"type":"string"},"command":{"type":"string"},)"
            R"("target":{"type":"string","description":"use on or off"},"city":{"type":"string"},)"
            R"("room_name":{"type":"string","default":"Living room"}},"required":["device","command","target","city","room_name"]})") +
        "]");
    struct Case {
        std::string_view request;
        std::string_view arguments;
        bool doubtful;
    };
    // The first three rows send the same value for the same request and differ only in the
    // parameter: "on" is doubtful as a device, but not as a command or where the description names
    // it. "Paris" matches the lowercase "paris" of its request, while "Paris, France" has nothing
    // to match in "weather please". "living-room" passes against the default "Living room"
    // although the request never says it, so case and the hyphen do not count.
    const Case cases[] = {
        {"turn it on", R"({"device":"on"})", true},
        {"turn it on", R"({"command":"on"})", false},  // action-like key
        {"turn it on", R"({"target":"on"})", false},   // the description offers it
        {"weather", R"({"city":"Monday"})", true},
        {"weather", R"({"city":"12345"})", true},
        {"weather please", R"({"city":"Paris, France"})", true},
        {"weather in paris", R"({"city":"Paris"})", false},
        {"lights", R"({"room_name":"living-room"})", false},  // the default itself
        {"lights", R"({"room_name":"garage"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::string(c.arguments));
        const JsonValue call = parse("{\"name\":\"control\",\"arguments\":" + std::string(c.arguments) + "}");
        EXPECT_EQ(doubt_free_text_value(context("", c.request), call, views, nullptr, "control"), c.doubtful);
    }
    // Key words are matched as whole parts of the key: "room" counts in "room_name" but not inside
    // "bedroom".
    EXPECT_TRUE(key_has_word("room_name", is_place_key_word));
    EXPECT_FALSE(key_has_word("bedroom", is_place_key_word));
}

TEST(DoubtChecks, NumberWithoutMention) {
    const auto views = build_tool_param_views(
        "[" + tool("timer", R"({"properties":{"minutes":{"type":"integer"}},"required":["minutes"]})") + "]");
    // The undeclared string "label" stands before the number, so the rule has to get past it to
    // reach "minutes".
    const JsonValue call = parse(R"({"name":"timer","arguments":{"label":"x","minutes":10}})");
    struct Case {
        std::string_view earlier;
        std::string_view request;
        bool doubtful;
    };
    // Digits anywhere in the context are enough to lift the doubt, even those of a date that has
    // nothing to do with the timer. A number spelled out in the request, "ten", does the same
    // without any digit.
    const Case cases[] = {
        {"date: 2026-03-14", "set the timer", false},  // the date line has digits
        {"earlier words", "set the timer", true},
        {"earlier words", "set a timer for ten minutes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(doubt_number_without_mention(context(c.earlier, c.request), request_for(std::string(c.request)), call,
                                               views, nullptr, "timer"),
                  c.doubtful);
    }
    // Apostrophes and the bytes of a non-ASCII letter stay inside a word, while hyphen, comma and
    // exclamation mark end it. In the literal a hex escape runs on over any hex digits that
    // follow, so the character after \xA9 must not be one.
    EXPECT_EQ(split_word_runs("it's 5-ish, caf\xC3\xA9!"),
              (std::vector<std::string>{"it's", "5", "ish", "caf\xC3\xA9"}));
}

// Covers the replacement of a device argument by the words of the request, and the phrase and key
// helpers behind it.
TEST(DeviceDefaults, DevicePhrase) {
    const auto views = build_tool_param_views(
        "[" +
        tool("control_light", R"({"properties":{"device":{"type":"string"},"device_id":{"type":"string"}},)"
                              R"("required":["device","device_id"]})") +
        "]");
    struct Case {
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // In the first row "switch", "on" and "the" are separators, which leaves "desk lamp" to
    // replace the unsaid "light". In the second the request already contains "light", so the value
    // stays. The third is exempt because its key ends in "_id". In the last, "Living-Room" matches
    // "Living Room" after normalization and keeps its own spelling.
    const Case cases[] = {
        {"switch on the desk lamp", R"({"device":"light"})", R"({"device":"desk lamp"})"},
        {"please turn off the kitchen light and the hall lamp", R"({"device":"light"})", R"({"device":"light"})"},
        {"switch on the desk lamp", R"({"device_id":"light"})", R"({"device_id":"light"})"},
        {"switch on the Living Room lamp", R"({"device":"Living-Room"})", R"({"device":"Living-Room"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        JsonValue arguments = parse(c.arguments);
        repair_device_name(arguments, request_for(std::string(c.request)), context("", c.request), views, nullptr,
                           "control_light");
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
    const ValidationRequest two_runs = request_for("please turn off the kitchen light and the hall lamp");
    // The tool name control_light makes "light" a separator, so "kitchen" and "hall lamp" are two
    // separate runs, and an ambiguous request gives an empty phrase.
    EXPECT_EQ(extract_device_phrase(two_runs, &views[0]), "");
    // Without a view the filler and command words alone still cut out the phrase.
    EXPECT_EQ(extract_device_phrase(request_for("switch on the desk lamp"), nullptr), "desk lamp");
    EXPECT_EQ(extract_device_phrase(request_for("turn on the big old red garden lamp"), nullptr), "");  // five words
    EXPECT_TRUE(is_device_key("target_name", ""));
    // "label" is no device word itself; the "name" in its description makes it a device key. The
    // same wording does not help "room", because a place word in the key rules that path out.
    EXPECT_TRUE(is_device_key("label", "the name of the thing"));
    EXPECT_FALSE(is_device_key("room", "the name of the room"));
}

// The three tools cover an optional string, a required number and an optional number, each with a
// default.
TEST(DeviceDefaults, Defaults) {
    const std::string tools =
        "[" + tool("create_note", R"({"properties":{"title":{"type":"string","default":"Untitled"}}})") + "," +
        tool("set_timer", R"({"properties":{"minutes":{"type":"integer","default":5}},"required":["minutes"]})") + "," +
        tool("play", R"({"properties":{"volume":{"type":"integer","default":50}}})") + "]";
    const auto views = build_tool_param_views(tools);
    struct Case {
        std::string_view tool;
        std::string_view earlier;
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // "note" is a word of the tool name create_note, so it gives way to "Untitled". The required
    // 10 falls back to 5 when no number is mentioned, but stays when the request says "ten". The
    // optional 50 equals its default: it is dropped when unsaid and kept when the request contains
    // "50".
    const Case cases[] = {
        {"create_note", "", "make a note", R"({"title":"note"})", R"({"title":"Untitled"})"},
        {"set_timer", "nothing", "set the timer", R"({"minutes":10})", R"({"minutes":5})"},
        {"set_timer", "nothing", "set a timer for ten minutes", R"({"minutes":10})", R"({"minutes":10})"},
        {"play", "nothing", "play some music", R"({"volume":50})", R"({})"},
        {"play", "nothing", "play it at 50 percent", R"({"volume":50})", R"({"volume":50})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        JsonValue arguments = parse(c.arguments);
        restore_parameter_defaults(arguments, request_for(std::string(c.request)), context(c.earlier, c.request), views,
                                   nullptr, c.tool);
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

// The tool "set_volume" has one numeric parameter beside a string, "two" has a pair of numeric
// ones, and "unknown" is not in the list.
TEST(NumberAfterBy, Cases) {
    const std::string tools =
        "[" + tool("set_volume", R"({"properties":{"level":{"type":"integer"},"name":{"type":"string"}}})") + "," +
        tool("two", R"({"properties":{"level":{"type":"integer"},"duration":{"type":"number"}}})") + "]";
    const auto views = build_tool_param_views(tools);
    struct Case {
        std::string_view tool;
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // A whole number in digits after "by" fills the numeric parameter, but never replaces a value
    // already there. "2.5" is passed over, not cut to 2, and the search goes on to the later 3;
    // the word "ten" is not used. With "by 15 and then by 20" the first number wins and is
    // appended behind the existing member. With a pair of numeric parameters, or an unknown tool,
    // nothing is added.
    const Case cases[] = {
        {"set_volume", "Turn the volume up by 10%", R"({})", R"({"level":10})"},
        {"set_volume", "Turn the volume up by 10%", R"({"level":3})", R"({"level":3})"},
        {"set_volume", "increase by 2.5 degrees", R"({})", R"({})"},
        {"set_volume", "increase by 2.5 degrees, no, by 3", R"({})", R"({"level":3})"},
        {"set_volume", "raise it by ten", R"({})", R"({})"},
        {"two", "up by 10", R"({})", R"({})"},
        {"set_volume", "by 15 and then by 20", R"({"name":"x"})", R"({"name":"x","level":15})"},
        {"unknown", "up by 10", R"({})", R"({})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        JsonValue arguments = parse(c.arguments);
        add_number_after_by(arguments, request_for(std::string(c.request)), views, nullptr, c.tool);
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

// Only "topic" is required; everything else is optional and so could be dropped, unless its type,
// key or value protects it.
TEST(UngroundedArguments, Cases) {
    const auto views = build_tool_param_views(
        "[" +
        tool(
            "search",
            R"({"properties":{"limit":{"type":"integer"},"priority":{"type":"integer"},"category":{"type":"string"},)"
            R"("lang":{"type":"string"},"id":{"type":"string"},"user_id":{"type":"string"},"Event_ID":{"type":"string"},)"
            R"("idea":{"type":"string"},"start_date":{"type":"string"},"note":{"type":"string"},)"
            R"("topic":{"type":"string"},"color":{"type":"string","enum":["red","blue"]},"flag":{"type":"boolean"}},)"
            R"("required":["topic"]})") +
        "]");
    struct Case {
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // A number survives when the request names it, also as "1,500" for 1500, or when a quantity
    // word such as "dozen" appears, even if the amounts differ. "idea" goes while "id", "user_id"
    // and "Event_ID" stay, so an identifier key is recognized by a whole word and without regard
    // to case. Full dates and clock times are kept under any key, but "March 2025" is kept only
    // under "start_date". The last row shows that required, enum, boolean and null values stay
    // untouched.
    const Case cases[] = {
        {"find stuff", R"({"limit":10})", R"({})"},
        {"find a dozen things", R"({"limit":10})", R"({"limit":10})"},
        {"priority 3 please", R"({"priority":3})", R"({"priority":3})"},
        {"send 1,500 items", R"({"limit":1500})", R"({"limit":1500})"},
        {"find stuff", R"({"category":"news"})", R"({})"},
        {"the latest News", R"({"category":"news"})", R"({"category":"news"})"},
        {"find stuff", R"({"lang":"en","note":"5k"})", R"({"lang":"en","note":"5k"})"},
        {"find stuff", R"({"id":"abc","user_id":"abc","Event_ID":"abc","idea":"abc"})",
         R"({"id":"abc","user_id":"abc","Event_ID":"abc"})"},
        {"next Friday", R"({"note":"2025-03-14","idea":"2025-03-14T09:30","lang":"9:30 am","category":"14:00"})",
         R"({"note":"2025-03-14","idea":"2025-03-14T09:30","lang":"9:30 am","category":"14:00"})"},
        {"next Friday", R"({"start_date":"March 2025","note":"March 2025"})", R"({"start_date":"March 2025"})"},
        {"find stuff", R"({"topic":"cats","color":"red","flag":true,"limit":null})",
         R"({"topic":"cats","color":"red","flag":true,"limit":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::string(c.arguments));
        JsonValue arguments = parse(c.arguments);
        drop_ungrounded_arguments(arguments, request_for(std::string(c.request)), context("", c.request), views,
                                  nullptr, "search");
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

}  // namespace
}  // namespace tessary::engine
