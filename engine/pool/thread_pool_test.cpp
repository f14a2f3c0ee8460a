#include "engine/pool/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace tessary::engine {
namespace {

std::unique_ptr<ThreadPool> make_pool(int participants) {
    auto pool = ThreadPool::create(participants);
    EXPECT_TRUE(pool.has_value());
    return std::move(*pool);
}

// Records which slices ran and on which thread, and whether each ran at nesting depth 1.
struct SliceLog {
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> slices;
    std::vector<std::thread::id> threads;
    std::vector<int> depths;

    void operator()(int64_t first, int64_t end) {
        std::scoped_lock lock(mutex);
        slices.emplace_back(first, end);
        threads.push_back(std::this_thread::get_id());
        depths.push_back(thread_pool_nesting_depth());
    }
    std::vector<std::pair<int64_t, int64_t>> sorted() {
        std::vector<std::pair<int64_t, int64_t>> s = slices;
        std::sort(s.begin(), s.end());
        return s;
    }
};

TEST(ThreadPool, Participants) {
    EXPECT_EQ(ThreadPool::default_participants(0), 1);
    EXPECT_EQ(ThreadPool::default_participants(1), 1);
    EXPECT_EQ(ThreadPool::default_participants(3), 3);
    EXPECT_EQ(ThreadPool::default_participants(64), 4);
    EXPECT_EQ(make_pool(0)->participants(), 1);
    EXPECT_EQ(make_pool(9)->participants(), 4);
}

// A program confined to one processor (taskset, a container's cpuset) gets a pool of one, whatever the machine has.
TEST(ThreadPool, ParticipantsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned usable = ThreadPool::usable_hardware_threads();
    const int participants = ThreadPool::default_participants();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usable, 1u);
    EXPECT_EQ(participants, 1);
    EXPECT_LE(ThreadPool::usable_hardware_threads(), std::thread::hardware_concurrency());
}

TEST(ThreadPool, Slices) {
    struct Case {
        const char* name;
        int participants;
        int64_t items;
        std::vector<std::pair<int64_t, int64_t>> want;
        bool inline_on_caller;
    };
    const Case cases[] = {
        {"ten items on four", 4, 10, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}, false},
        {"three items on four: the fourth only acknowledges", 4, 3, {{0, 1}, {1, 2}, {2, 3}}, false},
        {"one participant runs inline", 1, 10, {{0, 10}}, true},
        {"one item runs inline", 4, 1, {{0, 1}}, true},
        {"no item runs inline once", 4, 0, {{0, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = make_pool(c.participants);
        SliceLog log;
        pool->run(c.items, log);
        EXPECT_EQ(log.sorted(), c.want);
        if (c.inline_on_caller) {
            EXPECT_EQ(log.threads.front(), std::this_thread::get_id());
            EXPECT_EQ(log.depths.front(), 0);
        } else {
            for (const int depth : log.depths) EXPECT_GE(depth, 1);  // inside a job
        }
        EXPECT_EQ(thread_pool_nesting_depth(), 0);
    }
}

TEST(ThreadPool, NestedDispatchRunsInlineWithTheFullRange) {
    auto pool = make_pool(4);
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> inner;
    auto outer = [&](int64_t, int64_t) {
        SliceLog log;
        pool->run(7, log);
        std::scoped_lock lock(mutex);
        EXPECT_EQ(log.threads.front(), std::this_thread::get_id());
        inner.insert(inner.end(), log.slices.begin(), log.slices.end());
    };
    pool->run(4, outer);
    EXPECT_EQ(inner, (std::vector<std::pair<int64_t, int64_t>>(4, {0, 7})));
}

TEST(ThreadPool, AloneEveryDispatchRunsOnTheCaller) {
    auto pool = make_pool(4);
    SliceLog log;
    auto alone = [&] {
        pool->run(7, log);
        pool->run(5, log);
    };
    pool->run_alone(alone);
    EXPECT_EQ(log.slices, (std::vector<std::pair<int64_t, int64_t>>{{0, 7}, {0, 5}}));
    EXPECT_EQ(log.threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    EXPECT_EQ(thread_pool_nesting_depth(), 0);
    SliceLog after;
    pool->run(8, after);
    EXPECT_EQ(after.slices.size(), 4u);  // handed out again
}

TEST(ThreadPool, EveryItemRunsOnceOverManyDispatches) {
    auto pool = make_pool(4);
    std::vector<int> counts(1000, 0);
    std::vector<int> want(1000, 0);
    for (int round = 0; round < 200; ++round) {
        for (int64_t i = 0; i < round % 37; ++i) ++want[i];
        const int64_t n = round % 37;
        auto job = [&](int64_t first, int64_t end) {
            for (int64_t i = first; i < end; ++i) ++counts[i];  // disjoint slices: no two threads share an item
        };
        pool->run(n, job);
    }
    EXPECT_EQ(counts, want);
}

// Jobs that give each participant the same part call after call rely on a thread's place staying its own: the
// caller's is 0, every worker keeps one place of 1 … 3 and no two threads share one.
TEST(ThreadPool, EachThreadKeepsItsOwnPlace) {
    auto pool = make_pool(4);
    std::mutex mutex;
    std::map<std::thread::id, std::set<int>> places;
    auto job = [&](int64_t, int64_t) {
        std::scoped_lock lock(mutex);
        places[std::this_thread::get_id()].insert(thread_pool_participant());
    };
    for (int round = 0; round < 100; ++round) pool->run(4, job);
    EXPECT_EQ(thread_pool_participant(), 0);
    std::set<int> taken;
    for (const auto& [thread, seen] : places) {
        ASSERT_EQ(seen.size(), 1u);
        const int place = *seen.begin();
        EXPECT_EQ(place == 0, thread == std::this_thread::get_id());
        EXPECT_GE(place, 0);
        EXPECT_LT(place, 4);
        EXPECT_TRUE(taken.insert(place).second) << "place " << place << " on two threads";
    }
}

TEST(ThreadPool, SleepingWorkersWakeForTheNextJob) {
    auto pool = make_pool(4);
    SliceLog first;
    pool->run(4, first);
    // Wait (capped generously) until every worker has given up spinning and sleeps.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool->sleepers() < 3 && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
    ASSERT_EQ(pool->sleepers(), 3);
    SliceLog log;
    pool->run(8, log);
    EXPECT_EQ(log.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {2, 4}, {4, 6}, {6, 8}}));
}

// A slice that ends long after the caller's: the caller stops spinning and sleeps, and the slice's end wakes it (no
// wake-up lost between the caller's last look and its sleep).
TEST(ThreadPool, ACallerAsleepOnALateSliceWakesWhenItEnds) {
    auto pool = make_pool(4);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> late_started{false}, release{false};
        std::atomic<int> on_worker{-1};
        auto job = [&](int64_t first, int64_t) {
            if (first == 0) {
                // Slice 0 (the caller's) ends only once slice 1 runs, so slice 1 is a worker's.
                while (!late_started.load()) spin_pause();
                return;
            }
            on_worker = thread_pool_participant();
            late_started = true;
            while (!release.load()) spin_pause();
        };
        std::thread dispatcher([&] { pool->run(2, job); });
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pool->caller_sleeps() && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
        EXPECT_TRUE(pool->caller_sleeps());
        release = true;
        dispatcher.join();  // returns only once the late slice woke it
        EXPECT_GE(on_worker.load(), 1);
        EXPECT_FALSE(pool->caller_sleeps());
    }
}

TEST(ThreadPool, ACountWaiterAsleepWakesWhenTheCountReachesItsTarget) {
    CountWait count;
    count.raise(1);
    count.wait(1);  // reached already: returns at once
    count.reset();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        count.wait(2);
        woke = true;
    });
    count.raise(2);  // one of two: the waiter goes on waiting, and after its spin sleeps
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count.sleepers() == 0 && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
    EXPECT_EQ(count.sleepers(), 1);
    EXPECT_FALSE(woke.load());
    count.raise(2);
    waiter.join();  // returns only once the second raise woke it
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(count.sleepers(), 0);
}

TEST(ThreadPool, AWorkerThatCannotStartStopsTheOthers) {
    int started = 0;
    auto pool = ThreadPool::create(4, [&](int index) {
        if (index == 3) throw std::system_error(EAGAIN, std::generic_category());
        ++started;
    });
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message, "thread constructor failed");
    EXPECT_EQ(pool.error().code, EAGAIN);
    EXPECT_EQ(started, 2);  // the two started workers were stopped and joined before the error returned
}

TEST(ThreadPool, ScratchIsPerThreadAndKeepsItsCapacity) {
    struct ScratchTestBuffer;
    ScratchVector<float>& mine = thread_local_scratch<ScratchTestBuffer, float>();
    mine.assign(100, 1.0f);
    mine.resize(10);
    EXPECT_GE(mine.capacity(), 100u);
    EXPECT_EQ(mine.data()[50], 1.0f);  // beyond the size the old values stay
    mine.resize(20);
    EXPECT_EQ(mine[15], 0.0f);  // new elements are zero
    size_t other_size = 1;
    std::thread([&] { other_size = thread_local_scratch<ScratchTestBuffer, float>().size(); }).join();
    EXPECT_EQ(other_size, 0u);
}

// The protection of the mapping that holds `address`, as /proc/self/maps lists it ("rw-p", "---p"), or "" if none.
std::string protection_at(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, protection;
        fields >> range >> protection;
        const size_t dash = range.find('-');
        const uintptr_t first = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= first && address < end) return protection;
    }
    return "";
}

// A participant's scratch is the only data within 64 KiB of itself: other threads' prefetchers reading data beside
// it made the calling thread's products two to three times slower. Guards stay after growth and on every thread.
TEST(ThreadPool, ScratchLiesApartFromAllOtherData) {
    struct ScratchApartSmall;
    struct ScratchApartGrown;
    auto check = [](const void* data, size_t bytes) {
        const auto first = reinterpret_cast<uintptr_t>(data);
        EXPECT_EQ(first % 4096, 0u);
        EXPECT_EQ(protection_at(first), "rw-p");
        EXPECT_EQ(protection_at(first + bytes - 1), "rw-p");
        const uintptr_t last_page = (first + bytes - 1) / 4096 * 4096;
        for (uintptr_t offset : {uintptr_t{1}, uintptr_t{4096}, uintptr_t{65536}}) {
            EXPECT_EQ(protection_at(first - offset), "---p") << offset << " bytes before";
            EXPECT_EQ(protection_at(last_page + 4095 + offset), "---p") << offset << " bytes after the last page";
        }
    };
    ScratchVector<uint8_t>& small = thread_local_scratch<ScratchApartSmall, uint8_t>();
    small.resize(40);
    check(small.data(), small.size());
    ScratchVector<float>& grown = thread_local_scratch<ScratchApartGrown, float>();
    for (size_t n : {size_t{1}, size_t{5000}, size_t{300000}}) {
        grown.resize(n, 2.0f);
        check(grown.data(), grown.size() * sizeof(float));
        EXPECT_EQ(grown.front(), 2.0f);  // growing kept the first values
    }
    std::thread([&] {
        ScratchVector<uint8_t>& other = thread_local_scratch<ScratchApartSmall, uint8_t>();
        other.resize(70000);
        check(other.data(), other.size());
    }).join();
}

}  // namespace
}  // namespace tessary::engine
