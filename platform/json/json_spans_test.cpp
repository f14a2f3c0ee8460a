#include "platform/json/json_spans.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::platform {
namespace {

TEST(JsonSpans, MembersAreThePiecesOfTheTextAsWritten) {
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
    EXPECT_EQ(json_member_text((*members)[1].value, "c"), "null");
    EXPECT_TRUE(json_object_members("{}").value().empty());
    EXPECT_TRUE(json_object_members(" { } ").value().empty());
}

TEST(JsonSpans, ABrokenLayoutIsNoObject) {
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
