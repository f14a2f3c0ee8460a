#pragma once

// Listing a repository folder on the hub, page by page, and the pieces every hub request shares: the access
// token, the HTML sniff and the Retry-After reader.

#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_session.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale {

namespace detail {
struct HttpResponse;
}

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

// The token of HF_TOKEN, HUGGING_FACE_HUB_TOKEN or HUGGINGFACEHUB_API_TOKEN (first set wins, even empty),
// read afresh on every call.
[[nodiscard]] std::optional<std::string> hubAccessToken();

// Whether the first 512 bytes, trimmed and lower-cased, begin like an HTML or XML page.
[[nodiscard]] bool looksLikeHTML(std::string_view body);
// Fails with htmlErrorResponse when the body is markup where data was expected.
[[nodiscard]] HubResult<void> rejectHTMLBody(std::string_view body, std::string_view path);
// The wait a Retry-After header asks for in seconds (never negative), or nothing.
[[nodiscard]] std::optional<double> retryAfterSeconds(const detail::HttpResponse& response);
// The target of the response's "next" Link, or nothing.
[[nodiscard]] std::optional<std::string> nextPageURL(const detail::HttpResponse& response);

// Whether a listed path is a safe relative path: no "..", "." or empty component, no leading "/", no
// backslash or NUL. Anything else could escape the repository folder.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// Decides, for an entry path and whether it is a folder, whether to walk it (folder) or return it (file).
using ListingFilter = std::function<bool(const std::string& path, bool isDirectory)>;

// One listing page: body and response. Fails with networkDisabled while offline, before any request.
[[nodiscard]] HubResult<std::pair<std::string, detail::HttpResponse>> fetchTreePage(const std::string& url,
                                                                                    const SessionConfiguration& session,
                                                                                    std::stop_token stop);

// The files of a folder of `repo` at `revision` and of the sub-folders the filter walks, depth first in page
// order. A listed path that is not safe fails the listing with invalidResponse.
[[nodiscard]] HubResult<std::vector<RemoteFile>> listTree(std::string_view repo, std::string_view revision,
                                                          std::string_view path, const ListingFilter& include,
                                                          const SessionConfiguration& session, std::stop_token stop);

}  // namespace tessary::brenvale
