#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::platform {

// Whether a child leads a process group of its own, so that a signal reaches every descendant that stayed in
// it (a shell's children, a program's workers), not just the child; `session` also starts a session of its
// own, so neither the child nor anything it starts has a controlling terminal (a child of a program started
// from a shell could otherwise open it, or fake input into it).
enum class ProcessGroup { inherit, own, session };

// Where a child's standard error goes: the null device, or ours (tests that want to see a child's complaints).
enum class ErrorOutput { discard, inherit };

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;                   // after argv[0], which is the program's path
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; absent inherits ours
    ProcessGroup group = ProcessGroup::own;
    // Descriptors the child receives as 3, 4, … in this order, kept open as long as the request; the child
    // holds no other descriptor of ours.
    std::vector<std::shared_ptr<const UniqueFd>> passed;
    ErrorOutput errors = ErrorOutput::discard;
    // A terminal the child opens as its controlling terminal in a session of its own, its standard error
    // going there: how a program started from a shell runs. The child then leads its group.
    std::optional<std::filesystem::path> terminal;
    // The child's working folder; absent keeps ours.
    std::optional<std::filesystem::path> folder;
    // Where the child's standard output and error both go (a log file) in place of the output pipe; the spawned
    // child's `output` is then closed.
    std::shared_ptr<const UniqueFd> log;
    // Whether the kernel kills the child (SIGKILL) as soon as the thread that started it ends, even when we are
    // killed outright: start it from a LastingSpawner. Not with `passed` descriptors or a `terminal`.
    bool dies_with_parent = false;
};

class ChildProcess;

// A started child with the parent's ends of its pipes: `input` writes its standard input, `output` reads its
// standard output.
struct SpawnedChild {
    std::shared_ptr<ChildProcess> process;
    UniqueFd input;
    UniqueFd output;
};

// One child process, watched through a pidfd so that no signal and no wait can ever reach a reused PID.
// The pipes are made with O_CLOEXEC and the child closes every descriptor from 3 up (bar the passed ones)
// before exec, so no child ever holds another child's pipe and end of file comes when this child's
// descendants are gone. Dropping it stops a running child (SIGTERM, 3 s, SIGKILL) and always reaps it.
// Thread-safe.
class ChildProcess {
public:
    // Starts the program; writes to a child that went away fail with EPIPE (SIGPIPE is ignored process-wide
    // from the first spawn on). Fails with `Operation::spawn` when pipes or the child cannot be made.
    [[nodiscard]] static Result<SpawnedChild> spawn(const SpawnRequest& request);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    // Readable (POLLIN) once the child has exited; for poll() beside other descriptors.
    [[nodiscard]] int exit_descriptor() const noexcept { return m_pidfd.get(); }

    // Whether the child has exited (reaped or not).
    [[nodiscard]] bool has_exited() const;
    // Sends the signal to the child, or to its whole group when it leads one. Does nothing once it is reaped.
    void signal(int number);
    // Blocks until the child exits and reaps it: the exit code, or 128 plus the ending signal's number.
    int wait();
    // Like wait(), giving up after the timeout (nothing when the child still runs).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // The number of the signal that ended the child, once reaped; nothing when it exited of itself.
    [[nodiscard]] std::optional<int> ending_signal() const;

private:
    ChildProcess(pid_t pid, UniqueFd pidfd, bool leads_group);
    void reap_locked();

    pid_t m_pid;
    UniqueFd m_pidfd;
    bool m_leads_group;
    mutable std::mutex m_mutex;  // guards m_status; held while reaping so no signal races the reap
    std::optional<int> m_status;
    std::optional<int> m_signal;
};

// Starts children from a thread of its own. A child that asks the kernel to end it when its parent ends
// (bubblewrap's --die-with-parent) is bound to the thread that started it, so one started from a thread that
// ends sooner (a job's, a prewarm's) would be killed with that thread. The owner keeps the spawner as long as
// any child it started may run: dropping it stops and joins its thread, which ends such children.
// Thread-safe.
class LastingSpawner {
public:
    LastingSpawner();
    LastingSpawner(const LastingSpawner&) = delete;
    LastingSpawner& operator=(const LastingSpawner&) = delete;
    ~LastingSpawner();

    // ChildProcess::spawn, run on the spawner's thread; waits for it.
    [[nodiscard]] Result<SpawnedChild> spawn(const SpawnRequest& request);

private:
    struct Queue;
    std::unique_ptr<Queue> m_queue;
    std::jthread m_thread;  // last: stopped and joined first
};

// The first executable `name` along PATH (/usr/bin:/bin without one); a spawn takes a path, never a shell's
// lookup. Nothing when no entry holds it.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs the program to its end with its output read into `output` (when given) and no input; its exit code.
[[nodiscard]] Result<int> run_to_end(const SpawnRequest& request, std::string* output = nullptr);

}  // namespace tessary::platform
