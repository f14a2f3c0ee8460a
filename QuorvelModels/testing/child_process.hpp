#pragma once

// A child process for tests: started with pipes to its standard input and output, stopped and reaped when
// dropped.

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::model_store::testing {

class ChildProcess {
public:
    // Starts `argv[0]` (a path) with the given arguments; standard error is inherited. Aborts the test run
    // when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // One line of standard output without its newline; nothing at end of output.
    [[nodiscard]] std::optional<std::string> read_line();
    void write_line(const std::string& line);
    void close_input() { m_input.reset(); }
    // Waits for the child to end; its exit status, or -1 when it was killed by a signal.
    int wait();

private:
    pid_t m_pid = -1;
    platform::UniqueFd m_input;
    platform::UniqueFd m_output;
    std::string m_buffer;
};

// Runs a program to its end, its standard error discarded, and gives its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace tessary::model_store::testing
