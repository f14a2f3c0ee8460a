#include "TessaryApp/kit/termination_signals.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/unique_fd.hpp"

namespace tessary::app {

namespace {

int g_signal_write_fd = -1;  // written by the handler; the pipe lives as long as the process

void on_termination_signal(int) {
    const char byte = 1;
    // A full pipe already holds a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_signal_write_fd, &byte, 1);
}

}  // namespace

void install_termination_signals(std::function<void()> on_signal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without the pipe, signals keep their default action
    static platform::UniqueFd read_end(fds[0]);
    static platform::UniqueFd write_end(fds[1]);
    g_signal_write_fd = write_end.get();

    auto* notifier = new QSocketNotifier(read_end.get(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [on_signal = std::move(on_signal)] {
        char buffer[64];
        while (::read(read_end.get(), buffer, sizeof buffer) > 0) {}
        on_signal();
    });

    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace tessary::app
