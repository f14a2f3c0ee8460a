#include "speech-helper/testing/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace tessary::speech_helper::testing {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments, bool closeOutput) {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.group = platform::ProcessGroup::inherit;
    request.errors = platform::ErrorOutput::inherit;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    m_child = std::move(*child);
    if (closeOutput) m_child.output.reset();
}

HelperProcess::~HelperProcess() {
    m_child.input.reset();
    m_child.output.reset();
    // A helper the test did not wait for ends at once; the owner reaps it.
    if (!m_ended) m_child.process->signal(SIGKILL);
}

void HelperProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_child.input.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the helper is gone; what it answered is what the test checks
        done += std::size_t(n);
    }
}

void HelperProcess::closeInput() { m_child.input.reset(); }

std::optional<std::string> HelperProcess::readLine() {
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!m_child.output.is_open()) return std::nullopt;
        pollfd fd{m_child.output.get(), POLLIN, 0};
        if (::poll(&fd, 1, 60'000) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(m_child.output.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (m_buffer.empty()) return std::nullopt;
            return std::exchange(m_buffer, std::string());
        }
        m_buffer.append(chunk, std::size_t(n));
    }
}

std::vector<std::string> HelperProcess::readAll() {
    std::vector<std::string> lines;
    while (auto line = readLine()) lines.push_back(std::move(*line));
    return lines;
}

int HelperProcess::wait(bool closeInputFirst) {
    if (closeInputFirst) closeInput();
    m_ended = true;
    return m_child.process->wait();
}

int wait_for_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessary::speech_helper::testing
