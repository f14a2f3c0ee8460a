/*
 * Fetches one asset over HTTP and either hands the whole body to a writer or streams it to a
 * hidden temporary file that a mover puts in place. Both routes refuse URLs that are not HTTP(S)
 * and statuses outside 200 to 299 before the destination is touched. Failures come back as
 * HubError values, and the streaming route then tries to remove its temporary file. The in-memory
 * fetch shares the request settings and status checks but writes nothing to disk.
 */
#include "Brenvale/model-hub/asset_downloader.hpp"

#include "Brenvale/model-hub/detail/file_errors.hpp"
#include "Brenvale/model-hub/detail/http_client.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/random_uuid.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tessary::brenvale::AssetDownloader {
namespace {

namespace fs = std::filesystem;

// The comparison is case-sensitive, so a scheme in capitals is refused like any other unknown
// scheme.
bool is_http(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// A plain GET with the session's own settings: no token, no extra headers.
detail::HttpRequest plain_request(const std::string& url) { return detail::HttpRequest{url, {}, 1800}; }

}  // namespace

// The status is also the error's code, so callers can test for 404 without parsing the text.
HubError invalidResponse(const std::string& description, int statusCode) {
    HubError error;
    error.domain = ErrorDomain::asset;
    error.code = statusCode;
    error.description =
        "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description;
    return error;
}

HubResult<void> defaultDataWriter(const std::string& body, const fs::path& destination) {
    if (auto written = platform::write_file_atomically(destination, body, 0644, platform::FolderSync::no); !written)
        return std::unexpected(HubError::posix(written.error().code, destination.string()));
    return {};
}

// symlink_status looks at the link itself, so a dangling link counts as present and is removed;
// remove_all also clears a whole folder but does not follow links. With nothing at the destination
// the removal is skipped.
HubResult<void> defaultFileMover(const fs::path& temporary, const fs::path& destination) {
    std::error_code error;
    if (fs::symlink_status(destination, error).type() != fs::file_type::not_found) {
        fs::remove_all(destination, error);
        if (error) return std::unexpected(detail::file_error(error, destination, "Cannot remove"));
    }
    fs::rename(temporary, destination, error);
    if (error) return std::unexpected(detail::file_error(error, destination, "Cannot move onto"));
    return {};
}

HubResult<fs::path> ensure(const Descriptor& descriptor, const SessionConfiguration& session, const AppLogger& logger,
                           std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    // Presence is the whole test: an empty file, a folder or a dangling link at the destination
    // also counts, and then nothing is logged or fetched.
    if (descriptor.skipIfExists && fs::symlink_status(destination, error).type() != fs::file_type::not_found)
        return destination;
    fs::create_directories(destination.parent_path(), error);
    if (error) return std::unexpected(detail::file_error(error, destination.parent_path(), "Cannot create folder"));
    logger.info("Downloading " + descriptor.description + "…");
    // Only HTTP(S) answers carry a status; anything else is refused before bytes are taken.
    if (!is_http(descriptor.remoteURL)) return std::unexpected(invalidResponse(descriptor.description, -1));
    if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode)) {
        auto [body, response] = TRY(detail::fetchData(plain_request(descriptor.remoteURL), session, stop));
        if (response.status < 200 || response.status > 299)
            return std::unexpected(invalidResponse(descriptor.description, response.status));
        TRY_VOID((*writer)(body, destination));
    } else {
        // Beside the destination, so that the mover's rename stays on one file system.
        const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + "." +
                                                                platform::random_uuid() + ".download");
        // O_EXCL makes the open fail if the name is already taken instead of writing into another
        // download's file; 0600 keeps the partial file to its owner.
        platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(HubError::posix(errno, temporary.string()));
        std::optional<HubError> writeError;
        detail::StreamCallbacks callbacks;
        // write may take less than it is given, so the loop drops what was taken and goes on: with
        // 10 bytes offered and 6 accepted, the next round offers the last 4. An interrupted call
        // is repeated.
        callbacks.onData = [&](std::string_view chunk) {
            while (!chunk.empty()) {
                const ssize_t written = ::write(fd.get(), chunk.data(), chunk.size());
                if (written < 0) {
                    if (errno == EINTR) continue;
                    // Returning false makes stream report a plain cancellation, so the real cause,
                    // such as a full disk, is kept here and checked first below.
                    writeError = HubError::posix(errno, temporary.string());
                    return false;
                }
                chunk.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        };
        auto response = detail::stream(plain_request(descriptor.remoteURL), session, callbacks, stop);
        // Assigning an empty UniqueFd closes the file before it is moved or removed.
        fd = platform::UniqueFd();
        auto discard = [&] { fs::remove(temporary, error); };
        if (writeError) {
            discard();
            return std::unexpected(*writeError);
        }
        if (!response) {
            discard();
            return std::unexpected(std::move(response).error());
        }
        // The callbacks do not look at the status, so the body of a 404 page has also landed in
        // the temporary file and has to be discarded.
        if (response->status < 200 || response->status > 299) {
            discard();
            return std::unexpected(invalidResponse(descriptor.description, response->status));
        }
        // The get cannot throw here: the variant has two alternatives and the writer was ruled out
        // above.
        if (auto moved = std::get<FileMover>(descriptor.transferMode)(temporary, destination); !moved) {
            discard();
            return std::unexpected(std::move(moved).error());
        }
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

HubResult<std::string> fetchData(const std::string& url, const std::string& description,
                                 const SessionConfiguration& session, const AppLogger& logger, std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    if (!is_http(url)) return std::unexpected(invalidResponse(description, -1));
    auto [body, response] = TRY(detail::fetchData(plain_request(url), session, stop));
    if (response.status < 200 || response.status > 299)
        return std::unexpected(invalidResponse(description, response.status));
    // A structured binding is not moved implicitly on return, so without std::move the whole body
    // would be copied.
    return std::move(body);
}

}  // namespace tessary::brenvale::AssetDownloader
