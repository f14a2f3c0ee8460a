/*
 * Runs the typed readers over one parsed record, first for the values they return, then for the
 * exact message of each failure.
 */
#include "platform/json/json_member.hpp"

#include <gtest/gtest.h>

namespace tessary::platform {
namespace {

TEST(JsonMember, TypedMembersNameTheKeyOnFailure) {
    // array_member and json_member return pointers into this tree, so it has to outlive the checks
    // that follow them.
    const JsonValue record =
        parse_json(R"({"s": "text", "i": -3, "u": 7, "big": 18446744073709551615, "f": 1.5, "a": [1]})").value();
    EXPECT_EQ(string_member(record, "s").value(), "text");
    EXPECT_EQ(int64_member(record, "i").value(), -3);
    // 7 is held unsigned but fits both ranges, so the signed and the unsigned reader both take it.
    EXPECT_EQ(int64_member(record, "u").value(), 7);
    EXPECT_EQ(uint64_member(record, "u").value(), 7u);
    EXPECT_EQ(uint64_member(record, "big").value(), 18446744073709551615ULL);
    EXPECT_EQ(array_member(record, "a").value()->size(), 1u);
    EXPECT_EQ(json_member(record, "f").value()->as_double(), 1.5);

    struct Case {
        const char* name;
        JsonResult<bool> got;
        const char* want;
    };
    // The readers return different result types; this reduces each to JsonResult<bool> with its
    // error kept, so that one table holds them all. A reader that succeeds by mistake yields true
    // and trips ASSERT_FALSE in the loop.
    auto failed = [](const auto& result) -> JsonResult<bool> {
        if (result) return true;
        return std::unexpected(result.error());
    };
    // The last row passes an array: find returns nullptr for it as for an absent key, so the
    // message is the one for a missing key.
    const Case cases[] = {
        {"missing", failed(string_member(record, "x")), "missing key \"x\""},
        {"not a string", failed(string_member(record, "i")), "key \"i\" is not a string"},
        {"float for an integer", failed(int64_member(record, "f")), "key \"f\" is not an integer"},
        {"past int64", failed(int64_member(record, "big")), "key \"big\" is not a signed 64-bit integer"},
        {"negative for unsigned", failed(uint64_member(record, "i")), "key \"i\" is not an unsigned integer"},
        {"not an array", failed(array_member(record, "s")), "key \"s\" is not an array"},
        {"member of a non-object", failed(json_member(JsonValue(JsonValue::Array{}), "s")), "missing key \"s\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().message, c.want);
    }
}

}  // namespace
}  // namespace tessary::platform
