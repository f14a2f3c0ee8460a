#pragma once

// The retry loop every file transfer runs its attempts through, and the small authenticated fetches.

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/hub_error.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::brenvale {

namespace detail {
// After failed attempt `attempt`: the error to fail with (unwrapped from a retry hint), or nothing once the
// back-off wait is over and the next attempt may run. The wait is minBackoff × 2^(attempt−1), or the
// server's wait (at most 30 s) when longer; a stop during it fails with the cancellation error.
[[nodiscard]] std::optional<HubError> retry_or_fail(HubError error, int attempt, int maxAttempts, double minBackoff,
                                                    std::string_view description, const AppLogger& logger,
                                                    std::stop_token stop);
}  // namespace detail

namespace ModelHub {

// Runs `operation` with attempt numbers 1, 2, … until it succeeds, fails for good (not transient) or
// maxAttempts are spent.
template <class T> [[nodiscard]] HubResult<T> withRetry(std::string_view description, int maxAttempts,
                                                        double minBackoff, const AppLogger& logger,
                                                        const std::function<HubResult<T>(int attempt)>& operation,
                                                        std::stop_token stop) {
    for (int attempt = 1;; ++attempt) {
        HubResult<T> result = operation(attempt);
        if (result) return result;
        if (std::optional<HubError> final = detail::retry_or_fail(std::move(result).error(), attempt, maxAttempts,
                                                                  minBackoff, description, logger, stop))
            return std::unexpected(std::move(*final));
    }
}

// One small file into memory, authenticated, with retries. Offline: networkDisabled "fetchFile(<description>)".
[[nodiscard]] HubResult<std::string> fetchFile(const std::string& url, std::string_view description, int maxAttempts,
                                               double minBackoff, std::stop_token stop);
// One authenticated GET, no retries and no checks of the answer.
[[nodiscard]] HubResult<std::pair<std::string, detail::HttpResponse>> fetchWithAuth(const std::string& url,
                                                                                    std::stop_token stop);

}  // namespace ModelHub
}  // namespace tessary::brenvale
