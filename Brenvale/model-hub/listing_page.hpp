#pragma once

// The hub's answers to a listing, read: one page of a repository folder's entries, the address of the next page,
// and the checks every hub body and listed path passes. Bytes from the network, so read apart from the requests
// that fetch them.

#include "Brenvale/model-hub/hub_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// One listed file: its path from the repository root, byte size (-1 when unknown) and content identity.
struct RemoteFile {
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind = Kind::lfsSHA256;
        std::string digest;
        friend bool operator==(const ContentID&, const ContentID&) = default;
    };
    std::string path;
    std::int64_t size = -1;
    std::optional<ContentID> contentID;
    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// One entry of a listing page: a folder to walk, or a file (its path in `file` either way).
struct ListingEntry {
    bool isDirectory = false;
    RemoteFile file;
    friend bool operator==(const ListingEntry&, const ListingEntry&) = default;
};

// Whether the first 512 bytes, trimmed and lower-cased, begin like an HTML or XML page.
[[nodiscard]] bool looksLikeHTML(std::string_view body);
// Fails with htmlErrorResponse when the body is markup where data was expected.
[[nodiscard]] HubResult<void> rejectHTMLBody(std::string_view body, std::string_view path);

// Whether a listed path is a safe relative path: no "..", "." or empty component, no leading "/", no
// backslash or NUL. Anything else could escape the repository folder.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// The files and folders of one listing page of the folder `path`, in page order: a JSON array of objects, each
// with a string "path" and a "type" of "file" or "directory" (other entries are passed over), a file's integer
// "size" and its "lfs" "oid" (a SHA-256) or else its "oid" (a git blob's SHA-1). Fails with htmlErrorResponse
// for markup, a JSON error for another text, invalidResponse for another shape or for a listed path that is not
// safe (the whole page is refused).
[[nodiscard]] HubResult<std::vector<ListingEntry>> readListingPage(std::string_view body, std::string_view path);

// The wait a Retry-After header's value asks for in seconds (never negative): a number, or an HTTP date in GMT
// or UTC counted from now; nothing for another value or none.
[[nodiscard]] std::optional<double> retryAfterFromHeader(const std::optional<std::string>& value);

// The target of the "next" relation of a Link header's value, when it is a valid address; nothing otherwise.
[[nodiscard]] std::optional<std::string> nextPageFromLink(const std::optional<std::string>& link);

}  // namespace tessary::brenvale
