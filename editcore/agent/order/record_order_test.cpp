/*
 * Checks the comparison functions first and then the sorts and the top list that take a key from
 * each element. The comparisons run on hand-ordered values, asked in both directions where
 * equality could hide a fault. The sorts run on rows whose second field is a name, so the
 * resulting list of names shows where equal keys ended up.
 */
#include "editcore/agent/order/record_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tessary::agent::order {
namespace {

TEST(RecordOrder, DoublesInTotalOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each neighbour must be strictly before the next. The built-in < would not do: it calls -0.0
    // and 0.0 equal and answers false for every comparison with a NaN, whose sign here decides
    // which end it takes.
    const double ascending[] = {-nan, -inf, -1.0, -0.0, 0.0, 1e-300, 1.0, inf, nan};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(double_before(ascending[i], ascending[i + 1]));
        EXPECT_FALSE(double_before(ascending[i + 1], ascending[i]));
    }
}

TEST(RecordOrder, TextsByBytesAndTimesExactly) {
    EXPECT_TRUE(text_before("B", "a"));
    EXPECT_TRUE(text_before("a", "ab"));
    // The digits are not read as a number: the second byte decides, '1' before '2'.
    EXPECT_TRUE(text_before("C10", "C2"));
    EXPECT_TRUE(text_before("z", "\u00e9")) << "bytes compare unsigned";
    // 1/3 and 167/500 (0.334) are close: cross-multiplied, 500 is less than 501.
    EXPECT_TRUE(time_before(time::MediaTime{1, 3}, time::MediaTime{167, 500}));
    EXPECT_FALSE(time_before(time::MediaTime{2, 4}, time::MediaTime{1, 2}));
    const time::MediaTime big{9'007'199'254'740'991, 9'007'199'254'740'990};
    EXPECT_TRUE(time_before(time::MediaTime{1, 1}, big)) << "products beyond 64 bits stay exact";
}

TEST(RecordOrder, StableSortsAndTopLists) {
    using Row = std::pair<double, std::string>;  // (length or start, name)
    // Sorting ascending and reversing would put "b" before "a", so the expected names tell a
    // stable descending sort from a reversed one.
    std::vector<Row> rows{{2, "a"}, {std::nan(""), "n"}, {-0.0, "m"}, {2, "b"}, {0.0, "z"}};
    sort_by_double_descending(rows, [](const Row& row) { return row.first; });
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.second);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "a", "b", "z", "m"}))
        << "descending keeps input order among equal keys; NaN first, -0 after +0";

    // Ascending, from input already in order and from input out of order: equal keys keep their input order.
    const std::pair<std::vector<Row>, std::vector<std::string>> ascending[] = {
        {{{-0.0, "m"}, {0.0, "z"}, {2, "a"}, {2, "b"}, {std::nan(""), "n"}}, {"m", "z", "a", "b", "n"}},
        {{{2, "b"}, {2, "a"}, {0.0, "z"}, {-0.0, "m"}, {2, "c"}}, {"m", "z", "b", "a", "c"}},
        {{}, {}},
    };
    // Bound by value, so the sort works on a copy and the table can stay const.
    for (auto [input, expected] : ascending) {
        sort_by_double(input, [](const Row& row) { return row.first; });
        std::vector<std::string> sorted;
        for (const auto& row : input) sorted.push_back(row.second);
        EXPECT_EQ(sorted, expected);
    }

    // (length, start): the five longest, listed by start; ties of length keep the earlier one.
    struct Pause {
        double length;
        double start;
    };
    // Lengths 5, 4, 3, 2 and 2 are kept, 1 and 0.5 dropped. The result comes back by start, not by
    // length.
    const std::vector<Pause> pauses{{1, 0}, {5, 10}, {2, 20}, {4, 30}, {3, 40}, {2, 50}, {0.5, 60}};
    const auto top = top_longest(
        pauses, 5, [](const Pause& p) { return p.length; }, [](const Pause& p) { return p.start; });
    std::vector<double> starts;
    for (const auto& pause : top) starts.push_back(pause.start);
    EXPECT_EQ(starts, (std::vector<double>{10, 20, 30, 40, 50}));
    // A limit above the number of elements keeps both, and the one given second comes first
    // because it starts earlier.
    EXPECT_EQ(top_longest(
                  std::vector<Pause>{{1, 9}, {3, 1}}, 5, [](const Pause& p) { return p.length; },
                  [](const Pause& p) { return p.start; })
                  .front()
                  .start,
              1);
}

}  // namespace
}  // namespace tessary::agent::order
