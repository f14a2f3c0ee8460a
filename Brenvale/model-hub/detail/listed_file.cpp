/*
 * Builds the address of one repository file and brings that file into place. The bytes go to a
 * partial file beside the destination, the content check runs inside the retried step, and only a
 * file that passed it is renamed onto the destination. The destination path therefore does not
 * hold half-written bytes from this code. A failing step ends the work with its error as the
 * result.
 */
#include "Brenvale/model-hub/detail/listed_file.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/retried_fetch.hpp"
#include "Brenvale/model-hub/streaming_transfer.hpp"
#include "base/try.hpp"

#include <cstdio>

namespace tessary::brenvale::detail {
namespace {

namespace fs = std::filesystem;

// A file whose listing names its content is checked before it is cached: model packs are code to the
// runtime, and a mirror or proxy that serves other bytes of the right size must not get them in.
HubResult<void> verify_content(const RemoteFile& file, const fs::path& partial) {
    // Without a listed content id there is nothing to compare with, so the file passes unchecked.
    if (!file.contentID) return {};
    const bool matches = TRY(ModelHub::localFileMatches(file, partial));
    if (matches) return {};
    // The rejected bytes go before the error returns, so another attempt does not find them at the
    // same partial path.
    removePartialFiles(partial);
    const char* kind = file.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256 ? "SHA-256" : "git blob id";
    return std::unexpected(HubError::fromDownload(
        DownloadError::invalidArtifact(file.path, std::string("content does not match its listed ") + kind)));
}

}  // namespace

HubResult<std::string> resolve_address(std::string_view repositoryId, std::string_view revision,
                                       std::string_view path) {
    std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::applyRepoOverride(repositoryId) + "/resolve/" +
                       std::string(revision) + "/" + ModelHub::percentEncodedPath(path);
    if (!ModelRegistry::isValidURL(text)) return std::unexpected(HubError::invalidURL(text));
    return text;
}

HubResult<void> fetch_listed_file(const RemoteFile& file, std::string_view repositoryId, std::string_view revision,
                                  const fs::path& destination, const DownloadConfig& config,
                                  const std::optional<SessionConfiguration>& session, const ByteProgress& onProgress,
                                  std::stop_token stop) {
    // Resolved once, ahead of the retries: an invalid address fails here without using up an
    // attempt.
    const std::string address = TRY(resolve_address(repositoryId, revision, file.path));
    const HttpRequest request = hub_request(address, config.timeout);
    // The suffixes are appended and do not replace the extension, so m.bin and m.json keep
    // separate partials: m.bin gives m.bin.partial and m.bin.partial.etag.
    const fs::path partial = destination.string() + ".partial";
    const fs::path validator = partial.string() + ".etag";
    const fs::path finished = TRY(ModelHub::withRetry<fs::path>(
        file.path, 4, 1, downloadLogger(),
        [&](int attempt) -> HubResult<fs::path> {
            const fs::path done =
                TRY(downloadFileAttempt(attempt, file.path, request, partial, validator, file.size,
                                        config.minStallBytes, config.stallWindow, session, onProgress, stop));
            // Checked within the attempt, so a mismatch fails this attempt with an invalidArtifact
            // error, which RetryPolicy counts as transient.
            TRY_VOID(verify_content(file, done));
            return done;
        },
        stop));
    std::error_code error;
    fs::remove_all(destination, error);  // what is in the way goes; the move decides
    // The rename sets the error code anew, so a failed removal matters only when the move fails
    // too.
    fs::rename(finished, destination, error);
    if (error) return std::unexpected(HubError::posix(error.value(), destination.string()));
    return {};
}

}  // namespace tessary::brenvale::detail
