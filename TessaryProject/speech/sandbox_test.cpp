// A helper taken over by a hostile file tries the ways out of the speech sandbox, started by the service's own
// sandbox line; the same probe run without the sandbox shows every way is really there to try.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent_endpoint_folder.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"
#include "platform/child_process.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;

// A Unix socket listening at a path, removed again when dropped. Its folder is made when missing (open to all,
// as the X server makes its own) and stays: another run of these tests may have put it in a sandbox line
// already, and bubblewrap cannot empty a folder that is gone.
class Listener {
public:
    explicit Listener(fs::path path) : m_path(std::move(path)) {
        std::error_code error;
        if (!fs::exists(m_path.parent_path(), error)) {
            fs::create_directories(m_path.parent_path(), error);
            fs::permissions(m_path.parent_path(), fs::perms::all | fs::perms::sticky_bit, error);
        }
        m_fd = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        (void)::unlink(m_path.c_str());
        m_listening = ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_fd.get(), 8) == 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { (void)::unlink(m_path.c_str()); }
    [[nodiscard]] const fs::path& path() const { return m_path; }
    [[nodiscard]] bool listening() const { return m_listening; }

private:
    fs::path m_path;
    platform::UniqueFd m_fd;
    bool m_listening = false;
};

// The probe started by `request`: each attempt written, its answer read.
class Probe {
public:
    explicit Probe(const platform::SpawnRequest& request) {
        auto child = platform::ChildProcess::spawn(request);
        if (child) m_child = std::move(*child);
    }
    [[nodiscard]] bool started() const { return m_child.process != nullptr; }
    std::string attempt(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_child.input.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "probe gone";
        std::string answer;
        char byte = 0;
        while (::read(m_child.output.get(), &byte, 1) == 1 && byte != '\n') answer.push_back(byte);
        return answer;
    }

private:
    platform::SpawnedChild m_child;
};

platform::SpawnRequest plain_request() {
    platform::SpawnRequest request;
    request.program = TESSARY_SANDBOX_PROBE;
    request.arguments = {"--model", "/dev/null"};
    return request;
}

platform::SpawnRequest sandboxed_request() {
    SpeechEngine engine;
    engine.helper = TESSARY_SANDBOX_PROBE;
    engine.model = "/dev/null";
    return sandboxed_helper_request(engine, {}).value();
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }
};

TEST_F(SandboxTest, HostUnixSocketsAreOutOfReach) {
    const std::string tag = std::to_string(::getpid());
    const fs::path endpoint_folder = agent::endpointFolder().value();
    const Listener in_tmp(fs::path("/tmp") / ("tessary-probe-" + tag + ".socket"));
    const Listener in_endpoint_folder(endpoint_folder / ("probe-" + tag + ".socket"));
    const Listener x_server(fs::path("/tmp/.X11-unix") / ("X-probe-" + tag));
    struct Case {
        const char* name;
        const Listener& listener;
        bool visible_inside;  // only a hidden folder takes the path itself away
    };
    const Case cases[] = {{"socket in /tmp", in_tmp, true},
                          {"socket in the endpoint folder", in_endpoint_folder, false},
                          {"X server socket", x_server, false}};

    Probe outside(plain_request());
    Probe inside(sandboxed_request());
    ASSERT_TRUE(outside.started());
    ASSERT_TRUE(inside.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.listener.listening());
        EXPECT_EQ(outside.attempt("connect " + c.listener.path().string()), "ok");
        EXPECT_EQ(inside.attempt("connect " + c.listener.path().string()).rfind("refused", 0), 0u);
        EXPECT_EQ(inside.attempt("see " + c.listener.path().string()) == "ok", c.visible_inside);
    }
    // The probe inside still works: what it is refused is the way out, not everything.
    EXPECT_EQ(inside.attempt("see " + std::string(TESSARY_SANDBOX_PROBE)), "ok");
}

// The agent endpoint's folder is wherever its own rules put it: below $XDG_RUNTIME_DIR when set, else in
// /run/user/<uid> or /tmp. Inside, a socket there is neither reachable nor visible, whichever place it is.
TEST_F(SandboxTest, TheAgentEndpointFolderIsEmptyInside) {
    const fs::path runtime = fs::temp_directory_path() / ("tessary-sandbox-runtime-" + std::to_string(::getpid()));
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const char* kept = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> original = kept ? std::optional<std::string>(kept) : std::nullopt;
    struct Case {
        const char* name;
        std::optional<fs::path> runtime_folder;
    };
    for (const Case& c : {Case{"runtime folder set", runtime}, Case{"no runtime folder", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        if (c.runtime_folder)
            ::setenv("XDG_RUNTIME_DIR", c.runtime_folder->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        const fs::path endpoints = agent::endpointFolder().value();
        const Listener endpoint(endpoints / ("probe-" + std::to_string(::getpid()) + ".sock"));
        ASSERT_TRUE(endpoint.listening());
        Probe outside(plain_request());
        Probe inside(sandboxed_request());
        ASSERT_TRUE(outside.started());
        ASSERT_TRUE(inside.started());
        EXPECT_EQ(outside.attempt("connect " + endpoint.path().string()), "ok");
        EXPECT_EQ(inside.attempt("connect " + endpoint.path().string()).rfind("refused", 0), 0u);
        EXPECT_NE(inside.attempt("see " + endpoint.path().string()), "ok");
    }
    if (original)
        ::setenv("XDG_RUNTIME_DIR", original->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
}

TEST_F(SandboxTest, StartedFromATerminalTheHelperHasNone) {
    const platform::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.is_open());
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    const fs::path secondary = ::ptsname(terminal.get());

    // Both run in a session whose controlling terminal is the pseudo-terminal: the first is the probe itself,
    // the second plays the application, which starts the probe as it starts a helper.
    platform::SpawnRequest plain = plain_request();
    plain.terminal = secondary;
    platform::SpawnRequest launcher;
    launcher.program = TESSARY_SANDBOX_PROBE;
    launcher.arguments = {"--launch"};
    launcher.terminal = secondary;
    Probe outside(plain);
    Probe inside(launcher);
    ASSERT_TRUE(outside.started());
    ASSERT_TRUE(inside.started());
    for (const char* attempt : {"tty", "inject"}) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(outside.attempt(attempt), "ok");
        EXPECT_EQ(inside.attempt(attempt).rfind("refused", 0), 0u);
    }
}

}  // namespace
}  // namespace tessary::speech
