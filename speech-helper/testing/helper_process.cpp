/*
 * Runs a speech helper as a child process and exchanges lines with it over two pipes. The helper
 * is either spawned directly through the platform layer or forked by a launcher that is asked over
 * a Unix socket. Both ways leave our pipe ends and a PID behind, so writing and reading are the
 * same for either; waiting and dropping go by whether m_process is set. A failure during set-up
 * aborts the test program, while a helper that goes away later just ends the writing or reading.
 * Drop the helpers before their launcher, whose destructor waits until it has seen them all end.
 */
#include "speech-helper/testing/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tessary::speech_helper::testing {

namespace {

// A pipe's two ends, closed on exec.
std::pair<platform::UniqueFd, platform::UniqueFd> make_pipe() {
    int ends[2];
    // Without close-on-exec, another program started meanwhile could inherit a write end, and the
    // reader would not see the end of the stream while that program lived.
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    return {platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

HelperLauncher::HelperLauncher(const std::string& program, const std::filesystem::path& folder)
    : m_socket(folder / "launcher.socket") {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = {m_socket.string()};
    request.group = platform::ProcessGroup::inherit;
    request.errors = platform::ErrorOutput::inherit;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    m_child = std::move(*child);
    // Listening once it says so.
    char ready[6];
    std::size_t got = 0;
    // A pipe may deliver the six bytes in pieces, say "rea" and then "dy\n", so got goes 0, 3, 6.
    // An end of stream before that means the launcher gave up.
    while (got < sizeof ready) {
        const ssize_t n = ::read(m_child.output.get(), ready + got, sizeof ready - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();
        got += std::size_t(n);
    }
    if (std::string_view(ready, sizeof ready) != "ready\n") std::abort();
}

HelperLauncher::~HelperLauncher() {
    // The end of its input ends it once its helpers have ended: their processor time then counts as ours.
    m_child.input.reset();
    (void)m_child.process->wait();  // its status says nothing about any case
}

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments, bool closeOutput) {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.group = platform::ProcessGroup::inherit;
    request.errors = platform::ErrorOutput::inherit;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    m_process = std::move(child->process);
    m_input = std::move(child->input);
    m_output = std::move(child->output);
    m_pid = m_process->pid();
    if (closeOutput) m_output.reset();
}

HelperProcess::HelperProcess(const HelperLauncher& launcher, const std::vector<std::string>& arguments,
                             bool closeOutput) {
    auto [input, ourInput] = make_pipe();
    auto [ourOutput, output] = make_pipe();
    // Closed before the helper exists, so that its first line already meets a pipe nobody reads.
    if (closeOutput) ourOutput.reset();
    m_minder = platform::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = launcher.socket().string();
    // The length must be strictly below the array's size: the zeroed address then keeps a NUL
    // after the copied path.
    if (!m_minder.is_open() || path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(m_minder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();

    std::string payload = "tessary-speech";
    // Each argument needs its own NUL, the last included, or the minder rejects the packet. One
    // argument "--x" makes 14 + 1 + 3 + 1 = 19 bytes. An argument holding a NUL would arrive as
    // two.
    payload.push_back('\0');
    for (const std::string& argument : arguments) payload += argument + '\0';
    iovec part{payload.data(), payload.size()};
    // The receiver tells the two apart by position alone: input first, then output. The message
    // carries duplicates, so our copies of the helper's ends can close when this constructor
    // returns, which lets readLine see the end of the output.
    const int passed[2] = {input.get(), output.get()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof passed);
    std::memcpy(CMSG_DATA(header), passed, sizeof passed);
    if (::sendmsg(m_minder.get(), &message, MSG_NOSIGNAL) != ssize_t(payload.size())) std::abort();
    // Blocks until the minder has forked the helper. A minder that refuses the request closes the
    // connection instead, and the short read aborts.
    if (::recv(m_minder.get(), &m_pid, sizeof m_pid, 0) != ssize_t(sizeof m_pid)) std::abort();
    m_input = std::move(ourInput);
    m_output = std::move(ourOutput);
}

HelperProcess::~HelperProcess() {
    m_input.reset();
    m_output.reset();
    // After wait() the PID may already belong to another process, so no signal is sent.
    if (m_ended) return;
    // A helper the test did not wait for ends at once: killed here and reaped by its owner, or killed by its
    // minder once the connection closes.
    if (m_process) m_process->signal(SIGKILL);
}

void HelperProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_input.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the helper is gone; what it answered is what the test checks
        done += std::size_t(n);
    }
}

void HelperProcess::closeInput() { m_input.reset(); }

// Lines already buffered are served before the pipe is read again. A chunk "a\nb" gives "a" and
// keeps "b" for the next call.
std::optional<std::string> HelperProcess::readLine() {
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!m_output.is_open()) return std::nullopt;
        pollfd fd{m_output.get(), POLLIN, 0};
        // The minute applies to each wait for data, not to the whole line; a partial line stays
        // buffered when it runs out.
        if (::poll(&fd, 1, 60'000) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(m_output.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (m_buffer.empty()) return std::nullopt;
            // A last line without a line feed is still returned, once; the emptied buffer makes
            // the next call return none.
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
    if (m_process) return m_process->wait();
    // Stays -1 when the connection closes without a status.
    int status = -1;
    while (::recv(m_minder.get(), &status, sizeof status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Works only on children of the calling process, adopted ones included; otherwise waitpid fails
// and the result is -1. An exit code of 3 gives 3, a SIGKILL gives 128 + 9 = 137.
int wait_for_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessary::speech_helper::testing
