/*
 * Reads JSON text into held documents and checks what comes back: the form of each number, the
 * order of nested values, arrays of a hundred thousand pairs, and data that has to survive a move
 * or a split. The tests get their documents from `held`, which parses a text, and those about
 * structure compare the flat text that `shape` builds by walking the value recursively. The last
 * test also passes a document through `read_tagged` and looks at the remainder it leaves.
 */
#include "editcore/core/json/held_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editcore/core/json/record_reader.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::json {
namespace {

// A text that fails to parse is recorded as a test failure but does not stop the test: the caller
// then gets an empty document, whose kind is null.
HeldDocument held(std::string_view text) {
    TextReader reader(text);
    auto document = reader.read_held();
    EXPECT_TRUE(document.has_value()) << text;
    return document ? std::move(*document) : HeldDocument();
}

// The compact text of a held value, members in document order, for comparing whole shapes.
std::string shape(const HeldValue& value) {
    switch (value.kind()) {
    case HeldValue::Kind::null: return "null";
    case HeldValue::Kind::boolean: return value.boolean() ? "true" : "false";
    case HeldValue::Kind::number: return describe(value.number());
    case HeldValue::Kind::string: return describe_string(value.string());
    case HeldValue::Kind::array: {
        std::string out = "[";
        // A comma follows every element, the last one included, so `[1,[]]` becomes "[integer
        // `1`,[],]". Expected strings in the tests have to be written the same way.
        for (const HeldValue element : value.elements()) out += shape(element) + ",";
        return out + "]";
    }
    case HeldValue::Kind::object: {
        std::string out = "{";
        for (const auto& [key, member] : value.members()) out += std::string(key) + ":" + shape(member) + ",";
        return out + "}";
    }
    }
    return "?";
}

TEST(HeldValue, NumbersKeepTheirKindAndValue) {
    struct Case {
        const char* text;
        Number want;
    };
    // The cases sit on the edges between forms: 4294967295 is 2^32 - 1, 18446744073709551615 is
    // 2^64 - 1, and -9223372036854775808 is the least signed 64-bit value. "-0" and "6.0" must
    // come back as doubles although their values are whole.
    const Case cases[] = {
        {"0", Number::from_unsigned(0)},
        {"4294967295", Number::from_unsigned(4294967295ULL)},  // the largest kept in the node itself
        {"4294967296", Number::from_unsigned(4294967296ULL)},
        {"18446744073709551615", Number::from_unsigned(18446744073709551615ULL)},
        {"-1", Number{Number::Kind::negative_integer, 0, -1, 0}},
        {"-9223372036854775808", Number{Number::Kind::negative_integer, 0, INT64_MIN, 0}},
        {"-0", Number::from_double(-0.0)},
        {"6.0", Number::from_double(6.0)},
        {"1e300", Number::from_double(1e300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HeldDocument document = held(c.text);
        ASSERT_EQ(document.kind(), HeldValue::Kind::number);
        const Number number = document.number();
        EXPECT_EQ(number.kind, c.want.kind);
        EXPECT_EQ(number.unsigned_value, c.want.unsigned_value);
        EXPECT_EQ(number.negative_value, c.want.negative_value);
        // The sign bit is compared separately because -0.0 == 0.0 holds, so the equality check
        // below would accept a minus zero that had lost its sign.
        EXPECT_EQ(std::signbit(number.float_value), std::signbit(c.want.float_value));
        EXPECT_EQ(number.float_value, c.want.float_value);
    }
}

TEST(HeldValue, NestedValuesWalkInDocumentOrder) {
    // Members after nested arrays and objects are found past the whole of what precedes them.
    const HeldDocument document = held(R"({"a":[1,[2,{"b":[]}],"x"],"c":{},"d":{"e":null},"f":true})");
    EXPECT_EQ(shape(document), R"({a:[integer `1`,[integer `2`,{b:[],},],string "x",],c:{},d:{e:null,},f:true,})");
    EXPECT_EQ(document.members().size(), 4U);
    EXPECT_EQ(document.members().front().value.elements().size(), 3U);
    // A value of another kind has no elements, members, string or number.
    const HeldValue scalar = document.members().front().value.elements().front();
    EXPECT_TRUE(scalar.elements().empty());
    EXPECT_TRUE(scalar.members().empty());
    EXPECT_EQ(scalar.string(), "");
    EXPECT_EQ(HeldValue().kind(), HeldValue::Kind::null);
    EXPECT_EQ(HeldDocument().kind(), HeldValue::Kind::null);
}

TEST(HeldValue, LargeArraysCrossManyBlocks) {
    // Builds `[[0,"s0"],[1,"s1"],...]`, so that each pair carries its own position twice and a
    // misplaced element shows up at once.
    std::string text = "[";
    for (int i = 0; i < 100'000; ++i)
        text += (i > 0 ? ",[" : "[") + std::to_string(i) + ",\"s" + std::to_string(i) + "\"]";
    text += "]";
    const HeldDocument document = held(text);
    ASSERT_EQ(document.elements().size(), 100'000U);
    std::uint64_t expected = 0;
    for (const HeldValue pair : document.elements()) {
        ASSERT_EQ(pair.elements().size(), 2U);
        auto element = pair.elements().begin();
        ASSERT_EQ((*element).number().unsigned_value, expected);
        ASSERT_EQ((*++element).string(), "s" + std::to_string(expected));
        ++expected;
    }
}

TEST(HeldValue, MovedAndCopiedValuesStayValid) {
    HeldDocument first = held(R"({"kind":"text","text":"caf\u00e9","size":-2.5,"big":18446744073709551615})");
    // The view is taken before the move and read after it, so the move must leave the nodes it
    // refers to where they are.
    const HeldValue view = first;
    HeldDocument moved = std::move(first);
    EXPECT_EQ(shape(view), shape(moved));
    EXPECT_EQ(first.kind(), HeldValue::Kind::null);

    // A split copies the other members into a document of its own that outlives its source.
    HeldDocument rest;
    {
        // Owning the source inside this block destroys it before `rest` is compared, so a
        // remainder that still referred to the source would be reading freed data.
        const HeldDocument source = std::move(moved);
        constexpr std::string_view kWords[] = {"media", "text"};
        auto tag = read_tagged(source, "kind", kWords, "internally tagged enum OverlayContent", rest);
        ASSERT_TRUE(tag.has_value());
        // "text" is the second entry of `kWords`, hence index 1.
        EXPECT_EQ(*tag, 1U);
    }
    EXPECT_EQ(shape(rest),
              "{text:string \"caf\xC3\xA9\",size:floating point `-2.5`,big:integer `18446744073709551615`,}");
}

}  // namespace
}  // namespace tessary::json
