/*
 * Divides a recurring job into one run of consecutive items per participant, sized by the speeds
 * earlier runs showed, and times the new runs to refresh those speeds. run_paced cuts the items
 * and dispatches a job held on its own stack; each paced_runs_job call then walks all the runs,
 * starting at its participant's own and claiming those not yet taken.
 */
#include "engine/kernels/paced_runs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

struct PacedRuns {
    // A cache line for each run, so that claiming one does not disturb the processors reading its
    // neighbours.
    struct alignas(64) Run {
        std::atomic<bool> taken{false};
        int64_t first = 0, end = 0;
    };
    Run runs[ThreadPool::kMaxParticipants];
    int count = 0;
    ParticipantPace* pace = nullptr;
    void* context = nullptr;
    PoolJobFn body = nullptr;
};

void paced_runs_job(void* context, int64_t, int64_t) {
    PacedRuns& job = *static_cast<PacedRuns*>(context);
    const int self = thread_pool_participant();
    for (int k = 0; k < job.count; ++k) {
        PacedRuns::Run& run = job.runs[(self + k) % job.count];
        // exchange returns the old flag, so one participant alone gets each run. Skipping empty
        // runs also keeps the division by the item count below from dividing by zero.
        if (run.end == run.first || run.taken.exchange(true, std::memory_order_relaxed)) continue;
        const auto begin = std::chrono::steady_clock::now();
        job.body(job.context, run.first, run.end);
        const std::chrono::duration<float, std::nano> took = std::chrono::steady_clock::now() - begin;
        // Each participant writes only its own entry; the caller reads them after the dispatch has joined. A run the
        // system interrupted counts at most four times the pace before, so that one stall does not leave a
        // participant all but idle for many runs.
        float& pace = job.pace->ns_per_item[static_cast<size_t>(self)];
        const float now = took.count() / static_cast<float>(run.end - run.first);
        // The first measurement is taken whole, later ones averaged in: from a pace of 100, a run
        // at 1000 counts as 400 and gives 250.
        pace = pace == 0.0f ? now : 0.5f * (pace + std::min(now, 4.0f * pace));
    }
}

}  // namespace

void cut_paced_runs(const ParticipantPace& pace, int parts, int64_t n, int64_t* ends) noexcept {
    double speed[ThreadPool::kMaxParticipants] = {};
    double total = 0;
    bool measured = true;
    for (int p = 0; p < parts; ++p) {
        const float ns = pace.ns_per_item[static_cast<size_t>(p)];
        measured = measured && ns > 0.0f;
        speed[p] = ns > 0.0f ? 1.0 / ns : 0.0;
        total += speed[p];
    }
    int64_t size[ThreadPool::kMaxParticipants] = {};
    double remainder[ThreadPool::kMaxParticipants] = {};
    int64_t given = 0;
    const int64_t least = n >= parts ? 1 : 0;
    const auto shared = static_cast<double>(n - least * parts);
    for (int p = 0; p < parts; ++p) {
        // Paces 100, 200, 100, 200 with n = 32: one item each, then 28 shared by speed, gives
        // 10.33, 5.67, 10.33, 5.67. The floors sum to 30, and the two items left make the ends 10,
        // 16, 26, 32.
        const double share = static_cast<double>(least) + (measured ? shared * speed[p] / total : shared / parts);
        size[p] = static_cast<int64_t>(share);
        remainder[p] = share - static_cast<double>(size[p]);
        given += size[p];
    }
    for (; given < n; ++given) {  // the items the floors left, to the largest remainders
        int best = 0;
        for (int p = 1; p < parts; ++p) best = remainder[p] > remainder[best] ? p : best;
        ++size[best];
        // Below every real remainder, so nobody gets a second extra item before the others have
        // had one.
        remainder[best] = -1.0;
    }
    int64_t at = 0;
    for (int p = 0; p < parts; ++p) {
        at += size[p];
        ends[p] = at;
    }
}

void run_paced(ThreadPool& pool, int64_t n, ParticipantPace& pace, void* context, PoolJobFn body) noexcept {
    if (n <= 0) return;
    const int parts = pool.participants();
    if (parts < 2 || thread_pool_nesting_depth() > 0) {
        body(context, 0, n);
        return;
    }
    PacedRuns job;
    job.count = parts;
    job.pace = &pace;
    job.context = context;
    job.body = body;
    int64_t ends[ThreadPool::kMaxParticipants] = {};
    cut_paced_runs(pace, parts, n, ends);
    for (int p = 0; p < parts; ++p) {
        job.runs[p].first = p == 0 ? 0 : ends[p - 1];
        job.runs[p].end = ends[p];
    }
    pool.run(parts, &job, paced_runs_job);
}

}  // namespace tessary::engine
