#include "engine/pool/thread_pool.hpp"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

thread_local int t_nesting_depth = 0;
thread_local int t_participant = 0;

// How long a worker spins for the next job before it sleeps, and the caller for the last slices of a job before it
// sleeps until they end. Long enough for the gaps between the jobs of one network step and for slices a little
// behind; short enough that a participant left waiting on one that was preempted soon frees its processor, which
// the system then gives to the preempted one (a spinning or yielding thread keeps its processor busy, and the late
// slice waits for its own processor to come free). Bounded by time, not by pause hints: a hint lasts from a few to
// well over a hundred cycles depending on the processor, and inside a virtual machine.
constexpr auto kWorkerSpin = std::chrono::microseconds(100);
constexpr auto kJoinSpin = std::chrono::microseconds(50);

// Spins until done() or about `limit` has passed, reading the clock every few pause hints; returns done().
template <class Done> bool spin_until(Done done, std::chrono::nanoseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

constexpr size_t kPage = 4096;
// Address space kept free on each side of a participant's scratch: a page was not enough (the caller's products ran
// ~1.5 times slower with its scratch one page past rows the others read, as fast as a worker's at 64 KiB).
constexpr size_t kScratchGuard = 64 * 1024;

size_t scratch_span(size_t bytes) {
    return (std::max<size_t>(bytes, 1) + kPage - 1) / kPage * kPage + 2 * kScratchGuard;
}

}  // namespace

void* scratch_pages_allocate(size_t bytes) {
    // The guards are never touched, so they take no memory; PROT_NONE makes an overrun into them fail at once.
    void* span = ::mmap(nullptr, scratch_span(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (span == MAP_FAILED) throw std::bad_alloc();
    char* pages = static_cast<char*>(span) + kScratchGuard;
    if (::mprotect(pages, scratch_span(bytes) - 2 * kScratchGuard, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(span, scratch_span(bytes));
        throw std::bad_alloc();
    }
    return pages;
}

void scratch_pages_free(void* pages, size_t bytes) noexcept {
    if (pages != nullptr) ::munmap(static_cast<char*>(pages) - kScratchGuard, scratch_span(bytes));
}

void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void CountWait::raise(int target) noexcept {
    // The increment and the load of the sleepers pair with a sleeper's increment and load of the count (all
    // seq_cst): one of the two sees the other, so no wake-up is lost.
    if (m_count.fetch_add(1, std::memory_order_seq_cst) + 1 >= target &&
        m_sleepers.load(std::memory_order_seq_cst) > 0) {
        m_count.notify_all();
    }
}

void CountWait::wait(int target) noexcept {
    if (spin_until([&] { return m_count.load(std::memory_order_acquire) >= target; }, kJoinSpin)) return;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (int count = m_count.load(std::memory_order_seq_cst); count < target;
         count = m_count.load(std::memory_order_seq_cst)) {
        m_count.wait(count, std::memory_order_seq_cst);
    }
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

int thread_pool_nesting_depth() noexcept { return t_nesting_depth; }

int thread_pool_participant() noexcept { return t_participant; }

unsigned ThreadPool::usable_hardware_threads() noexcept {
    const unsigned reported = std::thread::hardware_concurrency();
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Spinning workers on processors the process may not use only wait on each other.
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return reported;
    const auto allowed = static_cast<unsigned>(CPU_COUNT(&mask));
    return allowed == 0 ? reported : std::min(reported, allowed);
}

int ThreadPool::default_participants(unsigned hardware_threads) {
    return std::min(std::max(static_cast<int>(hardware_threads), 1), kMaxParticipants);
}

ThreadPool::ThreadPool(int participants) : m_participants(participants) {}

std::expected<std::unique_ptr<ThreadPool>, PoolError> ThreadPool::create(
    int requested, const std::function<void(int)>& before_worker_start) {
    const int participants = std::clamp(requested, 1, kMaxParticipants);
    std::unique_ptr<ThreadPool> pool(new ThreadPool(participants));
    pool->m_workers.reserve(participants - 1);
    for (int i = 1; i < participants; ++i) {
        try {
            if (before_worker_start) before_worker_start(i);
            ThreadPool* self = pool.get();
            pool->m_workers.emplace_back([self, i] { self->worker_loop(i); });
        } catch (const std::system_error& error) {
            pool->stop_workers();
            return std::unexpected(PoolError{error.code().value(), "thread constructor failed"});
        }
    }
    return pool;
}

ThreadPool::~ThreadPool() { stop_workers(); }

void ThreadPool::stop_workers() noexcept {
    m_stop.store(true, std::memory_order_release);
    {
        std::scoped_lock lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_seq_cst);
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        if (worker.joinable()) worker.join();
    }
    m_workers.clear();
}

void ThreadPool::run_claimed_slices(uint64_t generation) noexcept {
    uint64_t word = m_claim.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = word & 0xFF;
        const uint64_t slices = (word >> 8) & 0xFF;
        if (word >> kClaimGenerationShift != generation || next >= slices) return;
        if (!m_claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            continue;
        }
        // The claim holds the job open: its fields stay as published until this slice is counted done.
        const auto i = static_cast<int64_t>(next), c = static_cast<int64_t>(slices);
        ++t_nesting_depth;
        m_body(m_context, m_items * i / c, m_items * (i + 1) / c);
        --t_nesting_depth;
        finish_slice(c);
        word = m_claim.load(std::memory_order_acquire);
    }
}

void ThreadPool::finish_slice(int64_t slices) noexcept {
    // The last slice wakes a caller that has gone to sleep on the count; both sides' seq_cst steps (this increment
    // and load of the flag, the caller's store of the flag and load of the count) make one see the other.
    if (m_done.fetch_add(1, std::memory_order_seq_cst) + 1 == slices &&
        m_joiner_sleeps.load(std::memory_order_seq_cst)) {
        m_done.notify_one();
    }
}

void ThreadPool::join(int slices) noexcept {
    auto ended = [&] { return m_done.load(std::memory_order_acquire) == slices; };
    if (spin_until(ended, kJoinSpin)) return;
    m_joiner_sleeps.store(true, std::memory_order_seq_cst);
    for (int done = m_done.load(std::memory_order_seq_cst); done != slices;
         done = m_done.load(std::memory_order_seq_cst)) {
        m_done.wait(done, std::memory_order_seq_cst);
    }
    m_joiner_sleeps.store(false, std::memory_order_relaxed);
}

void ThreadPool::worker_loop(int index) {
    t_participant = index;
    uint64_t seen = 0;
    for (;;) {
        const bool woke = spin_until(
            [&] {
                return m_generation.load(std::memory_order_acquire) != seen || m_stop.load(std::memory_order_acquire);
            },
            kWorkerSpin);
        if (!woke) {
            // The increment before the re-check under the mutex pairs with the dispatcher's store of the generation
            // and its load of the sleeper count: one of the two sees the other, so no wake-up is lost.
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] {
                    return m_generation.load(std::memory_order_seq_cst) != seen ||
                           m_stop.load(std::memory_order_acquire);
                });
            }
            m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (m_stop.load(std::memory_order_acquire)) return;
        seen = m_generation.load(std::memory_order_acquire);
        run_claimed_slices(seen & ((uint64_t{1} << (64 - kClaimGenerationShift)) - 1));
    }
}

void ThreadPool::run_alone(void* context, void (*body)(void*)) noexcept {
    ++t_nesting_depth;
    body(context);
    --t_nesting_depth;
}

void ThreadPool::run(int64_t n, void* context, PoolJobFn body) noexcept {
    if (n < 2 || m_participants < 2 || t_nesting_depth >= 1) {
        body(context, 0, n);
        return;
    }
    ++t_nesting_depth;
    m_context = context;
    m_body = body;
    m_items = n;
    const auto slices = static_cast<int>(std::min<int64_t>(n, m_participants));
    const uint64_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    const uint64_t tag = generation & ((uint64_t{1} << (64 - kClaimGenerationShift)) - 1);
    m_done.store(0, std::memory_order_relaxed);
    // Slice 0 is the caller's from the start: the workers' claims then contend with one fewer on the claim word,
    // and the caller starts its share without waiting for the word to come back from a worker that took it.
    m_claim.store(tag << kClaimGenerationShift | uint64_t(slices) << 8 | 1, std::memory_order_release);
    m_generation.store(generation, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) >= 1) {
        {
            std::scoped_lock lock(m_mutex);
        }
        m_wake.notify_all();
    }
    ++t_nesting_depth;
    body(context, 0, n / slices);
    --t_nesting_depth;
    finish_slice(slices);
    run_claimed_slices(tag);
    join(slices);
    --t_nesting_depth;
}

}  // namespace tessary::engine
