// The crash test's children: processes that apply title edits to a project folder in an endless loop, reporting
// each committed revision on standard output, until they are killed. Edit n sets the title "title-n" under the
// operation id "edit-n", with the command word given as the third argument ("set_title" of the stand-in core when
// there is none; "rename" of the real one).
//
// This program launches them: each line "<lines> <microseconds>" on its standard input forks one child, passes on
// the child's first <lines> report lines, lets it run <microseconds> longer, kills it with SIGKILL, passes on what it
// wrote before it died and then writes "ended". A fork starts a child in about a millisecond, where a fresh program
// spends about a third of a second loading the libraries the store links, so the test affords hundreds of kills.
// The launcher itself opens nothing of the folder: every child opens (and recovers) it as a new process would.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TessaryProject/project_store.hpp"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());  // a lost report only weakens the parent's check
}

// The child: commits until it is killed (or an edit fails, reported as "error ...").
int commit_until_killed(const char* folder, const char* library, const std::string& word) {
    using namespace tessary;
    auto store = project::ProjectStore::open(folder, true, std::nullopt, std::filesystem::path(library));
    if (!store) {
        say("error " + store.error().code + " " + store.error().message);
        return 1;
    }
    say("opened " + std::to_string(store->snapshot().project.revision));
    for (;;) {
        const std::uint64_t next = store->snapshot().project.revision + 1;
        model::CommandDictionary command{{"type", platform::JsonValue(word)},
                                         {"title", platform::JsonValue("title-" + std::to_string(next))}};
        auto applied = store->apply({command}, "edit-" + std::to_string(next));
        if (!applied) {
            say("error " + applied.error().code + " " + applied.error().message);
            return 1;
        }
        say("committed " + std::to_string(applied->project.revision));
    }
}

// Reads one line of `fd` into `line` (without its line feed); false at the end of the input.
bool read_line(int fd, std::string& pending, std::string& line) {
    for (;;) {
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;  // a line the kill cut short is dropped
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

// Passes on up to `count` whole lines of the child's reports, fewer when they end first.
void pass_on(int fd, std::string& pending, std::size_t count) {
    std::string line;
    for (std::size_t passed = 0; passed < count && read_line(fd, pending, line); ++passed) say(line);
}

// One child: forked, reported on and killed as the request says. False when no child could be started.
bool run_child(const char* folder, const char* library, const std::string& word, std::size_t lines, long microseconds) {
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) return false;
    const pid_t launcher = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // A child outlives no launcher: killed with it, or ended by its next report once nobody reads them.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher) ::_exit(1);
        ::dup2(reports[1], STDOUT_FILENO);
        ::close(reports[0]);
        ::_exit(commit_until_killed(folder, library, word));
    }
    ::close(reports[1]);
    std::string pending;
    pass_on(reports[0], pending, lines);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {}
    ::kill(child, SIGKILL);  // killed, or ended on its own before the kill: either is a case
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    pass_on(reports[0], pending, SIZE_MAX);
    ::close(reports[0]);
    say("ended");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 64;
    const std::string word = argc == 4 ? argv[3] : "set_title";
    // Loaded once here, the edit core is already in every child when its store asks for it (the same handle, its
    // state as fresh as a first load's); loading it in each child looked it up among all the store's libraries.
    if (::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) == nullptr) return 1;
    std::string pending;
    std::string request;
    while (read_line(STDIN_FILENO, pending, request)) {
        unsigned long lines = 0;
        long microseconds = 0;
        if (std::sscanf(request.c_str(), "%lu %ld", &lines, &microseconds) != 2) return 64;
        if (!run_child(argv[1], argv[2], word, lines, microseconds)) return 1;
    }
    return 0;
}
