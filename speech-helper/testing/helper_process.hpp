#pragma once

// A speech helper run as a real child process over pipes, for the tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tessary::speech_helper::testing {

// The launcher of the tests' pinned helper (testing/helper_launcher.cpp), listening on a socket in `folder`:
// it forks helpers that run the pinned program's entry, so a case pays no program start (about 1.5 processor
// seconds with the model runtime's libraries). It ends when dropped.
class HelperLauncher {
public:
    HelperLauncher(const std::string& program, const std::filesystem::path& folder);
    ~HelperLauncher();
    HelperLauncher(const HelperLauncher&) = delete;
    HelperLauncher& operator=(const HelperLauncher&) = delete;

    [[nodiscard]] const std::filesystem::path& socket() const { return m_socket; }

private:
    std::filesystem::path m_socket;
    platform::SpawnedChild m_child;  // its input open: the launcher ends at its end
};

class HelperProcess {
public:
    // Starts the program with the arguments; `closeOutput` closes our end of its standard output at once.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments, bool closeOutput = false);
    // The pinned helper forked by the launcher, its standard error ours; otherwise as above.
    HelperProcess(const HelperLauncher& launcher, const std::vector<std::string>& arguments, bool closeOutput = false);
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
    pid_t pid() const { return m_pid; }

private:
    platform::UniqueFd m_input;
    platform::UniqueFd m_output;
    std::shared_ptr<platform::ChildProcess> m_process;  // a spawned program (its standard error is ours)
    platform::UniqueFd m_minder;  // or the launcher's connection that reports a forked helper's end
    pid_t m_pid = -1;
    std::string m_buffer;
    bool m_ended = false;
};

// Waits for any process (a re-parented helper included) to end; its status as HelperProcess::wait gives it.
int wait_for_process(pid_t pid);

}  // namespace tessary::speech_helper::testing
