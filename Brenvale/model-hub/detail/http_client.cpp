/*
 * Runs blocking GET requests through libcurl and turns the outcome into a response or a HubError.
 * libcurl feeds header lines, body chunks and progress ticks to three static callbacks, which
 * share one Transfer record and pass data on to the caller's StreamCallbacks. Heads of redirects
 * and informational answers are swallowed, so the caller normally sees one final head before any
 * body. The in-memory fetch is a thin layer over the streaming one. Connections, DNS results and
 * TLS sessions are shared across threads behind one mutex per kind.
 */
#include "Brenvale/model-hub/detail/http_client.hpp"

#include "Brenvale/model-hub/hub_listing.hpp"
#include "platform/curl_transfer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tessary::brenvale::detail {
namespace {

// The sizes are compared first because the three-iterator std::equal would otherwise read past a
// shorter b. The casts matter because tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Line endings are stripped only at the back, which is where libcurl's header lines carry them; a
// line holding just CR LF becomes empty and so marks the end of a head.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Lives on the stack of stream and is handed to libcurl as a raw pointer, which works because the
// transfer finishes before stream returns.
struct Transfer {
    StreamCallbacks* callbacks = nullptr;
    HttpResponse current;        // the response whose head is being read
    HttpResponse final;          // the response handed to onResponse
    bool headDone = false;       // the final head was delivered
    bool cancelledByUs = false;  // a callback said stop
};

// libcurl calls this once per header line and treats a return value other than the byte count as a
// failure, so lines that are ignored still return bytes.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new head, so headers of an earlier redirect do not leak into the
        // final response.
        transfer.current = HttpResponse{};
        const std::size_t space = line.find(' ');
        // The three characters after the first space are the status: "HTTP/1.1 206 Partial
        // Content" and "HTTP/2 206" both give 206.
        if (space != std::string_view::npos)
            transfer.current.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return bytes;
    }
    const std::string_view content = trimmed(line);
    if (!content.empty()) {
        // Only the first colon separates, so "ETag: a:b" becomes "ETag" and "a:b". A line without
        // a colon is dropped.
        const std::size_t colon = content.find(':');
        if (colon != std::string_view::npos)
            transfer.current.headers.emplace_back(std::string(trimmed(content.substr(0, colon))),
                                                  std::string(trimmed(content.substr(colon + 1))));
        return bytes;
    }
    // The blank line ends a head; informational and redirect heads are followed by another one.
    const int status = transfer.current.status;
    // A 100 or a 302 with a Location is passed over, but a 304 without one counts as final, since
    // no other head will follow it.
    if (status < 200 || (status >= 300 && status < 400 && transfer.current.header("Location"))) return bytes;
    transfer.final = transfer.current;
    if (auto length = transfer.final.header("Content-Length")) {
        char* end = nullptr;
        const long long parsed = std::strtoll(length->c_str(), &end, 10);
        // The whole value has to be a number that is not negative; "12a" leaves
        // expectedContentLength at its initial value.
        if (end != length->c_str() && *end == '\0' && parsed >= 0) transfer.final.expectedContentLength = parsed;
    }
    transfer.headDone = true;
    // Runs before the first body byte is delivered, so a caller can refuse a response by its
    // status or headers without receiving data.
    if (transfer.callbacks->onResponse && !transfer.callbacks->onResponse(transfer.final)) {
        // Set before the transfer is aborted, so that stream can tell a callback's refusal from a
        // network failure.
        transfer.cancelledByUs = true;
        return 0;
    }
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.headDone) return bytes;  // bodies of redirects
    // The view points into libcurl's buffer and is valid only during this call; a callback that
    // wants the bytes later has to copy them.
    if (transfer.callbacks->onData && !transfer.callbacks->onData(std::string_view(data, bytes))) {
        transfer.cancelledByUs = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// libcurl calls this regularly even while no data arrives, which lets onTick end a stalled
// transfer. A non-zero return aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.callbacks->onTick && !transfer.callbacks->onTick()) {
        transfer.cancelledByUs = true;
        return 1;
    }
    return 0;
}

// One connection, DNS and TLS-session cache for every request of the process, so that listings, fetches
// and transfers to the hub reuse their connections. libcurl asks for a lock per kind of shared data.
class SharedConnections {
public:
    SharedConnections() : m_share(curl_share_init()) {
        // Without a share handle the object stays usable: get returns null and stream runs the
        // request with its own connections.
        if (m_share == nullptr) return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &unlock);
        // The lock functions get this object's address back as user data, so it must not move or
        // be copied; the deleted copy operations below ensure that.
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;
    // Left to the process's end: an easy handle of a late request may still refer to it.
    ~SharedConnections() = default;
    [[nodiscard]] CURLSH* get() const { return m_share; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedConnections*>(user)->m_mutexes[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedConnections*>(user)->m_mutexes[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        // A kind outside the array falls back to mutex 0, so the index stays in bounds. lock and
        // unlock compute it the same way and therefore always pair up on one mutex.
        return static_cast<std::size_t>(data) < kKinds ? static_cast<std::size_t>(data) : 0;
    }
    static constexpr std::size_t kKinds = CURL_LOCK_DATA_LAST;
    CURLSH* m_share;
    std::mutex m_mutexes[kKinds];  // one per kind of shared data, as libcurl asks
};

CURLSH* shared_connections() {
    static SharedConnections shared;
    return shared.get();
}

// The entry is chosen by the scheme of the first URL and set once, so a redirect to the other
// scheme keeps the same proxy. The proxy itself is addressed over plain HTTP, for https requests
// too.
std::string proxy_for(const std::string& url, const SessionConfiguration& session) {
    if (!session.proxies) return "";
    const std::optional<ProxyEntry>& entry = url.starts_with("https:") ? session.proxies->https : session.proxies->http;
    if (!entry || !entry->enable) return "";
    return "http://" + entry->host + ":" + std::to_string(entry->port);
}

}  // namespace

// Names compare without regard to case, as HTTP requires, and the first of several equal headers
// wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignoring_case(key, name)) return value;
    return std::nullopt;
}

// The token is attached only to https URLs, so it is not sent in clear text. The check reads
// request.url because the parameter has already been moved from.
HttpRequest hub_request(std::string url, double timeout) {
    HttpRequest request{std::move(url), {}, timeout};
    if (const std::optional<std::string> token = hubAccessToken(); token && request.url.starts_with("https://"))
        request.headers.push_back("Authorization: Bearer " + *token);
    return request;
}

// Groups libcurl's codes into the fewer kinds callers act on; a connection that breaks midway, for
// instance, is networkConnectionLost whether sending, receiving or HTTP/2 failed. Codes not listed
// become unknown.
int url_error_code(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return URLErrorCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return URLErrorCode::cannotConnectToHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return URLErrorCode::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR: return URLErrorCode::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return URLErrorCode::serverCertificateUntrusted;
    case CURLE_URL_MALFORMAT: return URLErrorCode::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorCode::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS: return URLErrorCode::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY: return URLErrorCode::badServerResponse;
    // Both codes arise when a callback ends the transfer, hence cancelled and not a network error.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: return URLErrorCode::cancelled;
    default: return URLErrorCode::unknown;
    }
}

// Success means that a final head arrived and the transfer completed, whatever the status: a 404
// or 500 is returned as a response, and callers have to check it.
HubResult<HttpResponse> stream(const HttpRequest& request, const SessionConfiguration& session,
                               StreamCallbacks& callbacks, std::stop_token stop) {
    auto easy_result = platform::make_curl_easy();
    if (!easy_result) return std::unexpected(HubError::url(URLErrorCode::unknown, easy_result.error().message()));
    CURL* easy = easy_result->get();
    Transfer transfer;
    transfer.callbacks = &callbacks;
    platform::CurlHeaderList headers;
    for (const std::string& line : request.headers) platform::append_header(headers, line.c_str());
    // Rounded up to whole seconds and at least 1: 0.2 gives 1 and 2.5 gives 3. A zero would make
    // libcurl use its own connect timeout and switch the stall check off.
    const auto seconds = static_cast<long>(std::max(1.0, std::ceil(request.timeout)));
    const std::string proxy = proxy_for(request.url, session);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (CURLSH* share = shared_connections()) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // A request that began on https may not be redirected to plain http; one that began on http
    // may go to either.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!session.certificateAuthorityFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, session.certificateAuthorityFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
    // Together with the next option this is a stall limit, not a limit on total time: the transfer
    // fails only after staying below 1 byte per second for that many seconds, so a large but slow
    // download can finish.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default in libcurl; without this line onProgress, and so
    // onTick, would not be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    const platform::Result<CURLcode> performed = platform::perform_transfer(easy, stop);
    if (!performed) {
        if (performed.error().is_cancelled())
            return std::unexpected(HubError::url(URLErrorCode::cancelled, "cancelled"));
        return std::unexpected(HubError::url(URLErrorCode::unknown, performed.error().message()));
    }
    if (*performed != CURLE_OK) {
        // Checked before the code is translated: a refusal in onData surfaces as a write error,
        // which would otherwise be described as a failed network transfer.
        if (transfer.cancelledByUs) return std::unexpected(HubError::url(URLErrorCode::cancelled, "cancelled"));
        return std::unexpected(HubError::url(
            url_error_code(*performed), std::string("The network transfer failed: ") + curl_easy_strerror(*performed)));
    }
    if (!transfer.headDone) return std::unexpected(HubError::url(URLErrorCode::badServerResponse, "no response head"));
    char* effective = nullptr;
    // The address after redirects, which can differ from the requested one. The text belongs to
    // the easy handle, so it is read while the handle is still alive.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        transfer.final.url = effective;
    return transfer.final;
}

// Keeps the whole body in memory with no size limit, so it suits small answers. An error page is
// returned as a success with its status, and on failure the part already received is dropped.
HubResult<std::pair<std::string, HttpResponse>> fetchData(const HttpRequest& request,
                                                          const SessionConfiguration& session, std::stop_token stop) {
    std::string body;
    StreamCallbacks callbacks;
    callbacks.onData = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto response = stream(request, session, callbacks, stop);
    if (!response) return std::unexpected(std::move(response).error());
    return std::pair{std::move(body), std::move(*response)};
}

}  // namespace tessary::brenvale::detail
