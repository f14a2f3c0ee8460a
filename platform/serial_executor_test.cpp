#include "platform/serial_executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessary::platform {
namespace {

TEST(SerialExecutor, RunsJobsInOrderOnOneThreadOtherThanTheCaller) {
    SerialExecutor executor;
    std::vector<int> order;  // touched only by the executor's thread
    std::vector<std::future<std::thread::id>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(executor.submit([&order, i](std::stop_token) {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    std::vector<std::thread::id> threads;
    for (auto& future : futures) threads.push_back(future.get());
    for (std::thread::id thread : threads) EXPECT_EQ(thread, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(SerialExecutor, DroppingItStopsTheRunningJobAndLeavesQueuedOnesUnrun) {
    std::promise<void> started;
    std::future<bool> running;
    std::future<int> queued;
    {
        SerialExecutor executor;
        running = executor.submit([&](std::stop_token stop) {
            started.set_value();
            while (!stop.stop_requested()) std::this_thread::yield();
            return true;
        });
        queued = executor.submit([](std::stop_token) { return 1; });
        started.get_future().wait();
    }
    EXPECT_TRUE(running.get());
    EXPECT_THROW(queued.get(), std::future_error);
}

// A job's captures die on the executor's thread once it ran, even while the caller still holds its future: the
// last owner of a service captured by its own job must not be released on a thread that cannot join itself.
TEST(SerialExecutor, AJobsCapturesAreDroppedOnItsThreadOnceItRan) {
    struct Witness {
        std::promise<std::thread::id>* dropped_on;
        ~Witness() { dropped_on->set_value(std::this_thread::get_id()); }
    };
    std::promise<std::thread::id> dropped_on;
    auto dropped = dropped_on.get_future();
    SerialExecutor executor;
    auto ran_on = executor.submit(
        [witness = std::make_shared<Witness>(&dropped_on)](std::stop_token) { return std::this_thread::get_id(); });
    const std::thread::id executor_thread = ran_on.get();
    // The future is still held here; the captures are gone already, dropped by the executor's thread.
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(dropped.get(), executor_thread);
}

TEST(SerialExecutor, AJobsExceptionReachesItsFuture) {
    SerialExecutor executor;
    auto failed = executor.submit([](std::stop_token) -> int { throw std::runtime_error("job failed"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(executor.submit([](std::stop_token) { return 2; }).get(), 2);
}

}  // namespace
}  // namespace tessary::platform
