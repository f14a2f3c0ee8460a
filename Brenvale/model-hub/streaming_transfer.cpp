/*
 * Downloads hub files in single attempts, either into memory or streamed into a partial file that
 * a later attempt can continue. downloadFileAttempt looks at the partial file and its stored
 * validator to choose between resuming, accepting and starting over, then runs streamDownload and
 * validates the result. During the transfer a Delegate opens the file, writes the chunks and
 * watches for stalls, and records why it stopped. Partial file and validator belong together:
 * bytes without a validator are thrown away, never resumed. Repeating a failed attempt is left to
 * the caller.
 */
#include "Brenvale/model-hub/streaming_transfer.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

HubError fail(DownloadError error) { return HubError::fromDownload(std::move(error)); }

std::string lowered_header(std::string text) {
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// read_validator relies on this so that a line end in the stored text cannot get into the If-Range
// header.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The suffix is added to the full name, so "model.bin" is paired with "model.bin.etag".
fs::path validator_of(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

// "bytes a-b/total": the total when it is a decimal 64-bit integer.
std::optional<std::int64_t> content_range_total(const std::string& value) {
    std::string last;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t slash = value.find('/', start);
        const std::string piece = value.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) last = piece;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (last.empty()) return std::nullopt;
    // One leading sign is skipped, and a sign with nothing after it is refused.
    std::size_t digits = last[0] == '+' || last[0] == '-' ? 1 : 0;
    if (digits == last.size()) return std::nullopt;
    for (std::size_t i = digits; i < last.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(last[i]))) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long total = std::strtoll(last.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return total;
}

// The first byte a Content-Range claims ("bytes 100-199/1000" gives 100).
std::optional<std::int64_t> content_range_start(const std::string& value) {
    std::string_view text = value;
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    std::int64_t start = 0;
    for (char c : text.substr(0, dash)) {
        // The limit is tested before multiplying: as long as start is at most (INT64_MAX - 9) /
        // 10, start * 10 plus any digit still fits.
        if (!std::isdigit(static_cast<unsigned char>(c)) || start > (INT64_MAX - 9) / 10) return std::nullopt;
        start = start * 10 + (c - '0');
    }
    return start;
}

void storeResumeValidator(const detail::HttpResponse& response, const fs::path& validatorFile) {
    // A 206 continues the body whose validator is already stored, and an error answer does not
    // describe the file, so both leave the stored one alone.
    if (response.status == 206 || response.status < 200 || response.status > 299) return;
    std::error_code ignored;
    if (const std::optional<std::string> validator = resumeValidator(response)) {
        // A validator that cannot be kept only costs a full download next time.
        (void)platform::write_file_atomically(validatorFile, *validator, 0644, platform::FolderSync::no);
    } else {
        // A full body without a validator makes the old one stale. Kept, it would later vouch for
        // bytes it does not belong to.
        fs::remove(validatorFile, ignored);
    }
}

// Builds the error for 429 and 503 answers. A wait named by the server is wrapped around it as a
// hint, which retry_or_fail later takes off and weighs against its own back-off.
HubError rate_limited_error(const detail::HttpResponse& response, const std::string& message) {
    HubError error = fail(DownloadError::rateLimited(response.status, message));
    if (const std::optional<double> wait = retryAfterSeconds(response))
        return HubError::retryAfterHint(std::move(error), *wait);
    return error;
}

// The state of one streaming transfer. Every callback runs on the transferring thread; a stop request ends
// the wait inside the transfer itself.
struct Delegate {
    fs::path destination;
    // Zero for a full download; otherwise the size of the partial file, to which a 206 body is
    // appended.
    std::int64_t resumeOffset = 0;
    std::string path;
    std::int64_t minStallBytes = 0;
    double stallWindow = 0;
    // Borrowed from the caller of streamDownload, so it must outlive the transfer. The function it
    // points to may be empty.
    const ByteProgress* onProgress = nullptr;
    fs::path validatorFile;

    platform::UniqueFd handle;
    std::int64_t bytesWritten = 0;
    // Stays -1 while the total size is unknown, and the progress callback receives it as such.
    std::int64_t expectedTotal = -1;
    // This field, rangeMismatch and stalled record why a callback returned false; streamDownload
    // reads them once the transfer has ended.
    std::optional<HubError> writeError;
    std::optional<std::string> rangeMismatch;
    bool stalled = false;
    std::int64_t bytesAtWindowStart = 0;
    std::chrono::steady_clock::time_point nextTick;

    // A zero or negative setting turns the watchdog off. This also protects the loop in onTick,
    // which would never end with a window that does not move the deadline forward.
    bool watchdogArmed() const { return minStallBytes >= 1 && stallWindow > 0; }

    bool onResponse(const detail::HttpResponse& response) {
        // Stored before any body byte is written, so a transfer cut off midway leaves the
        // validator that its next attempt needs.
        storeResumeValidator(response, validatorFile);
        if (response.status < 200 || response.status > 299) return true;  // body dropped; the status decides
        if (response.status == 206) {
            // Appending bytes that begin elsewhere than where the partial file ends would corrupt it silently.
            const std::optional<std::string> range = response.header("Content-Range");
            const std::optional<std::int64_t> start = range ? content_range_start(*range) : std::nullopt;
            // A missing or unreadable header leaves start empty, which also counts as unequal.
            // With resumeOffset 100, "bytes 200-299/1000" is refused as well.
            if (start != resumeOffset) {
                rangeMismatch = range.value_or("no Content-Range");
                return false;
            }
        }
        // Opened without O_TRUNC because a 206 must keep the bytes already there; a full answer
        // empties the file further down.
        handle = platform::UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (handle.get() < 0) {
            writeError = HubError::posix(errno, destination.string());
            return false;
        }
        std::int64_t base = 0;
        // The status decides, not the request: a server may answer a range request with 200 and
        // the whole file, and then the old bytes must go.
        if (response.status == 206) {
            if (::lseek(handle.get(), 0, SEEK_END) < 0) {
                writeError = HubError::posix(errno, destination.string());
                return false;
            }
            base = resumeOffset;
        } else if (::ftruncate(handle.get(), 0) != 0) {
            writeError = HubError::posix(errno, destination.string());
            return false;
        }
        std::int64_t total = -1;
        // Content-Range gives the size of the whole file, while the content length of a 206 covers
        // only the rest. Without a usable range, base is therefore added: 100 bytes kept and 900
        // to come make 1000.
        if (const std::optional<std::string> range = response.header("Content-Range");
            range && content_range_total(*range)) {
            total = *content_range_total(*range);
        } else if (response.expectedContentLength >= 0) {
            total = base + response.expectedContentLength;
        }
        bytesWritten = base;
        expectedTotal = total;
        return true;
    }

    bool onData(std::string_view chunk) {
        // There are two ways to be without a file: an error answer, whose body is read and
        // dropped, and a failed open, where writeError ends the transfer.
        if (handle.get() < 0) return !writeError;  // a non-2xx body: dropped
        while (!chunk.empty()) {
            // write may take only part of the chunk, so the loop drops what was written and goes
            // on with the rest.
            const ssize_t written = ::write(handle.get(), chunk.data(), chunk.size());
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR) continue;
                writeError = HubError::posix(errno, destination.string());
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
            bytesWritten += written;
        }
        // Both numbers refer to the whole file, including bytes from earlier attempts. The call
        // runs on the transferring thread, so a slow callback holds up the download.
        if (*onProgress) (*onProgress)(bytesWritten, expectedTotal);
        return true;
    }

    bool onTick() {
        if (!watchdogArmed() || stalled) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTick) return true;
        // Moves the deadline past the present even when ticks come late. With a 10 s window, a
        // deadline at 10 s and a tick at 25 s, the next deadline is 30 s, so one gap is judged
        // once.
        while (nextTick <= now)
            nextTick += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(stallWindow));
        // With 1000 bytes at the last check and 1500 now, progress is 500, which is a stall if
        // minStallBytes is 1024.
        const std::int64_t progress = bytesWritten - bytesAtWindowStart;
        bytesAtWindowStart = bytesWritten;
        if (progress >= minStallBytes) return true;
        stalled = true;
        downloadLogger().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) + " bytes in " +
                                 std::to_string(static_cast<long long>(stallWindow)) + "s); cancelling for retry.");
        return false;
    }
};

// Runs one transfer into destination and turns the delegate's findings into errors. A non-2xx
// answer is not an error here: it comes back as a response with the file untouched, and the caller
// judges the status.
HubResult<detail::HttpResponse> streamDownload(const detail::HttpRequest& request, const fs::path& destination,
                                               std::int64_t resumeOffset, std::string_view path,
                                               std::int64_t minStallBytes, double stallWindow,
                                               const SessionConfiguration& configuration,
                                               const ByteProgress& onProgress, const fs::path& validatorFile,
                                               std::stop_token stop) {
    // Tested first, so a request already cancelled changes neither the file nor its validator.
    if (stop.stop_requested()) return std::unexpected(HubError::taskCancelled());
    Delegate delegate;
    delegate.destination = destination;
    delegate.resumeOffset = resumeOffset;
    delegate.path = std::string(path);
    delegate.minStallBytes = minStallBytes;
    delegate.stallWindow = stallWindow;
    delegate.onProgress = &onProgress;
    delegate.validatorFile = validatorFile;
    if (delegate.watchdogArmed())
        delegate.nextTick =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(stallWindow));
    detail::StreamCallbacks callbacks;
    // The callbacks hold references to the local delegate and are valid only while this function
    // runs.
    callbacks.onResponse = [&](const detail::HttpResponse& response) { return delegate.onResponse(response); };
    callbacks.onData = [&](std::string_view chunk) { return delegate.onData(chunk); };
    callbacks.onTick = [&] { return delegate.onTick(); };
    HubResult<detail::HttpResponse> outcome = detail::stream(request, configuration, callbacks, stop);
    delegate.handle = platform::UniqueFd();  // closed before anyone looks at the file
    // The delegate's own reasons come before outcome, so the caller learns why a callback ended
    // the transfer, whatever stream itself reports.
    if (delegate.stalled) return std::unexpected(fail(DownloadError::stalled(delegate.path, stallWindow)));
    if (delegate.writeError) return std::unexpected(*delegate.writeError);
    if (delegate.rangeMismatch) {
        // With the partial file gone, the next attempt asks for the whole file and cannot run into
        // the same mismatch.
        removePartialFiles(destination);
        return std::unexpected(fail(DownloadError::invalidArtifact(
            delegate.path, "server resumed at another byte than " + std::to_string(resumeOffset) + " (" +
                               *delegate.rangeMismatch + ")")));
    }
    return outcome;
}

// A file that is missing or cannot be opened gives an empty string, which downloadFileAttempt
// takes as not resumable.
std::string read_validator(const fs::path& validatorFile) {
    std::ifstream file(validatorFile, std::ios::binary);
    if (!file) return {};
    return trimmed(std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
}

}  // namespace

std::int64_t partialFileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // A missing file and an empty one both count as 0, as neither has anything to resume.
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Deletes the partial file together with its ".etag" neighbour. Files that do not exist are no
// problem, and other errors are ignored.
void removePartialFiles(const fs::path& partialFile) {
    std::error_code ignored;
    fs::remove(partialFile, ignored);
    fs::remove(validator_of(partialFile), ignored);
}

std::optional<std::string> resumeValidator(const detail::HttpResponse& response) {
    // Weak tags, marked "W/", are passed over because If-Range needs a strong validator to join
    // bytes from two answers. Last-Modified is the fallback, and without it there is nothing to
    // resume with.
    if (std::optional<std::string> etag = response.header("ETag"); etag && !etag->starts_with("W/")) return etag;
    return response.header("Last-Modified");
}

// Checks a finished file from the cheapest test to the size comparison and reports the first
// failure. response is null when the file was completed by an earlier attempt, and then the header
// test is skipped.
HubResult<void> validateDownloadedFile(const fs::path& file, const detail::HttpResponse* response,
                                       std::string_view path, std::int64_t expectedSize) {
    auto invalid = [&](std::string reason) {
        return std::unexpected(fail(DownloadError::invalidArtifact(std::string(path), std::move(reason))));
    };
    if (response != nullptr) {
        if (const std::optional<std::string> type = response->header("Content-Type")) {
            const std::string value = lowered_header(*type);
            // Searched for rather than compared, since the header may carry more, as in
            // "text/html; charset=utf-8".
            if (value.find("text/html") != std::string::npos) return invalid("server returned Content-Type: " + value);
        }
    }
    const std::int64_t size = partialFileSize(file);
    if (size == 0) return invalid("empty file");
    if (std::ifstream stream(file, std::ios::binary); stream) {
        std::string head(512, '\0');
        stream.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Cut to what was really read, so that a file shorter than 512 bytes is not judged with
        // trailing zero bytes.
        head.resize(static_cast<std::size_t>(stream.gcount()));
        if (looksLikeHTML(head)) return invalid("response body begins with HTML markup");
    }
    // An expectedSize of 0 or less means the size is unknown, and any non-empty length passes.
    if (expectedSize >= 1 && expectedSize != size)
        return invalid("size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " +
                       std::to_string(size) + ")");
    return {};
}

// One attempt at a small file held in memory, with no resume. It applies the same HTML and
// emptiness checks as validateDownloadedFile, but to the body instead of a file.
HubResult<std::string> fetchFileAttempt(const detail::HttpRequest& request, std::string_view description,
                                        const SessionConfiguration& session, std::stop_token stop) {
    // Asked again for each attempt, so going offline during a back-off wait is noticed.
    if (ModelHub::offlineMode())
        return std::unexpected(fail(DownloadError::networkDisabled("fetchFile(" + std::string(description) + ")")));
    auto [body, response] = TRY(detail::fetchData(request, session, stop));
    // Must come before the general status check, which would lose the server's requested wait.
    if (response.status == 429 || response.status == 503)
        return std::unexpected(rate_limited_error(response, "Rate limited while fetching " + std::string(description) +
                                                                " (HTTP " + std::to_string(response.status) + ")"));
    if (response.status < 200 || response.status > 299)
        return std::unexpected(
            fail(DownloadError::downloadFailed(std::string(description), HubError::http(response.status))));
    if (const std::optional<std::string> type = response.header("Content-Type")) {
        const std::string value = lowered_header(*type);
        if (value.find("text/html") != std::string::npos)
            return std::unexpected(fail(
                DownloadError::invalidArtifact(std::string(description), "server returned Content-Type: " + value)));
    }
    if (body.empty())
        return std::unexpected(fail(DownloadError::invalidArtifact(std::string(description), "empty file")));
    if (looksLikeHTML(body))
        return std::unexpected(
            fail(DownloadError::invalidArtifact(std::string(description), "response body begins with HTML markup")));
    return std::move(body);
}

// One attempt at a file on disk. On success it returns partialFile itself, complete and checked;
// moving it to its final place is up to the caller.
HubResult<fs::path> downloadFileAttempt(int attempt, std::string_view path, const detail::HttpRequest& request,
                                        const fs::path& partialFile, const fs::path& validatorFile,
                                        std::int64_t expectedSize, std::int64_t minStallBytes, double stallWindow,
                                        const std::optional<SessionConfiguration>& configuration,
                                        const ByteProgress& onProgress, std::stop_token stop) {
    if (ModelHub::offlineMode())
        return std::unexpected(fail(DownloadError::networkDisabled("download(" + std::string(path) + ")")));
    detail::HttpRequest ranged = request;
    std::int64_t resumeOffset = 0;
    const std::int64_t size = partialFileSize(partialFile);
    const std::string validator = read_validator(validatorFile);
    std::error_code ignored;
    // Without a validator nothing shows whether the bytes still match the server's file, so they
    // are dropped and the download starts at byte 0.
    if (size > 0 && validator.empty()) {
        removePartialFiles(partialFile);
        fs::remove(validatorFile, ignored);
    } else if (size > 0 && (expectedSize <= 0 || size < expectedSize)) {
        // A partial file of 100 bytes holds bytes 0 to 99, so the request is "bytes=100-".
        // If-Range makes the server send the rest only if the file is unchanged; otherwise the
        // whole file comes with a 200 and onResponse empties the old one.
        ranged.headers.push_back("Range: bytes=" + std::to_string(size) + "-");
        ranged.headers.push_back("If-Range: " + validator);
        downloadLogger().info("Resuming " + std::string(path) + " from byte " + std::to_string(size) + " (attempt " +
                              std::to_string(attempt) + ")");
        resumeOffset = size;
    } else if (size > 0) {
        // The file is already at least as long as expected. An exact match that passes the checks
        // is returned without a request; a longer one fails on size, is deleted and is downloaded
        // afresh.
        if (validateDownloadedFile(partialFile, nullptr, path, expectedSize)) {
            fs::remove(validatorFile, ignored);
            return partialFile;
        }
        removePartialFiles(partialFile);
        fs::remove(validatorFile, ignored);
    }
    const detail::HttpResponse response =
        TRY(streamDownload(ranged, partialFile, resumeOffset, path, minStallBytes, stallWindow,
                           configuration.value_or(ModelHub::session()), onProgress, validatorFile, stop));
    // The partial file and its validator stay in place here, as they do for other error statuses
    // except 416, so the next attempt can resume.
    if (response.status == 429 || response.status == 503)
        return std::unexpected(rate_limited_error(response, "Rate limited while downloading " + std::string(path) +
                                                                " (HTTP " + std::to_string(response.status) + ")"));
    if (response.status == 416) {
        // The server cannot serve the requested range. Removing the partial file makes the next
        // attempt ask without one.
        removePartialFiles(partialFile);
        fs::remove(validatorFile, ignored);
        return std::unexpected(
            fail(DownloadError::invalidArtifact(std::string(path), "server rejected resume range (416)")));
    }
    if (response.status < 200 || response.status > 299)
        return std::unexpected(fail(DownloadError::downloadFailed(std::string(path), HubError::http(response.status))));
    if (auto valid = validateDownloadedFile(partialFile, &response, path, expectedSize); !valid) {
        // Bytes that failed validation must not be resumed, so both files go and a later attempt
        // starts from nothing.
        removePartialFiles(partialFile);
        fs::remove(validatorFile, ignored);
        return std::unexpected(std::move(valid).error());
    }
    // The validator serves only to resume, so it goes once the file is complete.
    fs::remove(validatorFile, ignored);
    return partialFile;
}

}  // namespace tessary::brenvale
