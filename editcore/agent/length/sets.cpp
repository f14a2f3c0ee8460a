/*
 * Picks the candidates whose lengths together best meet a needed length, at the least cost and
 * within a limit of picks. choose_cuts and choose_below share one path: prepare settles some picks
 * in advance when the need is too long for a fine table, build_table finds the best set for each
 * total, and backtrack with merge_required turns a chosen cell back into indices of the caller's
 * list.
 */
#include "editcore/agent/length/sets.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::agent::sets {
namespace {

constexpr double kStepFloor = 0.01;
constexpr double kMostSteps = 20000;
// Bounds steps times items, because the table stores one choice bit per item and cell; 2^25 bits
// are 4 MiB.
constexpr double kBitBudget = 33554432;  // 2^25
constexpr double kCostTolerance = 1e-9;
constexpr double kRoundingGuard = 1e-6;
constexpr double kReach = 0.001;

// A cell remembers one set only, so the limit is tested against that set's count.
bool qualifies(const Cell& cell, std::size_t picks_left) { return cell.reachable && cell.count <= picks_left; }

}  // namespace

// Keeps the table at its finest step by taking candidates in list order until the remaining need
// fits. With 100 items of 10 s, a need of 300 s and a slack of 15 s, span is 200 s and d is 185 s:
// 12 items are taken and 180 s are left to the table.
SubsetPrep prepare(const std::vector<Item>& candidates, std::size_t pick_limit, double need, double slack) {
    SubsetPrep prep;
    const std::size_t n = candidates.size();
    double longest = 0;
    for (const auto& item : candidates) longest = std::max(longest, item.length);
    const double reserve = std::max(longest, slack);
    const double span =
        std::min(kBitBudget / static_cast<double>(std::max<std::size_t>(n, 1)), kMostSteps) * kStepFloor;
    double taken = 0;
    std::size_t picks = 0;
    std::vector<bool> chosen(n, false);
    if (span < need + reserve) {
        const double d = span - reserve;
        if (n > 0 && d > 0)
            for (std::size_t i = 0; i < n; ++i) {
                // The last allowed pick is left for the table, which can place it more exactly.
                if (need - taken <= d || picks + 1 >= pick_limit) break;
                const double length = candidates[i].length;
                // Passes over an item that would bring the remaining need under d / 2, so the
                // table keeps a real choice.
                if (length > 0 && need - (taken + length) >= d / 2) {
                    chosen[i] = true;
                    taken += length;
                    ++picks;
                }
            }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (chosen[i]) {
            prep.preselected.push_back(i);
        } else {
            prep.remaining.push_back(i);
            prep.items.push_back(candidates[i]);
        }
    }
    prep.remaining_need = need - taken;
    prep.picks_left = pick_limit >= picks ? pick_limit - picks : 0;
    return prep;
}

SubsetTable build_table(const std::vector<Item>& items, bool round_up, double target) {
    SubsetTable table;
    const double w = std::max(target, 0.0);
    // The largest of three bounds wins: 400 s over 100 items gives 400 / 20000 = 0.02 s.
    table.step = std::max(
        {w / kMostSteps, w * static_cast<double>(std::max<std::size_t>(items.size(), 1)) / kBitBudget, kStepFloor});
    for (const auto& item : items) {
        const double x = std::max(item.length, 0.0);
        double weight = 0;
        // At the finest step the direction matters: rounding down means a cell never promises more
        // than its items save, rounding up that it never promises less. A coarser step rounds to
        // the nearest, so a real total can fall on either side. The guard lets 28.9999999 count as
        // 29.
        if (table.step > kStepFloor)
            weight = std::round(x / table.step);
        else if (round_up)
            weight = std::ceil(x / table.step - kRoundingGuard);
        else
            weight = std::floor(x / table.step + kRoundingGuard);
        table.weights.push_back(static_cast<std::uint64_t>(std::max(weight, 0.0)));
    }
    table.top = static_cast<std::size_t>(std::ceil(w / table.step));
    const std::size_t cells = table.top + 2;
    table.cells.assign(cells, Cell{});
    table.cells[0].reachable = true;
    table.row_words = (cells + 63) / 64;
    table.choices.assign(table.row_words * items.size(), 0);
    // No cell above the lengths of the items so far added up is reachable yet, so each item's pass starts
    // there: the early items of a long list then touch a few cells, not the whole row.
    std::size_t reach = 0;
    Cell* const row = table.cells.data();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint64_t weight = table.weights[i];
        // A weight of 0 would also keep the unsigned loop below from ending.
        if (weight < 1 || weight > table.top + 1) continue;
        const double item_cost = items[i].cost;
        std::uint64_t* const chose = table.choices.data() + i * table.row_words;
        // Runs downwards so that row[c - weight] is still without this item; upwards, an item of
        // weight 3 could fill 3, 6 and 9 by being used repeatedly.
        for (std::size_t c = std::min(table.top + 1, reach + weight); c >= weight; --c) {
            const Cell& from = row[c - weight];
            if (!from.reachable) continue;
            Cell& cell = row[c];
            const std::uint64_t count = from.count + 1;
            const double cost = from.cost + item_cost;
            // On a full tie the set found first stays, which favours earlier candidates.
            if (!cell.reachable || cost < cell.cost - kCostTolerance ||
                (cost <= cell.cost + kCostTolerance && count < cell.count)) {
                cell = {true, count, cost};
                chose[c / 64] |= std::uint64_t{1} << (c % 64);
            }
        }
        reach = std::min(table.top + 1, reach + weight);
    }
    return table;
}

// The last item with its bit set at a cell is the one that wrote its final set, hence the walk
// from the end. For weights 2, 3, 4 and cell 5, item 1 leads to cell 2 and item 0 to cell 0.
std::vector<std::size_t> backtrack(const SubsetTable& table, std::size_t cell) {
    std::vector<std::size_t> chosen;
    for (std::size_t i = table.weights.size(); i-- > 0;) {
        if (cell < table.cells.size() && table.chose(i, cell)) {
            chosen.push_back(i);
            cell -= table.weights[i];
        }
    }
    std::ranges::reverse(chosen);
    return chosen;
}

// items index the table's list while preselected already holds the caller's indices, so only the
// former are translated.
std::vector<std::size_t> merge_required(const SubsetPrep& prep, const std::vector<std::size_t>& items) {
    std::vector<std::size_t> chosen;
    for (const std::size_t item : items) chosen.push_back(prep.remaining[item]);
    chosen.insert(chosen.end(), prep.preselected.begin(), prep.preselected.end());
    std::ranges::sort(chosen);
    return chosen;
}

std::optional<std::vector<std::size_t>> choose_below(const std::vector<Item>& candidates, std::size_t pick_limit,
                                                     double need) {
    const SubsetPrep prep = prepare(candidates, pick_limit, need, 0);
    const SubsetTable table = build_table(prep.items, true, prep.remaining_need);
    // An exclusive bound: a need of 1.1 s at step 0.01 gives 110, and the search starts at cell
    // 109.
    const auto limit = std::min<std::size_t>(
        table.cells.size(),
        static_cast<std::size_t>(std::ceil(std::max(prep.remaining_need - kReach, 0.0) / table.step)));
    for (std::size_t cell = limit; cell-- > 1;)
        if (qualifies(table.cells[cell], prep.picks_left)) return merge_required(prep, backtrack(table, cell));
    if (!prep.preselected.empty()) return prep.preselected;
    return std::nullopt;
}

// The cheapest total between need and need + tol wins, then the one with fewer picks, then the
// shorter. If there is none, the shortest total beyond is returned as over: for a need of 1.1, a
// tol of 0.5 and items of 1.9 and 2.4, that is 1.9.
Choice choose_cuts(const std::vector<Item>& candidates, std::size_t pick_limit, double need, double tol) {
    const SubsetPrep prep = prepare(candidates, pick_limit, need, tol);
    double longest = 0;
    for (const auto& item : prep.items) longest = std::max(longest, item.length);
    // The extra room above the need lets the table hold totals that overshoot by up to one longest
    // item.
    const SubsetTable table = build_table(prep.items, false, prep.remaining_need + std::max(longest, tol));
    const std::size_t last = table.cells.size() - 1;
    const auto lo = static_cast<std::size_t>(std::ceil(std::max(prep.remaining_need - kReach, 0.0) / table.step));
    const double upper = std::floor((prep.remaining_need + tol) / table.step);
    const std::size_t hi = upper < 0 ? 0 : std::min(last, static_cast<std::size_t>(upper));
    std::optional<std::size_t> best;
    for (std::size_t cell = lo; upper >= 0 && cell <= hi; ++cell) {
        const Cell& candidate = table.cells[cell];
        if (!qualifies(candidate, prep.picks_left)) continue;
        if (!best) {
            best = cell;
            continue;
        }
        const Cell& current = table.cells[*best];
        if (candidate.cost < current.cost - kCostTolerance ||
            (std::abs(candidate.cost - current.cost) <= kCostTolerance && candidate.count < current.count))
            best = cell;
    }
    if (best) return {ChoiceKind::within, merge_required(prep, backtrack(table, *best))};
    for (std::size_t cell = lo; cell <= last; ++cell)
        if (qualifies(table.cells[cell], prep.picks_left))
            return {ChoiceKind::over, merge_required(prep, backtrack(table, cell))};
    return {};
}

}  // namespace tessary::agent::sets
