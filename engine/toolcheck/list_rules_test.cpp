/*
 * Checks the rules that take calls out of a generated list because the request excepts or negates
 * them, and the detector for speech the user only quotes. The two dropping rules share one row
 * type and one pattern: parse the calls, let the rule edit the list in place, then compare both
 * its return value and the rewritten JSON. The reported-speech rule only reads the request, so its
 * rows hold just a text and a verdict.
 */
#include <gtest/gtest.h>

#include "engine/toolcheck/exception_phrases.hpp"
#include "engine/toolcheck/negated_calls.hpp"
#include "engine/toolcheck/reported_speech.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;

// `want` is the exact JSON left after the rule has run. `refused` is the expected return value:
// true where the rule would take out every call, in which case the list must stay as it was.
struct ListCase {
    const char* name;
    std::string_view request;
    std::string_view calls;
    std::string_view want;
    bool refused;
};

TEST(ExceptionPhrases, Terms) {
    // Terms are words run together without blanks. One phrase can give two: the place alone, and
    // the place with its leading words, as in "forthekitchen".
    EXPECT_EQ(collect_exception_terms(request_for("turn off all the lights except for the kitchen")),
              (std::vector<ExceptionTerm>{"kitchen", "forthekitchen"}));
    EXPECT_EQ(collect_exception_terms(request_for("play something but not jazz, rock is fine")),
              (std::vector<ExceptionTerm>{"jazz"}));
    EXPECT_EQ(collect_exception_terms(request_for("skip the intro and play the song")),
              (std::vector<ExceptionTerm>{"intro"}));
    // The article is passed over and four words are joined, b to e; f no longer belongs to the
    // term.
    EXPECT_EQ(collect_exception_terms(request_for("except a b c d e f")), (std::vector<ExceptionTerm>{"bcde"}));
    EXPECT_TRUE(collect_exception_terms(request_for("except :")).empty());  // an empty term would match every call
}

TEST(ExceptionPhrases, DropExceptedCalls) {
    // An excepted call goes only if something else remains. With kitchen and bedroom in the list
    // the kitchen call is removed; with kitchen alone the result is true and nothing changes. In
    // the last row the bare string "x" counts as something that remains, so the garage call is
    // dropped without a refusal.
    const ListCase cases[] = {
        {"kitchen removed", "turn off all the lights except for the kitchen",
         R"([{"name":"off","arguments":{"room":"kitchen"}},{"name":"off","arguments":{"room":"bedroom"}},)"
         R"({"name":"off","arguments":{"room":"hall"}}])",
         R"([{"name":"off","arguments":{"room":"bedroom"}},{"name":"off","arguments":{"room":"hall"}}])", false},
        {"term contains the value", "turn off the lights except in the kitchen",
         R"([{"name":"off","arguments":{"room":"kitchen"}},{"name":"off","arguments":{"room":"bedroom"}}])",
         R"([{"name":"off","arguments":{"room":"bedroom"}}])", false},
        {"every call excepted", "turn off all the lights except for the kitchen",
         R"([{"name":"off","arguments":{"room":"kitchen"}}])", R"([{"name":"off","arguments":{"room":"kitchen"}}])",
         true},
        {"long and short values never match", "everything except the tv please",
         R"([{"name":"a","arguments":{"d":"TV"}},{"name":"a","arguments":{"d":"the tv please and more words"}}])",
         R"([{"name":"a","arguments":{"d":"TV"}},{"name":"a","arguments":{"d":"the tv please and more words"}}])",
         false},
        {"no exception phrase", "turn off the kitchen", R"([{"name":"off","arguments":{"room":"kitchen"}},3])",
         R"([{"name":"off","arguments":{"room":"kitchen"}},3])", false},
        {"shapeless elements stay", "all but skip garage", R"([{"name":"a","arguments":{"r":"garage"}},"x"])",
         R"(["x"])", false},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same `calls` object is edited and then written out, so the text comparison also
        // covers the order and number of the calls left.
        JsonValue calls = parse(c.calls);
        EXPECT_EQ(drop_excepted_calls(calls, request_for(std::string(c.request))), c.refused);
        EXPECT_EQ(json_write_text(calls), c.want);
    }
}

TEST(NegatedCalls, DropNegatedCalls) {
    // What follows the negated clause matters. In the first row a second instruction follows, so
    // only the call whose room stands in the clause goes. When nothing or just a full stop
    // follows, the call is refused although "hall" is never mentioned. With ", thanks" after the
    // clause, the value "front", which the clause lacks, keeps its call, whereas the boolean in
    // the last row gives no such protection.
    const ListCase cases[] = {
        {"negated clause", "don't turn off the kitchen light, turn off the bedroom light",
         R"([{"name":"turn_off_light","arguments":{"room":"kitchen"}},{"name":"turn_off_light","arguments":{"room":"bedroom"}}])",
         R"([{"name":"turn_off_light","arguments":{"room":"bedroom"}}])", false},
        {"nothing follows", "don't turn off the lights", R"([{"name":"turn_off_light","arguments":{"room":"hall"}}])",
         R"([{"name":"turn_off_light","arguments":{"room":"hall"}}])", true},
        {"only a full stop follows", "don't turn off the lights.",
         R"([{"name":"turn_off_light","arguments":{"room":"hall"}}])",
         R"([{"name":"turn_off_light","arguments":{"room":"hall"}}])", true},
        {"polite idiom", "don't forget to turn off the lights", R"([{"name":"turn_off_light","arguments":{}}])",
         R"([{"name":"turn_off_light","arguments":{}}])", false},
        {"argument outside the clause", "no need to lock the door, thanks",
         R"([{"name":"lock_door","arguments":{"door":"front"}}])",
         R"([{"name":"lock_door","arguments":{"door":"front"}}])", false},
        {"short name never negated", "don't turn it on", R"([{"name":"on","arguments":{}}])",
         R"([{"name":"on","arguments":{}}])", false},
        {"boolean arguments only", "never lock anything, really", R"([{"name":"lock_all","arguments":{"x":true}}])",
         R"([{"name":"lock_all","arguments":{"x":true}}])", true},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue calls = parse(c.calls);
        EXPECT_EQ(drop_negated_calls(calls, request_for(std::string(c.request))), c.refused);
        EXPECT_EQ(json_write_text(calls), c.want);
    }
    // The idiom may run on into a longer word, as "mind" does in "minding", but a text that ends
    // before the idiom is complete does not match.
    EXPECT_TRUE(is_polite_idiom_at("minding", 0));
    EXPECT_FALSE(is_polite_idiom_at("min", 0));
}

TEST(ReportedSpeech, Cases) {
    struct Case {
        std::string_view request;
        bool reported;
    };
    // The two texts differ by one blank and mark the limit on the distance between the verb and
    // the quotation: 39 blanks still count, 40 do not. They are named strings because the rows
    // below hold only views, which must not outlive them.
    const std::string far = "my boss wrote" + std::string(40, ' ') + "\"turn it off\"";
    const std::string near = "my boss wrote" + std::string(39, ' ') + "\"turn it off\"";
    // The verb is found inside a longer word ("unsaid"), and the apostrophe of "it's" is enough of
    // a quotation mark after "said".
    const Case cases[] = {
        {"my manager wrote: \"cancel the meeting\"", true},
        {far, false},
        {near, true},
        {"it was unsaid 'x'", true},
        {"she said it's fine", true},
        {"told Anna \"hi\"", false},
        {"he told me \xE2\x80\x9Cgo\xE2\x80\x9D", true},
        {"she texted go\xE2\x80\x9D", false},  // a closing mark alone
        {"turn off the light", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        EXPECT_EQ(request_quotes_reported_speech(request_for(std::string(c.request))), c.reported);
    }
}

}  // namespace
}  // namespace tessary::engine
