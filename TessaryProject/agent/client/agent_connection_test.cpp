#include "TessaryProject/agent/client/agent_connection.hpp"

#include <sys/socket.h>

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tessary::agent {
namespace {

// A faulty server that, after its reply, keeps sending instead of ending the connection: the client takes the
// reply and lets the connection go once its wait for the end has passed, however much keeps coming.
TEST(AgentConnection, AServerThatKeepsSendingAfterItsReplyDoesNotHoldTheClient) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    AgentConnection client{platform::UniqueFd(ends[0])};
    AgentConnection server{platform::UniqueFd(ends[1])};
    std::jthread sending([&server] {
        ASSERT_TRUE(writeFrame(server, R"({"ok":true})"));
        // Sends until the client has gone (a refused send), never ends the connection itself.
        const std::string more(4096, ' ');
        while (::send(server.descriptor(), more.data(), more.size(), MSG_NOSIGNAL) > 0) {}
    });
    const auto reply = readFrame(client, 5);
    awaitPeerEnd(client, 1);
    client.close();  // the sender's next send is refused and it ends
    ASSERT_TRUE(reply) << reply.error().code;
    EXPECT_EQ(*reply, R"({"ok":true})");
}

}  // namespace
}  // namespace tessary::agent
