/*
 * Runs the location rules of the tool checker against tables of cases: deciding which arguments
 * are locations, cleaning a phrase, recovering it from the request, merging neighbouring calls,
 * dropping a duplicate origin, and filling pickup and destination. Each row sets a SCOPED_TRACE,
 * so a failure names its row, and EXPECT lets the rows after it still run. The tests on calls and
 * arguments parse fresh JSON for each row, because the functions under test edit it in place. They
 * compare the written text, so member order and compact spacing matter in the expected strings.
 */
#include <gtest/gtest.h>

#include "engine/toolcheck/location_clean.hpp"
#include "engine/toolcheck/location_detect.hpp"
#include "engine/toolcheck/location_merge.hpp"
#include "engine/toolcheck/location_recover.hpp"
#include "engine/toolcheck/pickup_destination.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/same_origin.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;
using testing::tool;

TEST(LocationDetect, Arguments) {
    struct Case {
        std::string_view key;
        std::string_view description;
        // The tool's name, a space and its description, in the form tool_text_for builds below.
        std::string_view tool_text;
        bool location;
    };
    // Several keys appear twice with one input changed. "query" is a location when the tool text
    // speaks of places on the map but not when it says "Search the web", and "to" needs a
    // description that mentions an address. "Email address" in the description rules out
    // "recipient" but not "venue_name", whose key is enough. "addresses" and "mapped" show that a
    // longer word containing a location word does not count.
    const Case cases[] = {
        {"Location", "", "", true},
        {"location_id", "", "", false},
        {"email", "where to send", "", false},
        {"e-mail_address", "", "", false},
        {"query", "", "search_places Search places on the map", true},
        {"query", "", "search_web Search the web", false},
        {"destination", "", "", true},
        {"to", "", "", false},
        {"to", "The address to go to", "", true},
        {"destination_type", "", "", false},
        {"venue_name", "Email address of the venue", "", true},
        {"recipient", "The email address to send to", "", false},
        {"recipient", "Their e-mail address, no place", "", true},
        {"spot", "several addresses", "", false},
        {"spot", "a mapped area", "", false},
        {"query", "", "search_maps", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + std::string(c.description));
        EXPECT_EQ(is_location_argument(c.key, c.description, c.tool_text), c.location);
    }
    // The views are built from a JSON array of tools, hence the brackets around the single tool. A
    // tool name that is not among the views yields just the name, with no trailing space.
    const auto views = build_tool_param_views("[" + tool("search_places", "{}", "Search places") + "]");
    EXPECT_EQ(tool_text_for(views, "search_places"), "search_places Search places");
    EXPECT_EQ(tool_text_for(views, "search_maps"), "search_maps");
}

TEST(LocationClean, Phrases) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // "which is located at" goes together with its "at", in any case, but without "which" the "at"
    // stays, as in "Cafe Luna at Pier 39". "on the map" and "on a map" are cut at the end, while
    // "on map" without an article stays. A trailing "near" goes only in lower case. A phrase made
    // of nothing but such words or quotes becomes empty, so callers have to cope with an empty
    // result. Quotes are stripped at the ends but kept inside "Joe's", and the UTF-8 bytes of
    // accented letters must come through unchanged.
    const Case cases[] = {
        {"the bakery which is located at Main Street", "the bakery Main Street"},
        {"bakery, which is at 5th Avenue.", "bakery, 5th Avenue"},
        {"Cafe Luna is located at Pier 39", "Cafe Luna at Pier 39"},
        {"the bakery Which Is Located At Main Street", "the bakery Main Street"},
        {"the station on the map", "the station"},
        {"the station on a map", "the station"},
        {"the station, on the maps.", "the station"},
        {"station on map", "station on map"},
        {"on the map", ""},
        {"museum near", "museum"},
        {"museum near.", "museum"},
        {"museum Near", "museum Near"},
        {"at the", ""},
        {"\"\xE2\x80\x9C''", ""},
        {"Joe's   place", "Joe's place"},
        {"'Blue Door'", "Blue Door"},
        {"Caf\xC3\xA9 M\xC3\xBCller", "Caf\xC3\xA9 M\xC3\xBCller"},
        {"l'\xC3\xA9t\xC3\xA9", "l'\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(clean_location_phrase(c.in), c.out);
    }
}

TEST(LocationRecover, Phrases) {
    struct Case {
        std::string_view value;
        std::string_view request;
        std::string_view want;
    };
    // Near-identical requests mark where the extension stops. After "at", one name (Starbucks) or
    // a street word (Union Park Avenue) is taken, but "Union Park" alone is not, nor is a bare 42.
    // "May" is refused both after "in" and after "Berlin". A single letter may continue a name, as
    // in "Berlin S Mitte", but may not start one right after the comma, as in "B Mitte". Quotes
    // around Luna let "restaurant" join. Words found in the wrong order, or not at all, leave the
    // value as it was.
    const Case cases[] = {
        {"bakery", "Find the bakery near Union Square, San Francisco", "bakery near Union Square, San Francisco"},
        {"bakery", "Find the bakery at Union Park", "bakery"},
        {"bakery", "Find the bakery at Starbucks", "bakery at Starbucks"},
        {"bakery", "Find the bakery at Union Park Avenue", "bakery at Union Park Avenue"},
        {"bakery", "the bakery at 42 Main Street, Springfield please", "bakery at 42 Main Street, Springfield"},
        {"bakery", "bakery at 42", "bakery"},
        {"cafe", "meet at the cafe which is at 5 Pine St. tomorrow", "cafe 5 Pine St"},
        {"cafe", "meet at the cafe which is located at 5 Pine St", "cafe"},
        {"Luna", "dinner at 'Luna' restaurant", "Luna restaurant"},
        {"Luna", "dinner at Luna restaurant", "Luna"},
        {"museum", "the museum at 5pm", "museum"},
        {"museum", "the museum in May", "museum"},
        {"station", "the station, Berlin Mitte", "station, Berlin Mitte"},
        {"station", "the station, Berlin May", "station, Berlin"},
        {"station", "the station, Berlin S Mitte", "station, Berlin S Mitte"},
        {"station", "the station, B Mitte", "station"},
        {"station", "the station, then home", "station"},
        {"Pizza Place", "order from Pizza Place on the map", "Pizza Place"},
        {"Main Street Station", "Main Street near the Station", "Main Street near the Station"},
        {"Bakery", "nothing here", "Bakery"},
        {"station bakery", "the bakery near the station", "station bakery"},
        {"", "anything", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + std::string(c.request));
        EXPECT_EQ(recover_location_phrase(c.value, c.request), c.want);
    }
    // The refusals matter as much as the matches: 42 is the house number in a Main Street row
    // above, so it must not pass for a time. 2100 is four digits but lies outside 19xx and 20xx,
    // and "3rd" is digits with a suffix that is not a clock suffix.
    EXPECT_TRUE(looks_like_year_or_time("1999"));
    EXPECT_TRUE(looks_like_year_or_time("5pm"));
    EXPECT_TRUE(looks_like_year_or_time("10:30"));
    EXPECT_TRUE(looks_like_year_or_time("9:00pm"));
    EXPECT_FALSE(looks_like_year_or_time("42"));
    EXPECT_FALSE(looks_like_year_or_time("3rd"));
    EXPECT_FALSE(looks_like_year_or_time("123"));
    EXPECT_FALSE(looks_like_year_or_time("2100"));
}

TEST(LocationMerge, Calls) {
    const std::string tools = "[" +
                              tool("search", R"({"properties":{"query":{"type":"string"},"email":{"type":"string"}}})",
                                   "Search places on the map") +
                              "]";
    // Holds the tools with an empty request text; each row copies it and sets its own text, so
    // rows cannot affect one another.
    const ValidationRequest base = request_for("", tools);
    const auto views = build_tool_param_views(tools);
    // Builds one call as compact JSON in the writer's own layout, so it serves for both input and
    // expected text. The key and value are inserted without escaping, so a row must not use quotes
    // or backslashes in them.
    const auto call = [](std::string_view key, std::string_view value) {
        return "{\"name\":\"search\",\"arguments\":{\"" + std::string(key) + "\":\"" + std::string(value) + "\"}}";
    };
    struct Case {
        const char* name;
        std::string_view request;
        std::string calls;
        std::string want;
    };
    // Merging needs neighbouring calls whose location values stand in the request in the same
    // order, with only joining words between them. The merged value is the request's own text, so
    // "bakery" and "station" become "Bakery near the Station" with its capitals. Three pieces
    // collapse into one call. "then go to" or "beside" between the values prevents the merge, and
    // so do ten joining words in a row, a different call in between, or a value the request lacks.
    // The last row merges even though cleaning leaves an empty string.
    const Case cases[] = {
        {"two pieces", "find the Bakery near the Station",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "Bakery near the Station") + "]"},
        {"three pieces", "bakery in Berlin in Germany",
         "[" + call("query", "bakery") + "," + call("query", "Berlin") + "," + call("query", "Germany") + "]",
         "[" + call("query", "bakery in Berlin in Germany") + "]"},
        {"and the", "find the bakery and the station",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "bakery and the station") + "]"},
        {"then go", "find the bakery, then go to the station",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]"},
        {"beside", "the bakery which is beside the station",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]"},
        {"too far apart", "bakery in the in the in the in the in the station",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]"},
        {"reverse order", "the station near the bakery",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]",
         "[" + call("query", "bakery") + "," + call("query", "station") + "]"},
        {"not a location key", "mail a@b.c and d@e.f",
         "[" + call("email", "a@b.c") + "," + call("email", "d@e.f") + "]",
         "[" + call("email", "a@b.c") + "," + call("email", "d@e.f") + "]"},
        {"not neighbours", "find the bakery near the station",
         "[" + call("query", "bakery") + ",{\"name\":\"x\",\"arguments\":{}}," + call("query", "station") + "]",
         "[" + call("query", "bakery") + ",{\"name\":\"x\",\"arguments\":{}}," + call("query", "station") + "]"},
        {"value missing from the request", "find the bakery near the station",
         "[" + call("query", "bakery") + "," + call("query", "museum") + "]",
         "[" + call("query", "bakery") + "," + call("query", "museum") + "]"},
        {"cleans to empty", "'on the map'", "[" + call("query", "on") + "," + call("query", "map") + "]",
         "[" + call("query", "") + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValidationRequest request = base;
        request.user_text = c.request;
        JsonValue calls = parse(c.calls);
        merge_split_location_calls(calls, request, views, nullptr);
        EXPECT_EQ(json_write_text(calls), c.want);
    }
}

TEST(SameOrigin, Cases) {
    // The two tools differ in whether "from" is required, which decides if a duplicate origin may
    // be removed.
    const auto views = build_tool_param_views(
        "[" + tool("optional", R"({"properties":{"from":{"type":"string"},"to":{"type":"string"}}})") + "," +
        tool("required", R"({"properties":{"from":{"type":"string"}},"required":["from"]})") + "]");
    struct Case {
        std::string_view tool;
        std::string_view arguments;
        std::string_view want;
        // The expected return value: true when origin and destination are equal but the origin is
        // required, so it is kept and the caller is told.
        bool doubtful;
    };
    // Values are compared without regard to case or outer spaces, so " Paris" equals "paris ", and
    // the surviving destination keeps its exact text. Two empty strings do not count as
    // duplicates, nor do the number 1 and the string "1". When "from" is present and differs, an
    // equal "start" is left alone. "pickup" and "dropoff" form a pair, but "pickup_location" and
    // "destination_city" do not.
    const Case cases[] = {
        {"optional", R"({"from":" Paris","to":"paris "})", R"({"to":"paris "})", false},
        {"required", R"({"from":"Paris","to":"paris"})", R"({"from":"Paris","to":"paris"})", true},
        {"optional", R"({"from":"","to":""})", R"({"from":"","to":""})", false},
        {"optional", R"({"from":"Paris","start":"Lyon","to":"Lyon"})", R"({"from":"Paris","start":"Lyon","to":"Lyon"})",
         false},
        {"optional", R"({"From":"A","To":"a"})", R"({"To":"a"})", false},
        {"required", R"({"From":"A","To":"a"})", R"({"To":"a"})", false},  // the declared key differs in case
        {"optional", R"({"from":1,"to":"1"})", R"({"from":1,"to":"1"})", false},
        {"optional", R"({"pickup":"X","dropoff":"x"})", R"({"dropoff":"x"})", false},
        {"optional", R"({"pickup_location":"X","destination_city":"x"})",
         R"({"pickup_location":"X","destination_city":"x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments));
        JsonValue arguments = parse(c.arguments);
        EXPECT_EQ(drop_duplicate_origin(arguments, views, c.tool), c.doubtful);
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

TEST(PickupDestination, Cases) {
    // enum_ride has only a destination limited to fixed values; its row checks that free text such
    // as "Berlin" is not written there.
    const auto views = build_tool_param_views(
        "[" + tool("ride", R"({"properties":{"pickup_location":{"type":"string"},"destination":{"type":"string"}}})") +
        "," + tool("enum_ride", R"({"properties":{"destination":{"type":"string","enum":["a","b"]}}})") + "]");
    struct Case {
        std::string_view request;
        std::string_view tool;
        std::string_view arguments;
        std::string_view want;
    };
    // An existing destination stays if the request's phrase contains it ("airport" in "JFK
    // airport") and is replaced if not ("Boston"); a non-string such as 5 is kept. New members are
    // appended, so pickup_location comes second when a destination was already given. With two
    // "to" parts the last one wins, giving Rome. Times are not places, and equal ends such as
    // "Main St" and "main-st" fill neither argument.
    const Case cases[] = {
        {"Get me a taxi from the Central Station to JFK airport please", "ride", R"({})",
         R"({"pickup_location":"Central Station","destination":"JFK airport"})"},
        {"Get me a taxi from the Central Station to JFK airport please", "ride", R"({"destination":"airport"})",
         R"({"destination":"airport","pickup_location":"Central Station"})"},
        {"Get me a taxi from the Central Station to JFK airport please", "ride", R"({"destination":"Boston"})",
         R"({"destination":"JFK airport","pickup_location":"Central Station"})"},
        {"Pick us up at the Hilton, then drop me off at Gate 5", "ride", R"({})",
         R"({"pickup_location":"Hilton","destination":"Gate 5"})"},
        {"pick me up at 5pm", "ride", R"({})", R"({})"},
        {"Book a cab to go to the gym", "ride", R"({})", R"({"destination":"gym"})"},
        {"from Paris to Berlin to Rome", "ride", R"({})", R"({"pickup_location":"Paris","destination":"Rome"})"},
        {"ride from 10:30 to 11", "ride", R"({})", R"({})"},
        {"from the the mall", "ride", R"({})", R"({"pickup_location":"mall"})"},
        {"from a, b", "ride", R"({})", R"({})"},
        {"from Main St to main-st", "ride", R"({})", R"({})"},
        {"to Berlin", "enum_ride", R"({})", R"({})"},
        {"from 10 01 to Rome", "ride", R"({})", R"({"destination":"Rome"})"},
        {"from Paris to Rome", "ride", R"({"destination":5})", R"({"destination":5,"pickup_location":"Paris"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::string(c.arguments));
        JsonValue arguments = parse(c.arguments);
        const ValidationRequest request = request_for(std::string(c.request));
        // The normalised text must come from the same request that is passed beside it; a newline
        // is put in front before normalising.
        fill_pickup_and_destination(arguments, request, normalize_for_matching("\n" + request.user_text), views,
                                    c.tool);
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

}  // namespace
}  // namespace tessary::engine
