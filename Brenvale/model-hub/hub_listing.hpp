#pragma once

// Listing a repository folder on the hub, page by page, and the pieces every hub request shares: the access
// token, the HTML sniff and the Retry-After reader.

#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_session.hpp"
#include "Brenvale/model-hub/listing_page.hpp"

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

// The token of HF_TOKEN, HUGGING_FACE_HUB_TOKEN or HUGGINGFACEHUB_API_TOKEN (first set wins, even empty),
// read afresh on every call.
[[nodiscard]] std::optional<std::string> hubAccessToken();

// The wait a Retry-After header asks for in seconds (never negative), or nothing.
[[nodiscard]] std::optional<double> retryAfterSeconds(const detail::HttpResponse& response);
// The target of the response's "next" Link, or nothing.
[[nodiscard]] std::optional<std::string> nextPageURL(const detail::HttpResponse& response);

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
