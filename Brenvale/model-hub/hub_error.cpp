/*
 * Builds the hub's error values and the sentences people read for them. A factory sets the kind or
 * domain and the fields its case uses; the rest keep their defaults. A DownloadError composes its
 * sentence on request in errorDescription, while a HubError carries finished text, so fromDownload
 * renders the sentence once and stores it beside the typed value. Errors nest through shared
 * pointers to const: a failed download holds the HubError beneath it, and its sentence ends with
 * that error's text.
 */
#include "Brenvale/model-hub/hub_error.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::brenvale {

// The sentence leaves the status out, so a caller that wants it shown puts it in `message`, as the
// folder listing does with "(HTTP 429)".
DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError error;
    error.kind = Case::rateLimited;
    error.statusCode = statusCode;
    error.message = std::move(message);
    return error;
}

// The cause sits behind a pointer because HubError can itself hold a DownloadError, and two types
// cannot contain each other by value.
DownloadError DownloadError::downloadFailed(std::string path, HubError underlying) {
    DownloadError error;
    error.kind = Case::downloadFailed;
    error.path = std::move(path);
    error.underlying = std::make_shared<const HubError>(std::move(underlying));
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error;
    error.kind = Case::modelNotFound;
    error.path = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error;
    error.kind = Case::htmlErrorResponse;
    error.path = std::move(path);
    error.snippet = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error;
    error.kind = Case::invalidArtifact;
    error.path = std::move(path);
    error.reason = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError error;
    error.kind = Case::stalled;
    error.path = std::move(path);
    error.window = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error;
    error.kind = Case::networkDisabled;
    error.operation = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    DownloadError error;
    error.kind = Case::modelMissing;
    error.repo = std::move(repo);
    error.missing = std::move(missing);
    return error;
}

// The default kind is already invalidResponse, a case with no details to fill in.
DownloadError DownloadError::invalidResponse() { return DownloadError{}; }

std::string DownloadError::errorDescription() const {
    switch (kind) {
    case Case::rateLimited: return "Hugging Face rate limit encountered: " + message;
    // A value put together without the factory may have no cause; its sentence then ends after the
    // colon.
    case Case::downloadFailed:
        return "Failed to download " + path + ": " + (underlying ? underlying->localizedDescription() : std::string());
    case Case::modelNotFound: return "Model file not found: " + path;
    case Case::htmlErrorResponse:
        return "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet;
    case Case::invalidArtifact:
        return "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.";
    // NaN becomes 0, and the limits of 9.0e18 stay inside long long, which ends near 9.22e18,
    // because converting a double beyond that range is undefined. The cast drops the fraction: a
    // window of 90.7 prints as 90s.
    case Case::stalled: {
        // Windows beyond the integer range are no configuration anyone makes; they print as their clamp.
        const double clamped = window != window ? 0 : std::max(-9.0e18, std::min(window, 9.0e18));
        return "Download of " + path + " stalled (no meaningful progress for " +
               std::to_string(static_cast<long long>(clamped)) + "s); cancelled for retry.";
    }
    case Case::networkDisabled: return "Brenvale offline mode: " + operation + " blocked";
    case Case::modelMissing: {
        std::string joined;
        // The separator goes before each name but the first, so "a" and "b" give "a, b"; an empty
        // list leaves nothing after the colon.
        for (std::size_t i = 0; i < missing.size(); ++i) joined += (i == 0 ? "" : ", ") + missing[i];
        return "Brenvale offline mode: required models missing for " + repo + ": " + joined;
    }
    case Case::invalidResponse: return "Received an invalid response from Hugging Face.";
    }
    // Reached when `kind` holds a value that is none of the enumerators.
    return {};
}

HubError HubError::fromDownload(DownloadError error) {
    HubError hub;
    hub.domain = ErrorDomain::download;
    // The code is the case's position in the enum, 0 for rateLimited up to 8 for invalidResponse,
    // so reordering the cases changes the codes.
    hub.code = static_cast<int>(error.kind);
    // Has to precede the move below, which takes away the strings the sentence is made from.
    hub.description = error.errorDescription();
    hub.download = std::move(error);
    return hub;
}

HubError HubError::url(int code, std::string detail) {
    HubError hub;
    hub.domain = ErrorDomain::url;
    hub.code = code;
    hub.description = std::move(detail);
    return hub;
}

HubError HubError::http(int status) {
    HubError hub;
    hub.domain = ErrorDomain::http;
    hub.code = status;
    hub.description = "The operation couldn't be completed. (HTTP error " + std::to_string(status) + ".)";
    return hub;
}

HubError HubError::file(int code, std::string path, std::string description) {
    HubError hub;
    hub.domain = ErrorDomain::file;
    hub.code = code;
    hub.filePath = std::move(path);
    hub.description = std::move(description);
    return hub;
}

HubError HubError::posix(int number, std::string path) {
    HubError hub;
    hub.domain = ErrorDomain::posix;
    hub.code = number;
    // Reads `path` before the next step moves it away.
    hub.description = path + ": " + std::strerror(number);
    hub.filePath = std::move(path);
    return hub;
}

// The domain alone marks a cancellation; the code stays 0.
HubError HubError::taskCancelled() {
    HubError hub;
    hub.domain = ErrorDomain::cancellation;
    hub.description = "The operation was cancelled.";
    return hub;
}

HubError HubError::retryAfterHint(HubError underlying, double seconds) {
    HubError hub;  // a wrapper, no failure of its own: neither transient nor a cancellation
    // Copied, so the wrapper reads like the real failure, whose domain and code are reached
    // through `underlying`.
    hub.description = underlying.description;
    hub.retryAfter = seconds;
    hub.underlying = std::make_shared<const HubError>(std::move(underlying));
    return hub;
}

HubError HubError::invalidURL(std::string text) {
    HubError hub;
    hub.domain = ErrorDomain::registry;
    hub.description = "Invalid URL construction: " + text;
    return hub;
}

}  // namespace tessary::brenvale
