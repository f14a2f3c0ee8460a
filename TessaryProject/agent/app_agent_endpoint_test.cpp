#include "TessaryProject/agent/app_agent_endpoint.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

const std::string kNoProject = R"({"error":{"code":"no_project","message":"Open a project in Tessary, then retry."},)"
                               R"("ok":false})";

AgentServer::Handler answering(std::string reply) {
    return [reply](std::string_view, std::stop_token) { return reply; };
}

std::string ask(const fs::path& socket) { return AgentClient::sendToApp(R"({"method":"inspect"})", socket); }

TEST(AppAgentEndpoint, OneApplicationPerUserAnswers) {
    TemporaryFolder folder("app-endpoint");
    const fs::path socket = folder.path() / "app.sock";
    AppAgentEndpoint first(socket, answering("{\"first\":1}"));
    ASSERT_TRUE(first.start());
    EXPECT_TRUE(first.start()) << "started already: nothing happens";
    EXPECT_EQ(first.path(), socket);
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "app.lock"));
    // A second application of the same user: the lock keeps it away from the first one's socket.
    AppAgentEndpoint second(socket, answering("{\"second\":1}"));
    const auto refused = second.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (project::StoreError{"endpoint_in_use", "Another Tessary is already answering coding agents."}));
    EXPECT_EQ(second.path(), std::nullopt);
    EXPECT_EQ(ask(socket), "{\"first\":1}");
    // Once the first stops, its socket file is gone and the lock free: the second takes over.
    first.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    ASSERT_TRUE(second.start());
    EXPECT_EQ(ask(socket), "{\"second\":1}");
    EXPECT_TRUE(fs::exists(folder.path() / "app.lock")) << "the lock file is never deleted";
}

TEST(AppAgentEndpoint, AStaleSocketIsReplacedAndAnythingElseRefused) {
    TemporaryFolder folder("app-endpoint");
    const fs::path socket = folder.path() / "agents.socket";
    {
        // What a crashed run leaves: a bound socket file nobody listens on.
        const platform::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const SocketAddress address = socketAddress(socket).value();
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
    }
    AppAgentEndpoint endpoint(socket, answering("{}"));
    ASSERT_TRUE(endpoint.start());
    EXPECT_EQ(ask(socket), "{}");
    EXPECT_TRUE(fs::exists(folder.path() / "agents.socket.lock")) << "a path without .sock keeps its whole name";
    // A socket file another run has put at the path since is left alone.
    fs::remove(socket);
    std::ofstream(socket) << "someone else's";
    endpoint.stop();
    EXPECT_TRUE(fs::is_regular_file(socket));
    // A regular file at the path is refused and kept.
    const auto refused = endpoint.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "unsafe_endpoint");
    EXPECT_EQ(refused.error().message, "The local endpoint path is occupied by a different file.");
    EXPECT_TRUE(fs::is_regular_file(socket));
    EXPECT_EQ(endpoint.path(), std::nullopt);
    // The refused start let its lock go: another endpoint may take it.
    fs::remove(socket);
    AppAgentEndpoint other(socket, answering("{}"));
    EXPECT_TRUE(other.start());
}

TEST(AppAgentEndpoint, ALockFileThatIsNotTheUsersRegularFileIsRefused) {
    TemporaryFolder folder("app-endpoint");
    fs::create_directory(folder.path() / "app.lock");
    AppAgentEndpoint endpoint(folder.path() / "app.sock", answering("{}"));
    const auto refused = endpoint.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "endpoint_unavailable");
    fs::remove(folder.path() / "app.lock");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "app.lock");
    EXPECT_FALSE(endpoint.start()) << "a link is not followed";
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "app.sock")));
    EXPECT_EQ(AppAgentEndpoint::lockPath("/run/user/1/tessary/app.sock"), fs::path("/run/user/1/tessary/app.lock"));
}

TEST(AppAgentEndpoint, RequestsGoToTheProjectOpenNow) {
    TemporaryFolder folder("app-endpoint");
    ServerSlot slot;
    AppAgentEndpoint endpoint(folder.path() / "app.sock", [&slot](std::string_view request, std::stop_token stop) {
        return slot.forward(request, std::move(stop));
    });
    ASSERT_TRUE(endpoint.start());
    EXPECT_EQ(ask(folder.path() / "app.sock"), kNoProject);
    auto project = std::make_shared<AgentServer>(answering(R"({"ok":true,"value":"project"})"));
    ASSERT_TRUE(project->start(folder.path() / "project.sock"));
    slot.set(project);
    EXPECT_EQ(ask(folder.path() / "app.sock"), R"({"ok":true,"value":"project"})");
    // A project server that has stopped answers no_project itself, before the slot is cleared.
    project->stop();
    EXPECT_EQ(ask(folder.path() / "app.sock"), kNoProject);
    slot.clear(std::make_shared<AgentServer>(answering("{}")));
    slot.clear(project);
    EXPECT_EQ(ask(folder.path() / "app.sock"), kNoProject);
}

}  // namespace
}  // namespace tessary::agent
