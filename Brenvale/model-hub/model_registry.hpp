#pragma once

// Hub addresses: the base address, repository and revision overrides, and the proxies of the environment.

#include "Brenvale/model-hub/hub_error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// One proxy: whether it is on, its host and port.
struct ProxyEntry {
    bool enable = true;
    std::string host;
    int port = 0;
    friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

// The proxies of the hub session, one per scheme of the target address.
struct ProxyDictionary {
    std::optional<ProxyEntry> https;
    std::optional<ProxyEntry> http;
    friend bool operator==(const ProxyDictionary&, const ProxyDictionary&) = default;
};

namespace ModelRegistry {

// The public model hub's origin, used when nothing overrides it.
inline constexpr std::string_view kPublicHubBaseURL = "https://huggingface.co";

// The effective base address: the assigned one, else REGISTRY_URL, else MODEL_REGISTRY_URL (read on every
// call, used unchanged even when empty), else the public hub.
[[nodiscard]] std::string baseURL();
// Assigns the base address; it then wins over the environment for the rest of the process.
void setBaseURL(std::string base);

// Redirects a repository id (or an id prefix of whole segments) to another id, or pins it to a revision.
// Safe from any thread.
void setRepoOverride(std::string key, std::string value);
void setRevisionOverride(std::string key, std::string value);
void clearOverrides();

// The id after the longest matching repository override ("Vandrel" → "Mirror" turns
// "Vandrel/x" into "Mirror/x"); unchanged when none matches.
[[nodiscard]] std::string applyRepoOverride(std::string_view repositoryId);
// The revision of the longest matching revision override, else `defaultRevision`.
[[nodiscard]] std::string applyRevisionOverride(std::string_view repositoryId, std::string_view defaultRevision);

// base + "/" + id (overridden) + "/resolve/" + revision + "/" + path, checked by the URL parser.
[[nodiscard]] HubResult<std::string> resolveModel(std::string_view repositoryId, std::string_view path,
                                                  std::string_view revision);
// base + "/api/models/" + id (overridden) + "/" + resource path.
[[nodiscard]] HubResult<std::string> apiModels(std::string_view repositoryId, std::string_view resourcePath);
// base + "/api/datasets/" + id + "/" + resource path.
[[nodiscard]] HubResult<std::string> apiDatasets(std::string_view datasetId, std::string_view resourcePath);
// base + "/datasets/" + id + "/resolve/" + revision + "/" + path.
[[nodiscard]] HubResult<std::string> resolveDataset(std::string_view datasetId, std::string_view path,
                                                    std::string_view revision);
[[nodiscard]] std::string resolveDatasetBase(std::string_view datasetId, std::string_view revision);

// Proxies from https_proxy and http_proxy (these lower-case names only); nothing when neither gives one.
[[nodiscard]] std::optional<ProxyDictionary> proxyDictionary();
// The entry of one proxy address for the scheme word "HTTPS" or "HTTP": it must parse and name a host and an
// explicit port, else a warning (without any user info of the address) and nothing.
[[nodiscard]] std::optional<ProxyEntry> proxyEntries(std::string_view value, std::string_view scheme);

// Whether the URL parser accepts the text as an absolute address.
[[nodiscard]] bool isValidURL(const std::string& text);

}  // namespace ModelRegistry
}  // namespace tessary::brenvale
