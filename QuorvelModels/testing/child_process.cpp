#include "QuorvelModels/testing/child_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tessary::model_store::testing {
namespace {

platform::SpawnRequest request_of(const std::vector<std::string>& argv, platform::ErrorOutput errors) {
    platform::SpawnRequest request;
    request.program = argv.at(0);
    request.arguments.assign(argv.begin() + 1, argv.end());
    request.errors = errors;
    return request;
}

[[noreturn]] void cannot_start(const std::string& program, const platform::Error& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.message().c_str());
    std::abort();
}

// The exit status, or -1 for a child ended by a signal (the platform's 128 plus the signal's number; these
// test programs exit with small codes).
int status_of(platform::ChildProcess& process) {
    const int code = process.wait();
    return code > 128 ? -1 : code;
}

}  // namespace

LineChild::LineChild(const std::vector<std::string>& argv) {
    auto spawned = platform::ChildProcess::spawn(request_of(argv, platform::ErrorOutput::inherit));
    if (!spawned) cannot_start(argv.at(0), spawned.error());
    m_child = std::move(*spawned);
}

std::optional<std::string> LineChild::read_line() {
    for (;;) {
        if (const size_t newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(m_child.output.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<size_t>(got));
    }
}

void LineChild::write_line(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(m_child.input.get(), text.data(), text.size());
}

int LineChild::wait() { return status_of(*m_child.process); }

int run_program(const std::vector<std::string>& argv) {
    auto spawned = platform::ChildProcess::spawn(request_of(argv, platform::ErrorOutput::discard));  // chatter
    if (!spawned) cannot_start(argv.at(0), spawned.error());
    spawned->input.reset();
    return status_of(*spawned->process);
}

}  // namespace tessary::model_store::testing
