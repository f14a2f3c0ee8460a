#pragma once

// A speech helper run as a real child process over pipes, for the tests.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tessary::speech_helper::testing {

class HelperProcess {
public:
    // Starts the program with the arguments; `closeOutput` closes our end of its standard output at once.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments, bool closeOutput = false);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void write(const std::string& text);
    void closeInput();
    // The next line of its standard output without the line feed; none at its end (or after 60 s, a hang).
    std::optional<std::string> readLine();
    // Every line left until the end of its standard output.
    std::vector<std::string> readAll();
    // Closes its input (unless told not to) and waits for the end: the exit status, or 128 + the signal.
    int wait(bool closeInputFirst = true);
    pid_t pid() const { return m_child.process->pid(); }

private:
    platform::SpawnedChild m_child;  // its standard error is ours
    std::string m_buffer;
    bool m_ended = false;
};

// Waits for any process (a re-parented helper included) to end; its status as HelperProcess::wait gives it.
int wait_for_process(pid_t pid);

}  // namespace tessary::speech_helper::testing
