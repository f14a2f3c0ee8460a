#include "engine/kernels/paced_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

// The runs follow the participants' speeds, none is left empty while there are items enough, and unmeasured
// participants get equal runs.
TEST(PacedRuns, CutInProportionToSpeed) {
    struct Case {
        const char* name;
        std::array<float, 4> ns_per_item;
        int parts;
        int64_t n;
        std::vector<int64_t> ends;
    };
    const Case cases[] = {
        {"unmeasured: equal", {0, 0, 0, 0}, 4, 32, {8, 16, 24, 32}},
        {"one unmeasured: equal", {100, 0, 100, 100}, 4, 32, {8, 16, 24, 32}},
        {"two at half speed", {100, 200, 100, 200}, 4, 32, {10, 16, 26, 32}},
        {"one far faster keeps the others measured", {1, 1e6f, 1e6f, 1e6f}, 4, 32, {29, 30, 31, 32}},
        {"fewer items than participants", {100, 200, 100, 200}, 4, 3, {1, 2, 3, 3}},
        {"three participants, uneven", {3, 5, 7, 0}, 3, 6, {2, 4, 6}},
        {"no items", {100, 100, 100, 100}, 4, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticipantPace pace;
        pace.ns_per_item = c.ns_per_item;
        std::vector<int64_t> ends(size_t(c.parts), -1);
        cut_paced_runs(pace, c.parts, c.n, ends.data());
        EXPECT_EQ(ends, c.ends);
    }
}

void count_items(void* context, int64_t first, int64_t end) {
    auto& runs = *static_cast<std::vector<std::atomic<int>>*>(context);
    for (int64_t i = first; i < end; ++i) runs[size_t(i)].fetch_add(1, std::memory_order_relaxed);
}

// Every item runs once, whatever the pace says, and the runs are measured; from inside a job the items run inline
// and the pace is left as it was.
TEST(PacedRuns, EveryItemOnceAndThePaceMeasured) {
    auto pool = std::move(*ThreadPool::create(4));
    const std::array<float, 4> paces[] = {{0, 0, 0, 0}, {1, 1e6f, 1e6f, 1e6f}, {5, 5, 5, 1}};
    for (const std::array<float, 4>& given : paces) {
        for (bool nested : {false, true}) {
            SCOPED_TRACE(::testing::Message() << given[0] << ", " << given[1] << ", " << given[2] << ", " << given[3]
                                              << (nested ? ", nested" : ""));
            ParticipantPace pace;
            pace.ns_per_item = given;
            std::vector<std::atomic<int>> runs(37);
            if (nested) {
                auto outer = [&](int64_t first, int64_t) {
                    if (first == 0) run_paced(*pool, 37, pace, &runs, count_items);
                };
                pool->run(2, outer);
            } else {
                run_paced(*pool, 37, pace, &runs, count_items);
            }
            for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
            // Which participants ran runs depends on who woke first, so only some pace must have been measured.
            if (nested) {
                EXPECT_EQ(pace.ns_per_item, given);
            } else {
                EXPECT_NE(pace.ns_per_item, given);
            }
        }
    }
}

}  // namespace
}  // namespace tessary::engine
