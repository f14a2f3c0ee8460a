#pragma once

// A child process for tests that talk to it in lines: platform::ChildProcess (which stops and reaps it when
// dropped) with its standard input and output.

#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tessary::model_store::testing {

class LineChild {
public:
    // Starts `argv[0]` (a path) with the given arguments; standard error is inherited. Aborts the test run
    // when the program cannot be started.
    explicit LineChild(const std::vector<std::string>& argv);

    // One line of standard output without its newline; nothing at end of output.
    [[nodiscard]] std::optional<std::string> read_line();
    void write_line(const std::string& line);
    void close_input() { m_child.input.reset(); }
    // The running program, for signals.
    [[nodiscard]] platform::ChildProcess& process() { return *m_child.process; }
    // Waits for the child to end; its exit status, or -1 when it was killed by a signal.
    int wait();

private:
    platform::SpawnedChild m_child;
    std::string m_buffer;
};

// Runs a program to its end, its standard error discarded, and gives its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace tessary::model_store::testing
