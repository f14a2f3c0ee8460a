#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Choosing a set of cuts whose lengths together make up a needed reduction at the least cost: a bounded 0/1
// subset-sum table over lengths in steps of at least 0.01 s, with a greedy preselection that keeps the table
// within about 2^25 choice bits whatever the number of candidates.
namespace tessary::agent::sets {

// What the choice reads of a candidate.
struct Item {
    double length = 0;  // seconds it saves
    double cost = 0;
};

struct SubsetPrep {
    std::vector<std::size_t> preselected;  // candidate indices taken greedily, ascending
    std::vector<std::size_t> remaining;    // the other candidates' indices, ascending
    std::vector<Item> items;               // theirs, in the same order
    double remaining_need = 0;
    std::size_t picks_left = 0;
};

struct Cell {
    bool reachable = false;
    std::uint64_t count = 0;
    double cost = 0;
};

struct SubsetTable {
    double step = 0.01;
    std::vector<std::uint64_t> weights;  // per item, in cells
    std::size_t top = 0;                 // cells 0 to top + 1
    std::vector<Cell> cells;
    std::size_t row_words = 0;           // 64-bit words of choice bits per item
    std::vector<std::uint64_t> choices;  // bit (item, cell) at item * row_words * 64 + cell

    [[nodiscard]] bool chose(std::size_t item, std::size_t cell) const {
        return (choices[item * row_words + cell / 64] >> (cell % 64)) & 1U;
    }
};

[[nodiscard]] SubsetPrep prepare(const std::vector<Item>& candidates, std::size_t pick_limit, double need,
                                 double slack);
[[nodiscard]] SubsetTable build_table(const std::vector<Item>& items, bool round_up, double target);
// The ascending item indices of the set recorded for the cell.
[[nodiscard]] std::vector<std::size_t> backtrack(const SubsetTable& table, std::size_t cell);
// The items mapped back to candidate indices, with the preselected ones, ascending.
[[nodiscard]] std::vector<std::size_t> merge_required(const SubsetPrep& prep, const std::vector<std::size_t>& items);

// The set with the largest total that stays under the need less 0.001 s; none when nothing qualifies and
// nothing was preselected.
[[nodiscard]] std::optional<std::vector<std::size_t>> choose_below(const std::vector<Item>& candidates,
                                                                   std::size_t pick_limit, double need);

enum class ChoiceKind { within, over, none };
struct Choice {
    ChoiceKind kind = ChoiceKind::none;
    std::vector<std::size_t> chosen;  // candidate indices, ascending
};

// The cheapest set (then the fewest items, then the smallest total) of at most `pick_limit` candidates
// whose total lies between need − 0.001 s and need + tol; else the first reachable total above that window
// (over); else none.
[[nodiscard]] Choice choose_cuts(const std::vector<Item>& candidates, std::size_t pick_limit, double need, double tol);

}  // namespace tessary::agent::sets
