/*
 * Tests the validation driver from end to end with GoogleTest, comparing the written call list and
 * the two flags with literal expectations. The cases go through one helper that runs the driver
 * twice, without and with prebuilt tool views, and demands the same outcome. Most requests share
 * one tool set and a system text with a fixed date, so words like "tomorrow" give the same answer
 * on any day. Tests about declarations or renaming bring small tool sets of their own. Texts are
 * compared whole, so spacing, member order and the form of numbers count.
 */
#include "engine/toolcheck/validate.hpp"

#include <gtest/gtest.h>

#include "engine/toolcheck/test_toolcheck.hpp"

namespace tessary::engine {
namespace {

using testing::request_for;
using testing::tool;

// The flags must start as false: the driver sets them but never clears them, so a reused Outcome
// would carry an old doubt into the next case.
struct Outcome {
    std::string text;
    bool doubtful = false;
    bool refused = false;
};

// Every driver case also runs with the tools' views built once beforehand, as the completion keeps them: the
// answer must not depend on who built them.
Outcome validate(std::string_view calls, const ValidationRequest& request) {
    Outcome outcome;
    outcome.text = validate_tool_calls(calls, request, outcome.doubtful, outcome.refused);
    // The copy differs from the request in its tool_views alone, so a difference in the outcome
    // can come from nothing else. Declarations, when set, are shared through the pointer.
    ValidationRequest kept = request;
    const std::vector<ToolParamView> views = build_tool_param_views(request.tools_json);
    // Points at a local list, so `kept` must not be used beyond this function.
    kept.tool_views = &views;
    Outcome with_views;
    with_views.text = validate_tool_calls(calls, kept, with_views.doubtful, with_views.refused);
    // The EXPECT forms let all three comparisons report. The fatal ASSERT forms need a function
    // that returns void and would not compile here.
    EXPECT_EQ(with_views.text, outcome.text);
    EXPECT_EQ(with_views.doubtful, outcome.doubtful);
    EXPECT_EQ(with_views.refused, outcome.refused);
    return outcome;
}

// A small home, travel and messaging tool set in the declared (prompt) names the calls use.
std::string home_tools() {
    // The schemas carry the distinctions the cases rest on: required or optional, enumerated or
    // free text, and a default of 100 for brightness. lock_door and unlock_door have the same
    // parameters, so a corrected name leaves the arguments valid. Moving a parameter in or out of
    // a "required" list changes expected results, such as the empty recipient that stays.
    return "[" +
           tool("turn_on_light", R"({"type":"object","properties":{"room":{"type":"string","description":"Room name"},)"
                                 R"("brightness":{"type":"integer","default":100}},"required":["room"]})") +
           "," + tool("lock_door", R"({"type":"object","properties":{"door":{"type":"string"}},"required":["door"]})") +
           "," +
           tool("unlock_door", R"({"type":"object","properties":{"door":{"type":"string"}},"required":["door"]})") +
           "," +
           tool(
               "send_message",
               R"({"type":"object","properties":{"recipient":{"type":"string"},"message":{"type":"string"},)"
               R"("email":{"type":"string"},"phone_number":{"type":"string"},"unit":{"type":"string","enum":["metric","imperial"]},)"
               R"("phone_kind":{"type":"string","enum":["home","work"]},)"
               R"("mime_choice":{"type":"string","enum":["pdf","application/pdf"]}},)"
               R"("required":["recipient","message"]})") +
           "," +
           tool("create_event",
                R"({"type":"object","properties":{"title":{"type":"string"},"start_date":{"type":"string"},)"
                R"("attachment_mime":{"type":"string"}},"required":["title","start_date","attachment_mime"]})") +
           "," +
           tool("set_thermostat",
                R"({"type":"object","properties":{"temperature_c":{"type":"number"}},"required":["temperature_c"]})") +
           "," +
           tool("search_places", R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})",
                "Search places on the map") +
           "]";
}

ValidationRequest home_request(std::string user_text) {
    ValidationRequest request = request_for(std::move(user_text), home_tools());
    // With this date "tomorrow" is 2026-03-12, the day that the expected texts below contain.
    request.system_text = "You are a helpful assistant.\ndate: 2026-03-11 Wed";
    return request;
}

// Covers an empty array, a value that is no array, cut-off JSON, trailing words and no text at
// all. The input itself is returned rather than written anew, which is why " [ ] " keeps its
// blanks.
TEST(ValidateToolCalls, UnparsedTextComesBackUnchanged) {
    const ValidationRequest request = home_request("turn on the light");
    const std::string_view texts[] = {
        "[]", " [ ] ", "{}", "not json", R"([{"name":"a","arguments":{}})", R"([{"name":"a"}] trailing)", ""};
    for (const std::string_view text : texts) {
        SCOPED_TRACE(std::string(text));
        const Outcome outcome = validate(text, request);
        EXPECT_EQ(outcome.text, text);
        EXPECT_FALSE(outcome.doubtful);
        EXPECT_FALSE(outcome.refused);
    }
}

TEST(ValidateToolCalls, CompactOutputAndDuplicates) {
    const ValidationRequest request = home_request("lock the front door");
    // The input has blanks after the brackets and colons; the expected text has none, as the list
    // is written anew.
    EXPECT_EQ(validate(R"([ {"name": "lock_door", "arguments": {"door": "front"}} ])", request).text,
              R"([{"name":"lock_door","arguments":{"door":"front"}}])");
    EXPECT_EQ(
        validate(
            R"([{"name":"lock_door","arguments":{"door":"front"}},{"name":"lock_door","arguments":{"door":"front"}}])",
            request)
            .text,
        R"([{"name":"lock_door","arguments":{"door":"front"}}])");
    // The same call with its two members swapped gives another written text, so both stay.
    EXPECT_EQ(
        validate(
            R"([{"name":"lock_door","arguments":{"door":"front"}},{"arguments":{"door":"front"},"name":"lock_door"}])",
            request)
            .text,
        R"([{"name":"lock_door","arguments":{"door":"front"}},{"arguments":{"door":"front"},"name":"lock_door"}])");
    // Elements of another shape stay and take part in duplicate removal.
    EXPECT_EQ(validate(R"([3,3,{"name":"lock_door","arguments":[]}])", request).text,
              R"([3,{"name":"lock_door","arguments":[]}])");
}

TEST(ValidateToolCalls, ArgumentPass) {
    // The argument pass runs with the checks off too; off, no later rule removes what it kept.
    ValidationRequest request =
        home_request("text Anna at +1 (415) 555-1234 that I am \"Running late\" and mail nobody");
    request.checks_enabled = false;
    struct Case {
        const char* name;
        std::string_view arguments;
        std::string_view want;
    };
    // The values draw on the one request sentence: 555-1234 is the end of the full number given
    // there, and "running late" differs from the quoted phrase by its capital. A message of "x"
    // comes out as "X" because "message" is a title-like key. The unit row holds the same words as
    // the quoted phrase yet stays in lower case, since an enumerated value skips that step.
    const Case cases[] = {
        {"phone, quoted phrase; empty optional goes, empty required stays",
         R"({"recipient":"","message":"running late","phone_number":"555-1234","email":""})",
         R"({"recipient":"","message":"Running late","phone_number":"+1 (415) 555-1234"})"},
        {"mail without @ goes, with @ stays", R"({"recipient":"Anna","message":"x","email":"anna"})",
         R"({"recipient":"Anna","message":"X"})"},
        {"mail with @ stays", R"({"recipient":"Anna","message":"x","email":"anna@x.org"})",
         R"({"recipient":"Anna","message":"X","email":"anna@x.org"})"},
        {"enumerated strings keep their text but lose an empty optional value",
         R"({"recipient":"Anna","message":"x","unit":"running late"})",
         R"({"recipient":"Anna","message":"X","unit":"running late"})"},
        {"enumerated empty optional goes", R"({"recipient":"Anna","message":"x","unit":""})",
         R"({"recipient":"Anna","message":"X"})"},
        {"an enumerated MIME key is not rewritten", R"({"recipient":"Anna","message":"x","mime_choice":"pdf"})",
         R"({"recipient":"Anna","message":"X","mime_choice":"pdf"})"},
        {"phone repair reaches enumerated strings too", R"({"recipient":"Anna","message":"x","phone_kind":"555-1234"})",
         R"({"recipient":"Anna","message":"X","phone_kind":"+1 (415) 555-1234"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string calls = "[{\"name\":\"send_message\",\"arguments\":" + std::string(c.arguments) + "}]";
        // The whole list is compared, so the pass must also keep the tool name and the order of
        // the members that stay.
        EXPECT_EQ(validate(calls, request).text,
                  "[{\"name\":\"send_message\",\"arguments\":" + std::string(c.want) + "}]");
    }
}

TEST(ValidateToolCalls, RealisticLists) {
    // A row that expects `refused` must expect `doubtful` as well, because the driver sets the two
    // together.
    struct Case {
        const char* name;
        std::string user;
        std::string_view calls;
        std::string_view want;
        bool doubtful;
        bool refused;
    };
    // The flags tell apart three outcomes. Removing an excepted kitchen while another call remains
    // sets neither; a fully negated request sets both and keeps the call in the text; a bare
    // command word as a value sets the doubt alone. In the event row the date moves to 2026-03-12
    // but keeps its T10:00, and in the thermostat row 68 turns into 20.0, written with its
    // decimal.
    const Case cases[] = {
        {"state word corrects the tool", "please unlock the front door",
         R"([{"name":"lock_door","arguments":{"door":"front"}}])",
         R"([{"name":"unlock_door","arguments":{"door":"front"}}])", false, false},
        {"an event tomorrow with a MIME type and a title", "create an event called team sync tomorrow, attach a pdf",
         R"([{"name":"create_event","arguments":{"title":"team sync","start_date":"2026-01-01T10:00","attachment_mime":"PDF"}}])",
         R"([{"name":"create_event","arguments":{"title":"Team sync","start_date":"2026-03-12T10:00","attachment_mime":"application/pdf"}}])",
         false, false},
        {"temperature in the parameter's unit", "set the heating to 68 degrees F",
         R"([{"name":"set_thermostat","arguments":{"temperature_c":68}}])",
         R"([{"name":"set_thermostat","arguments":{"temperature_c":20.0}}])", false, false},
        {"split place merged and recovered", "find the bakery near Union Square, San Francisco",
         R"([{"name":"search_places","arguments":{"query":"bakery"}},{"name":"search_places","arguments":{"query":"Union Square"}}])",
         R"([{"name":"search_places","arguments":{"query":"bakery near Union Square, San Francisco"}}])", false, false},
        {"excepted room removed", "turn on the lights except for the kitchen",
         R"([{"name":"turn_on_light","arguments":{"room":"kitchen"}},{"name":"turn_on_light","arguments":{"room":"lights"}}])",
         R"([{"name":"turn_on_light","arguments":{"room":"lights"}}])", false, false},
        {"every call negated", "don't turn on the hall light",
         R"([{"name":"turn_on_light","arguments":{"room":"hall"}}])",
         R"([{"name":"turn_on_light","arguments":{"room":"hall"}}])", true, true},
        {"reported speech", "my boss texted 'lock the door'", R"([{"name":"lock_door","arguments":{"door":"main"}}])",
         R"([{"name":"lock_door","arguments":{"door":"main"}}])", true, true},
        {"optional default not said is removed", "turn on the kitchen light",
         R"([{"name":"turn_on_light","arguments":{"room":"kitchen","brightness":100}}])",
         R"([{"name":"turn_on_light","arguments":{"room":"kitchen"}}])", false, false},
        {"bare command word doubted", "turn it on", R"([{"name":"turn_on_light","arguments":{"room":"on"}}])",
         R"([{"name":"turn_on_light","arguments":{"room":"on"}}])", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary request lives until the full expression ends, and the outcome owns its
        // text, so nothing dangles in the comparisons below.
        const Outcome outcome = validate(c.calls, home_request(c.user));
        EXPECT_EQ(outcome.text, c.want);
        EXPECT_EQ(outcome.doubtful, c.doubtful);
        EXPECT_EQ(outcome.refused, c.refused);
    }
}

TEST(ValidateToolCalls, ChecksOffAndNonEnglish) {
    // Rule 3 (tool name), 6 to 8 (doubts), 10 to 15 and 17 to 19 need the checks; 1, 2, 4, 5, 9, 16, 20 do not.
    const std::string_view calls = R"([{"name":"lock_door","arguments":{"door":"front"}},)"
                                   R"({"name":"turn_on_light","arguments":{"room":"on","brightness":100}},)"
                                   R"({"name":"create_event","arguments":{"title":"x","start_date":"2026-01-01"}}])";
    // The sentence serves all three calls: "unlock" contradicts lock_door, "on" is the generated
    // room, and "tomorrow" gives the event its date.
    ValidationRequest off = home_request("unlock the front door, on tomorrow");
    off.checks_enabled = false;
    Outcome outcome = validate(calls, off);
    // The tool name and the brightness stay as generated, while the title gains its capital and
    // the date moves from 2026-01-01 to 2026-03-12: those two steps do not depend on the checks.
    // The required attachment_mime is absent from the input and is not filled in.
    EXPECT_EQ(outcome.text, R"([{"name":"lock_door","arguments":{"door":"front"}},)"
                            R"({"name":"turn_on_light","arguments":{"room":"on","brightness":100}},)"
                            R"({"name":"create_event","arguments":{"title":"X","start_date":"2026-03-12"}}])");
    EXPECT_FALSE(outcome.doubtful);
    EXPECT_FALSE(outcome.refused);
    // The same turn with the checks on: the name follows the spoken state, the unsaid default goes, and the bare
    // command word in the room is doubted.
    ValidationRequest on = off;
    // Nothing else changes between the two requests, so the new name, the lost brightness and the
    // doubt all come from this switch.
    on.checks_enabled = true;
    outcome = validate(calls, on);
    EXPECT_EQ(outcome.text, R"([{"name":"unlock_door","arguments":{"door":"front"}},)"
                            R"({"name":"turn_on_light","arguments":{"room":"on"}},)"
                            R"({"name":"create_event","arguments":{"title":"X","start_date":"2026-03-12"}}])");
    EXPECT_TRUE(outcome.doubtful);

    // A user text of blanks gives nothing to judge a value against, so the room "on", doubted
    // after "turn it on", passes here.
    ValidationRequest blank = home_request(" \t\n");
    outcome = validate(R"([{"name":"turn_on_light","arguments":{"room":"on"}}])", blank);
    EXPECT_FALSE(outcome.doubtful);

    // Two marker words: rules 6, 7 and 10 are skipped, the other checks still run.
    const ValidationRequest german = home_request("bitte das Licht an, unlock the door");
    outcome = validate(R"([{"name":"turn_on_light","arguments":{"room":"on","brightness":100}},)"
                       R"({"name":"lock_door","arguments":{"door":"x"}},)"
                       R"({"name":"send_message","arguments":{"recipient":"Zed","message":"Hi","email":"zed@x.org"}}])",
                       german);
    // The brightness goes although rule 10 is skipped, so a rule that needs just the checks
    // removes it. The optional email, which the user never mentioned, stays because rule 10 is the
    // one that would have looked for it. The room "on" raises no doubt, as rules 6 and 7 do not
    // run.
    EXPECT_EQ(outcome.text,
              R"([{"name":"turn_on_light","arguments":{"room":"on"}},)"
              R"({"name":"unlock_door","arguments":{"door":"x"}},)"
              R"({"name":"send_message","arguments":{"recipient":"Zed","message":"Hi","email":"zed@x.org"}}])");
    EXPECT_FALSE(outcome.doubtful);
}

TEST(ValidateToolCalls, CompiledDeclarationsGiveMinedEnumerations) {
    // The view knows no enumeration; the compiled declaration mines one from the description, so the value the
    // request names is chosen.
    const std::string tools =
        "[" +
        tool("note", R"({"type":"object","properties":{"category":{"type":"string",)"
                     R"("description":"Kind of note, one of 'memo' or 'shopping'"}},"required":["category"]})") +
        "]";
    // The request will hold a pointer to this vector, so it has to live as long as the request is
    // used.
    std::vector<ToolDeclaration> declarations;
    tools_load_declarations(declarations, tools);
    ValidationRequest request = request_for("start a shopping list", tools);
    const std::string_view calls = R"([{"name":"note","arguments":{"category":"memo"}}])";
    // Without declarations the category counts as free text. It is required, so the search for
    // ungrounded values leaves "memo" in place too.
    EXPECT_EQ(validate(calls, request).text, calls);
    // The request is otherwise the same, so the change from "memo" to "shopping" is due to the
    // declarations alone.
    request.declarations = &declarations;
    EXPECT_EQ(validate(calls, request).text, R"([{"name":"note","arguments":{"category":"shopping"}}])");
}

TEST(ValidateToolCalls, NoReferenceDate) {
    ValidationRequest request = home_request("meet tomorrow");
    // February has no 30th day, so this text yields no reference date.
    request.system_text = "date: 2026-02-30";
    // The user says "tomorrow", yet the date stays as generated, and the title already has its
    // capital, so the output equals the input.
    EXPECT_EQ(
        validate(R"([{"name":"create_event","arguments":{"title":"Meet","start_date":"2026-01-01"}}])", request).text,
        R"([{"name":"create_event","arguments":{"title":"Meet","start_date":"2026-01-01"}}])");
}

TEST(ValidateToolCalls, RenamedCallUsesTheNewName) {
    // After the name correction, the enumeration of the new tool decides the state argument.
    const std::string tools =
        "[" + tool("enable_wifi", R"({"properties":{"band":{"type":"string","enum":["fast","slow"]}}})") + "," +
        tool("disable_wifi", R"({"properties":{"band":{"type":"string","enum":["five","two"]}}})") + "]";
    // The two "band" enumerations share no value, so the result shows whose list was read: "five"
    // belongs to disable_wifi alone. The request names neither "fast" nor "slow", which means the
    // old tool's list could not have led to this answer.
    ValidationRequest request = request_for("disable wifi on five", tools);
    const Outcome outcome = validate(R"([{"name":"enable_wifi","arguments":{"band":"fast"}}])", request);
    // "disable" corrects the name first, the scope is rebuilt for the new tool, and "fast" then
    // gives way to "five", the value of that tool which the request names.
    EXPECT_EQ(outcome.text, R"([{"name":"disable_wifi","arguments":{"band":"five"}}])");
}

}  // namespace
}  // namespace tessary::engine
