#include "editcore/core/json/held_shape.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "editcore/core/json/text_reader.hpp"

namespace tessary::json {
namespace {

// What a held document says of the array at `offset` of `text`: the shape a list reads from a held value.
void collect(const HeldValue& value, std::string_view text, std::size_t& offset, std::vector<ArrayShape>& out) {
    // Offsets are found in document order: no string of these texts holds a bracket.
    if (value.kind() == HeldValue::Kind::array) {
        ArrayShape shape{text.find('[', offset), value.elements().size(), 0, ArrayShape::kNever};
        offset = shape.offset + 1;
        std::size_t nodes = 0;
        std::size_t index = 0;
        const std::size_t at = out.size();
        out.push_back(shape);
        for (const HeldValue element : value.elements()) {
            out[at].string_bytes += element.string().size();
            nodes += element.nodes();
            if (nodes >= HeldShape::kCountFrom && out[at].count_from == ArrayShape::kNever) out[at].count_from = index;
            ++index;
            collect(element, text, offset, out);
        }
    } else if (value.kind() == HeldValue::Kind::object) {
        for (const auto& [key, member] : value.members()) collect(member, text, offset, out);
    }
}

std::string repeated(std::string_view element, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(i ? "," : "").append(element);
    return out;
}

// The shape kept of a text's long arrays is what its held document says of them.
TEST(HeldShape, ListsLongArraysAsTheHeldDocumentHoldsThem) {
    // Each element of a list of these takes 1,001 held nodes.
    const std::string thousand_zeros = "[" + repeated("0", 1000) + "]";
    struct Case {
        const char* name;
        std::string text;
        std::size_t listed;
        std::size_t first_count_from;  // of the first listed array
    };
    const Case cases[] = {
        {"short arrays are not listed", R"({"a":[1,2,3],"b":[[],[]]})", 0, ArrayShape::kNever},
        {"strings counted as decoded", "[" + repeated(R"("a\u00e9\n")", 300) + "]", 1, ArrayShape::kNever},
        {"keys of objects are not elements", "[" + repeated(R"({"key":"v"})", 256) + "]", 1, ArrayShape::kNever},
        {"counting starts inside the list", "[" + repeated(thousand_zeros, 1500) + "]", 1501, 1047},
        {"one element of many nodes", "[[" + repeated(thousand_zeros, 1100) + "]]", 1102, 0},
        {"nested lists by offset", R"({"x":[)" + repeated("[" + repeated("1", 300) + "]", 300) + "]}", 301,
         ArrayShape::kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextReader held_reader(c.text);
        auto document = held_reader.read_held();
        ASSERT_TRUE(document);
        std::vector<ArrayShape> want;
        std::size_t offset = 0;
        collect(*document, c.text, offset, want);
        std::erase_if(want, [](const ArrayShape& a) {
            return a.count < HeldShape::kListedCount && a.count_from == ArrayShape::kNever;
        });

        HeldShape shape;
        TextReader reader(c.text);
        ASSERT_TRUE(reader.read_held(shape));
        EXPECT_EQ(reader.offset(), c.text.size());
        const std::vector<ArrayShape>& got = shape.arrays();
        ASSERT_EQ(got.size(), c.listed);
        EXPECT_EQ(got.empty() ? ArrayShape::kNever : got.front().count_from, c.first_count_from);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].offset, want[i].offset);
            EXPECT_EQ(got[i].count, want[i].count);
            EXPECT_EQ(got[i].string_bytes, want[i].string_bytes);
            EXPECT_EQ(got[i].count_from, want[i].count_from);
        }
    }
}

// A text the held document refuses is refused the same way, at the same place.
TEST(HeldShape, FailsAsTheHeldDocumentFails) {
    const std::string texts[] = {"[1,2", R"({"a":[1,]})", R"(["\x"])", "[1e999]",
                                 std::string(128, '[') + std::string(128, ']')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TextReader held_reader(text);
        const auto held = held_reader.read_held();
        ASSERT_FALSE(held);
        HeldShape shape;
        TextReader reader(text);
        const auto checked = reader.read_held(shape);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), held.error());
    }
}

}  // namespace
}  // namespace tessary::json
