// Starts the tests' helper (the program pinned to the build's scripted pack) by forking, where a fresh program
// spends about a second and a half of processor time binding the ~300 libraries the model runtime pulls in and
// running their initialisers (the runtime's module, which the helper loads for its first model, is loaded here
// before the first fork). Each child runs the same program entry as the pinned helper and nothing of the
// launcher's: the launcher runs no code of the helper's and holds no thread when it forks.
//
//   helper_launcher <socket path>
// listens on the path (a sequenced-packet Unix socket), says "ready" on standard output and ends when its standard
// input ends. A connection asks for one helper: its first packet holds the arguments (argv[0] first), each
// ended by a NUL, and the descriptors of the helper's standard input and output. The connection then gets the helper's
// PID (an int) and, when the helper has ended, its status (an int: the exit code, or 128 plus the signal). A
// connection closed before that kills the helper. Each helper has a minder of its own as parent, so it ends
// (status 70, as when any parent of it dies) once the launcher is gone. At the end of its input the launcher
// waits for its minders, so that all their processor time is its own when it ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "speech-helper/parakeet_recognizer.hpp"
#include TESSARY_SPEECH_PINS_HEADER

namespace {

// Whether this process runs one thread: a fork copies only the calling thread, so any other would be missing
// (its locks held forever) in the child.
bool single_threaded() {
    struct stat task {};
    return ::stat("/proc/self/task", &task) == 0 && task.st_nlink == 3;  // ".", ".." and one thread
}

// The request: arguments and the helper's standard input and output. False when the packet is not one.
bool receive_request(int connection, std::vector<std::string>& arguments, int& input, int& output) {
    std::vector<char> payload(1 << 16);
    iovec part{payload.data(), payload.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (got < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || header == nullptr ||
        header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int descriptors[2];
    std::memcpy(descriptors, CMSG_DATA(header), sizeof descriptors);
    input = descriptors[0];
    output = descriptors[1];
    for (std::size_t start = 0; start < std::size_t(got);) {
        const std::size_t end = std::string_view(payload.data() + start, std::size_t(got) - start).find('\0');
        if (end == std::string_view::npos) return false;
        arguments.emplace_back(payload.data() + start, end);
        start += end + 1;
    }
    return true;
}

// Ends the process with `status`, what it buffered written, and nothing else run.
void leave_at_once(int status, void*) {
    std::fflush(nullptr);
    ::_exit(status);
}

// The helper, in the child: started as a spawned program starts (descriptors, signal mask), then the pinned
// helper's own entry.
[[noreturn]] void run_helper(std::vector<std::string> arguments, int input, int output) {
    sigset_t empty;
    sigemptyset(&empty);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::close_range(3, ~0U, 0) != 0 ||
        ::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0)
        ::_exit(127);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // At its end the helper writes what it buffered and leaves with its status before the libraries' static
    // destructors run: in a fork they would copy the launcher's whole heap page by page as they free it (about two
    // processor seconds a helper), where a started program spends a tenth of a second on them. The cases that start
    // the program run them.
    if (::on_exit(leave_at_once, nullptr) != 0) ::_exit(127);
    std::exit(tessary::speech_helper::run_parakeet_helper(int(argv.size() - 1), argv.data(),
                                                          tessary::speech_helper::scriptedPackModel()));
}

// Reaps the minders that have ended, or waits for every one when `all`.
void reap_minders(bool all) {
    for (;;) {
        const pid_t reaped = ::waitpid(-1, nullptr, all ? 0 : WNOHANG);
        if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
        return;
    }
}

bool send_int(int connection, int value) { return ::send(connection, &value, sizeof value, MSG_NOSIGNAL) > 0; }

// The minder of one helper, in the child of a fork: starts the helper, reports its PID and then its status,
// killing it should the connection close first.
[[noreturn]] void mind(int connection) {
    const pid_t launcher = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher) ::_exit(1);
    std::vector<std::string> arguments;
    int input = -1;
    int output = -1;
    if (!receive_request(connection, arguments, input, output) || arguments.empty()) ::_exit(1);
    const pid_t helper = ::fork();
    if (helper < 0) ::_exit(1);
    if (helper == 0) run_helper(std::move(arguments), input, output);
    ::close(input);
    ::close(output);
    const int exited = int(::syscall(SYS_pidfd_open, helper, 0));
    if (exited < 0 || !send_int(connection, helper)) {
        ::kill(helper, SIGKILL);
    } else {
        pollfd watched[2] = {{exited, POLLIN, 0}, {connection, POLLIN, 0}};
        while (::poll(watched, 2, -1) < 0 && errno == EINTR) {}
        if (watched[0].revents == 0) ::kill(helper, SIGKILL);  // the test let go of it unwaited
    }
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {}
    (void)send_int(connection, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) return 64;
    std::strcpy(address.sun_path, argv[1]);
    const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0)
        return 1;
    // The model runtime's module, loaded as the helper loads it for its first model: each helper then finds it
    // mapped, bound and initialised (some 0.85 s of processor a helper otherwise), and its own load takes the same
    // steps and gets this handle. The cases that start the program load it themselves.
    if (::dlopen(TESSARY_MODEL_RUNTIME_BACKEND, RTLD_NOW | RTLD_GLOBAL | RTLD_DEEPBIND) == nullptr) {
        std::fprintf(stderr, "helper_launcher: %s\n", ::dlerror());
        return 1;
    }
    // OpenBLAS starts its worker threads in its library's constructor and stops them in a fork handler of its own
    // (the child's first product starts them again): one fork here leaves the launcher a single thread.
    const pid_t first = ::fork();
    if (first == 0) ::_exit(0);
    int status = 0;
    while (first > 0 && ::waitpid(first, &status, 0) < 0 && errno == EINTR) {}
    if (first < 0 || !single_threaded()) {
        std::fputs("helper_launcher: threads left that a fork would lose\n", stderr);
        return 1;
    }
    // Minders are reaped here, not by the kernel, so that their processor time (their helpers' included) counts
    // as ours and so as our parent's.
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    const int ended =
        ::sigprocmask(SIG_BLOCK, &child_ended, nullptr) == 0 ? ::signalfd(-1, &child_ended, SFD_CLOEXEC) : -1;
    if (ended < 0) return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        pollfd watched[3] = {{listening, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[2].revents != 0) {
            signalfd_siginfo ignored;
            (void)!::read(ended, &ignored, sizeof ignored);  // the reaping below does not depend on it
            reap_minders(false);
        }
        if (watched[1].revents != 0) {
            char ignored[64];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
                reap_minders(true);
                return 0;
            }
        }
        if (watched[0].revents == 0) continue;
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        if (!single_threaded()) {
            std::fputs("helper_launcher: threads left that a fork would lose\n", stderr);
            return 1;
        }
        const pid_t minder = ::fork();
        if (minder == 0) {
            ::close(listening);
            ::close(ended);
            mind(connection);
        }
        ::close(connection);
        if (minder < 0) return 1;
    }
}
