#pragma once

// One HTTP GET over libcurl with the hub's rules: certificates checked, the session's proxy set on every
// request (empty when none, so curl never reads proxies of its own from the environment), redirects followed
// within the scheme family of the first address, and a stop token that ends the wait at once.

#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_session.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale::detail {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines
    double timeout = 1800;             // seconds to connect, and seconds the peer may stay silent
};

struct HttpResponse {
    int status = 0;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t expectedContentLength = -1;  // -1 when unknown
    // The first header of that name (case-insensitive), or nothing.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Hub requests: GET with the default cache policy, the time-out, and "Authorization: Bearer <token>" when
// the environment has a token and the address is https (the token never goes out in clear).
[[nodiscard]] HttpRequest hub_request(std::string url, double timeout);

struct StreamCallbacks {
    // The final response head (after redirects); false cancels the transfer.
    std::function<bool(const HttpResponse&)> onResponse;
    // A chunk of the body; false cancels the transfer.
    std::function<bool(std::string_view)> onData;
    // Called at least four times a second while the transfer runs; false cancels it.
    std::function<bool()> onTick;
};

// Runs a transfer. Transport failures come back as `url` errors with the loading codes (a cancelled
// transfer, by the stop token or a callback, as `cancelled`); any HTTP status is a response.
[[nodiscard]] HubResult<HttpResponse> stream(const HttpRequest& request, const SessionConfiguration& session,
                                             StreamCallbacks& callbacks, std::stop_token stop);

// The whole body in memory with its response (small files only).
[[nodiscard]] HubResult<std::pair<std::string, HttpResponse>> fetchData(const HttpRequest& request,
                                                                        const SessionConfiguration& session,
                                                                        std::stop_token stop);

// The loading code of a curl result.
[[nodiscard]] int url_error_code(int curlCode);

}  // namespace tessary::brenvale::detail
