// The MCP HTTP server over real loopback sockets: its checks in their order with the exact replies, the ways in
// that must stay shut (another page's origin, another host name, no or another token), time-outs, stopping, and
// tool calls reaching a real project through a real agent server.
#include "TessaryProject/agent/mcp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent/test_served_project.hpp"
#include "platform/unique_fd.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using platform::JsonValue;

// Returns a blocking, connected IPv4 socket that the caller owns. The kernel completes the
// connection from the listening queue, so returning does not mean the server has accepted it yet.
// A failed connect is recorded by EXPECT without ending the test, and the unconnected socket is
// still handed back.
platform::UniqueFd connectTo(std::uint16_t port) {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return socket;
}

// send may take fewer bytes than offered, so the view is shortened by what went out until it is
// empty. MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
// SIGPIPE would end the whole test process.
void sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the server may close early (a refused head); its reply still comes
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Collects bytes until the server closes the connection, which it does after its one reply. A
// reset and an orderly end both return what had arrived, so an empty string means closed without a
// reply. There is no time-out here: a connection the server leaves open blocks the caller.
std::string readToEnd(int socket) {
    std::string all;
    char chunk[65'536];
    for (;;) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0) return all;
        all.append(chunk, static_cast<std::size_t>(got));
    }
}

// One request out (its sending side then closed, unless `keepOpen`), the whole reply back.
std::string roundTrip(std::uint16_t port, std::string_view request, bool keepOpen = false) {
    const platform::UniqueFd socket = connectTo(port);
    sendAll(socket.get(), request);
    // The half-close tells the server that no more bytes are coming while the reply can still be
    // read. That is how a body shorter than its Content-Length gets an immediate 400 in the table
    // below. With `keepOpen` the server sees silence instead, which the time-out test needs.
    if (!keepOpen) ::shutdown(socket.get(), SHUT_WR);
    return readToEnd(socket.get());
}

// `headers` is either empty or whole lines that each end in \r\n, because Content-Length is
// appended directly after it. The length is that of `body` in bytes, 40 for kPing. A caller that
// passes its own Content-Length therefore sends the header twice, which one case below does on
// purpose.
std::string post(std::string_view headers, std::string_view body) {
    return "POST /mcp HTTP/1.1\r\n" + std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

// The server answers a ping without calling the handler. The tests rely on this: the fixture's
// handler blocks until released, yet pings sent before any release still get their reply.
const char* const kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Runs a started server whose handler parks each tool call until the test sets m_release, so a
// test can hold requests in progress for as long as it needs. A test that sends a tools/call has
// to set m_release and notify, or the server's destructor, which waits for its connections, would
// not return.
class MCPServerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may take it that the
    // server is listening.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    // value() throws when the server is not listening, so this and host() are for use between a
    // start and a stop. The port is asked for each time because a restart may be given another
    // one.
    std::uint16_t port() const { return m_server.port().value(); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
    std::string bearer() const { return "Authorization: Bearer " + m_server.token() + "\r\n"; }

    // Guards m_entered, m_inside and m_release, which the server's worker threads and the test
    // thread share.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    // Counts arrivals and is not lowered when a request leaves. Until m_release is set nobody can
    // leave, so up to then it is also the number of requests inside at once.
    int m_inside = 0;  // requests that reached the handler
    // Stays true once set, so later tool calls in the same test pass straight through the handler.
    bool m_release = false;
    // Declared last so that it is destroyed first: its destructor waits for the connections, whose
    // handlers use the mutex, condition variable and flags above. Moving it up would let a running
    // handler touch destroyed members.
    MCPServer m_server{"1.0", [this](std::string_view, std::stop_token stop) {
                           std::unique_lock lock(m_lock);
                           m_entered = true;
                           ++m_inside;
                           m_changed.notify_all();
                           // Waiting gives up m_lock, which lets other requests enter and be
                           // counted. The predicate ignores the stop token, so a cancelled request
                           // stays here until released; the stop test uses that to keep a stop
                           // unfinished.
                           m_changed.wait(lock, [&] { return m_release; });
                           return std::string(stop.stop_requested() ? R"({"ok":false})" : R"({"ok":true,"value":{}})");
                       }};
};

// Compares each reply byte for byte, headers and their order included. Requests with two faults
// fix the order of the checks: /other with a wrong token gets 401 and not 404, so the path is
// looked at after the token, and a chunked request without a length gets 501 and not 411.
TEST_F(MCPServerTest, ChecksInOrderWithExactReplies) {
    const std::string at = std::to_string(port());
    const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n";
    const std::string tail = "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    // Puts a reply together in the server's order: status line, the headers special to that reply,
    // Content-Length, then the two headers common to all these replies. With empty `headers` and
    // `body` it yields the status line, Content-Length: 0 and the tail.
    const auto reply = [&](const std::string& status, const std::string& headers, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
               tail + body;
    };
    const std::string forbiddenHost =
        reply("403 Forbidden", plain, "This server answers only at 127.0.0.1:" + at + ".\n");
    const std::string webPage = reply("403 Forbidden", plain, "Requests from web pages are refused.\n");
    // No bearer credentials at all, which includes another scheme such as Basic, gets a challenge
    // without an error code. A bearer token that does not match gets error="invalid_token" and a
    // different text.
    const std::string noToken = reply("401 Unauthorized", plain + "WWW-Authenticate: Bearer realm=\"tessary\"\r\n",
                                      "Supply the bearer token from Help > Use with Coding Agents.\n");
    const std::string wrongToken =
        reply("401 Unauthorized", plain + "WWW-Authenticate: Bearer realm=\"tessary\", error=\"invalid_token\"\r\n",
              "The bearer token is not this launch's. Copy the command again from Help > Use with Coding Agents.\n");
    const std::string bad = reply("400 Bad Request", "", "");
    // The reply's keys come in alphabetical order, unlike those of the request. Since the
    // comparison is by bytes, a change in how the JSON is written would fail here even if its
    // meaning stayed the same.
    const std::string ok =
        reply("200 OK", "Content-Type: application/json\r\n", R"({"id":1,"jsonrpc":"2.0","result":{}})");
    const std::string auth = bearer();
    const std::string good = host() + auth;
    // A well-formed token that belongs to another server object. That server is a temporary and is
    // never started, so its empty handler is not called; its token is copied into the string
    // before the temporary goes away at the end of the statement.
    const std::string earlier = "Authorization: Bearer " + MCPServer("1.0", {}).token() + "\r\n";

    // Each pair is a raw request and its whole expected reply. Some differ from an accepted
    // request by very little: a slash after the origin is refused, a second space after "Bearer"
    // makes the token wrong, while the scheme and the host name may be in either case but the
    // method may not. 16777217 is 16 * 1024 * 1024 + 1, one byte over the limit, and is refused
    // from the header alone, as no body is sent.
    const std::pair<std::string, std::string> cases[] = {
        {post(auth, kPing), forbiddenHost},
        {post("Host: 127.0.0.1\r\n" + auth, kPing), forbiddenHost},
        {post("Host: 127.0.0.1:1\r\n" + auth, kPing), forbiddenHost},
        {post("Host: evil.example:" + at + "\r\n" + auth, kPing), forbiddenHost},
        {post("Host: LOCALHOST:" + at + "\r\n" + auth, kPing), ok},
        {post(good + "Origin: http://localhost:" + at + "\r\n", kPing), ok},
        {post(good + "Origin: http://localhost:" + at + "/\r\n", kPing), webPage},
        {post(good + "Origin: https://example.com\r\n", kPing), webPage},
        {post(good + "Origin: null\r\n", kPing), webPage},
        {post(host(), kPing), noToken},
        {post(host() + "Authorization: Basic abcdefgh\r\n", kPing), noToken},
        {post(host() + earlier, kPing), wrongToken},
        {post(host() + "Authorization: Bearer  " + m_server.token() + "\r\n", kPing), wrongToken},
        {post(host() + "Authorization: bearer " + m_server.token() + "\r\n", kPing), ok},
        {"POST /other HTTP/1.1\r\n" + host() + earlier + "Content-Length: 0\r\n\r\n", wrongToken},
        {"POST /other HTTP/1.1\r\n" + good + "Content-Length: 0\r\n\r\n", reply("404 Not Found", "", "")},
        {"GET /mcp HTTP/1.1\r\n" + good + "\r\n", reply("405 Method Not Allowed", "Allow: POST\r\n", "")},
        {"post /mcp HTTP/1.1\r\n" + good + "\r\n", reply("405 Method Not Allowed", "Allow: POST\r\n", "")},
        {"POST /mcp?session=1 HTTP/1.0\r\n" + good + "Content-Length: " + std::to_string(std::strlen(kPing)) +
             "\r\n\r\n" + kPing,
         ok},
        {"POST /mcp HTTP/1.1\r\n" + good + "Transfer-Encoding: chunked\r\n\r\n",
         reply("501 Not Implemented", plain, "Send a Content-Length body.\n")},
        {"POST /mcp HTTP/1.1\r\n" + good + "\r\n", reply("411 Length Required", "", "")},
        {"POST /mcp HTTP/1.1\r\n" + good + "Content-Length: 16777217\r\n\r\n",
         reply("413 Content Too Large", plain, "Requests are limited to 16 MiB.\n")},
        {post(good + "Content-Type: Application/JSON; charset=utf-8\r\n", kPing), ok},
        {post(good + "Content-Type: text/plain\r\n", kPing),
         reply("415 Unsupported Media Type", plain, "Send application/json.\n")},
        {post(good + "Content-Type: ;\r\n", kPing),
         reply("415 Unsupported Media Type", plain, "Send application/json.\n")},
        {post(good + "Accept: text/event-stream\r\n", kPing),
         reply("406 Not Acceptable", plain, "This server responds with application/json.\n")},
        {post(good + "Accept: text/event-stream, application/json\r\n", kPing), ok},
        {post(good + "MCP-Protocol-Version: 2024-11-05\r\n", kPing),
         reply("400 Bad Request", plain, "Unsupported MCP protocol version 2024-11-05.\n")},
        {post(good + "MCP-Protocol-Version: 2025-06-18\r\n", kPing), ok},
        {"POST /mcp HTTP/1.1\r\n" + good + "Content-Length: +5\r\n\r\n", bad},
        {"POST /mcp HTTP/1.1\r\n" + good + "Content-Length: 1e3\r\n\r\n", bad},
        {"POST /mcp HTTP/1.1\r\n" + good + "Content-Length:\r\n\r\n", bad},
        {post(good + "Content-Length: 5\r\n", kPing), bad},
        {post(good + "Host: 127.0.0.1:" + at + "\r\n", kPing), bad},
        {post(good + "X Bad: 1\r\n", kPing), bad},
        {"POST /mcp HTTP/2\r\n" + good + "\r\n", bad},
        {"POST  /mcp HTTP/1.1\r\n" + good + "\r\n", bad},
        {"POST /mcp HTTP/1.1\r\n" + good + "Content-Length: 40\r\n\r\n{", bad},
        {post(good, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), reply("202 Accepted", "", "")},
        {post(good, "nope"), reply("400 Bad Request", "Content-Type: application/json\r\n",
                                   R"({"error":{"code":-32700,"message":"Parse error: the message is not JSON."},)"
                                   R"("id":null,"jsonrpc":"2.0"})")},
    };
    // Every case opens its own connection, so one refused request cannot affect the next. EXPECT
    // lets the remaining cases run after a mismatch, and the trace shows the start of the request
    // that failed.
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request.substr(0, 200));
        EXPECT_EQ(roundTrip(port(), request), expected);
    }
}

TEST_F(MCPServerTest, HeadLimitAndOneRequestPerConnection) {
    const std::string good = host() + bearer();
    // A head of 16,384 bytes before its blank line passes; one more byte is too large.
    const std::string start = "POST /mcp HTTP/1.1\r\n" + good + "Content-Length: 2\r\nX-Pad: ";
    // The padding is worked out from what precedes it because the port's number of digits varies.
    // `fits` comes to exactly 16,384 bytes whatever the port is.
    const std::string fits = start + std::string(16'384 - start.size(), 'p');
    // The body {} is JSON but not a valid message, so a 400 with a JSON content type comes from
    // the protocol behind the HTTP checks. A malformed head gets a 400 without a Content-Type, so
    // this prefix proves that the head was accepted.
    EXPECT_TRUE(roundTrip(port(), fits + "\r\n\r\n{}")
                    .starts_with("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json"));
    EXPECT_TRUE(
        roundTrip(port(), fits + "p\r\n\r\n{}").starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
    // A second request on the same connection is never read: one reply, then the end.
    const std::string twice = roundTrip(port(), post(good, kPing) + post(good, kPing));
    // The search starts at 1 to pass over the status line at the very beginning; a second reply
    // would show up as another HTTP/1.1 further on.
    EXPECT_EQ(twice.find("HTTP/1.1", 1), std::string::npos) << twice;
}

// A local program without the token, holding connections open (silent, or half a head sent), makes no token
// holder wait: an agent's 70 pings all succeed beside 100 of them, which are still held, unanswered, after (the
// server's silence limit is made long here, so that only the pings could have ended them).
TEST(MCPServerReception, ConnectionsWithoutTheTokenHoldNoSlot) {
    // `receiving` keeps its default of 256, so the 100 held connections and one ping stay under
    // the bound and none is closed to make room.
    MCPServer server("1.0", [](std::string_view, std::stop_token) { return std::string("{}"); },
                     {.request = std::chrono::hours(1), .silence = std::chrono::hours(1)});
    ASSERT_TRUE(server.start());
    const std::uint16_t port = server.port().value();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::vector<platform::UniqueFd> held;
    for (int index = 0; index < 100; ++index) {
        held.push_back(connectTo(port));
        // Odd connections send a request line and a correct Host but no blank line, so their heads
        // stay incomplete; even ones send nothing at all.
        if (index % 2 == 1) sendAll(held.back().get(), "POST /mcp HTTP/1.1\r\n" + host);
    }
    const std::string ping = post(host + "Authorization: Bearer " + server.token() + "\r\n", kPing);
    // The pings run one after another, and 70 is well past the 16 workers, so they also show that
    // a finished connection gives its worker back.
    for (int attempt = 0; attempt < 70; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(roundTrip(port, ping).starts_with("HTTP/1.1 200 OK\r\n"));
    }
    for (const platform::UniqueFd& connection : held) {
        char byte = 0;
        // A non-blocking read tells the three outcomes apart: -1 with EAGAIN means open with
        // nothing received, 0 would mean closed, and 1 would mean that a reply had begun.
        EXPECT_EQ(::recv(connection.get(), &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
}

// Token holders past the 16 workers wait for one, in order, rather than being turned away.
TEST_F(MCPServerTest, AdmittedRequestsPastTheWorkersWait) {
    // A tools/call rather than a ping, because it has to reach the fixture's handler and occupy a
    // worker there.
    const std::string call = post(host() + bearer(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                                     R"("params":{"name":"inspect"}})");
    std::vector<std::future<std::string>> calls;
    // std::launch::async gives every call its own thread. A deferred call would not run until
    // get(), which comes after the wait for 16 requests inside, so that wait would time out.
    for (int index = 0; index < 20; ++index)
        calls.push_back(std::async(std::launch::async, [&] { return roundTrip(port(), call); }));
    {
        // All 16 workers busy; the other four wait for them.
        std::unique_lock lock(m_lock);
        // Equality is enough here: while m_release is false no worker can leave the handler, so
        // the count stops at 16 and cannot jump past it.
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_inside == 16; }));
        // Set in the same locked section that saw 16, so none of the four waiting requests can
        // enter in between. When they do get a worker they find m_release true and do not park.
        m_release = true;
    }
    m_changed.notify_all();
    for (auto& reply : calls) EXPECT_TRUE(reply.get().starts_with("HTTP/1.1 200 OK\r\n"));
    std::scoped_lock lock(m_lock);
    EXPECT_EQ(m_inside, 20);
}

// Past the bound of connections being read, the one read longest gives way, closed without a reply; a token
// holder's connection, which sends its head at once, is still read.
TEST(MCPServerReception, TheOldestGivesWayPastTheBound) {
    MCPServer server("1.0", [](std::string_view, std::stop_token) { return std::string("{}"); },
                     {.request = std::chrono::seconds(30), .silence = std::chrono::seconds(10), .receiving = 4});
    ASSERT_TRUE(server.start());
    const std::uint16_t port = server.port().value();
    std::vector<platform::UniqueFd> held;
    // Fills the bound of 4 exactly. The ping that follows is the fifth connection and makes the
    // first of these the one to go.
    for (int index = 0; index < 4; ++index) held.push_back(connectTo(port));
    const std::string ping =
        post("Host: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + server.token() + "\r\n", kPing);
    EXPECT_TRUE(roundTrip(port, ping).starts_with("HTTP/1.1 200 OK\r\n"));
    // The empty string matters as much as the close: if the connection had been ended by the
    // silence limit with a 408, there would be text here and the check would fail.
    EXPECT_EQ(readToEnd(held.front().get()), "") << "the oldest was closed unanswered";
}

TEST_F(MCPServerTest, TokenIsFreshUrlSafeText) {
    const std::string& token = m_server.token();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The second server is made while the first is still alive, so the token differs between
    // objects in one process and not merely between launches.
    EXPECT_NE(MCPServer("1.0", {}).token(), token);
    const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/mcp";
    // url() is an optional, and an empty one compares unequal to any string, so this also checks
    // that the server is listening. The same holds for the two commands below.
    EXPECT_EQ(m_server.url(), url);
    EXPECT_EQ(m_server.claudeCommand(),
              "claude mcp add --transport http tessary " + url + " --header \"Authorization: Bearer " + token + "\"");
    EXPECT_EQ(m_server.codexCommand(), "export TESSARY_MCP_TOKEN=" + token + " && codex mcp add tessary --url " + url +
                                           " --bearer-token-env-var TESSARY_MCP_TOKEN");
}

TEST(MCPServerTimeouts, SilenceAndSlowClientsGet408) {
    // The two limits are far enough apart to tell which one fired: the first client goes silent
    // and meets the 300 ms limit, the second keeps sending and can meet only the 1,500 ms one.
    MCPServer server("1.0", [](std::string_view, std::stop_token) { return std::string("{}"); },
                     {.request = std::chrono::milliseconds(1'500), .silence = std::chrono::milliseconds(300)});
    ASSERT_TRUE(server.start());
    const std::string timeout = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n";
    // Half a head, then nothing.
    EXPECT_TRUE(roundTrip(server.port().value(), "POST /mcp HTTP/1.1\r\nHo", true).starts_with(timeout));
    // A byte now and then, never silent for long, but past the whole request's time.
    const platform::UniqueFd slow = connectTo(server.port().value());
    std::string reply;
    // One byte about every 100 ms stays below the 300 ms silence limit, so the request limit
    // should end this after roughly 15 steps. The bound of 200 steps, about 20 seconds, keeps the
    // test from running on if no reply comes.
    for (int step = 0; step < 200 && reply.empty(); ++step) {
        sendAll(slow.get(), "X");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pacing the client, not waiting for a result
        char peek = 0;
        // MSG_PEEK leaves the byte in the socket, so readToEnd still gets the reply from its first
        // character. Without it the comparison with `timeout` would miss the leading H.
        if (::recv(slow.get(), &peek, 1, MSG_DONTWAIT | MSG_PEEK) > 0) reply = readToEnd(slow.get());
    }
    EXPECT_TRUE(reply.starts_with(timeout)) << reply;
}

TEST_F(MCPServerTest, StopCancelsARunningRequestAndStartWaitsForIt) {
    const std::string request = post(host() + bearer(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                                        R"("params":{"name":"inspect"}})");
    // Runs on its own thread because roundTrip blocks until the server ends the connection, and
    // the handler holds the request until it is released further down.
    auto client = std::async(std::launch::async, [&] { return roundTrip(port(), request); });
    {
        std::unique_lock lock(m_lock);
        // Waits until the handler is running, so that the stop below meets a request in progress.
        // It also means the client thread has finished calling port(), which would throw once the
        // server has stopped.
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_entered; }));
    }
    m_server.stop();
    EXPECT_FALSE(m_server.url());
    // The handler is still parked, so the stop cannot have finished and this start has to be
    // refused. Releasing the handler before this point would let the worker finish and make the
    // outcome a matter of timing.
    const auto early = m_server.start();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, "endpoint_stopping");
    EXPECT_EQ(early.error().message, "The previous MCP server is still finishing a request.");
    {
        std::scoped_lock lock(m_lock);
        m_release = true;
    }
    m_changed.notify_all();
    (void)client.get();  // the socket was shut down: the reply, if any, is lost; the client is not left hanging
    // Has to come after the release: it waits for the worker, and the handler does not leave on
    // the stop token alone.
    m_server.stopAndWait();
    // The same object listens again. port() and host() are read afresh in the next request, since
    // the new socket may have another port.
    ASSERT_TRUE(m_server.start());
    EXPECT_TRUE(roundTrip(port(), post(host() + bearer(), kPing)).starts_with("HTTP/1.1 200 OK\r\n"));
}

// An agent's tool calls over HTTP reach a real project through a real agent server.
class MCPServerProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
        // GTEST_SKIP returns from SetUp and the test body is not run, so the pointers left null
        // here are not used.
        if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
        m_served = std::make_unique<testing::ServedProject>(m_folder.path(), core);
        // The handler reaches the agent server through m_served on each call, so m_served has to
        // be set before requests arrive and to live longer than m_mcp.
        m_mcp = std::make_unique<MCPServer>("1.0", [this](std::string_view request, std::stop_token stop) {
            return m_served->server->handle(request, stop);
        });
        ASSERT_TRUE(m_mcp->start());
    }

    fs::path project() const { return m_served->project; }
    // Reads the file anew as raw bytes on each call, so comparing two results shows whether
    // anything was written in between.
    std::string projectFile() const {
        std::ifstream in(project() / "project.json", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The result of one tools/call.
    JsonValue call(std::string_view tool, const JsonValue::Object& arguments) {
        // The id is arbitrary, as each call has its own connection and one reply; nothing here
        // compares it.
        const JsonValue message =
            JsonValue::Object{{"jsonrpc", "2.0"},
                              {"id", 9},
                              {"method", "tools/call"},
                              {"params", JsonValue::Object{{"name", tool}, {"arguments", arguments}}}};
        const std::string body = platform::write_json(message, platform::JsonStyle::compact).value();
        const std::uint16_t port = m_mcp->port().value();
        const std::string reply =
            roundTrip(port, post("Host: localhost:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
                                     m_mcp->token() + "\r\nAccept: application/json, text/event-stream\r\n",
                                 body));
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
        // The body starts after the first blank line, and the 4 skips its \r\n\r\n. If the body
        // does not parse or carries no result, the caller gets a default JsonValue.
        const auto parsed = platform::parse_json(reply.substr(reply.find("\r\n\r\n") + 4));
        const JsonValue* result = parsed ? parsed->find("result") : nullptr;
        return result != nullptr ? *result : JsonValue();
    }
    // For a tool result whose content list has a text item first, whether the call succeeded or
    // failed. Neither pointer is checked, so it must not be given the default value that call()
    // returns for a reply without a result.
    static std::string text(const JsonValue& result) {
        return result.find("content")->as_array().front().find("text")->as_string();
    }

private:
    // The order of these three matters on destruction, which runs from the last to the first: the
    // HTTP server stops and waits for its requests, then the agent server they use goes, then the
    // folder holding the project.
    test_support::TemporaryFolder m_folder{"mcp-http"};
    std::unique_ptr<testing::ServedProject> m_served;
    std::unique_ptr<MCPServer> m_mcp;
};

TEST_F(MCPServerProjectTest, ViewThenEditCutsAWord) {
    const JsonValue viewed = call("view", {});
    ASSERT_EQ(*viewed.find("isError"), JsonValue(false));
    std::string source = text(viewed);
    const std::size_t word = source.find("Hello ");
    ASSERT_NE(word, std::string::npos) << source;
    // Six characters are the five letters of "Hello" and the space after it, so the following word
    // closes up without a gap.
    source.erase(word, 6);
    const std::string before = projectFile();

    // The dry run has to report success and leave the file byte for byte as it was. The same
    // `source` is then sent again for the real edit.
    const JsonValue dry = call("edit", {{"source", source}, {"dryRun", true}});
    EXPECT_EQ(*dry.find("isError"), JsonValue(false)) << text(dry);
    EXPECT_EQ(projectFile(), before);

    // An argument the tool does not know is an error of the whole call, not something ignored: the
    // valid `source` beside it is not applied either.
    const JsonValue unknown = call("edit", {{"source", source}, {"force", true}});
    EXPECT_EQ(*unknown.find("isError"), JsonValue(true));
    EXPECT_EQ(projectFile(), before);

    const JsonValue edited = call("edit", {{"source", source}});
    EXPECT_EQ(*edited.find("isError"), JsonValue(false)) << text(edited);
    EXPECT_NE(text(edited).find(R"("changed":true)"), std::string::npos) << text(edited);
    const std::string after = projectFile();
    EXPECT_NE(after, before);
    EXPECT_EQ(text(call("view", {})).find("Hello "), std::string::npos) << "the word is cut";

    // Inspected last, so the revision reflects the dry run, the refused call and the real edit
    // together.
    const JsonValue inspected = call("inspect", {});
    EXPECT_EQ(*inspected.find("isError"), JsonValue(false));
    EXPECT_NE(text(inspected).find(R"("revision":4)"), std::string::npos)
        << "one step: " << text(inspected).substr(0, 400);
}

}  // namespace
}  // namespace tessary::agent
