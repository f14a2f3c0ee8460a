/*
 * Checks the rules that repair a tool call's arguments against the user's request and the tool's
 * declared parameters. Most tests run a table of cases through one rule and compare the result
 * with the wanted text, naming the case in a trace so that a failure can be found. Many rows want
 * the input back unchanged: they mark where a rule has to hold off, and matter as much as the rows
 * that show a repair. Arguments held as JSON are changed in place and compared in written form,
 * while the other rules return a new string.
 */
#include <gtest/gtest.h>

#include "engine/toolcheck/enum_choice.hpp"
#include "engine/toolcheck/mime.hpp"
#include "engine/toolcheck/person_name.hpp"
#include "engine/toolcheck/phone.hpp"
#include "engine/toolcheck/quoted_case.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/temperature.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"
#include "engine/toolcheck/title_case.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;
using testing::tool;

TEST(TitleCase, Cases) {
    struct Case {
        std::string_view key;
        std::string_view value;
        std::string_view want;
    };
    // Only the first letter changes, so "team sync" does not become "Team Sync". The key matches
    // in any letter case and with a word before "title", but not as "title_text". A leading digit,
    // a leading non-ASCII letter and an empty value stay as they are.
    const Case cases[] = {
        {"title", "team sync", "Team sync"},
        {"Subject", "team sync", "Team sync"},
        {"event_title", "1:1 with Ana", "1:1 with Ana"},
        {"event_title", "\xC3\xA9lan", "\xC3\xA9lan"},
        {"title_text", "team sync", "team sync"},
        {"name", "team sync", "team sync"},
        {"title", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.value));
        EXPECT_EQ(capitalize_title_argument(c.key, c.value), c.want);
    }
}

TEST(PersonName, Cases) {
    struct Case {
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // Rows with an empty request repair from the arguments alone: titles go, a full name in one
    // field is split, and a part repeated in the other field is removed. Rows with a request fill
    // an empty part from the capitalised neighbour of the known one, so "Save Jane Doe" with last
    // name "Doe" gives "Jane". A lower-case name, a title such as "Prof" or a comma between the
    // words prevents that. A missing key is not added, and a number or null in either field leaves
    // both alone.
    const Case cases[] = {
        {"", R"({"first_name":"Dr. John","last_name":"Smith"})", R"({"first_name":"John","last_name":"Smith"})"},
        {"", R"({"first_name":"","last_name":"John Smith"})", R"({"first_name":"John","last_name":"Smith"})"},
        {"", R"({"first_name":"John","last_name":"John Smith"})", R"({"first_name":"John","last_name":"Smith"})"},
        {"", R"({"first_name":"John Smith","last_name":"Smith"})", R"({"first_name":"John","last_name":"Smith"})"},
        {"", R"({"first_name":"Mary Ann","last_name":""})", R"({"first_name":"Mary","last_name":"Ann"})"},
        {"", R"({"surname":"John Smith"})", R"({"surname":"Smith"})"},
        {"Save Jane Doe to my contacts", R"({"first_name":"","last_name":"Doe"})",
         R"({"first_name":"Jane","last_name":"Doe"})"},
        {"add contact doe", R"({"first_name":"","last_name":"doe"})", R"({"first_name":"","last_name":"doe"})"},
        {"call Prof Doe now", R"({"first_name":"","last_name":"Doe"})", R"({"first_name":"","last_name":"Doe"})"},
        {"text John Smith's phone", R"({"first_name":"","last_name":"John"})",
         R"({"first_name":"John","last_name":"Smith"})"},
        {"email Anna, Berg is her surname", R"({"first_name":"","last_name":"Anna"})",
         R"({"first_name":"","last_name":"Anna"})"},
        {"meet Anna Berg tomorrow", R"({"first_name":"Anna","last_name":""})",
         R"({"first_name":"Anna","last_name":"Berg"})"},
        {"meet Anna Berg tomorrow", R"({"first_name":"Anna"})", R"({"first_name":"Anna"})"},
        {"", R"({"first_name":5,"last_name":"John Smith"})", R"({"first_name":5,"last_name":"John Smith"})"},
        {"", R"({"first_name":"John Smith","last_name":null})", R"({"first_name":"John Smith","last_name":null})"},
        {"", R"({"FirstName":"","Last_Name":"John Smith"})", R"({"FirstName":"John","Last_Name":"Smith"})"},
        {"", R"({"first-name":"","name":"John Smith"})", R"({"first-name":"","name":"John Smith"})"},
        {"", R"({"first_name":"Mary   Ann","last_name":"Ann"})", R"({"first_name":"Mary","last_name":"Ann"})"},
        {"ring Zo\xC3\xAB Smith", R"({"first_name":"","last_name":"Smith"})",
         R"({"first_name":"Zo\u00eb","last_name":"Smith"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::string(c.arguments));
        JsonValue arguments = parse(c.arguments);
        repair_person_name(arguments, request_for(std::string(c.request)));
        EXPECT_EQ(json_write_text(arguments), json_write_text(parse(c.want)));
    }
    // The bytes are the typographic apostrophe U+2019, which has to be recognised like the ASCII
    // one.
    EXPECT_EQ(strip_possessive("Smith\xE2\x80\x99s"), "Smith");
    // A text that is nothing but the ending is kept, so stripping it does not leave an empty name.
    EXPECT_EQ(strip_possessive("'s"), "'s");
    // Titles are removed repeatedly, with or without a full stop; a title standing alone, as in
    // the next check, leaves an empty string.
    EXPECT_EQ(strip_leading_titles("Dr. Mrs Jane"), "Jane");
    EXPECT_EQ(strip_leading_titles("Sir"), "");
}

TEST(EnumChoice, ChooseFromRequest) {
    // The views are built from a JSON list of tools, hence the brackets around the single
    // declaration.
    const auto views = build_tool_param_views(
        "[" +
        tool(
            "fan",
            R"({"properties":{"speed":{"type":"string","enum":["low","medium","high"]},)"
            R"("status":{"type":"string","enum":["in_progress","done"]},"prio":{"type":"string","enum":["high priority","low"]},)"
            R"("short":{"type":"string","enum":["on","no"]},"num":{"type":"string","enum":["10","20"]},)"
            R"("one":{"type":"string","enum":["only"]}}})") +
        "]");
    struct Case {
        std::string_view request;
        std::string_view arguments;
        std::string_view want;
    };
    // A value is replaced when the request names exactly one other option: "high" replaces
    // "medium", but "from low to high" names two and changes nothing. "auto" and "x" are outside
    // their enums and stay. The spaced option "high priority" is found in the request, while "in
    // progress" does not select "in_progress". The two-letter option "on" and the all-digit option
    // "20" are not picked either, though the request contains them.
    const Case cases[] = {
        {"turn the fan to high please", R"({"speed":"medium"})", R"({"speed":"high"})"},
        {"switch from low to high", R"({"speed":"medium"})", R"({"speed":"medium"})"},
        {"use high or auto", R"({"speed":"auto"})", R"({"speed":"auto"})"},
        {"mark it in progress", R"({"status":"done"})", R"({"status":"done"})"},
        {"make it high priority", R"({"prio":"low"})", R"({"prio":"high priority"})"},
        {"turn it on", R"({"short":"no"})", R"({"short":"no"})"},
        {"set 20", R"({"num":"10"})", R"({"num":"10"})"},
        {"only please", R"({"one":"x"})", R"({"one":"x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        JsonValue arguments = parse(c.arguments);
        choose_enum_value_from_request(arguments, request_for(std::string(c.request)), views, nullptr, "fan");
        // Compared without parsing the wanted text again, so the table has to use the writer's
        // compact form.
        EXPECT_EQ(json_write_text(arguments), c.want);
    }
}

TEST(EnumChoice, MarkFloats) {
    // Covers a type name in another letter case, a parameter without a type, and an array whose
    // type stands on its items.
    const auto views = build_tool_param_views(
        "[" +
        tool("t", R"({"properties":{"a":{"type":"number"},"b":{"type":"Float"},"c":{"type":"integer"},"d":{},)"
                  R"("e":{"type":"array","items":{"type":"double"}}}})") +
        "]");
    JsonValue arguments = parse(R"({"a":3,"b":2.5,"c":4,"d":5,"e":[1,2.5,3,"x"],"z":7})");
    mark_float_numbers(arguments, views, "t");
    // Whole numbers gain ".0" only where the declared type is a floating one. The integer c, the
    // untyped d and the undeclared z keep their spelling, and the string inside the array is
    // passed over.
    EXPECT_EQ(json_write_text(arguments), R"({"a":3.0,"b":2.5,"c":4,"d":5,"e":[1.0,2.5,3.0,"x"],"z":7})");
    JsonValue more = parse(R"({"a":1e3,"b":-4})");
    mark_float_numbers(more, views, "t");
    // 1e3 already reads as a float because of its exponent and is not rewritten; the sign of -4
    // does not get in the way.
    EXPECT_EQ(json_write_text(more), R"({"a":1e3,"b":-4.0})");
}

TEST(QuotedCase, QuotedPhrase) {
    const std::vector<std::string> late{"Running late, start without me"};
    EXPECT_EQ(restore_quoted_phrase("running late, start without me", late), "Running late, start without me");
    const std::vector<std::string> meeting{"Quarterly planning meeting with the design team"};
    // A value that begins a longer quoted phrase is extended to the whole phrase, here from 26
    // characters to 47.
    EXPECT_EQ(restore_quoted_phrase("Quarterly planning meeting", meeting), meeting[0]);
    // Not each prefix is extended: these 10 characters begin a phrase of 25 that runs on without a
    // word break, and the value stays.
    EXPECT_EQ(restore_quoted_phrase("0123456789", std::vector<std::string>{"0123456789abcdefghijklmno"}), "0123456789");
    // A phrase equal to the value is passed over; a later phrase may still match by its prefix.
    const std::vector<std::string> both{"Plan the offsite", "Plan the offsite for the team"};
    EXPECT_EQ(restore_quoted_phrase("Plan the offsite", both), "Plan the offsite for the team");
    EXPECT_EQ(restore_quoted_phrase("  \t", late), "  \t");
    // Outer spaces and punctuation are ignored in the comparison and left out of the result, so
    // the value loses its "!" as well.
    EXPECT_EQ(restore_quoted_phrase("hello!", std::vector<std::string>{" Hello; "}), "Hello");
}

TEST(QuotedCase, LetterCase) {
    struct Case {
        std::string_view value;
        std::string_view user;
        std::string_view description;
        std::string_view want;
    };
    // The user's spelling is taken over for a value of several words or an e-mail address, but not
    // for the single words "paris" and "abc". A value that already has capitals is not lowered to
    // match the user, and one that appears in the parameter's description keeps the description's
    // spelling.
    const Case cases[] = {
        {"john smith", "email John Smith now", "", "John Smith"},
        {"paris", "weather in Paris", "", "paris"},
        {"anna.berg@example.com", "write to Anna.Berg@Example.com", "", "Anna.Berg@Example.com"},
        {"new york", "fly to New York", "for example new york", "new york"},
        {"John Smith", "call john smith", "", "John Smith"},
        {"abc", "ABC", "", "abc"},
        {"jane doe", "nobody", "", "jane doe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(restore_letter_case(c.value, c.user, c.description), c.want);
    }
    // The word is found inside "EMail", so this is a search within the key that ignores letter
    // case, not a match of whole words. An empty word, as in the next check, is contained in any
    // key.
    EXPECT_TRUE(key_contains_word(JsonMember{"Reply_EMail", {}}, "mail"));
    EXPECT_TRUE(key_contains_word(JsonMember{"x", {}}, ""));
    EXPECT_FALSE(key_contains_word(JsonMember{"name", {}}, "mail"));
}

TEST(Temperature, Conversion) {
    struct Case {
        std::string_view key;
        std::string_view description;
        std::string_view number;
        std::string_view request;
        std::string_view want;
    };
    // Conversion needs a target unit from the key or description and the other unit beside the
    // same number in the request. For 72 F the result is (72 - 32) × 5/9 = 22.2, written "22";
    // "72.0" gives "22" too, while 21.5 C becomes 70.7 with its decimal kept. The f of "feet" is
    // no unit, and 172 is not found inside 1172. A key and description that disagree, a missing
    // unit on either side or a value that is no number leave the value alone.
    const Case cases[] = {
        {"temperature_c", "", "72", "make it 72 degrees F", "22"},
        {"temp", "Target in Fahrenheit", "21.5",
         "set 21.5\xC2\xB0"
         "C",
         "70.7"},
        {"temperature_c", "", "72.0", "72 f please", "22"},
        {"temperature_c", "", "72", "it is 72 feet long", "72"},
        {"temperature_c", "", "172", "set 1172 f", "172"},
        {"temp_f", "celsius", "20", "20 c", "20"},
        {"temp", "", "20", "20 c", "20"},
        {"temperature_c", "", "72", "72 degrees", "72"},
        {"temperature_f", "", "-5", "it is -5 celsius", "23"},
        {"temperature_f", "", "100", "100 centigrade", "212"},
        {"temperature_f", "", "abc", "abc c", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(convert_temperature_argument(JsonMember{std::string(c.key), {}}, c.description, c.number,
                                               request_for(std::string(c.request))),
                  c.want);
    }
}

TEST(Phone, Repair) {
    struct Case {
        std::string_view key;
        std::string_view value;
        std::string_view request;
        std::string_view want;
    };
    // A value whose digits end a number in the request is replaced by that number as the user
    // wrote it: 5551234 ends 14155551234, so the country and area codes come back. When two
    // numbers fit, as for "1234", the first is taken. "hotel_name" contains "tel" but is not a
    // phone key. Apostrophes are ignored in the value, yet in the request they keep 1'234'567 from
    // being taken as a number.
    const Case cases[] = {
        {"phone_number", "555-1234", "call +1 (415) 555-1234 now", "+1 (415) 555-1234"},
        {"mobile", "415.555.1234", "my number is (415) 555-1234.", "(415) 555-1234"},
        {"fax", "ext 12", "fax 555 1234 567", "ext 12"},
        {"phone", "12345", "call 12345 or 123456", "12345"},
        {"phone", "1234", "either 555 1234 or 666 1234", "555 1234"},
        {"hotel_name", "Hilton", "book 555 123 4567", "Hilton"},
        {"phone", "1'234'567", "dial 99 1234567", "99 1234567"},
        {"phone", " \t", "dial 99 1234567", " \t"},
        {"phone", "1234567", "dial 1'234'567", "1234567"},
        {"name", "1234", "call 555 1234", "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.value));
        EXPECT_EQ(
            repair_phone_argument(JsonMember{std::string(c.key), {}}, c.value, request_for(std::string(c.request))),
            c.want);
    }
    // Six digits are too few for a candidate and seven are enough. Spaces, brackets and a leading
    // plus stay in the returned text.
    EXPECT_EQ(find_phone_candidates(request_for("a 12345 b 123456 c 123 4567 d +(44) 20 7946")),
              (std::vector<std::string>{"123 4567", "+(44) 20 7946"}));
}

TEST(Mime, Normalisation) {
    EXPECT_EQ(mime_type_for_value("PDF"), "application/pdf");
    EXPECT_EQ(mime_type_for_value(".docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(mime_type_for_value("image/png"), "image/png");
    EXPECT_EQ(mime_type_for_value("docs/readme"), "docs/readme");
    // A value without a mapping comes back exactly as given, with its outer spaces and letter
    // case.
    EXPECT_EQ(mime_type_for_value(" Tiff "), " Tiff ");
    EXPECT_EQ(mime_type_for_value("jpg file"), "jpg file");
    EXPECT_EQ(mime_type_for_value(" . "), " . ");
    // Lists are followed to any inner list, and items that are not strings are skipped.
    JsonValue array = parse(R"(["pdf",["png"],3])");
    normalize_mime_argument(array);
    EXPECT_EQ(json_write_text(array), R"(["application/pdf",["image/png"],3])");
    EXPECT_TRUE(is_mime_argument(JsonMember{"mime_type", {}}, ""));
    // The key alone does not decide here: "attachment_format" counts because its description
    // mentions MIME, whereas "format" described as "file format" does not.
    EXPECT_TRUE(is_mime_argument(JsonMember{"attachment_format", {}}, "The MIME type"));
    EXPECT_TRUE(is_mime_argument(JsonMember{"outmime", {}}, ""));
    EXPECT_FALSE(is_mime_argument(JsonMember{"format", {}}, "file format"));
}

}  // namespace
}  // namespace tessary::engine
