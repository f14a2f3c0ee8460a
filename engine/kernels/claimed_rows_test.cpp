#include "engine/kernels/claimed_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

struct Counts {
    std::vector<std::atomic<int>> runs;
    std::atomic<int64_t> widest{0};
};

void count_rows(void* context, int64_t first, int64_t end) {
    Counts& c = *static_cast<Counts*>(context);
    for (int64_t r = first; r < end; ++r) c.runs[r].fetch_add(1, std::memory_order_relaxed);
    int64_t widest = c.widest.load();
    while (end - first > widest && !c.widest.compare_exchange_weak(widest, end - first)) {}
}

// Every row runs once and no run is longer than the grain, whatever the pool, the grain, the row count and the runs'
// sizes, and from inside a job (where the dispatch runs inline) as from outside.
TEST(ClaimedRows, EveryRowOnceInRunsOfTheGrain) {
    struct Case {
        int participants;
        int64_t rows, grain;
        bool nested;
        RunSizes sizes = RunSizes::grain;
    };
    const Case cases[] = {{4, 750, 23, false},
                          {4, 750, 23, true},
                          {4, 3, 1, false},
                          {4, 5, 8, false},
                          {3, 40, 1, false},
                          {1, 40, 7, false},
                          {2, 0, 4, false},
                          {4, 1001, 1001, false},
                          {4, 750, 23, false, RunSizes::tapering},
                          {4, 750, 23, true, RunSizes::tapering},
                          {4, 5, 8, false, RunSizes::tapering},
                          {3, 3250, 101, false, RunSizes::tapering},
                          {2, 1, 1, false, RunSizes::tapering},
                          {4, 0, 4, false, RunSizes::tapering}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.participants << " participants, " << c.rows << " rows, grain " << c.grain
                     << (c.nested ? ", nested" : "") << (c.sizes == RunSizes::tapering ? ", tapering" : ""));
        auto pool = std::move(*ThreadPool::create(c.participants));
        Counts counts;
        counts.runs = std::vector<std::atomic<int>>(size_t(c.rows));
        if (c.nested) {
            auto outer = [&](int64_t first, int64_t) {
                if (first == 0) run_claimed_rows(*pool, c.rows, c.grain, &counts, count_rows, c.sizes);
            };
            pool->run(2, outer);
        } else {
            run_claimed_rows(*pool, c.rows, c.grain, &counts, count_rows, c.sizes);
        }
        for (int64_t r = 0; r < c.rows; ++r) EXPECT_EQ(counts.runs[r].load(), 1) << r;
        EXPECT_LE(counts.widest.load(), c.grain);
    }
}

TEST(ClaimedRows, GrainGivesEachParticipantSeveralRuns) {
    auto pool = std::move(*ThreadPool::create(4));
    EXPECT_EQ(claimed_rows_grain(*pool, 750), 23);
    EXPECT_EQ(claimed_rows_grain(*pool, 5), 1);
    EXPECT_EQ(claimed_rows_grain(*pool, 0), 1);
}

}  // namespace
}  // namespace tessary::engine
