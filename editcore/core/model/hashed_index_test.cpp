#include "editcore/core/model/hashed_index.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::timeline {
namespace {

// A hash of three values, so that most keys share their hash with others.
struct FewHashes {
    std::size_t operator()(std::string_view key) const { return key.size() % 3; }
};

// Each key finds what a map built entry by entry makes of it: the first value added, folded with the later
// ones in the order they were added; keys never added find nothing. The same with a hash most keys share: keys of
// one hash are neither taken for one another nor split.
TEST(HashedIndex, FindsEachKeyFoldedInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // added with values 0, 1, 2, ... in this order
    };
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i) many.push_back("k" + std::to_string(i % 211));
    const Case cases[] = {
        {"none", {}},
        {"one", {"a"}},
        {"repeated apart", {"b", "a", "b", "c", "a", "b"}},
        {"empty key", {"", "x", ""}},
        {"shared prefixes", {"asset-0010", "asset-001", "asset-00100", "asset-001"}},
        {"many, each several times", many},
    };
    const auto check = [](const Case& c, auto index) {
        std::map<std::string, std::vector<int>> expected;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            index.add(c.keys[i], {static_cast<int>(i)});
            expected[c.keys[i]].push_back(static_cast<int>(i));
        }
        // Folding appends, so each value lists the order its key's entries were folded in.
        index.finish([](std::vector<int>& first, const std::vector<int>& later) {
            first.insert(first.end(), later.begin(), later.end());
        });
        EXPECT_EQ(index.size(), expected.size());
        for (const auto& [key, values] : expected) {
            const std::vector<int>* found = index.find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, values) << key;
        }
        for (const char* absent : {"z", "k211", "asset-0", "asset-0011"}) EXPECT_EQ(index.find(absent), nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c, HashedIndex<std::vector<int>>{});
        SCOPED_TRACE("keys sharing hashes");
        check(c, HashedIndex<std::vector<int>, FewHashes>{});
    }

    // Without a fold the first value added stays.
    HashedIndex<int> first;
    for (int i = 0; i < 3; ++i) first.add("same", i);
    first.finish();
    ASSERT_NE(first.find("same"), nullptr);
    EXPECT_EQ(*first.find("same"), 0);
}

}  // namespace
}  // namespace tessary::timeline
