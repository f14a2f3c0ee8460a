#pragma once

// The one error type of the model hub: a domain and code (so that retry and cancellation rules can look at
// any failure, whatever produced it), a description for people, and the chain of underlying errors.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

enum class ErrorDomain {
    url,           // transport failures, with the URL loading codes below
    http,          // an HTTP status that was not success; code = status
    file,          // file-system failures, with the file codes below
    posix,         // an errno
    cancellation,  // the waiting operation was cancelled before its transfer started
    download,      // a DownloadError
    registry,      // an address that could not be formed
    model,         // a model that did not load (the model runtime's failures)
    asset,         // a failure of the asset downloader
    other,
};

// Codes of the `url` domain.
namespace URLErrorCode {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int resourceUnavailable = -1008;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
}  // namespace URLErrorCode

// Codes of the `file` domain.
namespace FileErrorCode {
inline constexpr int noSuchFile = 4;
inline constexpr int readCorruptFile = 259;
inline constexpr int readNoSuchFile = 260;
inline constexpr int writeUnknown = 512;
inline constexpr int userCancelled = 3072;
}  // namespace FileErrorCode

struct HubError;
using ErrorPtr = std::shared_ptr<const HubError>;

// The failures of the hub listing, file transfers, cache checks and the offline switch.
struct DownloadError {
    enum class Case {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };
    Case kind = Case::invalidResponse;
    int statusCode = 0;
    std::string message;    // rateLimited
    std::string path;       // downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact, stalled
    ErrorPtr underlying;    // downloadFailed
    std::string snippet;    // htmlErrorResponse
    std::string reason;     // invalidArtifact
    double window = 0;      // stalled
    std::string operation;  // networkDisabled
    std::string repo;       // modelMissing
    std::vector<std::string> missing;

    [[nodiscard]] static DownloadError rateLimited(int statusCode, std::string message);
    [[nodiscard]] static DownloadError downloadFailed(std::string path, HubError underlying);
    [[nodiscard]] static DownloadError modelNotFound(std::string path);
    [[nodiscard]] static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    [[nodiscard]] static DownloadError invalidArtifact(std::string path, std::string reason);
    [[nodiscard]] static DownloadError stalled(std::string path, double window);
    [[nodiscard]] static DownloadError networkDisabled(std::string operation);
    [[nodiscard]] static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    [[nodiscard]] static DownloadError invalidResponse();

    // The sentence for people, naming the file or operation.
    [[nodiscard]] std::string errorDescription() const;
};

struct HubError {
    ErrorDomain domain = ErrorDomain::other;
    int code = 0;
    std::string description;                // for people
    std::string filePath;                   // the file a file error concerns
    ErrorPtr underlying;                    // the error this one came from
    std::optional<DownloadError> download;  // set exactly for the `download` domain
    // Set for a server's retry hint: `underlying` is the real failure, this the wait it asked for, in seconds.
    std::optional<double> retryAfter;
    // Set by errors that declare whether deleting the model cache could cure them (true: it cannot).
    std::optional<bool> preservesModelCache;

    [[nodiscard]] static HubError fromDownload(DownloadError error);
    [[nodiscard]] static HubError url(int code, std::string detail);
    [[nodiscard]] static HubError http(int status);
    [[nodiscard]] static HubError file(int code, std::string path, std::string description);
    [[nodiscard]] static HubError posix(int number, std::string path);
    // The error a cancelled operation ends with before (or instead of) a transfer.
    [[nodiscard]] static HubError taskCancelled();
    [[nodiscard]] static HubError retryAfterHint(HubError underlying, double seconds);
    // An address text that could not be formed: "Invalid URL construction: <text>".
    [[nodiscard]] static HubError invalidURL(std::string text);

    [[nodiscard]] std::string localizedDescription() const { return description; }
    [[nodiscard]] bool isDownload(DownloadError::Case kind) const { return download && download->kind == kind; }
};

template <class T> using HubResult = std::expected<T, HubError>;

}  // namespace tessary::brenvale
