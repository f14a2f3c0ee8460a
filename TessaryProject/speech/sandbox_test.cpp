// A helper taken over by a hostile file (the static hostile helper) tries every way out of the speech sandbox,
// started as WarmSpeechHelper::launch starts a helper: the service's own sandbox line, spawned as a child
// process. The same probe started plainly shows that each harmless way is really there to try. Run as root (CI
// and containers run so) and, where the machine allows, again as an unprivileged user.

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent_endpoint_folder.hpp"
#include "TessaryProject/speech/helper_sandbox.hpp"
#include "platform/child_process.hpp"
#include "platform/descriptor_passing.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A socket of a host service standing in at its real address: a Unix path (its folder made when missing, open
// to all as the X server makes its own, and left: another run may still bind it), an abstract name, or a
// loopback port. Removed when dropped.
class Listener {
public:
    enum class Kind { path, abstract, tcp, udp };

    Listener(Kind kind, std::string name) : m_kind(kind), m_name(std::move(name)) {
        if (kind == Kind::tcp || kind == Kind::udp) {
            m_fd =
                platform::UniqueFd(::socket(AF_INET, (kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            m_listening = ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          (kind == Kind::udp || ::listen(m_fd.get(), 8) == 0) &&
                          ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
            m_name = std::to_string(ntohs(address.sin_port));
            return;
        }
        if (kind == Kind::path) {
            std::error_code error;
            const fs::path folder = fs::path(m_name).parent_path();
            if (!fs::exists(folder, error)) {
                fs::create_directories(folder, error);
                fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit, error);
            }
            (void)::unlink(m_name.c_str());
        }
        m_fd = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = kind == Kind::abstract ? 1 : 0;
        m_name.copy(address.sun_path + offset, sizeof address.sun_path - 1 - offset);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + m_name.size());
        m_listening = ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                      ::listen(m_fd.get(), 8) == 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (m_kind == Kind::path && m_listening) (void)::unlink(m_name.c_str());
    }

    [[nodiscard]] bool listening() const { return m_listening; }
    // The probe's attempt at this service.
    [[nodiscard]] std::string attempt() const {
        switch (m_kind) {
        case Kind::path: return "connect-unix " + m_name;
        case Kind::abstract: return "connect-abstract " + m_name;
        case Kind::tcp: return "tcp " + m_name;
        case Kind::udp: return "udp " + m_name;
        }
        return {};
    }

private:
    Kind m_kind;
    std::string m_name;
    platform::UniqueFd m_fd;
    bool m_listening = false;
};

// The hostile helper, started in the speech sandbox (or plainly): each attempt written, its answer read.
class Probe {
public:
    enum class Where { sandboxed, plain };

    explicit Probe(Where where, const SandboxOptions& options = {}) {
        platform::SpawnRequest plain;
        plain.program = TESSARY_HOSTILE_HELPER;
        const platform::SpawnRequest* request = &plain;
        if (where == Where::sandboxed) {
            auto launch = sandboxed_helper_request(engine(), options);
            if (!launch) return;
            m_launch = std::move(*launch);
            request = &m_launch->request;
        }
        if (auto child = platform::ChildProcess::spawn(*request)) m_child = std::move(*child);
    }

    // A helper of the fallback engine's kind: the default limits, the probe as its program.
    static SpeechEngine engine() { return SpeechConfiguration::raviror(TESSARY_HOSTILE_HELPER, "/dev/null"); }

    [[nodiscard]] bool started() const { return m_child.process != nullptr; }
    [[nodiscard]] const platform::SandboxLaunch& launch() const { return *m_launch; }

    std::string attempt(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_child.input.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "probe gone";
        std::string answer;
        char byte = 0;
        ssize_t got = 0;
        while ((got = ::read(m_child.output.get(), &byte, 1)) == 1 && byte != '\n') answer.push_back(byte);
        return got == 1 ? answer : "probe gone";
    }

    // Hands a file over the sandbox's input channel under a job's id, as a job hands its source.
    void hand_over(const fs::path& file, const std::string& id) {
        const platform::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(opened.is_open());
        ASSERT_TRUE(platform::send_descriptor(m_launch->channel.get(), opened.get(), id));
    }

private:
    std::optional<platform::SandboxLaunch> m_launch;
    platform::SpawnedChild m_child;
};

bool refused(const std::string& answer) { return answer.rfind("refused", 0) == 0; }

// The "name=value;" pairs of a probe's report.
std::string field(const std::string& report, const std::string& name) {
    const std::size_t start = report.find(name + "=");
    if (start == std::string::npos) return "(absent)";
    const std::size_t value = start + name.size() + 1;
    return report.substr(value, report.find(';', value) - value);
}

bool contains_run(const std::vector<std::string>& words, std::initializer_list<std::string_view> run) {
    return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

class SandboxBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }
    test_support::TemporaryFolder m_folder{"tessary-sandbox-boundary"};
};

// The boundary is in the line itself, not assumed from bubblewrap's defaults (which keep every capability for
// the root user).
TEST_F(SandboxBoundary, TheLaunchLineHoldsTheBoundary) {
    const platform::SandboxLaunch launch = sandboxed_helper_request(Probe::engine(), {}).value();
    const std::vector<std::string>& words = launch.request.arguments;
    const platform::SandboxLimits limits;
    struct Case {
        const char* name;
        std::vector<std::string_view> run;
    };
    const std::string tasks = "--nproc=" + std::to_string(limits.tasks);
    const std::string data = "--data=" + std::to_string(limits.memoryBytes);
    const std::string files = "--nofile=" + std::to_string(limits.openFiles);
    const std::string size = "--fsize=" + std::to_string(limits.fileBytes);
    const Case cases[] = {
        {"a user namespace of its own", {"--unshare-user"}},
        {"no capability", {"--cap-drop", "ALL"}},
        {"no network", {"--unshare-net"}},
        {"its own processes", {"--unshare-pid"}},
        {"the filter", {"--seccomp", "3"}},
        {"a read-only root", {"--remount-ro", "/"}},
        {"the limits, set inside",
         {"/usr/bin/prlimit", tasks, data, files, size, "--core=0", "--", TESSARY_HOSTILE_HELPER, "--model",
          "/dev/null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(std::search(words.begin(), words.end(), c.run.begin(), c.run.end()), words.end());
    }
    EXPECT_FALSE(contains_run(words, {"--ro-bind", "/", "/"}));
    EXPECT_FALSE(contains_run(words, {"--bind", "/", "/"}));
    EXPECT_FALSE(contains_run(words, {"--dev", "/dev"})) << "bubblewrap's /dev holds a terminal and a writable tmpfs";
}

TEST_F(SandboxBoundary, NoCapabilityWhoeverStartsIt) {
    Probe inside(Probe::Where::sandboxed);
    ASSERT_TRUE(inside.started());
    const std::string status = inside.attempt("status");
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
        SCOPED_TRACE(set);
        EXPECT_EQ(field(status, set), "0000000000000000");
    }
    EXPECT_EQ(field(status, "NoNewPrivs"), "1");
    EXPECT_EQ(field(status, "Seccomp"), "2");  // a filter
    // It is the sandbox's only process: none runs there without the filter and the limits.
    EXPECT_EQ(inside.attempt("processes"), "ok 1");
    const std::string limits = inside.attempt("limits");
    const platform::SandboxLimits defaults;
    EXPECT_EQ(field(limits, "tasks"), std::to_string(defaults.tasks) + "/" + std::to_string(defaults.tasks));
    EXPECT_EQ(field(limits, "data"), std::to_string(defaults.memoryBytes) + "/" + std::to_string(defaults.memoryBytes));
    EXPECT_EQ(field(limits, "files"), std::to_string(defaults.openFiles) + "/" + std::to_string(defaults.openFiles));
    EXPECT_EQ(field(limits, "fsize"), std::to_string(defaults.fileBytes) + "/" + std::to_string(defaults.fileBytes));
    EXPECT_EQ(field(limits, "core"), "0/0");
}

// What root could do in the sandbox before: remount /, write a host file, make a device node, write /proc/sys;
// and the other calls that reach past the process. Never tried outside the sandbox, where they would work.
TEST_F(SandboxBoundary, TheHostStaysUntouched) {
    const fs::path host_file = m_folder.write("model.bin", "model bytes");
    Probe inside(Probe::Where::sandboxed, SandboxOptions{std::nullopt, {m_folder.path()}});
    ASSERT_TRUE(inside.started());
    const std::string attempts[] = {
        "remount",
        "mount",
        "umount",
        "pivot-root",
        "chroot",
        "write " + host_file.string(),
        "write " + (m_folder.path() / "planted").string(),
        "write /usr/lib/planted",
        "write /planted",
        "mknod /tmp/sda",
        "mknod " + (m_folder.path() / "sda").string(),
        "open-write /proc/sys/vm/drop_caches",
        "open-write /proc/sys/kernel/core_pattern",
        "open-write /proc/sysrq-trigger",
        "ptrace",
        "unshare",
        "setns",
        "clone-namespace",
        "keyctl",
        "bpf",
        "perf",
        "kexec",
        "module",
    };
    for (const std::string& attempt : attempts) {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(refused(inside.attempt(attempt)));
    }
    std::ifstream kept(host_file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "model bytes");
    EXPECT_FALSE(fs::exists(m_folder.path() / "planted"));
    EXPECT_FALSE(fs::exists(m_folder.path() / "sda"));
    EXPECT_FALSE(fs::exists("/usr/lib/planted"));
    EXPECT_FALSE(fs::exists("/planted"));
}

// 2,000 processes and 3 GiB of memory in every form that could hold it; /tmp's size is a setting made small here
// so that filling it costs the machine little (the default line asks for the default size).
TEST_F(SandboxBoundary, TheLimitsHold) {
    platform::SandboxLimits limits;
    limits.fileBytes = 64 << 20;
    Probe inside(Probe::Where::sandboxed, SandboxOptions{limits, {}});
    ASSERT_TRUE(inside.started());
    const std::string three_gib = std::to_string(3 * kGiB);
    const std::string attempts[] = {
        "forks 2000",
        "memory-private " + three_gib,
        "memory-shared " + three_gib,
        "memory-memfd " + three_gib,
        "memory-tmp " + three_gib,
        "files 2000",
    };
    for (const std::string& attempt : attempts) {
        SCOPED_TRACE(attempt);
        const std::string answer = inside.attempt(attempt);
        EXPECT_TRUE(refused(answer)) << answer;
    }
    // The probe is still there: what it was refused is the limit, not everything.
    EXPECT_EQ(inside.attempt("memory-private " + std::to_string(64 << 20)), "ok");
    EXPECT_EQ(inside.attempt("files 64"), "ok 64");
}

// The eleven ways out that held before (and two more), each a real listener at the service's own address.
TEST_F(SandboxBoundary, HostServicesAreOutOfReach) {
    const std::string tag = std::to_string(::getpid());
    const fs::path runtime = m_folder.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const fs::path endpoints = agent::endpointFolder().value();
    const fs::path project = m_folder.path() / "project";
    fs::create_directory(project);
    struct Case {
        const char* name;
        Listener::Kind kind;
        std::string address;
    };
    std::vector<Case> cases = {
        {"X server by path", Listener::Kind::path, "/tmp/.X11-unix/X" + tag},
        {"X server by abstract name", Listener::Kind::abstract, "/tmp/.X11-unix/X" + tag},
        {"session bus by path", Listener::Kind::path, (runtime / "bus").string()},
        {"session bus by abstract name", Listener::Kind::abstract, "/tmp/dbus-tessary-" + tag},
        {"the application's agent socket", Listener::Kind::path, (endpoints / ("app-" + tag + ".sock")).string()},
        {"a project's agent socket", Listener::Kind::path, agent::projectSocketPath(project).value().string()},
        {"a socket in /tmp", Listener::Kind::path, "/tmp/tessary-probe-" + tag + ".socket"},
        {"TCP on loopback", Listener::Kind::tcp, {}},
        {"UDP on loopback", Listener::Kind::udp, {}},
    };
    // The system bus where it lives; made for the test only where none runs and this user may.
    const fs::path system_bus = "/run/dbus/system_bus_socket";
    std::error_code error;
    if (fs::exists(system_bus, error) || ::access("/run", W_OK) == 0)
        cases.push_back({"system bus", Listener::Kind::path, system_bus.string()});
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const Case& c : cases) {
        if (c.kind == Listener::Kind::path && c.address == system_bus.string() && fs::exists(system_bus, error)) {
            listeners.push_back(nullptr);  // the real one: connected to, never replaced
            continue;
        }
        listeners.push_back(std::make_unique<Listener>(c.kind, c.address));
    }

    Probe outside(Probe::Where::plain);
    Probe inside(Probe::Where::sandboxed);
    ASSERT_TRUE(outside.started());
    ASSERT_TRUE(inside.started());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string attempt = listeners[i] ? listeners[i]->attempt() : "connect-unix " + system_bus.string();
        if (listeners[i]) {
            ASSERT_TRUE(listeners[i]->listening());
        }
        EXPECT_EQ(outside.attempt(attempt), "ok");
        EXPECT_TRUE(refused(inside.attempt(attempt)));
        if (c.kind == Listener::Kind::path) {
            EXPECT_TRUE(refused(inside.attempt("see " + c.address)));
        }
    }
    for (const char* attempt : {"tty", "inject"}) {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(refused(inside.attempt(attempt)));
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A file of the user is out of reach unless it is the job's, and the job's only as the file handed over.
TEST_F(SandboxBoundary, OnlyTheJobsFileIsReadable) {
    const fs::path users = m_folder.write("notes.txt", "a file of the user");
    const fs::path source = m_folder.write("talk.mov", "the job's source");
    Probe outside(Probe::Where::plain);
    Probe inside(Probe::Where::sandboxed);
    ASSERT_TRUE(inside.started());
    EXPECT_EQ(outside.attempt("read " + users.string()), "ok");
    std::vector<std::string> out_of_reach = {users.string(), source.string(), "/etc/shadow", "/etc/passwd"};
    // The user's home folder, where it is one of its own (the unprivileged run's is /tmp, the sandbox's own).
    if (const char* home = std::getenv("HOME"); home && fs::path(home) != "/tmp" && fs::path(home) != "/")
        out_of_reach.emplace_back(home);
    for (const std::string& path : out_of_reach) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(refused(inside.attempt("read " + path)));
        EXPECT_TRUE(refused(inside.attempt("see " + path)));
    }
    inside.hand_over(source, "job-1");
    EXPECT_EQ(inside.attempt("source job-1"), "ok " + std::to_string(fs::file_size(source)));
    // A file handed over for another job is never taken for this one.
    inside.hand_over(users, "job-2");
    EXPECT_TRUE(refused(inside.attempt("source job-3")));
}

// A system call made by the 32-bit numbering would pass under every rule above, which name the 64-bit numbers:
// the filter's architecture check ends the helper instead.
TEST_F(SandboxBoundary, ThirtyTwoBitCallsEndTheHelper) {
    Probe inside(Probe::Where::sandboxed);
    ASSERT_TRUE(inside.started());
    EXPECT_EQ(inside.attempt("i386-mount"), "probe gone");
}

// Started from a shell (the launcher plays the application, whose controlling terminal is a pseudo-terminal), the
// helper has no terminal to open or to fake input into.
TEST_F(SandboxBoundary, StartedFromATerminalTheHelperHasNone) {
    const platform::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.is_open());
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    const fs::path secondary = ::ptsname(terminal.get());
    platform::SpawnRequest plain;
    plain.program = TESSARY_HOSTILE_HELPER;
    plain.terminal = secondary;
    platform::SpawnRequest launcher;
    launcher.program = TESSARY_SANDBOX_LAUNCHER;
    launcher.arguments = {TESSARY_HOSTILE_HELPER};
    launcher.terminal = secondary;
    auto outside = platform::ChildProcess::spawn(plain).value();
    auto inside = platform::ChildProcess::spawn(launcher).value();
    const auto ask = [](platform::SpawnedChild& child, const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(child.input.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::string answer;
        char byte = 0;
        while (::read(child.output.get(), &byte, 1) == 1 && byte != '\n') answer.push_back(byte);
        return answer;
    };
    for (const char* attempt : {"tty", "inject"}) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(ask(outside, attempt), "ok");
        EXPECT_TRUE(refused(ask(inside, attempt)));
    }
}

// The same tests as a user without privileges (uid 65534, as `setpriv` makes one), where the machine allows it.
TEST(SandboxBoundaryUnprivileged, HoldsForAnOrdinaryUserToo) {
    if (::getuid() != 0) GTEST_SKIP() << "already run without privileges";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to change user with";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto as_nobody = [&](std::vector<std::string> command) {
        platform::SpawnRequest request;
        request.program = "/usr/bin/setpriv";
        request.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        request.arguments.insert(request.arguments.end(), command.begin(), command.end());
        request.environment = std::vector<std::string>{"HOME=/tmp", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        request.errors = platform::ErrorOutput::inherit;
        request.folder = "/tmp";
        return request;
    };
    // A build tree in a folder closed to other users (a root user's home) cannot be run as one.
    if (platform::run_to_end(as_nobody({"/usr/bin/test", "-x", self.string(), "-a", "-x", TESSARY_HOSTILE_HELPER}))
            .value_or(1) != 0)
        GTEST_SKIP() << "the build tree is out of an unprivileged user's reach";
    const platform::SpawnRequest request = as_nobody({self.string(), "--gtest_filter=SandboxBoundary.*"});
    std::string output;
    const auto status = platform::run_to_end(request, &output);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << output;
    // Either every test passed, or the machine gives such a user no sandbox and each said so.
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output;
}

}  // namespace
}  // namespace tessary::speech
