/*
 * Downloads a file over HTTPS with libcurl, continuing after the bytes already on disk and
 * following redirects itself. run takes the file's size as the resume point and builds one easy
 * handle and one Transfer per request. libcurl passes the Transfer header lines up to the blank
 * one, where the response is accepted, refused or noted as a redirect; body bytes reach the file
 * only after acceptance. Callbacks can stop a transfer only through their return value, so they
 * record the reason in the Transfer, and run reads that record before trusting libcurl's own
 * result.
 */
#include "QuorvelModels/ranged_file_download.hpp"

#include "base/try.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

namespace tessary::model_store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(200);

// HTTP field names are case-insensitive, so "Content-Length" and "content-length" have to match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: std::tolower is undefined for a negative char, which a header byte
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The whole text has to be one number that fits: "12a", an empty text and an overflowing value all
// give nothing. from_chars takes a leading "-" but neither a "+" nor spaces.
std::optional<int64_t> parse_decimal(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "bytes <start>-..." whose start (a leading "+" allowed) is `offset`; the end and total are not examined.
bool content_range_starts_at(std::string_view value, int64_t offset) {
    if (!value.starts_with("bytes ")) return false;
    value.remove_prefix(6);
    // For "bytes 1000-4999/5000" the prefix is gone by now, the dash is at index 4 and the start
    // is "1000".
    const size_t dash = value.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view start = value.substr(0, dash);
    if (start.starts_with('+')) start.remove_prefix(1);
    // An unparsable start is an empty optional, which equals no offset, so it counts as a
    // mismatch.
    return parse_decimal(start) == offset;
}

// The scheme of an absolute URL reference as written, or nothing for a relative reference.
std::optional<std::string_view> scheme_of(std::string_view reference) {
    const size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(reference[0])))
        return std::nullopt;
    for (const char c : reference.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return reference.substr(0, colon);
}

// `reference` resolved against `base`, or nothing when it is no URL.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
    struct UrlFree {
        void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // The second set on the same handle resolves a relative reference against the base already
    // stored there; an absolute one replaces it.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string resolved(text);
    // libcurl allocated this text, so it has to go back through curl_free once copied.
    curl_free(text);
    return resolved;
}

}  // namespace

// The state of one request of a run; libcurl's callbacks run on the thread that drives the transfer.
struct RangedFileDownload::Transfer {
    Transfer(RangedFileDownload& owner_, int fd_, std::string name_, int64_t offset_, int64_t requestedOffset_,
             std::optional<Clock::time_point>& lastReport_)
        : owner(owner_),
          fd(fd_),
          name(std::move(name_)),
          offset(offset_),
          requestedOffset(requestedOffset_),
          lastReport(lastReport_) {}

    RangedFileDownload& owner;
    int fd;
    std::string name;
    // The file size after the last completed write; it starts at the resume point and drops to 0
    // when the server sends the whole file.
    int64_t offset;
    // The byte the Range header asked for, 0 when none was sent. It stays as it was even after
    // offset restarts.
    int64_t requestedOffset;
    std::optional<Clock::time_point>& lastReport;  // nothing before the first report

    int status = 0;
    std::optional<int64_t> length;
    std::optional<std::string> contentRange;
    std::optional<std::string> location;
    bool accepted = false;
    std::optional<Error> failure;
    std::optional<std::string> redirect;
    // Idle watch: the last time the received byte count moved.
    Clock::time_point lastMovement = Clock::now();
    // No real count is negative, so the first progress call registers as movement and starts the
    // idle clock there.
    curl_off_t lastReceived = -1;
    bool idledOut = false;

    void start_head(std::string_view status_line) {
        // One transfer can deliver several heads, such as a 100 before the 200. Clearing the
        // fields keeps a length or location of an earlier head from being applied to the final
        // one.
        status = 0;
        length.reset();
        contentRange.reset();
        location.reset();
        const size_t space = status_line.find(' ');
        if (space != std::string_view::npos) {
            // "HTTP/1.1 206 Partial Content" gives "206". An unreadable code becomes 0, which
            // examine_response refuses as an HTTP error.
            const std::string_view code = status_line.substr(space + 1, 3);
            status = static_cast<int>(parse_decimal(code).value_or(0));
        }
    }

    void header_field(std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view field = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equals_ignoring_case(field, "content-length"))
            length = parse_decimal(value);
        else if (equals_ignoring_case(field, "content-range"))
            contentRange = std::string(value);
        else if (equals_ignoring_case(field, "location"))
            location = std::string(value);
    }

    // The final response's head is complete: accept it, or record why not. False stops the transfer.
    bool examine_response() {
        // A redirect status without a Location falls through and ends as an HTTP error with that
        // status.
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
            redirect = *location;
            return false;
        }
        if (status == 200) {
            // Both calls are needed: truncating does not move the file position, so without the
            // seek the next write would land at the old end and leave a gap of zeros before it.
            if (requestedOffset > 0) {
                // The server ignored the range and sends the whole file: start the file again.
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                    failure = platform::errno_error(platform::Operation::truncate, owner.m_target.string());
                    return false;
                }
            }
            offset = 0;
        } else if (status == 206 && requestedOffset > 0) {
            // Appending is right only if the server starts at the byte asked for; a missing
            // Content-Range is refused as well.
            if (!contentRange || !content_range_starts_at(*contentRange, requestedOffset)) {
                failure = ModelStoreError::invalidResponse("unexpected Content-Range");
                return false;
            }
        } else {
            failure = ModelStoreError::http(status);
            return false;
        }
        // A 206 resuming at 1000 of 5000 must announce 4000, since 1000 + 4000 = 5000. An absent
        // or zero length passes here and is left to the size check at the end of run.
        if (length && *length >= 1 && offset + *length != owner.m_expected) {
            failure = ModelStoreError::integrity(name);
            return false;
        }
        accepted = true;
        return true;
    }

    // Takes one header line per call. The blank line closes a head, so the decision falls there,
    // when all its fields are known and no body byte has arrived.
    bool header_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            start_head(line);
            return true;
        }
        if (!line.empty()) {
            header_field(line);
            return true;
        }
        if (status >= 100 && status < 200) return true;  // an interim response; the final one follows
        return examine_response();
    }

    bool data(std::string_view chunk) {
        if (failure || !accepted) return false;
        // With 4990 of 5000 bytes on disk, a chunk of 20 would reach 5010 and is refused whole,
        // leaving the file at 4990.
        if (offset + static_cast<int64_t>(chunk.size()) > owner.m_expected) {
            failure = ModelStoreError::integrity(name);  // nothing of the excess chunk is written
            return false;
        }
        if (auto written = platform::write_all(fd, chunk.data(), chunk.size(), owner.m_target); !written) {
            failure = written.error();
            return false;
        }
        offset += static_cast<int64_t>(chunk.size());
        const Clock::time_point now = Clock::now();
        // The last condition lets the final size through even when the previous report was less
        // than the interval ago.
        if (!lastReport || now - *lastReport >= kReportInterval || offset == owner.m_expected) {
            lastReport = now;
            if (owner.m_onBytes) owner.m_onBytes(offset);
        }
        return true;
    }

    // libcurl calls this at least once a second; a transfer that receives nothing for the idle limit ends.
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        const Clock::time_point now = Clock::now();
        if (received != transfer.lastReceived) {
            transfer.lastReceived = received;
            transfer.lastMovement = now;
        } else if (now - transfer.lastMovement >= transfer.idleLimit) {
            transfer.idledOut = true;
            return 1;
        }
        return 0;
    }
    // Starts at zero, so run has to set it before the transfer begins; otherwise the second
    // progress call without new bytes would end it.
    std::chrono::steady_clock::duration idleLimit{};

    // libcurl treats a return other than the byte count as a write error, so 0 is how a refusal or
    // a redirect stops the transfer.
    static size_t on_header(char* bytes, size_t size, size_t count, void* self) {
        const size_t total = size * count;
        return static_cast<Transfer*>(self)->header_line(std::string_view(bytes, total)) ? total : 0;
    }
    static size_t on_data(char* bytes, size_t size, size_t count, void* self) {
        const size_t total = size * count;
        return static_cast<Transfer*>(self)->data(std::string_view(bytes, total)) ? total : 0;
    }
};

RangedFileDownload::RangedFileDownload(std::filesystem::path target, int64_t expected,
                                       std::function<void(int64_t)> onBytes)
    : m_target(std::move(target)), m_expected(expected), m_onBytes(std::move(onBytes)) {}

Result<void> RangedFileDownload::run(const std::string& url, const DownloadConfiguration& configuration,
                                     std::stop_token stop) {
    const std::string name = m_target.filename().string();
    // Without O_TRUNC the bytes of an earlier attempt survive. O_NOFOLLOW makes the open fail if
    // the last path component is a symbolic link.
    auto opened = platform::open_file(m_target, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (!opened) return std::unexpected(ModelStoreError::unavailable("cannot write " + name));
    platform::UniqueFd fd = std::move(*opened);
    // Gives the resume point and also leaves the position at the end, so that accepted data is
    // appended.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(platform::errno_error(platform::Operation::seek, m_target.string()));

    int64_t offset = end;
    const int64_t requestedOffset = end;
    // Lives outside the loop because each Transfer holds a reference to it.
    std::optional<Clock::time_point> lastReport;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        // With a maximum of 10, eleven requests may be sent; a redirect in answer to the eleventh
        // fails here.
        if (redirects > configuration.maximumRedirects)
            return std::unexpected(ModelStoreError::invalidResponse("too many redirects"));
        platform::CurlEasy easy = TRY(platform::make_curl_easy());
        Transfer transfer(*this, fd.get(), name, offset, requestedOffset, lastReport);
        char error_text[CURL_ERROR_SIZE] = {};
        CURL* handle = easy.get();
        // libcurl adds the unit itself: "1000-" is sent as "bytes=1000-".
        const std::string range = std::to_string(requestedOffset) + "-";
        const long idle = static_cast<long>(configuration.idleTimeout.count());
        curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (configuration.certificateAuthorities)
            curl_easy_setopt(handle, CURLOPT_CAINFO, configuration.certificateAuthorities->c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idle);
        transfer.idleLimit = configuration.idleTimeout;
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        // Without this, a proxy's 200 answer to CONNECT would reach header_line, pass for the
        // final response and cut the partial file to nothing.
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
        if (requestedOffset > 0) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

        const auto code = platform::perform_transfer(handle, stop);
        offset = transfer.offset;
        // Comes before the result code, because a refusal or redirect by a callback also shows up
        // there, as a mere write error.
        if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
        if (transfer.redirect) {
            const std::optional<std::string_view> scheme = scheme_of(*transfer.redirect);
            std::optional<std::string> next = resolve_url(current, *transfer.redirect);
            if ((scheme && *scheme != "https") || !next || !next->starts_with("https:"))
                return std::unexpected(ModelStoreError::invalidResponse("redirect left HTTPS"));
            current = std::move(*next);
            continue;
        }
        if (!code) return std::unexpected(code.error());
        // The abort by on_progress would otherwise surface as a generic callback error; here it
        // becomes a timeout that names the limit.
        if (transfer.idledOut) {
            return std::unexpected(
                platform::Error{platform::Operation::transfer, CURLE_OPERATION_TIMEDOUT,
                                current + ": nothing received for " + std::to_string(idle) + " seconds"});
        }
        if (*code != CURLE_OK) {
            const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(*code);
            return std::unexpected(
                platform::Error{platform::Operation::transfer, static_cast<int>(*code), current + ": " + detail});
        }
        // Catches a body without an announced length that stopped short, which libcurl reports as
        // a success.
        if (offset != m_expected) return std::unexpected(ModelStoreError::invalidResponse("download ended early"));
        (void)platform::sync_file(fd.get(), m_target);  // durability helps, but the digest check decides
        return {};
    }
}

}  // namespace tessary::model_store
