/*
 * Checks the text scanners on whole objects, on paths into nested ones and on broken layouts. The
 * results are views into the text scanned, so the longer samples are named strings that outlive
 * them.
 */
#include "platform/json/json_spans.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::platform {
namespace {

TEST(JsonSpans, MembersAreThePiecesOfTheTextAsWritten) {
    // The string under "b" holds closing brackets and an escaped quotation mark: the member splits
    // correctly only if strings are skipped whole and the byte after a backslash is stepped over.
    const std::string text = R"( {"ok" : true, "value":{"a":[1,{"b":"}]\"x"}],"c":null} ,"e\"k":-1.5e3,"ok":false} )";
    const auto members = json_object_members(text);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 4u);
    EXPECT_EQ((*members)[0].key, "ok");
    EXPECT_EQ((*members)[0].value, "true");
    EXPECT_EQ((*members)[1].value, R"({"a":[1,{"b":"}]\"x"}],"c":null})");
    EXPECT_EQ((*members)[2].key, R"(e\"k)");
    EXPECT_EQ((*members)[2].value, "-1.5e3");
    EXPECT_EQ(json_member_text(text, "ok"), "false") << "of repeated keys the last counts";
    EXPECT_EQ(json_member_text(text, "missing"), std::nullopt);
    // A value's text is itself a JSON text, so it can be scanned again for a member further in.
    EXPECT_EQ(json_member_text((*members)[1].value, "c"), "null");
    EXPECT_TRUE(json_object_members("{}").value().empty());
    EXPECT_TRUE(json_object_members(" { } ").value().empty());
}

TEST(JsonSpans, AMemberAtAPathIsReadOnlyAsFarAsItEnds) {
    const std::string text = R"({"ok":true,"value":{"snapshot":{"canUndo":false,"project":{"id":"p","revision":7,)"
                             R"("transcripts":[{"a":1}]}}},"then":)";  // cut off after the value
    EXPECT_EQ(json_member_at(text, {"ok"}), "true");
    EXPECT_EQ(json_member_at(text, {"value", "snapshot", "project", "revision"}), "7");
    EXPECT_EQ(json_member_at(text, {"value", "snapshot", "project"}),
              R"({"id":"p","revision":7,"transcripts":[{"a":1}]})");
    // After "project" the scan meets '}' where a comma would lead to another key, so it gives up
    // there and never reaches the cut.
    EXPECT_EQ(json_member_at(text, {"value", "snapshot", "missing"}), std::nullopt);
    EXPECT_EQ(json_member_at(text, {"ok", "inside"}), std::nullopt) << "a step that is no object";
    EXPECT_EQ(json_member_at(text, {}), std::nullopt);
    EXPECT_EQ(json_member_at(R"({"a":1,"a":2})", {"a"}), "1") << "the first of repeated keys";
    // Getting to "b" means passing over the value of "a", where '}' meets an open '[', so the
    // lookup fails although "b" itself is well formed.
    EXPECT_EQ(json_member_at(R"({"a":[1},"b":2})", {"b"}), std::nullopt);
}

TEST(JsonSpans, ABrokenLayoutIsNoObject) {
    // Some of the stops: in {"a":} the bare word has no length, in {"a":1,} a key is wanted where
    // '}' stands, and in {"a":1}} a brace is left over after the object.
    for (const char* text : {
             "",
             "[1]",
             "view text",
             R"({"a":1)",
             R"({"a":1}})",
             R"({"a":1} x)",
             R"({"a" 1})",
             R"({"a":1 "b":2})",
             R"({"a":})",
             R"({"a":[1}})",
             R"({"a":{"b":[1,2}]})",
             R"({"a":"open})",
             R"({a:1})",
             R"({"a":1,})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json_object_members(text), std::nullopt);
    }
}

}  // namespace
}  // namespace tessary::platform
