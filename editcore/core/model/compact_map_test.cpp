#include "editcore/core/model/compact_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessary::timeline {
namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

// The entries of a compact map as a std::map, to compare with one built the same way.
std::map<std::string, std::string> as_std_map(const AssetTitles& map) {
    std::map<std::string, std::string> out;
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        out.emplace(key, value);
        keys.emplace_back(key);
    }
    EXPECT_TRUE(std::ranges::is_sorted(keys) && std::ranges::adjacent_find(keys) == keys.end());
    return out;
}

// Every way a map is built and changed must leave the entries a std::map would hold after the same steps, in the
// same order: keys sorted by their bytes, a repeated key keeping its last value.
TEST(CompactMap, HoldsWhatAStdMapHoldsAfterTheSameSteps) {
    const std::string nul("a\0b", 3);
    struct Case {
        const char* name;
        Steps built;  // read in this order, as a document gives them
        Steps assigned;
        std::vector<std::string> erased;
        Steps emplaced;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}, {}},
        {"out of order", {{"b", "2"}, {"a", "1"}, {"c", ""}}, {}, {}, {}},
        {"repeated keys keep the last value", {{"k", "1"}, {"j", "x"}, {"k", "2"}, {"k", "3"}}, {}, {}, {}},
        {"bytes above 127 sort after ASCII", {{"\xC3\xA9", "e"}, {"z", "z"}, {"", "empty key"}}, {}, {}, {}},
        {"keys with NUL bytes and prefixes", {{nul, "1"}, {"a", "2"}, {"ab", "3"}}, {}, {}, {}},
        {"assigning replaces and inserts", {{"b", "1"}}, {{"b", "2"}, {"a", "0"}, {"c", "3"}, {"a", "00"}}, {}, {}},
        {"erasing present and absent keys", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {}, {"b", "x", "a", "a"}, {}},
        {"emplacing keeps what is there", {{"a", "1"}}, {}, {}, {{"a", "2"}, {"", "0"}, {"b", "3"}}},
        {"everything at once", {{"m", "1"}, {"a", "1"}}, {{"z", "9"}}, {"m", "zz"}, {{"m", "2"}, {"z", "8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetTitles::Builder builder;
        std::map<std::string, std::string> want;
        for (const auto& [key, value] : c.built) {
            builder.add(key, value);
            want.insert_or_assign(key, value);
        }
        AssetTitles map = std::move(builder).finish();
        EXPECT_EQ(as_std_map(map), want);
        for (const auto& [key, value] : c.assigned) {
            map.insert_or_assign(key, value);
            want.insert_or_assign(key, value);
        }
        for (const std::string& key : c.erased) EXPECT_EQ(map.erase(key), want.erase(key));
        for (const auto& [key, value] : c.emplaced)
            EXPECT_EQ(map.try_emplace(key, value), want.try_emplace(key, value).second);
        EXPECT_EQ(as_std_map(map), want);
        EXPECT_EQ(map.size(), want.size());
        EXPECT_EQ(map.empty(), want.empty());
        for (const auto& [key, value] : want) {
            ASSERT_NE(map.find(key), map.end());
            EXPECT_EQ(map.find(key)->second, value);
            EXPECT_EQ(map.at(key), value);
        }
        EXPECT_EQ(map.find("absent key"), map.end());
        EXPECT_THROW((void)map.at("absent key"), std::out_of_range);
    }
}

// Two maps are equal exactly when std::maps of the same entries are: keys or values split differently between
// entries, a value moved to another key or one entry more all differ.
TEST(CompactMap, ComparesAsStdMaps) {
    const std::pair<Steps, Steps> pairs[] = {
        {{}, {}},
        {{{"a", "1"}}, {{"a", "1"}}},
        {{{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}},
        {{{"a", "1"}}, {{"a", "2"}}},
        {{{"a", "12"}, {"b", "3"}}, {{"a", "1"}, {"b", "23"}}},
        {{{"ab", ""}}, {{"a", "b"}}},
        {{{"a", "1"}, {"b", "2"}}, {{"a", "2"}, {"b", "1"}}},
        {{{"a", "1"}}, {{"a", "1"}, {"b", ""}}},
        {{{"a", "1"}, {"a", "2"}}, {{"a", "2"}}},
    };
    for (const auto& [left, right] : pairs) {
        AssetTitles::Builder a;
        AssetTitles::Builder b;
        std::map<std::string, std::string> want_a;
        std::map<std::string, std::string> want_b;
        for (const auto& [key, value] : left) {
            a.add(key, value);
            want_a.insert_or_assign(key, value);
        }
        for (const auto& [key, value] : right) {
            b.add(key, value);
            want_b.insert_or_assign(key, value);
        }
        EXPECT_EQ(std::move(a).finish() == std::move(b).finish(), want_a == want_b);
    }
    EXPECT_EQ((AssetColors{{"a", 1}, {"b", 7}}), (AssetColors{{"b", 7}, {"a", 1}}));
    EXPECT_NE((AssetColors{{"a", 1}}), (AssetColors{{"a", 2}}));
}

}  // namespace
}  // namespace tessary::timeline
