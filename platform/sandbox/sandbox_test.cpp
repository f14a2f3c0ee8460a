// The launcher's command line holds the boundary, and a real program started through it finds it from inside:
// no capability, no new privileges, the filter, the limits, and a root holding nothing but what it was given.

#include "platform/sandbox/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "test-support/temporary_folder.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

// Uses cat as the probe: it prints a file as seen from inside the sandbox, and its exit status
// tells whether it could.
SandboxedProgram program_of(std::vector<std::string> arguments, std::vector<fs::path> inputs = {}) {
    SandboxedProgram program;
    program.program = "/usr/bin/cat";
    program.arguments = std::move(arguments);
    program.readOnlyInputs = std::move(inputs);
    return program;
}

// What the program printed and its exit status, run to its end in its sandbox.
struct Ran {
    // Stays -1 when the run gives no status, so a launch that failed cannot pass for an exit with
    // 0.
    int status = -1;
    std::string output;
};

Ran run_inside(const SandboxedProgram& program) {
    // value() throws on an error, which fails the test. `launch` lives until the run has ended and
    // keeps the descriptors to be passed, and the parent's end of the channel, open until then.
    SandboxLaunch launch = sandboxed_request(program).value();
    Ran ran;
    auto status = run_to_end(launch.request, &ran.output);
    if (status) ran.status = *status;
    return ran;
}

// The value after "<key>:" on its line of a /proc status text, spaces trimmed.
std::string status_field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The colon keeps a key from matching a longer name: "Seccomp" must not stop at
        // "Seccomp_filters:".
        if (!line.starts_with(key + ":")) continue;
        // For "CapEff:" followed by a tab, the search starts at 7, just after the colon, and the
        // value begins at 8.
        const std::size_t start = line.find_first_not_of(" \t", key.size() + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    // Equals none of the expected values, so a missing line fails the comparison and is named in
    // its message.
    return "(absent)";
}

// The words must be adjacent and in order: {"--seccomp", "3"} is not found when the 3 stands
// elsewhere in the line.
bool contains_run(const std::vector<std::string>& words, std::initializer_list<std::string_view> run) {
    return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

// Runs /usr/bin/true in a sandbox before each test and skips the test where that fails, since a
// machine may forbid the namespaces. The test of the command line does not use this fixture, as it
// starts no sandboxed program.
class SandboxInside : public ::testing::Test {
protected:
    void SetUp() override {
        SandboxedProgram probe;
        probe.program = "/usr/bin/true";
        if (const Ran ran = run_inside(probe); ran.status != 0)
            GTEST_SKIP() << "bubblewrap cannot make its namespaces here (status " << ran.status << ")";
    }
};

TEST(SandboxLaunchLine, HoldsTheBoundary) {
    const test_support::TemporaryFolder folder("tessary-sandbox-line");
    // Of the three inputs only the folder may appear in the line: the root is refused and the
    // missing path is left out.
    SandboxedProgram program = program_of({"--flag"}, {folder.path(), "/", "/nonexistent-input"});
    // Four different numbers, so that two limits swapped in the command line would be noticed.
    program.limits.tasks = 12;
    program.limits.memoryBytes = 1000;
    program.limits.openFiles = 34;
    program.limits.fileBytes = 5000;
    const SandboxLaunch launch = sandboxed_request(program).value();
    const std::vector<std::string>& words = launch.request.arguments;
    EXPECT_EQ(launch.request.program, "/usr/bin/bwrap");
    EXPECT_TRUE(launch.channel.is_open());
    EXPECT_EQ(launch.request.passed.size(), 2u);  // the filter as 3, the program's end of the channel as 4
    struct Case {
        const char* name;
        std::initializer_list<std::string_view> run;
    };
    // The last run starts at the "--" that ends bubblewrap's own options, which shows that prlimit
    // runs inside the sandbox and then starts the program with its arguments.
    const Case present[] = {
        {"own user namespace", {"--unshare-user"}},
        {"every capability dropped", {"--cap-drop", "ALL"}},
        {"no network", {"--unshare-net"}},
        {"own processes", {"--unshare-pid"}},
        {"the filter", {"--seccomp", "3"}},
        {"a read-only root", {"--remount-ro", "/"}},
        {"an input bound read-only", {"--ro-bind", folder.path().c_str(), folder.path().c_str()}},
        {"limits set inside",
         {"--", "/usr/bin/prlimit", "--nproc=12", "--data=1000", "--nofile=34", "--fsize=5000", "--core=0", "--",
          "/usr/bin/cat", "--flag"}},
    };
    for (const Case& c : present) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(contains_run(words, c.run));
    }
    EXPECT_FALSE(contains_run(words, {"--ro-bind", "/", "/"})) << "the whole file system is never bound";
    EXPECT_FALSE(contains_run(words, {"--bind", "/", "/"}));
    EXPECT_EQ(std::find(words.begin(), words.end(), "/nonexistent-input"), words.end());
    ASSERT_TRUE(launch.request.environment);
    // The 4 follows from the order of `passed`, numbered from 3. Putting another descriptor before
    // the channel changes the number that the variable must give.
    EXPECT_NE(std::find(launch.request.environment->begin(), launch.request.environment->end(),
                        std::string(kInputChannelVariable) + "=4"),
              launch.request.environment->end());
}

TEST_F(SandboxInside, NoCapabilityAndTheFilter) {
    // /proc/self is the cat process itself, so the text describes a program as it runs in the
    // sandbox.
    const Ran ran = run_inside(program_of({"/proc/self/status"}));
    ASSERT_EQ(ran.status, 0) << ran.output;
    for (const char* key : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
        SCOPED_TRACE(key);
        // Each set is printed as 16 hexadecimal digits. An empty bounding set (CapBnd) also means
        // that no capability can be gained by executing another file.
        EXPECT_EQ(status_field(ran.output, key), "0000000000000000");
    }
    EXPECT_EQ(status_field(ran.output, "NoNewPrivs"), "1");
    // Mode 2 is seccomp with a filter; 0 would mean none.
    EXPECT_EQ(status_field(ran.output, "Seccomp"), "2");
}

TEST_F(SandboxInside, TheLimitsHold) {
    SandboxedProgram program = program_of({"/proc/self/limits"});
    // Each limit here differs from its default (tasks default to at least 68), so a setting that
    // was ignored would show. The data limit is 3 * 2^28 = 805'306'368 bytes.
    program.limits.tasks = 40;
    program.limits.memoryBytes = std::uint64_t{3} << 28;
    program.limits.openFiles = 48;
    program.limits.fileBytes = std::uint64_t{1} << 20;
    const Ran ran = run_inside(program);
    ASSERT_EQ(ran.status, 0) << ran.output;
    struct Case {
        const char* limit;
        std::string value;
    };
    const Case cases[] = {{"Max processes", "40"},
                          {"Max data size", std::to_string(std::uint64_t{3} << 28)},
                          {"Max open files", "48"},
                          {"Max file size", std::to_string(std::uint64_t{1} << 20)},
                          {"Max core file size", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // "Max processes  40  40  processes": the soft and the hard limit.
        std::istringstream lines(ran.output);
        // Stays empty when the limit has no line, and both comparisons below then fail.
        std::string found;
        // The names hold spaces themselves, so the name is cut off by its length before the rest
        // is split into words.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(c.limit)) found = line.substr(std::string_view(c.limit).size());
        std::istringstream values(found);
        std::string soft, hard;
        values >> soft >> hard;
        EXPECT_EQ(soft, c.value);
        // The hard limit counts as much as the soft one, which a process may raise as far as the
        // hard one.
        EXPECT_EQ(hard, c.value);
    }
}

TEST_F(SandboxInside, TheRootHoldsOnlyWhatItWasGiven) {
    const test_support::TemporaryFolder folder("tessary-sandbox-root");
    const fs::path given = folder.write("given.txt", "the model");
    const fs::path beside = folder.write("beside.txt", "a file of the user");
    // Shows first that an input can be read, so that the failures below are not those of a sandbox
    // that shows nothing at all.
    EXPECT_EQ(run_inside(program_of({given.string()}, {given})).output, "the model");
    struct Case {
        const char* name;
        fs::path path;
    };
    const Case hidden[] = {{"a file beside an input", beside}, {"the accounts", "/etc/passwd"},
                           {"the home folders", "/home"},      {"the root user's folder", "/root"},
                           {"the runtime folders", "/run"},    {"the programs", "/usr/bin/sh"},
                           {"the host's /tmp", folder.path()}};
    for (const Case& c : hidden) {
        SCOPED_TRACE(c.name);
        // Binds the same input as the successful run above; only the path asked for differs.
        EXPECT_NE(run_inside(program_of({c.path.string()}, {given})).status, 0);
    }
}

TEST(ProcessorTime, CountsTheProcessAndWhatItReaped) {
    SpawnRequest request;
    request.program = "/bin/sh";
    // The digest runs in a child the shell reaps before it prints; the shell then waits on its input.
    request.arguments = {"-c", "head -c 30000000 /dev/zero | sha256sum >/dev/null; echo done; read line || true"};
    auto child = ChildProcess::spawn(request).value();
    std::string said;
    char byte = 0;
    while (::read(child.output.get(), &byte, 1) == 1 && byte != '\n') said.push_back(byte);
    ASSERT_EQ(said, "done");
    // The shell is still waiting for its input here, so its entry in /proc is there to be read.
    const auto used = processor_time_of_tree(child.process->pid());
    ASSERT_TRUE(used);
    // The shell itself does next to nothing: the time comes from the children it reaped, whose
    // 30'000'000 bytes of hashing lift it above one clock tick.
    EXPECT_GT(used->count(), 0);
    // Ends the shell's `read`, without which the wait below would not return. That `read` fails at
    // the end of input, and `|| true` turns this into the exit status 0.
    child.input.reset();
    EXPECT_EQ(child.process->wait(), 0);
}

}  // namespace
}  // namespace tessary::platform
