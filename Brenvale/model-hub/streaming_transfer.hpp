#pragma once

// One attempt at moving one hub file onto the machine: into memory (small files) or streamed to a partial
// file beside its target, resumed with Range/If-Range from a kept validator, watched for stalls, and
// validated before it is handed back.

#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_session.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// One GET into memory with the response checks (offline, status, HTML, empty).
[[nodiscard]] HubResult<std::string> fetchFileAttempt(const detail::HttpRequest& request, std::string_view description,
                                                      const SessionConfiguration& session, std::stop_token stop);

// One streaming download into `partialFile` (its validator in `validatorFile`). Returns the partial file,
// complete and validated, with the validator removed; the caller moves it into place. `expectedSize` 0 or
// less means unknown. Without `configuration` the shared session's settings apply.
[[nodiscard]] HubResult<std::filesystem::path> downloadFileAttempt(
    int attempt, std::string_view path, const detail::HttpRequest& request, const std::filesystem::path& partialFile,
    const std::filesystem::path& validatorFile, std::int64_t expectedSize, std::int64_t minStallBytes,
    double stallWindow, const std::optional<SessionConfiguration>& configuration, const ByteProgress& onProgress,
    std::stop_token stop);

// Checks a downloaded file: no HTML content type, not empty, no markup at its start, the expected size.
[[nodiscard]] HubResult<void> validateDownloadedFile(const std::filesystem::path& file,
                                                     const detail::HttpResponse* response, std::string_view path,
                                                     std::int64_t expectedSize);

// The file's size, 0 when it is missing or unreadable.
[[nodiscard]] std::int64_t partialFileSize(const std::filesystem::path& file);
// Removes the partial file and "<it>.etag"; errors are ignored.
void removePartialFiles(const std::filesystem::path& partialFile);
// The strong ETag, else Last-Modified, else nothing.
[[nodiscard]] std::optional<std::string> resumeValidator(const detail::HttpResponse& response);

}  // namespace tessary::brenvale
