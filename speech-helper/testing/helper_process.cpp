#include "speech-helper/testing/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace tessary::speech_helper::testing {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments, bool closeOutput) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (closeOutput) {
        ::close(m_output);
        m_output = -1;
    }
}

HelperProcess::~HelperProcess() {
    if (m_input >= 0) ::close(m_input);
    if (m_output >= 0) ::close(m_output);
    if (!m_ended && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)wait_for_process(m_pid);
    }
}

void HelperProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_input, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the helper is gone; what it answered is what the test checks
        done += std::size_t(n);
    }
}

void HelperProcess::closeInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
}

std::optional<std::string> HelperProcess::readLine() {
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_output < 0) return std::nullopt;
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, 60'000) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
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
    return wait_for_process(m_pid);
}

int wait_for_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessary::speech_helper::testing
