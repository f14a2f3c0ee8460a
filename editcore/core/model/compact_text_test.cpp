#include "editcore/core/model/compact_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

        // Copies share the bytes.
        CompactText copy(text);
        EXPECT_EQ(copy, text);
        EXPECT_EQ(copy.data(), text.data());
        CompactText assigned("something else");
        assigned = text;
        EXPECT_EQ(assigned, text);
        EXPECT_EQ(assigned.data(), text.data());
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

// Copies hold one block; whichever holders go first, the others keep reading the text, and giving one holder
// another text leaves the rest as they were. (The sanitizer build sees a block freed early or never.)
TEST(CompactText, HoldersLetGoInAnyOrder) {
    struct Case {
        const char* name;
        std::array<int, 3> order;  // which of original, copy and assigned copy goes first, second, last
    };
    const Case cases[] = {
        {"original first", {0, 1, 2}},
        {"copies first", {2, 1, 0}},
        {"middle first", {1, 0, 2}},
    };
    const std::string text(40, 'k');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::optional<CompactText>, 3> holders;
        holders[0].emplace(text);
        holders[1].emplace(*holders[0]);
        holders[2].emplace("another text");
        *holders[2] = *holders[1];
        for (const int going : c.order) {
            holders[going].reset();
            for (const auto& holder : holders) {
                if (holder) {
                    EXPECT_EQ(*holder, text);
                }
            }
        }
    }

    CompactText first(text);
    CompactText second = first;
    second = CompactText("replaced");  // only this holder's text changes
    EXPECT_EQ(first, text);
    EXPECT_EQ(second, "replaced");
    second = first;
    first = CompactText(first.view());  // a text made from the bytes it shares becomes a block of its own
    EXPECT_EQ(first, text);
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(second, text);
}

// A project's copies are held by sessions the library's callers run on several threads at once (a session and
// its clones): texts copied from one block and let go on several threads at once keep the block's count.
TEST(CompactText, CopiesOnSeveralThreadsKeepTheBlock) {
    const std::vector<CompactText> texts = {CompactText("transcript-1"), CompactText(std::string(100, 'h')),
                                            CompactText("en")};
    constexpr int kThreads = 4;
    std::array<int, kThreads> misreads{};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::vector<CompactText> held;
                for (int round = 0; round < 2000; ++round) {
                    for (const CompactText& text : texts) held.push_back(text);
                    CompactText assigned;
                    assigned = held[static_cast<std::size_t>(round) % held.size()];
                    for (std::size_t i = 0; i < held.size(); ++i) {
                        if (held[i] != texts[i % texts.size()].view()) ++misreads[t];
                    }
                    if (held.size() > 24) held.clear();
                }
            });
    }
    EXPECT_EQ(misreads, (std::array<int, kThreads>{}));
    EXPECT_EQ(texts[1], std::string(100, 'h'));
}

}  // namespace
}  // namespace tessary::timeline
