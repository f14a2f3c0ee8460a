#pragma once

// SIGINT (Ctrl-C) and SIGTERM as a stop request: a long operation of the command line ends through its own
// cancellation, which removes what it was writing, instead of dying half-way and leaving it behind.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "platform/unique_fd.hpp"

namespace tessary::examples {

namespace detail {
// What the handler may touch: async-signal-safe, lock-free atomics only.
inline std::atomic<int> stop_signal_fd{-1};
inline std::atomic<int> stop_signal_received{0};
inline void on_stop_signal(int signal) {
    stop_signal_received.store(signal);
    const std::uint64_t one = 1;
    const int fd = stop_signal_fd.load();
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}
}  // namespace detail

// One per program. Handlers (not blocked masks) catch the signals, so threads that libraries started with
// their own masks cannot let a signal kill the program.
class StopSignals {
public:
    StopSignals() {
        detail::stop_signal_fd.store(m_signalled.get());
        struct sigaction action {};
        action.sa_handler = detail::on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        m_waiter = std::jthread([this](std::stop_token stop) {
            const std::stop_callback wake(stop, [this] {
                const std::uint64_t one = 1;
                (void)!::write(m_done.get(), &one, sizeof one);
            });
            pollfd fds[2] = {{m_signalled.get(), POLLIN, 0}, {m_done.get(), POLLIN, 0}};
            while (!stop.stop_requested()) {
                if (::poll(fds, 2, -1) < 0) continue;  // EINTR: a signal of ours arrived meanwhile
                if (fds[0].revents & POLLIN) {
                    m_stop.request_stop();
                    return;
                }
            }
        });
    }
    ~StopSignals() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        detail::stop_signal_fd.store(-1);
        m_waiter.request_stop();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    [[nodiscard]] std::stop_token token() const { return m_stop.get_token(); }
    // The signal that asked to stop, or 0.
    [[nodiscard]] int received() const { return detail::stop_signal_received.load(); }
    // The exit status of a program stopped by that signal, as a shell reports one killed by it.
    [[nodiscard]] int exitStatus() const { return 128 + received(); }

private:
    platform::UniqueFd m_signalled{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    platform::UniqueFd m_done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::stop_source m_stop;
    std::jthread m_waiter;  // last: stopped and joined first
};

}  // namespace tessary::examples
