#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tessary::platform {
namespace {

// A child that the kernel kills when the thread that started it ends: one that asks for it itself, as
// bubblewrap's --die-with-parent does, or one we ask for; it echoes its input while it lives.
SpawnRequest bound_to_its_parent(bool asks_itself) {
    SpawnRequest request;
    if (asks_itself) {
        request.program = "/usr/bin/setpriv";
        request.arguments = {"--pdeathsig", "KILL", "--", "/bin/cat"};
    } else {
        request.program = "/bin/cat";
        request.dies_with_parent = true;
    }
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
template <class Start> SpawnedChild start_from_ending_thread(bool asks_itself, Start start) {
    SpawnedChild child;
    pid_t thread = 0;
    std::thread([&] {
        thread = ::gettid();
        auto started = start(bound_to_its_parent(asks_itself));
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
    for (const bool asks_itself : {true, false}) {
        SCOPED_TRACE(asks_itself ? "the child asks for its signal" : "we ask for it");
        if (asks_itself && ::access("/usr/bin/setpriv", X_OK) != 0) continue;  // setpriv is not installed
        {
            SCOPED_TRACE("started from the ending thread itself, the child ends with it");
            const SpawnedChild child = start_from_ending_thread(
                asks_itself, [](const SpawnRequest& request) { return ChildProcess::spawn(request); });
            ASSERT_TRUE(child.process);
            EXPECT_EQ(child.process->wait(), 128 + SIGKILL);
            EXPECT_EQ(child.process->ending_signal(), SIGKILL);
        }
        {
            SCOPED_TRACE("started through a spawner, it lives until the spawner ends");
            auto spawner = std::make_unique<LastingSpawner>();
            const SpawnedChild child = start_from_ending_thread(
                asks_itself, [&](const SpawnRequest& request) { return spawner->spawn(request); });
            ASSERT_TRUE(child.process);
            EXPECT_EQ(echo(child, "still here\n"), "still here\n");
            EXPECT_FALSE(child.process->has_exited());
            spawner.reset();  // its thread stopped and joined: the child it started goes with it
            EXPECT_EQ(child.process->wait(), 128 + SIGKILL);
        }
    }
}

TEST(LastingSpawner, ReportsAFailedSpawn) {
    LastingSpawner spawner;
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "dies with its parent" : "posix_spawn");
        for (const char* program : {"/nonexistent/program", "/etc/hostname", "/"}) {
            SCOPED_TRACE(program);
            SpawnRequest request;
            request.program = program;
            request.dies_with_parent = bound;
            const auto child = spawner.spawn(request);
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error().operation, Operation::spawn);
        }
        SpawnRequest request;
        request.program = "/bin/true";
        request.dies_with_parent = bound;
        request.folder = "/nonexistent/folder";
        EXPECT_FALSE(spawner.spawn(request)) << "a missing working folder";
    }
}

// The log takes both output streams, and the child runs in its own working folder, either way of starting it.
TEST(ChildProcess, LogAndWorkingFolder) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("child_process_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "dies with its parent" : "posix_spawn");
        const std::filesystem::path log_path = folder / "log";
        SpawnRequest request;
        request.program = "/bin/sh";
        request.arguments = {"-c", "pwd; echo complaint >&2; exit 3"};
        request.folder = folder;
        request.dies_with_parent = bound;
        request.log =
            std::make_shared<const UniqueFd>(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(request.log->is_open());
        auto child = ChildProcess::spawn(request);
        ASSERT_TRUE(child) << child.error().detail;
        EXPECT_FALSE(child->output.is_open());
        EXPECT_EQ(child->process->wait(), 3);
        EXPECT_EQ(child->process->ending_signal(), std::nullopt);
        std::ifstream in(log_path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, folder.string() + "\ncomplaint\n");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessary::platform
