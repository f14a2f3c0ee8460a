#include "TessaryProject/speech/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

extern char** environ;

namespace tessary::speech {
namespace {

using platform::UniqueFd;

project::StoreError prepare_failure(std::string detail) {
    return {"speech_failed", "Could not prepare local transcription. Try again.", std::move(detail)};
}

std::string errno_text(const char* what, int number) { return std::string(what) + ": " + std::strerror(number); }

// Writing to a child that has gone away must be an error the writer sees, never a signal that ends us.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { (void)::signal(SIGPIPE, SIG_IGN); });
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

bool poll_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

// Runs spawns, one after another, on a thread of its own that ends only with the process.
class LastingSpawner {
public:
    project::Result<SpawnedChild> spawn(const SpawnRequest& request) {
        std::packaged_task<project::Result<SpawnedChild>()> task([&request] { return ChildProcess::spawn(request); });
        auto result = task.get_future();
        {
            const std::scoped_lock lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [&] { return !m_tasks.empty(); })) return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex m_mutex;  // guards m_tasks
    std::condition_variable_any m_wake;
    std::deque<std::packaged_task<project::Result<SpawnedChild>()>> m_tasks;
    std::jthread m_thread{[this](std::stop_token stop) { run(stop); }};  // last: stopped and joined first
};

}  // namespace

project::Result<SpawnedChild> ChildProcess::spawnFromLastingThread(const SpawnRequest& request) {
    static LastingSpawner spawner;
    return spawner.spawn(request);
}

project::Result<SpawnedChild> ChildProcess::spawn(const SpawnRequest& request) {
    ignore_broken_pipes();
    int input_pipe[2];
    if (::pipe2(input_pipe, O_CLOEXEC) != 0) return std::unexpected(prepare_failure(errno_text("pipe2", errno)));
    UniqueFd input_read(input_pipe[0]);
    UniqueFd input_write(input_pipe[1]);
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return std::unexpected(prepare_failure(errno_text("pipe2", errno)));
    UniqueFd output_read(output_pipe[0]);
    UniqueFd output_write(output_pipe[1]);

    FileActions files;
    posix_spawn_file_actions_adddup2(&files.actions, input_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, output_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

    SpawnAttributes attributes;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.group == ProcessGroup::own) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    // The child starts with default dispositions (our SIGPIPE is ignored) and nothing blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes.attributes, &empty);
    posix_spawnattr_setflags(&attributes.attributes, flags);

    std::vector<std::string> argument_texts{request.program.string()};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<std::string> environment_texts = request.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = pointers(environment_texts);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, request.program.c_str(), &files.actions, &attributes.attributes,
                                      argv.data(), request.environment ? envp.data() : environ);
    if (spawned != 0)
        return std::unexpected(prepare_failure(errno_text(("spawn " + request.program.string()).c_str(), spawned)));
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.is_open()) {
        // Without a pidfd the child cannot be watched safely: end it at once while its PID is still ours.
        const int error = errno;
        (void)::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(prepare_failure(errno_text("pidfd_open", error)));
    }
    SpawnedChild child;
    child.process.reset(new ChildProcess(pid, std::move(pidfd), request.group == ProcessGroup::own));
    child.input = std::move(input_write);
    child.output = std::move(output_read);
    return child;
}

ChildProcess::ChildProcess(pid_t pid, platform::UniqueFd pidfd, bool leads_group)
    : m_pid(pid), m_pidfd(std::move(pidfd)), m_leads_group(leads_group) {}

ChildProcess::~ChildProcess() {
    if (!has_exited()) {
        signal(SIGTERM);
        if (wait_for(std::chrono::seconds(3))) return;
        signal(SIGKILL);
    }
    (void)wait();
}

bool ChildProcess::has_exited() const {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_status) return true;
    }
    return poll_readable(m_pidfd.get(), 0);
}

void ChildProcess::signal(int number) {
    const std::scoped_lock lock(m_mutex);
    if (m_status) return;
    // An unreaped leader keeps its PID, and so its group's id, from being reused: the group signal is safe.
    if (m_leads_group) {
        (void)::kill(-m_pid, number);
    } else {
        (void)::syscall(SYS_pidfd_send_signal, m_pidfd.get(), number, nullptr, 0);
    }
}

void ChildProcess::reap_locked() {
    if (m_status) return;
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) {
            m_status = 255;  // nothing left to reap: someone else waited for it
            return;
        }
    }
    m_status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

int ChildProcess::wait() {
    (void)poll_readable(m_pidfd.get(), -1);
    const std::scoped_lock lock(m_mutex);
    reap_locked();
    return *m_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!poll_readable(m_pidfd.get(), static_cast<int>(timeout.count()))) return std::nullopt;
    const std::scoped_lock lock(m_mutex);
    reap_locked();
    return m_status;
}

}  // namespace tessary::speech
