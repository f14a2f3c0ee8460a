#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"

// The client side of the agent sockets, for the command-line tool: one request out, one reply back, over the
// socket of the running application or of one open project. It never reads the reply and never retries. The
// exchange blocks the calling thread; a stop of the given token shuts the socket down, so the call ends at
// once with the cancellation error.
namespace tessary::agent::AgentClient {

// "app_not_open" "Tessary isn't open. Open it with your project, then retry."
[[nodiscard]] project::StoreError appNotOpen();
// "project_not_open" "No Tessary has this project open. Open it in Tessary, then retry."
[[nodiscard]] project::StoreError projectNotOpen();

// Sends to the project folder's socket, for a caller that knows a running Tessary owns the project: nothing
// answering fails with "owner_unreachable"; every other failure is returned as it comes (endpoint folder,
// "endpoint_path", "peer_denied", "endpoint_closed", "request_too_large", "response_too_large", "cancelled").
[[nodiscard]] project::Result<std::string> send(std::string_view request, const std::filesystem::path& project,
                                                std::stop_token stop = {});

// These never fail: any failure comes back as the failure envelope an endpoint would send, so callers tell
// failures by the code alone.
// To the given socket, else the application's app.sock in the endpoint folder; nothing answering: appNotOpen().
[[nodiscard]] std::string sendToApp(std::string_view request, const std::optional<std::filesystem::path>& path,
                                    std::stop_token stop = {});
// To the project folder's socket; nothing answering: projectNotOpen().
[[nodiscard]] std::string sendToEndpoint(std::string_view request, const std::filesystem::path& project,
                                         std::stop_token stop = {});
// To the socket at the path as given; nothing answering: projectNotOpen().
[[nodiscard]] std::string sendToEndpointAt(std::string_view request, const std::filesystem::path& socketPath,
                                           std::stop_token stop = {});

}  // namespace tessary::agent::AgentClient
