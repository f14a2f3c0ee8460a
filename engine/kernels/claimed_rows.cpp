#include "engine/kernels/claimed_rows.hpp"

#include <algorithm>
#include <atomic>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

// The rows cut into one part per participant, each part claimed from its front a run at a time (a grain, or with
// `tapering` a share of what is left: RunSizes). A participant starts on the part of its place in the pool, so rows
// go to the same participant job after job (and stay in its caches) while all keep pace; then it helps with the
// parts of the others.
struct ClaimedRows {
    struct alignas(64) Part {
        std::atomic<int64_t> next{0};
        int64_t end = 0;
    };
    Part parts[ThreadPool::kMaxParticipants];
    int part_count = 1;
    int64_t grain = 1;
    bool tapering = false;
    void* context = nullptr;
    PoolJobFn body = nullptr;
};

void claimed_rows_job(void* context, int64_t, int64_t) {
    ClaimedRows& rows = *static_cast<ClaimedRows*>(context);
    const int home = thread_pool_participant() % rows.part_count;
    for (int k = 0; k < rows.part_count; ++k) {
        ClaimedRows::Part& part = rows.parts[(home + k) % rows.part_count];
        for (int64_t first = part.next.load(std::memory_order_relaxed); first < part.end;) {
            int64_t size = rows.grain;
            if (rows.tapering) {
                size = std::clamp<int64_t>((part.end - first) / rows.part_count, 1, rows.grain);
                if (!part.next.compare_exchange_weak(first, first + size, std::memory_order_relaxed)) continue;
            } else {
                first = part.next.fetch_add(size, std::memory_order_relaxed);
                if (first >= part.end) break;
            }
            rows.body(rows.context, first, std::min(first + size, part.end));
            first = part.next.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace

int64_t claimed_rows_grain(const ThreadPool& pool, int64_t n) noexcept {
    return std::max<int64_t>(1, n / (int64_t{8} * pool.participants()));
}

void run_claimed_rows(ThreadPool& pool, int64_t n, int64_t grain, void* context, PoolJobFn body,
                      RunSizes sizes) noexcept {
    if (n <= 0) return;
    ClaimedRows rows;
    rows.grain = std::max<int64_t>(grain, 1);
    rows.tapering = sizes == RunSizes::tapering;
    rows.part_count = static_cast<int>(std::min<int64_t>(pool.participants(), (n + rows.grain - 1) / rows.grain));
    rows.context = context;
    rows.body = body;
    for (int r = 0; r < rows.part_count; ++r) {
        rows.parts[r].next.store(n * r / rows.part_count, std::memory_order_relaxed);
        rows.parts[r].end = n * (r + 1) / rows.part_count;
    }
    pool.run(rows.part_count, &rows, claimed_rows_job);
}

}  // namespace tessary::engine
