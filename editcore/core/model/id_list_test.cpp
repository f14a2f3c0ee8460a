#include "editcore/core/model/id_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessary::timeline {
namespace {

std::vector<std::string> many_ids() {
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i)
        ids.push_back(std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26)));
    return ids;
}

// The ids come back one by one as they went in; lists are equal only when every id is, however the same
// bytes are split between them.
TEST(IdList, KeepsEachIdAndItsBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"none", {}},
        {"empty ids around others", {"", "a", "", "bc", ""}},
        {"repeated", {"a", "a", "a"}},
        {"bytes of any kind", {std::string("x\0y", 3), "é", std::string(300, 'z')}},
        {"only empty ids", {"", "", ""}},
        {"one id", {"a"}},
        {"many, grown one by one", many_ids()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdList list(c.ids);
        EXPECT_EQ(list.size(), c.ids.size());
        EXPECT_EQ(list.empty(), c.ids.empty());
        EXPECT_EQ(list, c.ids);
        EXPECT_TRUE(std::ranges::equal(list, c.ids));
        IdList pushed;
        for (const std::string& id : c.ids) pushed.push_back(id);
        EXPECT_EQ(pushed, list);
        // Room reserved short of, or past, what the ids need changes nothing that can be seen.
        for (const std::size_t room : {std::size_t{0}, c.ids.size() / 2, c.ids.size() + 5}) {
            IdList reserved;
            reserved.reserve(room, room);
            for (const std::string& id : c.ids) reserved.push_back(id);
            EXPECT_EQ(reserved, list);
        }
        if (!c.ids.empty()) {
            EXPECT_EQ(list.front(), c.ids.front());
            EXPECT_EQ(list.back(), c.ids.back());
        }
    }
    EXPECT_NE((IdList{"ab", "c"}), (IdList{"a", "bc"}));
    EXPECT_NE((IdList{"", "a"}), (IdList{"a", ""}));
    EXPECT_NE((IdList{"a"}), (std::vector<std::string>{"a", ""}));
    const IdList letters{"p", "q", "r"};
    EXPECT_EQ(std::ranges::find(letters, "q") - letters.begin(), 1);
    EXPECT_EQ(letters[2], "r");
}

// A list is a value: a copy, an assignment or a move leaves two lists that change apart, and a list emptied by
// a move or reserved but never filled equals a list that never held anything.
TEST(IdList, CopiesAndMovesAreValues) {
    const IdList original{"a", "", "bc"};
    IdList copy = original;
    copy.push_back("d");
    EXPECT_EQ(original, (std::vector<std::string>{"a", "", "bc"}));
    EXPECT_EQ(copy, (std::vector<std::string>{"a", "", "bc", "d"}));

    IdList assigned{"x"};
    assigned = original;
    EXPECT_EQ(assigned, original);
    const IdList& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned, original);

    IdList moved = std::move(copy);
    EXPECT_EQ(moved.size(), 4U);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty and usable
    copy.push_back("e");
    EXPECT_EQ(copy, (IdList{"e"}));

    // Extended by its own ids, each time it grows: the id must be read before its old room is freed.
    IdList grown{"first-id"};
    for (int i = 0; i < 6; ++i) grown.push_back(grown[grown.size() - 1]);
    grown.push_back(grown.front());
    EXPECT_EQ(grown, (std::vector<std::string>(8, "first-id")));

    IdList reserved;
    reserved.reserve(4, 16);
    EXPECT_EQ(reserved, IdList{});
    EXPECT_EQ(IdList(reserved), IdList{});
    EXPECT_NE(reserved, (IdList{""}));
    assigned = reserved;
    EXPECT_TRUE(assigned.empty());
}

}  // namespace
}  // namespace tessary::timeline
