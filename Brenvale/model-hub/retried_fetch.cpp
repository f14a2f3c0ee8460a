/*
 * Fetches small hub files into memory and decides, after a failed attempt, whether another one
 * follows. fetchFile gives withRetry a lambda that makes one attempt; each error goes through
 * retry_or_fail, which either hands back the final error or waits and returns nothing.
 * fetchWithAuth calls fetchData directly and so bypasses that loop. Both refuse to work offline
 * before a request is built.
 */
#include "Brenvale/model-hub/retried_fetch.hpp"

#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_session.hpp"
#include "Brenvale/model-hub/streaming_transfer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessary::brenvale {

namespace detail {

std::optional<HubError> retry_or_fail(HubError error, int attempt, int maxAttempts, double minBackoff,
                                      std::string_view description, const AppLogger& logger, std::stop_token stop) {
    double serverWait = 0;
    HubError underlying = std::move(error);
    // The hint is taken off first because isTransient has to judge the real error, not its
    // wrapper.
    if (underlying.retryAfter && underlying.underlying) {
        serverWait = *underlying.retryAfter;
        // The inner error belongs to underlying, so it is copied out before the assignment below
        // replaces its owner.
        HubError inner = *underlying.underlying;
        underlying = std::move(inner);
    }
    if (attempt >= maxAttempts || !RetryPolicy::isTransient(underlying)) return underlying;
    // With minBackoff 1, attempts 1, 2 and 3 give 1, 2 and 4 seconds. A server wait of 60 is cut
    // to 30, which then wins over all three.
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double server = std::min(serverWait, 30.0);
    const double delay = std::max(backoff, server);
    char delayText[32];
    std::snprintf(delayText, sizeof delayText, "%.1f", delay);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(description) +
                   " failed: " + underlying.localizedDescription() + ". Retrying in " + delayText + "s" +
                   (backoff < server ? " (server Retry-After)" : "") + ".");
    if (!ModelHub::sleep(delay, stop)) return HubError::taskCancelled();
    return std::nullopt;
}

}  // namespace detail

namespace ModelHub {

HubResult<std::string> fetchFile(const std::string& url, std::string_view description, int maxAttempts,
                                 double minBackoff, std::stop_token stop) {
    if (offlineMode())
        return std::unexpected(
            HubError::fromDownload(DownloadError::networkDisabled("fetchFile(" + std::string(description) + ")")));
    const detail::HttpRequest request = detail::hub_request(url, 1800);
    // The attempt number is unused because each attempt fetches the whole body again with the same
    // request.
    return withRetry<std::string>(
        description, maxAttempts, minBackoff, downloadLogger(),
        [&](int) { return fetchFileAttempt(request, description, session(), stop); }, stop);
}

HubResult<std::pair<std::string, detail::HttpResponse>> fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode())
        return std::unexpected(HubError::fromDownload(DownloadError::networkDisabled("fetchWithAuth(" + url + ")")));
    return detail::fetchData(detail::hub_request(url, 1800), session(), stop);
}

}  // namespace ModelHub
}  // namespace tessary::brenvale
