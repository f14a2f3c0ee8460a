#include "speech-helper/parent_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tessary::speech_helper {
namespace {

// Whether this process runs in a PID namespace other than the system's first one, as in the application's
// sandbox: there pid 1 is the sandbox's own init, a parent like any other that ends with the sandbox, not the
// system's init that adopts orphans. The first namespace has a fixed inode number; without /proc the answer
// is no.
bool in_nested_pid_namespace() {
    constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCU;
    struct stat status {};
    return ::stat("/proc/self/ns/pid", &status) == 0 && status.st_ino != kInitialPidNamespace;
}

}  // namespace

ParentWatch ParentWatch::start() {
    // The first process of a sandbox's own PID namespace has its parent outside, out of sight (its parent id
    // reads 0): the sandbox ends it when its starter ends, and it lives as long as the namespace.
    if (::getpid() == 1 && in_nested_pid_namespace()) return ParentWatch();
    const pid_t parent = ::getppid();
    if (parent < 1 || (parent == 1 && !in_nested_pid_namespace())) ::_exit(70);
    ParentWatch watch;
    watch.m_parent = platform::UniqueFd(int(::syscall(SYS_pidfd_open, parent, 0)));
    // A parent that is already gone has no pidfd to open.
    if (!watch.m_parent.is_open()) ::_exit(70);
    watch.m_wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!watch.m_wake.is_open()) ::_exit(70);
    const int parentFd = watch.m_parent.get();
    const int wakeFd = watch.m_wake.get();
    watch.m_thread = std::jthread([parentFd, wakeFd] {
        pollfd fds[2] = {{parentFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ::_exit(70);  // the watch cannot go on: the helper must not outlive an unseen parent
            }
            if (fds[0].revents != 0) ::_exit(70);
            if (fds[1].revents != 0) return;
        }
    });
    if (::getppid() != parent) ::_exit(70);
    return watch;
}

ParentWatch::~ParentWatch() {
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);  // wakes the thread; it cannot fail on a fresh eventfd
    m_thread.join();
}

}  // namespace tessary::speech_helper
