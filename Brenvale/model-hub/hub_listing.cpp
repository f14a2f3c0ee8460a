/*
 * Lists a repository folder by following its pages and descending into the sub-folders a filter
 * accepts. listTree gets a page from fetchTreePage, turns the body into entries, appends files or
 * the result of a nested listTree, then takes the next address from the same response. A failure
 * at any depth ends the whole listing and drops what was gathered, whereas a repeated page address
 * ends that folder's loop and keeps its files.
 */
#include "Brenvale/model-hub/hub_listing.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace tessary::brenvale {
namespace {

std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return "/";
    std::string path = url.substr(slash);
    if (const std::size_t query = path.find_first_of("?#"); query != std::string::npos) path.erase(query);
    return path;
}

}  // namespace

std::optional<std::string> hubAccessToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::optional<std::string> nextPageURL(const detail::HttpResponse& response) {
    return nextPageFromLink(response.header("Link"));
}

std::optional<double> retryAfterSeconds(const detail::HttpResponse& response) {
    return retryAfterFromHeader(response.header("Retry-After"));
}

HubResult<std::pair<std::string, detail::HttpResponse>> fetchTreePage(const std::string& url,
                                                                      const SessionConfiguration& session,
                                                                      std::stop_token stop) {
    // Checked for each page, so going offline midway fails the listing at its next page.
    if (ModelHub::offlineMode())
        return std::unexpected(
            HubError::fromDownload(DownloadError::networkDisabled("listTree(" + path_of(url) + ")")));
    return detail::fetchData(detail::hub_request(url, 1800), session, stop);
}

HubResult<std::vector<RemoteFile>> listTree(std::string_view repo, std::string_view revision, std::string_view path,
                                            const ListingFilter& include, const SessionConfiguration& session,
                                            std::stop_token stop) {
    std::string relative = "tree/" + std::string(revision);
    if (!path.empty()) relative += "/" + std::string(path);
    const std::string folderURL = TRY(ModelRegistry::apiModels(repo, relative));
    std::vector<RemoteFile> results;
    // Page addresses requested for this folder; a nested call keeps a set of its own.
    std::set<std::string> fetched;
    std::optional<std::string> next = folderURL;
    while (next) {
        // insert reports false for an address already requested. Without this check, next links
        // that form a cycle would keep the loop going forever.
        if (!fetched.insert(*next).second) {
            listing_logger().warning("Pagination cursor for " +
                                     (path.empty() ? std::string("repo root") : std::string(path)) + " repeats " +
                                     *next + "; stopping after " + std::to_string(fetched.size()) + " page(s).");
            return results;
        }
        auto [body, response] = TRY(fetchTreePage(*next, session, stop));
        // Tested before the body is read, so these two statuses count as a rate limit whatever was
        // sent with them. Other statuses go on to readListingPage, which judges the body.
        if (response.status == 429 || response.status == 503) {
            const std::string message =
                path.empty() ? "Rate limited while listing files (HTTP " + std::to_string(response.status) + ")"
                             : "Rate limited while listing files in " + std::string(path) + " (HTTP " +
                                   std::to_string(response.status) + ")";
            return std::unexpected(HubError::fromDownload(DownloadError::rateLimited(response.status, message)));
        }
        for (ListingEntry& entry : TRY(readListingPage(body, path))) {
            if (entry.isDirectory) {
                // Asked before the recursion, so a refused folder costs no request.
                if (!include(entry.file.path, true)) continue;
                std::vector<RemoteFile> nested = TRY(listTree(repo, revision, entry.file.path, include, session, stop));
                results.insert(results.end(), std::make_move_iterator(nested.begin()),
                               std::make_move_iterator(nested.end()));
                continue;
            }
            if (!include(entry.file.path, false)) continue;
            results.push_back(std::move(entry.file));
        }
        // Empty when the response names no further page, which ends the loop.
        next = nextPageURL(response);
    }
    return results;
}

}  // namespace tessary::brenvale
