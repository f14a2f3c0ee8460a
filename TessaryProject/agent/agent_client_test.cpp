#include "TessaryProject/agent/client/agent_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// A private endpoint folder and a project folder, so the default sockets of the test are its own.
struct Places {
    TemporaryFolder scratch{"agent-client"};
    fs::path project = scratch.path() / "project";
    Places() {
        fs::create_directory(scratch.path() / "runtime");
        fs::create_directory(project);
        ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "runtime").c_str(), 1);
    }
    ~Places() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

TEST(AgentClient, NothingAnsweringGivesTheNotOpenReplies) {
    Places places;
    EXPECT_EQ(AgentClient::sendToApp(R"({"method":"inspect"})", std::nullopt), agentError(AgentClient::appNotOpen()));
    EXPECT_EQ(
        agentError(AgentClient::appNotOpen()),
        R"({"error":{"code":"app_not_open","message":"Tessary isn't open. Open it with your project, then retry."},"ok":false})");
    EXPECT_EQ(AgentClient::sendToEndpoint(R"({"method":"inspect"})", places.project),
              agentError(AgentClient::projectNotOpen()));
    const auto owned = AgentClient::send(R"({"method":"inspect"})", places.project);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().code, "owner_unreachable");
    EXPECT_EQ(owned.error().message,
              "Tessary owns this project but its endpoint is unavailable. Keep the same "
              "operation ID and retry; no offline write was attempted.");
    // A path too long for a socket address is refused before any connection is tried.
    const fs::path tooLong = places.scratch.path() / std::string(104, 's');
    for (const std::string& reply :
         {AgentClient::sendToApp("{}", tooLong), AgentClient::sendToEndpointAt("{}", tooLong)})
        EXPECT_EQ(reply,
                  R"({"error":{"code":"endpoint_path","message":"The local endpoint path is too long."},"ok":false})");
}

// A refusal about one file names it beside its sentence; one about none has no such key.
TEST(AgentClient, ARefusalOfOneFileNamesIt) {
    EXPECT_EQ(agentError({"missing_source", "Gone.", {}, "/x/take 2.mp4"}),
              R"({"error":{"code":"missing_source","file":"/x/take 2.mp4","message":"Gone."},"ok":false})");
    EXPECT_EQ(agentError({"invalid_request", "No.", {}}),
              R"({"error":{"code":"invalid_request","message":"No."},"ok":false})");
}

TEST(AgentClient, OneExchangeWithAProjectServer) {
    Places places;
    AgentServer server([](std::string_view request, std::stop_token stop) {
        if (request == R"({"method":"twice"})") return std::string("{\"ok\":true}\n{\"ok\":false}");
        return AgentSession{}.handle(request, stop);
    });
    ASSERT_TRUE(server.start(projectSocketPath(places.project).value()));
    const std::string unknown =
        R"({"error":{"code":"unknown_method","message":"Unknown agent method: nope."},"ok":false})";
    EXPECT_EQ(AgentClient::sendToEndpoint(R"({"method":"nope"})", places.project), unknown);
    EXPECT_EQ(AgentClient::send(R"({"method":"nope"})", places.project), unknown);
    EXPECT_EQ(AgentClient::sendToEndpointAt(R"({"method":"nope"})", projectSocketPath(places.project).value()),
              unknown);
    // The reply is what came before its first line feed.
    EXPECT_EQ(AgentClient::sendToEndpoint(R"({"method":"twice"})", places.project), R"({"ok":true})");
}

// The server frees a connection's slot only after it has written the reply; a client that connects again the
// moment it has read one must not find its own finished exchanges still holding every slot (a busy machine may
// leave the server's thread between its write and the slot's release for a long while).
TEST(AgentClient, BackToBackExchangesNeverFindTheirOwnSlotsTaken) {
    Places places;
    AgentServer server([](std::string_view, std::stop_token) { return std::string(R"({"ok":true})"); },
                       AgentServer::Limits{.connections = 1, .receiveTimeoutSeconds = 10});
    ASSERT_TRUE(server.start(projectSocketPath(places.project).value()));
    int refused = 0;
    for (int i = 0; i < 2000; ++i)
        if (AgentClient::sendToEndpoint(R"({"method":"inspect"})", places.project) != R"({"ok":true})") ++refused;
    EXPECT_EQ(refused, 0);
}

TEST(AgentClient, AnEndpointThatClosesAtOnceEndsTheCall) {
    Places places;
    const fs::path app = places.scratch.path() / "runtime" / "full.sock";
    AgentServer full([](std::string_view, std::stop_token) { return std::string("{}"); },
                     AgentServer::Limits{.connections = 0, .receiveTimeoutSeconds = 10});
    ASSERT_TRUE(full.start(app));
    const std::string reply = AgentClient::sendToApp(R"({"method":"inspect"})", app);
    EXPECT_TRUE(reply.starts_with(R"({"error":{"code":"endpoint_closed")")) << reply;
}

TEST(AgentClient, AStoppedCallerGetsTheCancelledReply) {
    Places places;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool waiting = false;
    AgentServer server([&](std::string_view, std::stop_token stop) {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, stop, [] { return false; });  // until the server stops
        return std::string("{}");
    });
    ASSERT_TRUE(server.start(projectSocketPath(places.project).value()));
    std::string reply;
    std::jthread caller([&](std::stop_token stop) {
        reply = AgentClient::sendToEndpoint(R"({"method":"export"})", places.project, stop);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting; });
    }
    caller.request_stop();
    caller.join();
    EXPECT_EQ(reply, R"({"error":{"code":"cancelled","message":"The operation was cancelled."},"ok":false})");
}

TEST(AgentClient, AnEndpointOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can run an endpoint as another user";
    constexpr uid_t kNobody = 65534;
    Places places;
    const fs::path path = places.scratch.path() / "runtime" / "other.sock";
    for (const fs::path& folder : {places.scratch.path(), places.scratch.path() / "runtime"})
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An endpoint of another user that answers anyone: only the client's own check keeps its reply out.
        ::close(ready[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const SocketAddress address = socketAddress(path).value();
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
            ::listen(listener, 1) != 0)
            ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        const int accepted = ::accept(listener, nullptr, nullptr);
        (void)!::send(accepted, "{\"ok\":true}\n", 12, MSG_NOSIGNAL);  // the client may be gone already
        char byte = 0;
        (void)!::read(accepted, &byte, 1);  // until the client has gone
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the endpoint as nobody did not start";
    ::close(ready[0]);
    EXPECT_EQ(
        AgentClient::sendToEndpointAt(R"({"method":"apply"})", path),
        R"({"error":{"code":"peer_denied","message":"The agent endpoint accepts only the current user."},"ok":false})");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tessary::agent
