#include "editcore/core/model/compact_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace tessary::timeline {
namespace {

// Each text comes back byte for byte, whatever its length against the block's length word and whatever its
// bytes; copies and moves keep it, and the moved-from text is empty.
TEST(CompactText, KeepsEveryByte) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"one short of the length word", std::string(7, 'b')},
        {"as long as the length word", std::string(8, 'c')},
        {"one past the length word", std::string(9, 'd')},
        {"past a short string's room", std::string(16, 'e')},
        {"embedded and trailing NUL", std::string("x\0y\0", 4)},
        {"only NUL", std::string(1, '\0')},
        {"multibyte", "\xC3\xA9t\xC3\xA9"},
        {"long", std::string(1 << 20, 'f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompactText text(c.text);
        EXPECT_EQ(text.size(), c.text.size());
        EXPECT_EQ(text.empty(), c.text.empty());
        EXPECT_EQ(text.view(), c.text);
        EXPECT_EQ(std::string_view(text), c.text);
        EXPECT_EQ(text.str(), c.text);
        EXPECT_EQ(text, c.text);
        // An empty text holds no block.
        EXPECT_EQ(text.data() == nullptr, c.text.empty());

        CompactText copy(text);
        EXPECT_EQ(copy, text);
        EXPECT_TRUE(c.text.empty() || copy.data() != text.data());
        CompactText assigned("something else");
        assigned = text;
        EXPECT_EQ(assigned, text);
        CompactText moved(std::move(copy));
        EXPECT_EQ(moved, text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        CompactText move_assigned("x");
        move_assigned = std::move(moved);
        EXPECT_EQ(move_assigned, text);

        // Assigned or moved to itself, or assigned a view of its own bytes, it stays whole.
        CompactText self(c.text);
        const CompactText& same = self;
        self = same;
        EXPECT_EQ(self, c.text);
        self = CompactText(self.view());
        EXPECT_EQ(self, c.text);
        CompactText& alias = self;
        self = std::move(alias);
        EXPECT_EQ(self, c.text);
    }
}

// Texts compare as their bytes do, with each other and with strings, views and literals; a view and a text
// have a common type, so the ranges algorithms compare them too.
TEST(CompactText, ComparesAsItsBytes) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"both empty", "", "", std::strong_ordering::equal},
        {"empty first", "", "a", std::strong_ordering::less},
        {"prefix", "ab", "abc", std::strong_ordering::less},
        {"NUL inside", std::string("a\0b", 3), std::string("a\0c", 3), std::strong_ordering::less},
        {"NUL against end", std::string("a\0", 2), "a", std::strong_ordering::greater},
        {"bytes unsigned", "\xFF", "a", std::strong_ordering::greater},
        {"equal", "word", "word", std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompactText a(c.a);
        const CompactText b(c.b);
        EXPECT_EQ(a <=> b, c.order);
        EXPECT_EQ(a <=> c.b, c.order);
        EXPECT_EQ(a <=> std::string_view(c.b), c.order);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a == c.b, c.order == 0);
        EXPECT_EQ(c.b == a, c.order == 0);
        EXPECT_EQ(std::string_view(c.b) == a, c.order == 0);
        EXPECT_EQ(a != std::string_view(c.b), c.order != 0);
    }
    EXPECT_TRUE(CompactText("id") == "id");
    EXPECT_FALSE(CompactText("id") == "i");
    static_assert(std::equality_comparable_with<CompactText, std::string_view>);
    static_assert(std::equality_comparable_with<CompactText, std::string>);
    static_assert(std::totally_ordered<CompactText>);
    static_assert(sizeof(CompactText) == sizeof(void*));

    // Ordered like strings in an ordered map with a transparent key.
    const std::map<CompactText, int, std::less<>> map{{CompactText("b"), 2}, {CompactText("a"), 1}};
    EXPECT_EQ(map.begin()->first, "a");
    EXPECT_EQ(map.find(std::string_view("b"))->second, 2);
}

}  // namespace
}  // namespace tessary::timeline
