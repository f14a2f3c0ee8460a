#pragma once

#include <cstdint>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// How long the runs a participant claims are: `grain` rows each, or `tapering`, for rows whose work does not depend
// on the run they fall in (the products' blocks): a share of what is left of the part (what is left over the
// parts' count), at most `grain` rows and at least one, so that the runs shrink towards each part's end and the
// participants, the owner and those that come to help, end within about a row of each other instead of a grain.
enum class RunSizes { grain, tapering };

// Runs rows [0, n) of `body` over the pool in runs of at most `grain` rows, each claimed by whichever participant
// is free: a participant that the system deschedules holds back only the run it has started, where the pool's own
// slices would leave a quarter of the rows to it. Each row is run once, all on the calling thread when the pool
// runs the dispatch inline. Rows must not depend on one another.
void run_claimed_rows(ThreadPool& pool, int64_t n, int64_t grain, void* context, PoolJobFn body,
                      RunSizes sizes = RunSizes::grain) noexcept;

// The same with any callable `job(first, end)` living on the caller's stack.
template <class Job>
void run_claimed_rows(ThreadPool& pool, int64_t n, int64_t grain, Job& job, RunSizes sizes = RunSizes::grain) noexcept {
    run_claimed_rows(
        pool, n, grain, &job,
        [](void* context, int64_t first, int64_t end) { (*static_cast<Job*>(context))(first, end); }, sizes);
}

// The grain for n rows: about eight runs a participant.
[[nodiscard]] int64_t claimed_rows_grain(const ThreadPool& pool, int64_t n) noexcept;

}  // namespace tessary::engine
