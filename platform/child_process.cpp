/*
 * Starts programs with their standard streams on pipes, a log, a terminal or the null device, and
 * follows each child until it is reaped. A spawn takes one of two routes, posix_spawn or a fork
 * for a child bound to its parent thread, and both end in a PID that is turned into a pidfd. Later
 * waits poll that pidfd, then reap under the mutex, which sets the exit status once; from then on
 * signals are dropped. The lasting spawner passes the same spawn through a queue to its own
 * thread, and the caller blocks until it is done.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include "base/try.hpp"

extern char** environ;

namespace tessary::platform {
namespace {

Error spawn_failure(int number, std::string detail) { return Error{Operation::spawn, number, std::move(detail)}; }

// Writing to a child that has gone away must be an error the writer sees, never a signal that ends us.
void ignore_broken_pipes() {
    // Spawns may come from several threads at once; the flag lets one of them set the disposition
    // while the others wait for it.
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

// Builds the null-terminated array exec expects, so two texts give three entries. The pointers
// lead into `texts`, which must outlive the result and not be changed after this call: growing the
// vector could move the characters of short strings.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A timeout of 0 only looks and -1 waits without end. False means the time ran out or poll failed,
// so it is no proof that the child still runs.
bool poll_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

// What a child bound to its parent thread does between fork and exec: only async-signal-safe calls. Any failure
// is reported as its errno through `report` (close-on-exec, so end of file means the exec happened).
struct BoundChild {
    const char* program;
    char** argv;
    char** envp;
    const char* folder;  // or null
    int input;
    int output;
    int errors;  // or -1: the null device
    int report;
    ProcessGroup group;
    // our PID taken before the fork, so the child can tell whether we are still its parent
    pid_t parent;
};

// The parent may die between fork and prctl, and then no death signal would ever come. Comparing
// getppid with the PID noted before the fork catches that case, and the child exits at once.
[[noreturn]] void run_bound_child(const BoundChild& plan) {
    // posix_spawn cannot ask for the parent-death signal, hence this one fork.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
    sigset_t empty;
    sigemptyset(&empty);
    int error = 0;
    const int errors = plan.errors >= 0 ? plan.errors : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The chain stops at its first failing call, so errno is still that call's. Descriptor 3 is
    // filled after 0, 1 and 2 because a pipe end may itself be number 3 and must be copied first.
    // dup2 leaves its copies open across exec, hence close-on-exec is set on 3 again. The folder
    // changes before exec, so a relative program path is looked up from the new folder.
    if ((plan.group == ProcessGroup::own && ::setpgid(0, 0) != 0) ||
        (plan.group == ProcessGroup::session && ::setsid() < 0) || ::signal(SIGPIPE, SIG_DFL) == SIG_ERR ||
        ::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0 || errors < 0 || ::dup2(plan.input, 0) < 0 ||
        ::dup2(plan.output, 1) < 0 || ::dup2(errors, 2) < 0 || ::dup2(plan.report, 3) < 0 ||
        ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0 || (plan.folder && ::chdir(plan.folder) != 0)) {
        error = errno;
    } else {
        (void)::close_range(4, ~0U, 0);
        ::execve(plan.program, plan.argv, plan.envp);
        // execve returns only when it failed.
        error = errno;
    }
    (void)!::write(3, &error, sizeof error);
    ::_exit(127);
}

// Forks the child of `plan` and waits for its exec: its PID, or the error that kept it from running (the child
// then reaped).
Result<pid_t> start_bound(BoundChild plan) {
    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error(Operation::spawn, "pipe2"));
    UniqueFd report_read(report_pipe[0]);
    UniqueFd report_write(report_pipe[1]);
    plan.report = report_write.get();
    plan.parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) run_bound_child(plan);
    if (pid < 0) return std::unexpected(errno_error(Operation::spawn, "fork"));
    // Our own write end has to go before the read: while it is open, end of file could not arrive
    // after a successful exec and the read would block.
    report_write.reset();
    int error = 0;
    ssize_t got = 0;
    do got = ::read(report_read.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    // No bytes means the pipe was closed by the exec. A missing program instead sends its errno,
    // ENOENT, and `got` is the size of an int.
    if (got <= 0) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(spawn_failure(error, plan.program));
}

}  // namespace

Result<SpawnedChild> ChildProcess::spawn(const SpawnRequest& request) {
    ignore_broken_pipes();
    int input_pipe[2];
    if (::pipe2(input_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error(Operation::spawn, "pipe2"));
    // Local owners close the ends on the early returns. On success the child's two ends also close
    // here; if we kept the write end of its output, our reader would never see end of file.
    UniqueFd input_read(input_pipe[0]);
    UniqueFd input_write(input_pipe[1]);
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error(Operation::spawn, "pipe2"));
    UniqueFd output_read(output_pipe[0]);
    UniqueFd output_write(output_pipe[1]);

    // The list is completed before pointers() is called on it, since a later insertion could leave
    // argv dangling.
    std::vector<std::string> argument_texts{request.program.string()};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointers(argument_texts);
    // An absent environment also becomes an empty list here, but then `environ` is handed over
    // instead of `envp`. A list that is present but empty gives the child no variables at all.
    std::vector<std::string> environment_texts = request.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = pointers(environment_texts);
    const int output_fd = request.log ? request.log->get() : output_write.get();

    pid_t pid = -1;
    if (request.dies_with_parent) {
        // The forked route uses descriptor 3 for its error report and closes those from 4 up, and
        // it has no step that opens a terminal, so such requests are refused before anything
        // starts.
        if (!request.passed.empty() || request.terminal)
            return std::unexpected(spawn_failure(EINVAL, request.program.string()));
        const int errors = request.log                              ? request.log->get()
                           : request.errors == ErrorOutput::inherit ? STDERR_FILENO
                                                                    : -1;
        // The report descriptor and the parent's PID, given as -1 and 0, are filled in by
        // start_bound.
        pid = TRY(start_bound({request.program.c_str(), argv.data(), request.environment ? envp.data() : environ,
                               request.folder ? request.folder->c_str() : nullptr, input_read.get(), output_fd, errors,
                               -1, request.group, 0}));
    } else {
        // The child performs these actions in the order they are added. Inherited standard error
        // needs none: descriptor 2 simply stays as it is.
        FileActions files;
        posix_spawn_file_actions_adddup2(&files.actions, input_read.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&files.actions, output_fd, STDOUT_FILENO);
        if (request.log) {
            posix_spawn_file_actions_adddup2(&files.actions, output_fd, STDERR_FILENO);
        } else if (request.terminal) {
            // A session leader without a terminal gains the first one it opens without O_NOCTTY.
            posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, request.terminal->c_str(), O_RDWR, 0);
        } else if (request.errors == ErrorOutput::discard) {
            posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // Passed descriptors go first above every number in play, then down to 3, 4, …: no source is overwritten
        // before it is copied, and dup2 clears close-on-exec on each copy.
        const int passed = static_cast<int>(request.passed.size());
        // With passed descriptors 7 and 5, `above` becomes 8: 7 is copied to 8 and 5 to 9, then 8
        // to 3 and 9 to 4. The high copies may land on a pipe end's number, which is harmless
        // because 0, 1 and 2 were filled by earlier actions.
        int above = 3 + passed;
        for (const auto& fd : request.passed) above = std::max(above, fd->get() + 1);
        for (int i = 0; i < passed; ++i)
            posix_spawn_file_actions_adddup2(&files.actions, request.passed[i]->get(), above + i);
        for (int i = 0; i < passed; ++i) posix_spawn_file_actions_adddup2(&files.actions, above + i, 3 + i);
        // Also closes the temporary high copies; in the example, everything from 5 up.
        posix_spawn_file_actions_addclosefrom_np(&files.actions, 3 + passed);
        if (request.folder) posix_spawn_file_actions_addchdir_np(&files.actions, request.folder->c_str());

        SpawnAttributes attributes;
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        // Attributes take effect before the file actions, so the child already leads its session
        // when it opens the terminal.
        if (request.terminal || request.group == ProcessGroup::session) {
            flags |= POSIX_SPAWN_SETSID;  // a session leader leads its group too; setpgid would fail for it
        } else if (request.group == ProcessGroup::own) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 stands for the child's own PID, which is what lets signal() address the
            // group as -m_pid.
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

        const int spawned = ::posix_spawn(&pid, request.program.c_str(), &files.actions, &attributes.attributes,
                                          argv.data(), request.environment ? envp.data() : environ);
        // posix_spawn returns its error number instead of setting errno.
        if (spawned != 0) return std::unexpected(spawn_failure(spawned, request.program.string()));
    }
    // A child that has already exited can still be opened here, as it keeps its PID until it is
    // waited for.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.is_open()) {
        // Without a pidfd the child cannot be watched safely: end it at once while its PID is still ours.
        const int error = errno;
        (void)::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(spawn_failure(error, "pidfd_open " + request.program.string()));
    }
    SpawnedChild child;
    // A terminal makes the child a session leader even when the request says `inherit`, so signals
    // must go to its group then too.
    const bool leads_group = request.group != ProcessGroup::inherit || request.terminal.has_value();
    // The constructor is private, which rules out make_shared.
    child.process.reset(new ChildProcess(pid, std::move(pidfd), leads_group));
    child.input = std::move(input_write);
    if (!request.log) child.output = std::move(output_read);
    return child;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, bool leads_group)
    : m_pid(pid), m_pidfd(std::move(pidfd)), m_leads_group(leads_group) {}

// A wait_for that succeeds has already reaped the child, hence the early return. The last wait
// covers both a child that was just killed and one that exited earlier.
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
    // A child that exited but is not yet reaped passes this check, so a group signal still reaches
    // descendants left in its group.
    if (m_status) return;
    // An unreaped leader keeps its PID, and so its group's id, from being reused: the group signal is safe.
    if (m_leads_group) {
        (void)::kill(-m_pid, number);
    } else {
        (void)::syscall(SYS_pidfd_send_signal, m_pidfd.get(), number, nullptr, 0);
    }
}

// Needs m_mutex held and leaves m_status set, which wait() relies on when it dereferences it.
// Callers poll the pidfd before they lock: waitid blocks until the exit, and blocking under the
// lock would keep signal() from ending the child.
void ChildProcess::reap_locked() {
    if (m_status) return;
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) {
            m_status = 255;  // nothing left to reap: someone else waited for it
            return;
        }
    }
    // An exit with code 3 gives 3; an end by SIGKILL, number 9, gives 137 and sets m_signal to 9.
    // A program may also exit with 137 itself, and only m_signal tells the two apart.
    m_status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    if (info.si_code != CLD_EXITED) m_signal = info.si_status;
}

std::optional<int> ChildProcess::ending_signal() const {
    const std::scoped_lock lock(m_mutex);
    return m_signal;
}

int ChildProcess::wait() {
    (void)poll_readable(m_pidfd.get(), -1);
    const std::scoped_lock lock(m_mutex);
    reap_locked();
    return *m_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    // Giving up changes nothing, so the caller can signal the child and wait again.
    if (!poll_readable(m_pidfd.get(), static_cast<int>(timeout.count()))) return std::nullopt;
    const std::scoped_lock lock(m_mutex);
    reap_locked();
    return m_status;
}

// Spawns wait here, one after another, for the spawner's thread.
struct LastingSpawner::Queue {
    std::mutex mutex;  // guards tasks
    std::condition_variable_any wake;
    std::deque<std::packaged_task<Result<SpawnedChild>()>> tasks;

    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(mutex);
            // On a stop request the wait returns whether tasks remain, so spawns already queued
            // are still run and the thread ends once the queue is empty.
            if (!wake.wait(lock, stop, [&] { return !tasks.empty(); })) return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            // Unlocked before the task runs, so other threads can queue spawns during a slow one.
            lock.unlock();
            task();
        }
    }
};

// The thread gets a plain pointer to the queue, which stays valid because the queue lives on the
// heap and is made before the thread starts.
LastingSpawner::LastingSpawner()
    : m_queue(std::make_unique<Queue>()),
      m_thread([queue = m_queue.get()](std::stop_token stop) { queue->run(stop); }) {}

// Defined here, where Queue is complete, as the unique_ptr needs that to delete it.
LastingSpawner::~LastingSpawner() = default;

Result<SpawnedChild> LastingSpawner::spawn(const SpawnRequest& request) {
    // Capturing the request by reference holds because this call does not return before the task
    // has finished with it.
    std::packaged_task<Result<SpawnedChild>()> task([&request] { return ChildProcess::spawn(request); });
    // The future is taken before the task is moved into the queue.
    auto result = task.get_future();
    {
        const std::scoped_lock lock(m_queue->mutex);
        m_queue->tasks.push_back(std::move(task));
    }
    m_queue->wake.notify_one();
    return result.get();
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry, as in "/bin::/usr/bin", is skipped and not read as the current folder.
        if (entry.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Result<int> run_to_end(const SpawnRequest& request, std::string* output) {
    SpawnedChild child = TRY(ChildProcess::spawn(request));
    // A program that reads its input gets end of file at once instead of waiting for us.
    child.input.reset();
    std::array<char, 65'536> block{};
    // The output is drained before the wait, even when the caller does not want it: a child that
    // fills the pipe would block in its write and never exit.
    for (;;) {
        const ssize_t got = ::read(child.output.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (output) output->append(block.data(), static_cast<std::size_t>(got));
    }
    return child.process->wait();
}

}  // namespace tessary::platform
