#pragma once

#include <array>
#include <cstdint>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// How long one item of a recurring job took on each participant of a pool, kept from one run of the job to the next:
// on a machine whose processors run at unequal speeds for minutes (a shared virtual machine, unequal cores), equal
// slices leave the fast participants waiting for the slow ones.
struct ParticipantPace {
    std::array<float, ThreadPool::kMaxParticipants> ns_per_item{};  // 0: not measured yet
};

// Where run p of `parts` runs of n items ends, for p in [0, parts): runs of consecutive items sized in proportion to
// each participant's speed (1 / ns_per_item), equal while any participant is unmeasured; every run holds at least one
// item when n >= parts, so that each participant's pace is measured again. The ends ascend and the last is n.
void cut_paced_runs(const ParticipantPace& pace, int parts, int64_t n, int64_t* ends) noexcept;

// Runs items [0, n) of `body` as one run a participant cut by `pace`, each participant first on its own run and then
// on any run nobody has started (a participant the system holds back leaves its run to the others), and updates
// `pace` from the runs' times. With one participant, or inside a job, the items run inline and `pace` is kept as it
// is. Items must not depend on one another, nor a result on the participant that runs it.
void run_paced(ThreadPool& pool, int64_t n, ParticipantPace& pace, void* context, PoolJobFn body) noexcept;

// The same with any callable `job(first, end)` living on the caller's stack.
template <class Job> void run_paced(ThreadPool& pool, int64_t n, ParticipantPace& pace, Job& job) noexcept {
    run_paced(pool, n, pace, &job,
              [](void* context, int64_t first, int64_t end) { (*static_cast<Job*>(context))(first, end); });
}

}  // namespace tessary::engine
