#include "editcore/core/model/id_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessary::timeline {
namespace {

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

}  // namespace
}  // namespace tessary::timeline
