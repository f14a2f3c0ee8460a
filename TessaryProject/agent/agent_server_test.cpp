/*
 * Runs an AgentServer against real Unix sockets and checks the exact bytes that come back, so the
 * tests pin down the wire format as well as the behavior. Raw client helpers connect, send and
 * read until the server closes. Most handlers are either a fresh AgentSession without a project,
 * whose replies come from reading the request and looking up its method, or a fixed answer.
 * HeldRequests keeps a handler running so that a test can act while a request is in flight. The
 * later tests go through the project folder, where the ownership lock and the socket path derived
 * from the folder come into play. Fixtures are declared before the server that uses them, so the
 * server is destroyed, and thereby stopped, first.
 */
#include "TessaryProject/agent/agent_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/project_owner.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// The expected text is compared byte for byte, so key order and spacing matter: failure("a", "b")
// gives {"error":{"code":"a","message":"b"},"ok":false}. Both arguments go in unescaped and must
// hold nothing that JSON would escape, such as a quote.
std::string failure(std::string_view code, std::string_view message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
           R"("},"ok":false})";
}

// A client socket connected to the path; aborts the test when nothing answers.
platform::UniqueFd connect_to(const fs::path& path) {
    platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // value() throws when the path cannot be made into a socket address, so a path that is too
    // long ends the test here and not at connect.
    const SocketAddress address = socketAddress(path).value();
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length), 0)
        << std::strerror(errno);
    return client;
}

void send_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // write to a closed peer into an error return; without it SIGPIPE would kill the whole
        // test program.
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the server may refuse early; what it answered is what the test looks at
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Everything the server sends until it closes the connection.
std::string read_to_end(int descriptor) {
    std::string all;
    char piece[65536];
    // Zero means that the server closed its side, which is the only normal way out. A server that
    // kept the connection open would leave this waiting.
    for (ssize_t count; (count = ::recv(descriptor, piece, sizeof piece, 0)) != 0;) {
        if (count < 0) {
            if (errno == EINTR) continue;
            // Any other error, such as a reset because the server closed with our bytes unread,
            // ends the reading with what has come so far. A refused connection therefore reads as
            // an empty string.
            break;
        }
        all.append(piece, static_cast<std::size_t>(count));
    }
    return all;
}

// One whole exchange as any client program makes it: the bytes written, then all that comes back.
std::string round_trip(const fs::path& path, std::string_view bytes, bool endWriting = false) {
    const platform::UniqueFd client = connect_to(path);
    send_all(client.get(), bytes);
    // Shuts only the writing half: the server sees the end of the request, while its reply can
    // still be read.
    if (endWriting) ::shutdown(client.get(), SHUT_WR);
    return read_to_end(client.get());
}

// `path` is built from `folder`, so the two must stay in this order. The folder is there from the
// start; the socket file appears only when a server starts.
struct Served {
    TemporaryFolder folder{"agent-server"};
    fs::path path = folder.path() / "project.sock";
};

TEST(AgentServer, EnvelopeErrorsOverTheSocket) {
    Served served;
    // A default AgentSession has no store, importer or library, so no method can run. Each request
    // ends in a complaint about its form, its name or the service that is lacking.
    AgentServer server(
        [](std::string_view request, std::stop_token stop) { return AgentSession{}.handle(request, stop); });
    ASSERT_TRUE(server.start(served.path));
    struct Case {
        const char* request;
        std::string reply;
    };
    const std::string notObject = failure("invalid_request", "Supply a JSON object with method and params.");
    const std::string notOption = failure("invalid_request", "An option does not apply to this command.");
    // The rows follow the order of the checks. Params are judged while the request is read, before
    // the method's needs, so `signals` with `limit` is refused for its option and not for the
    // lacking library. In the last two rows the unknown members `extra` and `anything` are let
    // through: `inspect` needs neither importer nor library and so fails on the store, whereas
    // `import` fails earlier, on its importer.
    const Case cases[] = {
        {R"([])", notObject},
        {R"({"params":{}})", notObject},
        {R"({"method":7})", notObject},
        {R"({"method":"inspect","params":null})", failure("invalid_request", "Supply params as a JSON object.")},
        {R"({"method":"inspect","params":[]})", failure("invalid_request", "Supply params as a JSON object.")},
        {R"({"method":"signals","params":{"limit":1}})", notOption},
        {R"({"method":"library","params":{"shows":true}})", notOption},
        {R"({"method":"link_prepared","params":{"wait":true}})", notOption},
        {R"({"method":"search","params":{"query":"hello","shows":1}})",
         failure("invalid_request", "Search shows must be a Boolean.")},
        {R"({"method":"analyze","params":{"wait":"yes"}})",
         failure("invalid_request", "Analysis wait must be a Boolean.")},
        {R"({"method":"import","params":{"library":0}})",
         failure("invalid_request", "Import library must be a Boolean.")},
        {R"({"method":"import","params":{"wait":"no","anything":1}})",
         failure("invalid_request", "Import wait must be a Boolean.")},
        {R"({"method":"Inspect"})", failure("unknown_method", "Unknown agent method: Inspect.")},
        {R"({"method":"inspect","extra":1})",
         failure("operation_failed",
                 "This build of Tessary lacks the project snapshot service, so it cannot run inspect.")},
        {R"({"method":"import","params":{"anything":1,"wait":true}})",
         failure("operation_failed", "This build of Tessary lacks the import coordinator, so it cannot run import.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The line feed ends the request, and the reply carries one of its own that the handler
        // did not write.
        EXPECT_EQ(round_trip(served.path, std::string(c.request) + "\n"), c.reply + "\n");
    }
    // The reader's own complaints pass through as operation_failed.
    for (const char* request : {"{", "7", "{\"method\":\"inspect\",}"}) {
        SCOPED_TRACE(request);
        // Only the start is compared, up to the error code; the wording of the message is left to
        // the reader.
        EXPECT_TRUE(
            round_trip(served.path, std::string(request) + "\n").starts_with(R"({"error":{"code":"operation_failed")"));
    }
}

TEST(AgentServer, FramingOfOneRequestAndOneReply) {
    Served served;
    AgentServer server([](std::string_view request, std::stop_token stop) {
        // One byte over the limit, returned as a plain string, so that it is the server and not
        // the handler that has to notice the size.
        if (request == R"({"method":"huge"})") return std::string(kMaxMessageBytes + 1, ' ');
        return AgentSession{}.handle(request, stop);
    });
    ASSERT_TRUE(server.start(served.path));
    const std::string unknownNope = failure("unknown_method", "Unknown agent method: nope.") + "\n";
    // Two lines in one write: one reply, for the first.
    EXPECT_EQ(round_trip(served.path, "{\"method\":\"nope\"}\n{\"method\":\"inspect\"}\n"), unknownNope);
    // A request of exactly the limit is read and dispatched; one byte more is refused by the reader.
    const std::string head = R"({"method":"nope","params":{"pad":")", tail = R"("}})";
    // The head is 34 bytes and the tail 3, so the pad is kMaxMessageBytes - 37 bytes long and the
    // whole comes to exactly the limit. The line feed added when sending does not count towards
    // it.
    const std::string largest = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(largest.size(), kMaxMessageBytes);
    EXPECT_EQ(round_trip(served.path, largest + "\n"), unknownNope);
    // The pad is one byte longer here, kMaxMessageBytes - 36, with everything else the same, so
    // the two requests sit on either side of the limit.
    const std::string tooLarge = head + std::string(kMaxMessageBytes + 1 - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(round_trip(served.path, tooLarge + "\n"),
              failure("request_too_large", "The agent message exceeds 32 MiB.") + "\n");
    // A reply over the limit says so instead of ending the connection, which a client would retry for ever.
    EXPECT_EQ(round_trip(served.path, "{\"method\":\"huge\"}\n"),
              failure("response_too_large", "The agent response exceeds 32 MiB.") + "\n");
    // A client that ends its side before the line feed is told the request never arrived whole.
    EXPECT_EQ(round_trip(served.path, R"({"method":"nope"})", true),
              failure("endpoint_closed",
                      "The agent connection ended before a complete response. Retry the same operation ID.") +
                  "\n");
}

TEST(AgentServer, ALongReplyInAKeptRoomCarriesNothingOfTheOneBefore) {
    Served served;
    // Each reply written into a long message's room, as inspect writes its own; a shorter one follows a longer.
    const auto long_reply = [](std::size_t bytes, char letter) {
        // The room is appended to, not assigned, so it must come empty: any text left from an
        // earlier message would stand before the envelope and fail the comparison.
        std::string reply = longMessageRoom();
        reply += R"({"ok":true,"value":")";
        reply.append(bytes, letter);
        reply += R"("})";
        return reply;
    };
    AgentServer server([&](std::string_view request, std::stop_token) {
        // Different letters and lengths make leftovers visible: if the 2,000,000 b's were written
        // over the 3,000,000 a's without resetting the length, a's would follow them.
        return request == "longer" ? long_reply(3'000'000, 'a') : long_reply(2'000'000, 'b');
    });
    ASSERT_TRUE(server.start(served.path));
    // Going through the pair twice covers a shorter reply after a longer one and the reverse, with
    // room given back after each exchange.
    for (const std::string_view request : {"longer", "shorter", "longer", "shorter"}) {
        std::string reply = AgentClient::sendToEndpointAt(request, served.path);
        EXPECT_EQ(reply, request == "longer" ? long_reply(3'000'000, 'a') : long_reply(2'000'000, 'b')) << request;
        keepMessageRoom(std::move(reply));  // as the text commands give back a reply they have read
    }
}

TEST(AgentServer, ANinthConnectionIsClosedWithoutAReply) {
    Served served;
    AgentServer server(
        [](std::string_view request, std::stop_token stop) { return AgentSession{}.handle(request, stop); });
    ASSERT_TRUE(server.start(served.path));
    std::vector<platform::UniqueFd> silent;
    // Each connection sends nothing and stays open in the vector, so its worker keeps waiting for
    // a request and holds its slot. The default ten seconds of allowed silence must not run out
    // before the ninth has been tried.
    for (int i = 0; i < 8; ++i) silent.push_back(connect_to(served.path));
    // An empty result means closed without a reply; a served connection would have got the
    // unknown_method envelope.
    EXPECT_EQ(round_trip(served.path, "{\"method\":\"nope\"}\n"), "");
    // One of the eight finishes its exchange; once its connection has ended, its slot serves the next client.
    send_all(silent[0].get(), "{\"method\":\"nope\"}\n");
    // Reads up to the server's close and not just to the line feed, because the slot is tied to
    // the connection and not to the reply.
    EXPECT_EQ(read_to_end(silent[0].get()), failure("unknown_method", "Unknown agent method: nope.") + "\n");
    EXPECT_EQ(round_trip(served.path, "{\"method\":\"nope\"}\n"),
              failure("unknown_method", "Unknown agent method: nope.") + "\n");
}

TEST(AgentServer, ASilentClientIsToldItsRequestNeverCame) {
    Served served;
    AgentServer server(
        [](std::string_view request, std::stop_token stop) { return AgentSession{}.handle(request, stop); },
        AgentServer::Limits{.connections = 8, .receiveTimeoutSeconds = 1});
    ASSERT_TRUE(server.start(served.path));
    const platform::UniqueFd client = connect_to(served.path);
    // Half a request without a line feed, and the writing side stays open, so nothing but the
    // receive timeout can end the server's wait.
    send_all(client.get(), R"({"method":)");
    EXPECT_EQ(read_to_end(client.get()),
              failure("endpoint_closed",
                      "The agent connection ended before a complete response. Retry the same operation ID.") +
                  "\n");
}

TEST(AgentServer, StartRefusesWhatIsNotItsOwnSocket) {
    Served served;
    AgentServer server([](std::string_view, std::stop_token) { return std::string("{}"); });
    // The handler would answer {}, so this reply shows that a server that is not listening never
    // calls it.
    EXPECT_EQ(server.handle("{}"), failure("no_project", "Open a project in Tessary, then retry."));
    served.folder.write("project.sock", "a user's file");
    auto started = server.start(served.path);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "The local endpoint path is occupied by a different file.");
    // Refusing is not enough: the user's file must also still be there, not removed to make way
    // for the socket.
    EXPECT_TRUE(fs::is_regular_file(served.path));
    // The path comes to 112 bytes (5 for /tmp/, 100, a slash and 6 for x.sock), more than the 108
    // that a Unix socket address holds on Linux.
    started = server.start(fs::path("/tmp") / std::string(100, 'p') / "x.sock");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "endpoint_path");
    // A socket left behind by an earlier run of this user is replaced.
    fs::remove(served.path);
    {
        AgentServer earlier([](std::string_view, std::stop_token) { return std::string("{}"); });
        ASSERT_TRUE(earlier.start(served.path));
        // Stopping removes the socket file only if it is still at its path. Moving it aside lets
        // it outlive `earlier`, which leaves a socket file that nobody listens on, as a killed
        // process would.
        ASSERT_EQ(::rename(served.path.c_str(), (served.folder.path() / "kept.sock").c_str()), 0);
    }
    ASSERT_EQ(::rename((served.folder.path() / "kept.sock").c_str(), served.path.c_str()), 0);
    ASSERT_TRUE(server.start(served.path));
    EXPECT_EQ(round_trip(served.path, "{}\n"), "{}\n");
    EXPECT_EQ(server.handle("{}"), "{}");
    server.stop();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(served.path)));
    EXPECT_EQ(server.handle("{}"), failure("no_project", "Open a project in Tessary, then retry."));
}

// Requests that run until they are cancelled; with `holdAfterCancel` each then waits for release() as well.
struct HeldRequests {
    // Called on the server's thread for the request. It counts itself as started, sleeps until
    // `stop` is requested, counts itself as cancelled and then returns `reply`, so a test can wait
    // for either point through awaitCount.
    std::string answer(const std::stop_token& stop, std::string reply) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // The predicate is never true, so neither the notifications of other requests nor a
        // spurious wakeup ends this wait; only the stop token does.
        changed.wait(lock, stop, [] { return false; });
        ++cancelled;
        changed.notify_all();
        // This wait takes no token, so a cancelled request really stays unfinished until
        // release(). `released` stays set, so a release that comes early is not lost.
        changed.wait(lock, [&] { return !holdAfterCancel || released; });
        return reply;
    }
    // Waits until `count` (started or cancelled) has reached `value`.
    void awaitCount(const int& count, int value) {
        // `count` is a reference to a member and is read again under the lock at each wakeup; a
        // copy would never change.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= value; });
    }
    void release() {
        {
            std::scoped_lock lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    std::mutex mutex;  // guards every member below
    std::condition_variable_any changed;
    int started = 0, cancelled = 0;
    // `holdAfterCancel` is set by the test before its server starts, so no handler can be reading
    // it yet.
    bool holdAfterCancel = false, released = false;
};

TEST(AgentServer, StopCancelsARequestInFlightOnce) {
    Served served;
    HeldRequests held;
    AgentServer server([&](std::string_view, std::stop_token stop) { return held.answer(stop, "{}"); });
    ASSERT_TRUE(server.start(served.path));
    const platform::UniqueFd client = connect_to(served.path);
    send_all(client.get(), "{\"method\":\"apply\"}\n");
    // Without this wait the stop could come before the request was read, and no handler would be
    // there to be cancelled.
    held.awaitCount(held.started, 1);
    server.stop();
    // Read without the lock, which is fine because stop() returns only after the requests have
    // ended.
    EXPECT_EQ(held.cancelled, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(served.path)));
    EXPECT_EQ(read_to_end(client.get()), "");  // the connection was shut down; no reply follows a stop
}

TEST(AgentServer, AnotherUsersPeerIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can run the server as another user";
    constexpr uid_t kNobody = 65534;
    Served served;
    // The child gives up root before it starts the server, so the folder must belong to its new
    // user for the socket to be created there.
    ASSERT_EQ(::chown(served.folder.path().c_str(), kNobody, kNobody), 0);
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // The server is made after the fork, in the child: fork copies only the calling thread, so a
    // poll thread started earlier would not exist there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server runs as nobody; the test's own process, root, is then the other user.
        ::close(ready[0]);
        ::close(release[1]);
        // The group goes first, since after setuid the process no longer has the right to change
        // it. The exit codes 3, 4 and 5 tell in the parent's last check which step failed. _exit
        // leaves gtest and the destructors of the copied objects to the parent.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        // The handler would answer with success, so a peer_denied reply can only come from the
        // server itself.
        AgentServer server([](std::string_view, std::stop_token) { return std::string(R"({"ok":true,"value":{}})"); });
        if (!server.start(served.path)) ::_exit(4);
        const char one = 1;
        // One byte tells the parent that the server is listening, so it does not connect too
        // early.
        if (::write(ready[1], &one, 1) != 1) ::_exit(5);
        char byte = 0;
        (void)!::read(release[0], &byte, 1);  // until the test closes its end
        server.stop();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // The parent has closed its own copy of the writing end, so a child that exits early makes
    // this return 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the server as nobody did not start";
    // Root may connect in spite of the socket's 0600 mode, so the request gets past the file
    // permissions and is refused by the check of the peer's user.
    EXPECT_EQ(round_trip(served.path, "{\"method\":\"inspect\"}\n"),
              failure("peer_denied", "The agent endpoint accepts only the current user.") + "\n");
    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AgentServer, TwoSpellingsOfAFolderShareOneSocket) {
    TemporaryFolder scratch("agent-server");
    const fs::path runtime = scratch.path() / "runtime";
    // The runtime folder is made here, while its `tessary` subfolder is not.
    fs::create_directory(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::create_directory(scratch.path() / "project");
    fs::create_directory_symlink(scratch.path() / "project", scratch.path() / "link");
    const auto plain = projectSocketPath(scratch.path() / "project");
    ASSERT_TRUE(plain) << plain.error().log_line();
    EXPECT_EQ(plain->parent_path(), runtime / "tessary");
    EXPECT_EQ(plain->filename().string().size(), 32 + 5);
    // Compares whole results; as `plain` holds a path, an error on the left would not be equal to
    // it.
    EXPECT_EQ(projectSocketPath(scratch.path() / "link"), plain);
    EXPECT_EQ(projectSocketPath(scratch.path() / "project" / "."), plain);
    EXPECT_NE(projectSocketPath(scratch.path()), plain);
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A project folder with its own runtime folder, so the project's socket lands in the test's scratch space.
struct ProjectPlace {
    ProjectPlace() {
        // The members declared below are already initialized when this body runs, so `runtime` and
        // `project` have their paths. The variable applies to the whole process and must be set
        // before any socket path is computed.
        fs::create_directory(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        fs::create_directories(project / ".tessary");
    }
    ~ProjectPlace() { ::unsetenv("XDG_RUNTIME_DIR"); }
    // Must stay first, since the two paths below are built from it.
    TemporaryFolder scratch{"agent-server"};
    fs::path runtime = scratch.path() / "runtime";
    fs::path project = scratch.path() / "Talk.tessary";
};

AgentServer::Handler answering_ok() {
    return [](std::string_view, std::stop_token) { return std::string(R"({"ok":true,"value":{}})"); };
}

TEST(AgentServer, StartsOnlyWithTheOwnerOfThisVeryProject) {
    ProjectPlace place;
    fs::create_directories(place.scratch.path() / "Other.tessary" / ".tessary");
    auto other = std::shared_ptr(project::ProjectOwner::acquire(place.scratch.path() / "Other.tessary", false).value());
    auto closed = std::shared_ptr(project::ProjectOwner::acquire(place.project, false).value());
    // Closing gives up the lock while the object lives on: an owner that names the right folder
    // but holds nothing. `other` is the opposite case, a held lock on the wrong folder.
    closed->close();
    AgentServer server(answering_ok());
    for (const auto& owner : {other, closed}) {
        const auto refused = server.start(owner, place.project);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  (project::StoreError{"owner_mismatch", "The project owner must hold this exact project directory."}));
    }
    // A refused start must leave the server as it was, not listening.
    EXPECT_EQ(server.handle(R"({"method":"inspect"})"),
              failure("no_project", "Open a project in Tessary, then retry."));

    // This succeeds only because `closed` gave up its lock and the refused starts kept nothing of
    // the project.
    auto owner = std::shared_ptr(project::ProjectOwner::acquire(place.project, false).value());
    ASSERT_TRUE(server.start(owner, place.project / "."));  // another spelling of the same folder
    EXPECT_TRUE(server.start(owner, place.project)) << "a second start while listening does nothing";
    // Derived from the plain spelling although the server was started with the one ending in a
    // dot; both must lead to the same socket.
    const fs::path socket = projectSocketPath(place.project).value();
    EXPECT_EQ(round_trip(socket, "{}\n"), "{\"ok\":true,\"value\":{}}\n");
    server.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    // One reference is left, the test's own, so neither the server nor its threads still keep a
    // copy.
    EXPECT_EQ(owner.use_count(), 1) << "the stopped server let the owner go";
    EXPECT_TRUE(owner->isHeld()) << "releasing is not closing: the editor closes its own owner";
}

TEST(AgentServer, WithoutAnOwnerItHoldsTheProjectLockUntilItHasStopped) {
    ProjectPlace place;
    AgentServer server(answering_ok());
    ASSERT_TRUE(server.start(nullptr, place.project));
    // The way in for anyone else, in this process or another, is closed while the server holds the project.
    const auto second = project::ProjectOwner::acquire(place.project, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "project_owned");
    // A second server without an owner tries to take the lock itself, so the error of the failed
    // acquisition comes back through start().
    AgentServer another(answering_ok());
    EXPECT_EQ(another.start(nullptr, place.project).error().code, "project_owned");
    server.stop();
    // The acquired owner is a temporary, so it is gone again at the end of this statement.
    EXPECT_TRUE(project::ProjectOwner::acquire(place.project, false)) << "the lock went with the drain";
}

TEST(AgentServer, AStopDrainsRequestsHandedInByMemoryAndRefusesAStartMeanwhile) {
    ProjectPlace place;
    HeldRequests held;
    held.holdAfterCancel = true;  // the server is draining until the test lets the request go
    AgentServer server(
        [&](std::string_view, std::stop_token stop) { return held.answer(stop, agentError(cancelledError())); });
    ASSERT_TRUE(server.start(nullptr, place.project));
    // Declared before the thread that writes it, and read only after that thread has been joined.
    std::string reply;
    // handle() blocks until the request is answered, so it needs a thread of its own, as does the
    // stop() below, which waits for the same request.
    std::jthread request([&] { reply = server.handle(R"({"method":"import"})"); });
    held.awaitCount(held.started, 1);
    std::jthread stopping([&] { server.stop(); });
    // The request counts as cancelled only once stop() has reached it, and it is then held, so the
    // start below falls within the drain.
    held.awaitCount(held.cancelled, 1);
    const auto during = server.start(nullptr, place.project);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error(), (project::StoreError{"endpoint_stopping",
                                                   "The previous agent endpoint is still finishing an operation."}));
    EXPECT_EQ(project::ProjectOwner::acquire(place.project, false).error().code, "project_owned")
        << "the owner stays until the drain ends";
    // The order matters: only the release lets the handler return, which ends the request, and
    // only then can stop() finish and the joins succeed.
    held.release();
    stopping.join();
    request.join();
    EXPECT_EQ(held.cancelled, 1);
    // A request cancelled by the stop still gives its caller the handler's reply, unlike one over
    // the socket, whose connection is shut down.
    EXPECT_EQ(reply, agentError(cancelledError()));
    ASSERT_TRUE(server.start(nullptr, place.project)) << "after the drain a start succeeds again";
    server.stop();
}

}  // namespace
}  // namespace tessary::agent
