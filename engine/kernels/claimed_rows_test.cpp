#include "engine/kernels/claimed_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>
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

// Tapering runs shrink towards each part's end, down to one row. From inside a job the dispatch runs inline, the
// parts one after the other in order, so the runs are the same at every run of the test.
TEST(ClaimedRows, TaperingRunsShrinkToOneRowAtEachPartsEnd) {
    auto pool = std::move(*ThreadPool::create(4));
    struct Runs {
        std::vector<std::pair<int64_t, int64_t>> runs;
    } runs;
    auto record = [](void* context, int64_t first, int64_t end) {
        static_cast<Runs*>(context)->runs.emplace_back(first, end);
    };
    constexpr int64_t kRows = 750, kGrain = 23;
    auto outer = [&](int64_t first, int64_t) {
        if (first == 0) run_claimed_rows(*pool, kRows, kGrain, &runs, record, RunSizes::tapering);
    };
    pool->run(2, outer);
    ASSERT_FALSE(runs.runs.empty());
    for (int part = 0; part < 4; ++part) {
        SCOPED_TRACE(::testing::Message() << "part " << part);
        const int64_t from = kRows * part / 4, to = kRows * (part + 1) / 4;
        int64_t at = from, last = kGrain;
        for (const auto& [first, end] : runs.runs) {
            if (first < from || first >= to) continue;
            EXPECT_EQ(first, at);
            EXPECT_LE(end - first, last);
            last = end - first;
            at = end;
        }
        EXPECT_EQ(at, to);
        EXPECT_EQ(last, 1);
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
