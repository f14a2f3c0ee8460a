#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/descriptor_passing.hpp"
#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

// The one launcher of the helper programs the application starts: each runs in a bubblewrap sandbox that is a
// boundary whoever starts it, the root user included.
namespace tessary::platform {

// The hard limits of one sandboxed program, each a setting; the defaults leave room for a two-hour recording.
struct SandboxLimits {
    // Processes and threads of the sandbox (RLIMIT_NPROC, counted inside the sandbox's own user namespace). The
    // kernel does not count for the root user, and no new process can start inside anyway: this bounds threads.
    int tasks = default_tasks();
    // Private memory the program may hold (RLIMIT_DATA: heap, anonymous mappings, thread stacks). Memory that
    // would escape it (shared anonymous mappings, memfd, System V segments) is refused by the filter.
    std::uint64_t memoryBytes = std::uint64_t{2} << 30;
    int openFiles = 256;
    // The largest file it may write, and the size of its private /tmp.
    std::uint64_t fileBytes = std::uint64_t{1} << 30;
    // Processor time of one job, counted over every thread and process of the sandbox; the caller measures it
    // (processor_time_of_tree) between its jobs' start and end, since one program runs many jobs.
    std::chrono::seconds jobProcessorTime{4 * 3600};

    friend bool operator==(const SandboxLimits&, const SandboxLimits&) = default;

    // 64, plus 4 per processor: a recogniser's worker pools and the matrix library's threads each scale with
    // the processors.
    [[nodiscard]] static int default_tasks();
};

// What to run and what it may see.
struct SandboxedProgram {
    std::filesystem::path program;         // absolute; bound read-only at its own path
    std::vector<std::string> arguments;    // after argv[0], the program's path
    std::vector<std::string> environment;  // "NAME=value", the program's whole environment
    // Files and folders bound read-only at their own paths (a model, a recogniser's data); one that does not
    // exist is left out.
    std::vector<std::filesystem::path> readOnlyInputs;
    SandboxLimits limits;
    // Started in the background band (nice 10, idle I/O class) through nice and ionice, which exec bubblewrap
    // in place, so the whole sandbox inherits the band from its first instruction.
    bool background = false;
};

// A sandbox's command line and the parent's end of its input channel: a socket over which files reach the
// program while it runs (send_descriptor). Inside, the channel is the descriptor that kInputChannelVariable
// names.
struct SandboxLaunch {
    SpawnRequest request;
    UniqueFd channel;
};

// The bubblewrap command line of a program, a session of its own (no controlling terminal):
// - no capability whoever runs it: a user namespace of its own with every capability dropped, no new
//   privileges, no further user namespace; its own PID, network, IPC, UTS and cgroup namespaces (no network
//   at all; the program is the first process there, so no process inside runs without the filter; ending
//   bubblewrap ends every process inside);
// - the system-call filter (system_call_filter) as descriptor 3;
// - a root of its own holding only the system's libraries (read-only), the dynamic linker's cache, the
//   program, its read-only inputs (those in /dev and /proc are the sandbox's own), a /dev of null, full,
//   random and urandom (read-only), its own /proc with the kernel's settings read-only, and a private /tmp of
//   `fileBytes` (read-only where bubblewrap cannot bound its size); nothing of any user's;
// - the limits set by prlimit inside the sandbox, so that they are counted there, not against the user's
//   processes elsewhere: tasks, data, open files, file size, no core files.
// Fails with `Operation::spawn` when the filter or the channel cannot be made.
[[nodiscard]] Result<SandboxLaunch> sandboxed_request(const SandboxedProgram& program);

// Processor time used so far by the process and every descendant it has now or has reaped (user plus system,
// read from /proc); nothing once the process is gone.
[[nodiscard]] std::optional<std::chrono::milliseconds> processor_time_of_tree(pid_t root);

}  // namespace tessary::platform
