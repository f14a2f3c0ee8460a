#include "platform/serial_executor.hpp"

#include <gtest/gtest.h>

#include <future>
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

}  // namespace
}  // namespace tessary::platform
