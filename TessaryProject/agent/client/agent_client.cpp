/*
 * Carries one request to an agent socket and brings back one reply, unread. The public calls
 * differ only in how they find the socket path, which error stands for a failed connect, and
 * whether a failure is returned as an error or turned into a reply text. All of them run the same
 * blocking exchange: connect, check the peer, write the request, read the reply, wait briefly for
 * the peer to close.
 */
#include "TessaryProject/agent/client/agent_client.hpp"

#include <sys/socket.h>

#include <functional>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "TessaryProject/agent_endpoint_folder.hpp"
#include "base/try.hpp"

namespace tessary::agent::AgentClient {
namespace fs = std::filesystem;
using project::Result;
using project::StoreError;

namespace {

// A reply may take as long as an export; the bound is on the silence between two received pieces.
constexpr int kReplyTimeoutSeconds = 1800;
// The server closes right after its reply; a server that keeps the connection open only delays the next request.
constexpr int kPeerEndTimeoutSeconds = 10;

using PathProvider = std::function<Result<fs::path>()>;

// `path` is called only after the stop check and the socket's creation, and its error is returned
// unchanged; `unreachable` is used for a failed connect alone.
Result<std::string> exchange(std::string_view request, const PathProvider& path, const StoreError& unreachable,
                             const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(cancelledError());
    platform::UniqueFd descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor.is_open())
        return std::unexpected(StoreError{"endpoint_unavailable", "The local connection could not be created."});
    // Declared before the stop callback, so it is destroyed after it: the callback's destructor
    // waits for a running cancel, which can then never use a dead connection.
    AgentConnection connection(std::move(descriptor));
    // A stop while the exchange blocks shuts the socket down, which wakes the blocked call.
    const std::stop_callback cancelOnStop(stop, [&connection] { connection.cancel(); });
    // Not const: the reply of tens of megabytes is moved out, not copied.
    auto result = [&]() -> Result<std::string> {
        // A stop requested since the first check runs the callback inside its constructor, so the
        // cancellation is already recorded here.
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        const fs::path socketPath = TRY(path());
        const SocketAddress address = TRY(socketAddress(socketPath));
        const int connected =
            ::connect(connection.descriptor(), reinterpret_cast<const sockaddr*>(&address.address), address.length);
        // Looked at before the connect result, since a shutdown may itself fail the connect and
        // would otherwise be reported as nobody answering.
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        if (connected != 0) return std::unexpected(unreachable);
        // The peer's user is checked before any byte of the request is sent.
        TRY_VOID(checkPeer(connection));
        TRY_VOID(writeFrame(connection, request));
        auto reply = TRY(readFrame(connection, kReplyTimeoutSeconds));
        // Returns nothing: the reply is complete by now, and a slow or failing end does not change
        // it.
        awaitPeerEnd(connection, kPeerEndTimeoutSeconds);
        return reply;
    }();
    connection.close();
    return result;
}

// Success and failure end in the same form, text, so the caller needs no separate error path.
std::string as_reply(Result<std::string> reply) { return reply ? std::move(*reply) : agentError(reply.error()); }

StoreError ownerUnreachable() {
    return {"owner_unreachable",
            "Tessary owns this project but its endpoint is unavailable. Keep the same operation "
            "ID and retry; no offline write was attempted."};
}

}  // namespace

StoreError appNotOpen() { return {"app_not_open", "Tessary isn't open. Open it with your project, then retry."}; }

StoreError projectNotOpen() {
    return {"project_not_open", "No Tessary has this project open. Open it in Tessary, then retry."};
}

// The one call that keeps the error as a value, for a caller that must tell an unreachable owner
// from other failures.
Result<std::string> send(std::string_view request, const fs::path& project, std::stop_token stop) {
    return exchange(
        request, [&] { return projectSocketPath(project); }, ownerUnreachable(), stop);
}

std::string sendToApp(std::string_view request, const std::optional<fs::path>& path, std::stop_token stop) {
    const PathProvider appSocket = [&]() -> Result<fs::path> {
        // A given path skips the endpoint folder, so a failure to find that folder cannot affect
        // it.
        if (path) return *path;
        return TRY(endpointFolder()) / "app.sock";
    };
    return as_reply(exchange(request, appSocket, appNotOpen(), stop));
}

std::string sendToEndpoint(std::string_view request, const fs::path& project, std::stop_token stop) {
    return as_reply(exchange(
        request, [&] { return projectSocketPath(project); }, projectNotOpen(), stop));
}

std::string sendToEndpointAt(std::string_view request, const fs::path& socketPath, std::stop_token stop) {
    return as_reply(exchange(
        request, [&]() -> Result<fs::path> { return socketPath; }, projectNotOpen(), stop));
}

}  // namespace tessary::agent::AgentClient
