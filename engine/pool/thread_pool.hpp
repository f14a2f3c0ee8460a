#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::engine {

// Why a pool could not start: the thread library's error code and its fixed message.
struct PoolError {
    int code = 0;
    std::string message;
};

// A job body: runs items [first, end) of the job whose context it is given. It must not throw: a failure inside a
// job (only allocation can fail) ends the process rather than unwinding past workers that use the caller's context.
using PoolJobFn = void (*)(void* context, int64_t first, int64_t end);

// The worker pool of one model: the calling thread plus up to three workers that live as long as the pool. Built
// for many short jobs: workers spin for a while after each job before they sleep, and the caller spins for the
// others' slices before it sleeps until the last one ends, so that on a busy machine a participant that was
// preempted soon gets a processor the others leave. The slices of a job past the first are claimed, not assigned:
// whoever is running takes the next slice, the caller too once it has run the first, so a worker that is asleep or
// descheduled when a job comes delays nothing it has not started.
// One dispatcher at a time; a dispatch from inside a job runs inline.
class ThreadPool {
public:
    static constexpr int kMaxParticipants = 4;

    // Starts a pool of max(requested, 1) participants, at most four. When a worker cannot start, the ones started
    // are stopped and joined and the error carries "thread constructor failed". `before_worker_start`, when given,
    // runs before each worker is started with its index and may throw std::system_error in its place (tests).
    [[nodiscard]] static std::expected<std::unique_ptr<ThreadPool>, PoolError> create(
        int requested, const std::function<void(int)>& before_worker_start = {});
    // Participants a model's pool asks for: min(max(hardware threads, 1), 4).
    [[nodiscard]] static int default_participants(unsigned hardware_threads = usable_hardware_threads());
    // Hardware threads this process may run on: the processors of the calling thread's affinity mask (a program
    // started under `taskset` or in a container gets fewer than the machine has), never more than the standard
    // library reports; the standard library's count when the mask cannot be read.
    [[nodiscard]] static unsigned usable_hardware_threads() noexcept;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();  // stops and joins the workers

    [[nodiscard]] int participants() const noexcept { return m_participants; }
    // Workers asleep on the condition variable now (or about to be); for tests that wait for an idle pool.
    [[nodiscard]] int sleepers() const noexcept { return m_sleepers.load(std::memory_order_acquire); }
    // Whether the dispatching caller sleeps until the last slices of its job end; for tests of that wait.
    [[nodiscard]] bool caller_sleeps() const noexcept { return m_joiner_sleeps.load(std::memory_order_acquire); }

    // Runs items [0, n) of the job and returns when all of them ran: inline when n < 2, the pool has one
    // participant or the calling thread is inside a job; otherwise cut into c = min(n, participants) slices
    // [i·n/c, (i+1)·n/c): slice 0 on the calling thread, each other slice once by whichever participant claims it
    // first.
    void run(int64_t n, void* context, PoolJobFn body) noexcept;

    // The same with any callable `job(first, end)` living on the caller's stack.
    template <class Job> void run(int64_t n, Job& job) noexcept {
        run(n, &job, [](void* context, int64_t first, int64_t end) { (*static_cast<Job*>(context))(first, end); });
    }

    // Runs job() on the calling thread alone, every dispatch inside it inline: for a stretch of jobs too small to be
    // worth handing out one by one.
    template <class Job> void run_alone(Job& job) noexcept {
        run_alone(&job, [](void* context) { (*static_cast<Job*>(context))(); });
    }
    void run_alone(void* context, void (*body)(void*)) noexcept;

private:
    explicit ThreadPool(int participants);
    void worker_loop(int index);
    void stop_workers() noexcept;
    // Claims and runs slices of the job of `generation` until none is left.
    void run_claimed_slices(uint64_t generation) noexcept;
    // Counts a slice of a job of `slices` done, waking the caller if it sleeps and this was the last.
    void finish_slice(int64_t slices) noexcept;
    // The caller's wait for every slice of the job to end.
    void join(int slices) noexcept;

    // The claim word: generation << 16 | slice count << 8 | next slice, published with slice 0 already taken by the
    // caller. A slice is claimed by raising the next slice while the word still names the job's generation, so a
    // participant that comes late claims nothing and never reads the fields of a job that has already ended.
    static constexpr int kClaimGenerationShift = 16;

    int m_participants = 1;
    std::mutex m_mutex;  // guards only the sleep and wake-up handshake
    std::condition_variable m_wake;
    // What a waking worker reads, in the one cache line the dispatcher's store of the generation hands over: the
    // job's fields and claim word come with the generation instead of as two more transfers after it.
    alignas(64) std::atomic<uint64_t> m_generation{0};
    std::atomic<uint64_t> m_claim{0};
    void* m_context = nullptr;
    PoolJobFn m_body = nullptr;
    int64_t m_items = 0;
    alignas(64) std::atomic<int> m_done{0};    // slices of the current job that have ended
    std::atomic<bool> m_joiner_sleeps{false};  // the caller waits on m_done and must be notified
    alignas(64) std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;  // last: joined by the destructor before the members above go
};

// The number of pool jobs the calling thread is running or dispatching now; 0 outside any job.
[[nodiscard]] int thread_pool_nesting_depth() noexcept;

// The calling thread's place in its pool: 1 … participants − 1 on a pool's worker, 0 on any other thread (the
// dispatching caller). Jobs that run over the same data call after call use it to give each participant the same
// part each time, so the part is still in that participant's caches.
[[nodiscard]] int thread_pool_participant() noexcept;

// The processor's spin-wait hint.
void spin_pause() noexcept;

// A count that participants of one job raise and wait on, as the pool's own join does: a waiter spins a short while
// by the clock, then sleeps until the count reaches its target, so that a participant preempted before it could
// raise the count gets the processor the waiter leaves (a waiter that yields in a loop keeps it busy, and the late
// one waits for its own processor to come free).
class CountWait {
public:
    void reset() noexcept { m_count.store(0, std::memory_order_relaxed); }
    // Raises the count by one, waking the sleepers once it reaches `target`.
    void raise(int target) noexcept;
    // Returns once the count is at least `target`.
    void wait(int target) noexcept;
    // Waiters asleep now (or about to be); for tests of the wake-up.
    [[nodiscard]] int sleepers() const noexcept { return m_sleepers.load(std::memory_order_acquire); }

private:
    std::atomic<int> m_count{0};
    std::atomic<int> m_sleepers{0};
};

// Pages of their own for `bytes`, with a stretch of address space no access may touch on each side; throws
// std::bad_alloc when the system has no room, as operator new does.
[[nodiscard]] void* scratch_pages_allocate(size_t bytes);
void scratch_pages_free(void* pages, size_t bytes) noexcept;

// Allocates a participant's scratch apart from everything else (scratch_pages_allocate).
template <class T> struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() noexcept = default;
    template <class U> ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(scratch_pages_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { scratch_pages_free(p, n * sizeof(T)); }
    template <class U> bool operator==(const ScratchAllocator<U>&) const noexcept { return true; }
};

// A participant's scratch, far from any other data. From the heap, the calling thread's buffers lay beside the rows
// every participant reads (a chunk's quantised rows, its outputs), often on the next page, and the caller's share
// of a chunk's products ran two to three times slower than a worker's: by all signs the others' prefetchers, running
// on past the end of those rows, took the lines of the caller's buffer out of its caches while it rewrote them.
template <class T> using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// A growable per-thread buffer of one kernel and purpose (`Tag`): created on the thread's first use, freed when
// the thread ends, never shrunk; new elements are zero.
template <class Tag, class T> ScratchVector<T>& thread_local_scratch() {
    thread_local ScratchVector<T> buffer;
    return buffer;
}

}  // namespace tessary::engine
