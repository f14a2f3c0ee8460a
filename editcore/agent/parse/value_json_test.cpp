#include "editcore/agent/parse/value_json.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/parse/reader.hpp"

namespace tessary::parse {
namespace {

TEST(ParseValueJson, CallsAndObjects) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"cut(\"s3\", 2)", R"({"args":["s3",2.0],"call":"cut"})"},
        {"{ b: 1, a: x, b: [true, null] }", R"({"a":"x","b":[true,null]})"},
        {"text('Hi', start: 2)", R"({"args":["Hi",{"start":2.0}],"call":"text"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto values = parse_program(c.text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        EXPECT_EQ(json::print(to_json(values->front())), c.want);
    }
    json::Object object{{"b", 3}, {"a", json::Array{"x", nullptr}}};
    const Value back = from_json(json::Value(object));
    const auto& members = std::get<Object>(back.data).members;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "a");
    EXPECT_EQ(members[1].second, Value{3.0});
}

}  // namespace
}  // namespace tessary::parse
