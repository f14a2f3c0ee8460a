#include "QuorvelModels/testing/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace tessary::model_store::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) {
        std::perror(argv[0].c_str());
        std::abort();
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    m_pid = spawn(argv, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = platform::UniqueFd(input[1]);
    m_output = platform::UniqueFd(output[0]);
}

ChildProcess::~ChildProcess() {
    m_input.reset();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)wait_for(m_pid);
    }
}

std::optional<std::string> ChildProcess::read_line() {
    for (;;) {
        if (const size_t newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(m_output.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<size_t>(got));
    }
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(m_input.get(), text.data(), text.size());
}

int ChildProcess::wait() {
    const int status = wait_for(m_pid);
    m_pid = -1;
    return status;
}

int run_program(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // progress chatter
    const pid_t pid = spawn(argv, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    return wait_for(pid);
}

}  // namespace tessary::model_store::testing
