#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tessary::platform {
namespace {

// A child that asks the kernel to kill it when the thread that started it ends, as bubblewrap's
// --die-with-parent does; it echoes its input while it lives.
SpawnRequest bound_to_its_parent() {
    SpawnRequest request;
    request.program = "/usr/bin/setpriv";
    request.arguments = {"--pdeathsig", "KILL", "--", "/bin/cat"};
    return request;
}

std::string echo(const SpawnedChild& child, const std::string& text) {
    if (::write(child.input.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::string got(text.size(), '\0');
    std::size_t have = 0;
    while (have < got.size()) {
        const ssize_t read = ::read(child.output.get(), got.data() + have, got.size() - have);
        if (read <= 0) break;
        have += static_cast<std::size_t>(read);
    }
    got.resize(have);
    return got;
}

// Starts the child from a thread that ends as soon as the child echoes (so it has asked for its signal), and
// returns when that thread has wholly gone: its task has left /proc, which the kernel does only after sending
// its children's parent-death signals.
template <class Start> SpawnedChild start_from_ending_thread(Start start) {
    SpawnedChild child;
    pid_t thread = 0;
    std::thread([&] {
        thread = ::gettid();
        auto started = start(bound_to_its_parent());
        if (!started) return;
        child = std::move(*started);
        EXPECT_EQ(echo(child, "started\n"), "started\n");
    }).join();
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(thread);
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(std::filesystem::exists(task)) << "the starting thread did not end";
    return child;
}

TEST(LastingSpawner, ChildrenBoundToTheirParentOutliveTheThreadThatAskedForThem) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    {
        SCOPED_TRACE("started from the ending thread itself, the child ends with it");
        const SpawnedChild child =
            start_from_ending_thread([](const SpawnRequest& request) { return ChildProcess::spawn(request); });
        ASSERT_TRUE(child.process);
        EXPECT_EQ(child.process->wait(), 128 + SIGKILL);
    }
    {
        SCOPED_TRACE("started through a spawner, it lives until the spawner ends");
        auto spawner = std::make_unique<LastingSpawner>();
        const SpawnedChild child =
            start_from_ending_thread([&](const SpawnRequest& request) { return spawner->spawn(request); });
        ASSERT_TRUE(child.process);
        EXPECT_EQ(echo(child, "still here\n"), "still here\n");
        EXPECT_FALSE(child.process->has_exited());
        spawner.reset();  // its thread stopped and joined: the child it started goes with it
        EXPECT_EQ(child.process->wait(), 128 + SIGKILL);
    }
}

TEST(LastingSpawner, ReportsAFailedSpawn) {
    LastingSpawner spawner;
    SpawnRequest request;
    request.program = "/nonexistent/program";
    const auto child = spawner.spawn(request);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().operation, Operation::spawn);
}

}  // namespace
}  // namespace tessary::platform
