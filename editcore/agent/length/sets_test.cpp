#include "editcore/agent/length/sets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tessary::agent::sets {
namespace {

// A small case in whole hundredths of a second, so table cells and exhaustive totals agree exactly.
struct SmallCase {
    std::vector<Item> items;
    std::vector<std::int64_t> cents;  // per item
    std::int64_t need_cents = 0;
    double tolerance = 0;  // half a hundredth over whole hundredths, so the window's upper end is exact
    std::int64_t tolerance_cents = 0;
};

SmallCase generate(std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    const auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(engine() % n); };
    SmallCase c;
    const auto n = static_cast<std::size_t>(1 + below(10));
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t cents = below(8) == 0 ? 0 : 1 + below(400);
        c.cents.push_back(cents);
        total += cents;
        // Costs from a few values, so equal costs (and ties broken by count) happen often.
        c.items.push_back({static_cast<double>(cents) / 100, static_cast<double>(below(4)) * 0.25});
    }
    c.need_cents = 1 + below(std::max<std::int64_t>(total, 1) + 50);
    c.tolerance_cents = below(60);
    c.tolerance = static_cast<double>(c.tolerance_cents) / 100 + 0.005;
    return c;
}

struct Best {
    double cost = 0;
    std::size_t count = 0;
    std::int64_t cents = 0;
};

std::int64_t cents_of(const SmallCase& c, const std::vector<std::size_t>& chosen) {
    std::int64_t sum = 0;
    for (const std::size_t i : chosen) sum += c.cents[i];
    return sum;
}

// Every subset: the cheapest within the window (then the fewest items, then the smallest total).
std::optional<Best> exhaustive_within(const SmallCase& c) {
    std::optional<Best> best;
    const std::size_t n = c.items.size();
    for (std::uint32_t mask = 0; mask < (1U << n); ++mask) {
        Best here;
        for (std::size_t i = 0; i < n; ++i)
            if (mask & (1U << i)) {
                here.cost += c.items[i].cost;
                here.cents += c.cents[i];
                ++here.count;
            }
        if (here.cents < c.need_cents || here.cents > c.need_cents + c.tolerance_cents) continue;
        const bool better = !best || here.cost < best->cost - 1e-9 ||
                            (std::abs(here.cost - best->cost) <= 1e-9 &&
                             (here.count < best->count || (here.count == best->count && here.cents < best->cents)));
        if (better) best = here;
    }
    return best;
}

// The largest total below the need.
std::optional<std::int64_t> exhaustive_below(const SmallCase& c) {
    std::optional<std::int64_t> best;
    for (std::uint32_t mask = 1; mask < (1U << c.items.size()); ++mask) {
        std::int64_t cents = 0;
        for (std::size_t i = 0; i < c.items.size(); ++i)
            if (mask & (1U << i)) cents += c.cents[i];
        if (cents > 0 && cents < c.need_cents && (!best || cents > *best)) best = cents;
    }
    return best;
}

TEST(CutSets, ChooseCutsIsTheCheapestSetThatMeetsTheNeed) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SmallCase c = generate(seed);
        const double need = static_cast<double>(c.need_cents) / 100;
        const Choice choice = choose_cuts(c.items, c.items.size(), need, c.tolerance);
        const auto best = exhaustive_within(c);
        if (best) {
            ASSERT_EQ(choice.kind, ChoiceKind::within);
            double cost = 0;
            for (const std::size_t i : choice.chosen) cost += c.items[i].cost;
            EXPECT_NEAR(cost, best->cost, 1e-9);
            EXPECT_EQ(choice.chosen.size(), best->count);
            EXPECT_EQ(cents_of(c, choice.chosen), best->cents);
        } else {
            ASSERT_NE(choice.kind, ChoiceKind::within);
            if (choice.kind == ChoiceKind::over) {
                EXPECT_GT(cents_of(c, choice.chosen), c.need_cents + c.tolerance_cents);
            }
        }
    }
}

TEST(CutSets, ChooseBelowIsTheLargestTotalUnderTheNeed) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SmallCase c = generate(seed);
        const auto chosen = choose_below(c.items, c.items.size(), static_cast<double>(c.need_cents) / 100);
        const auto best = exhaustive_below(c);
        ASSERT_EQ(chosen.has_value(), best.has_value());
        if (best) {
            EXPECT_EQ(cents_of(c, *chosen), *best);
        }
    }
}

TEST(CutSets, EdgeCases) {
    // need 0: cells 0 and 1, nothing below.
    const SubsetTable empty = build_table({}, false, 0);
    EXPECT_EQ(empty.cells.size(), 2u);
    EXPECT_FALSE(choose_below({{1.0, 0}}, 1, 0).has_value());
    // A pair of cheaper sentences beats one dearer sentence of the same total.
    const Choice pair = choose_cuts({{2.0, 0.5}, {1.0, 0.1}, {1.0, 0.1}}, 3, 2.0, 0.5);
    EXPECT_EQ(pair.kind, ChoiceKind::within);
    EXPECT_EQ(pair.chosen, (std::vector<std::size_t>{1, 2}));
    // Equal items: the first one found stays.
    EXPECT_EQ(choose_cuts({{1.0, 0}, {1.0, 0}}, 2, 1.0, 0.5).chosen, std::vector<std::size_t>{0});
    // Takes of 3 s and 4 s below a need of 5 s: the 4 s one; below 7.5 s: both.
    EXPECT_EQ(choose_below({{3.0, 0}, {4.0, 0}}, 2, 5.0), std::vector<std::size_t>{1});
    EXPECT_EQ(choose_below({{3.0, 0}, {4.0, 0}}, 2, 7.5), (std::vector<std::size_t>{0, 1}));
    // A zero-length candidate is never chosen.
    EXPECT_EQ(choose_cuts({{0.0, 0}, {1.0, 0}}, 2, 1.0, 0.5).chosen, std::vector<std::size_t>{1});
    // Nothing reaches the window, but a total above it does: over, with the first such total.
    const Choice over = choose_cuts({{5.0, 0}, {9.0, 0}}, 2, 1.0, 0.5);
    EXPECT_EQ(over.kind, ChoiceKind::over);
    EXPECT_EQ(over.chosen, std::vector<std::size_t>{0});
    // Every total below the need: none.
    EXPECT_EQ(choose_cuts({{0.2, 0}, {0.3, 0}}, 2, 2.0, 0.5).kind, ChoiceKind::none);
    // 4,000 candidates and a need of 600 s: preselection brings the rest within the table's span.
    const std::vector<Item> many(4000, Item{0.5, 0});
    const SubsetPrep prep = prepare(many, many.size(), 600, 0.5);
    EXPECT_FALSE(prep.preselected.empty());
    EXPECT_LE(prep.remaining_need, 83.886 - 0.5 + 1e-9);
}

}  // namespace
}  // namespace tessary::agent::sets
