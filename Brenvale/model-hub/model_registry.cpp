#include "Brenvale/model-hub/model_registry.hpp"

#include "Brenvale/model-hub/app_logger.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary::brenvale::ModelRegistry {
namespace {

std::mutex g_mutex;  // guards the three values below
std::optional<std::string> g_base_override;
std::map<std::string, std::string> g_repo_overrides;
std::map<std::string, std::string> g_revision_overrides;

struct UrlFree {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// The value of the longest key that equals the id or is followed in it by "/", with the rest of the id.
std::optional<std::pair<std::string, std::string>> longest_match(const std::map<std::string, std::string>& table,
                                                                 std::string_view id) {
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& entry : table) entries.push_back(&entry);
    std::ranges::stable_sort(entries, [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        const std::string& key = entry->first;
        if (id == key) return std::pair{entry->second, std::string()};
        if (id.size() > key.size() && id.starts_with(key) && id[key.size()] == '/')
            return std::pair{entry->second, std::string(id.substr(key.size()))};
    }
    return std::nullopt;
}

HubResult<std::string> checked(std::string text) {
    if (!isValidURL(text)) return std::unexpected(HubError::invalidURL(text));
    return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringFree> owned(raw);
    return std::string(raw);
}

}  // namespace

std::string baseURL() {
    {
        std::scoped_lock lock(g_mutex);
        if (g_base_override) return *g_base_override;
    }
    if (const char* registry = std::getenv("REGISTRY_URL")) return registry;
    if (const char* model_registry = std::getenv("MODEL_REGISTRY_URL")) return model_registry;
    return std::string(kPublicHubBaseURL);
}

void setBaseURL(std::string base) {
    std::scoped_lock lock(g_mutex);
    g_base_override = std::move(base);
}

void setRepoOverride(std::string key, std::string value) {
    std::scoped_lock lock(g_mutex);
    g_repo_overrides.insert_or_assign(std::move(key), std::move(value));
}

void setRevisionOverride(std::string key, std::string value) {
    std::scoped_lock lock(g_mutex);
    g_revision_overrides.insert_or_assign(std::move(key), std::move(value));
}

void clearOverrides() {
    std::scoped_lock lock(g_mutex);
    g_repo_overrides.clear();
    g_revision_overrides.clear();
}

std::string applyRepoOverride(std::string_view repositoryId) {
    std::scoped_lock lock(g_mutex);
    if (auto match = longest_match(g_repo_overrides, repositoryId)) return match->first + match->second;
    return std::string(repositoryId);
}

std::string applyRevisionOverride(std::string_view repositoryId, std::string_view defaultRevision) {
    std::scoped_lock lock(g_mutex);
    if (auto match = longest_match(g_revision_overrides, repositoryId)) return match->first;
    return std::string(defaultRevision);
}

HubResult<std::string> resolveModel(std::string_view repositoryId, std::string_view path, std::string_view revision) {
    return checked(baseURL() + "/" + applyRepoOverride(repositoryId) + "/resolve/" + std::string(revision) + "/" +
                   std::string(path));
}

HubResult<std::string> apiModels(std::string_view repositoryId, std::string_view resourcePath) {
    return checked(baseURL() + "/api/models/" + applyRepoOverride(repositoryId) + "/" + std::string(resourcePath));
}

HubResult<std::string> apiDatasets(std::string_view datasetId, std::string_view resourcePath) {
    return checked(baseURL() + "/api/datasets/" + std::string(datasetId) + "/" + std::string(resourcePath));
}

HubResult<std::string> resolveDataset(std::string_view datasetId, std::string_view path, std::string_view revision) {
    return checked(resolveDatasetBase(datasetId, revision) + "/" + std::string(path));
}

std::string resolveDatasetBase(std::string_view datasetId, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(datasetId) + "/resolve/" + std::string(revision);
}

bool isValidURL(const std::string& text) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return false;
    return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

std::optional<ProxyEntry> proxyEntries(std::string_view value, std::string_view scheme) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    const std::string text(value);
    std::optional<std::string> host;
    std::optional<std::string> port;
    if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        host = url_part(url.get(), CURLUPART_HOST);
        port = url_part(url.get(), CURLUPART_PORT);  // only an explicit port: no default is filled in
    }
    if (!host || host->empty() || !port) {
        // The address may carry a password: the warning names the address without its user info.
        std::string shown = text;
        if (url && curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
            curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK && host) {
            shown = url_part(url.get(), CURLUPART_URL).value_or(text);
        } else if (const std::size_t at = text.rfind('@'); at != std::string::npos) {
            const std::size_t scheme_end = text.find("://");
            shown = (scheme_end != std::string::npos && scheme_end < at ? text.substr(0, scheme_end + 3) : "") +
                    text.substr(at + 1);
        }
        registry_logger().warning("Invalid " + std::string(scheme) + " proxy URL: " + shown);
        return std::nullopt;
    }
    if (scheme != "HTTPS" && scheme != "HTTP") return std::nullopt;
    registry_logger().info("Configured " + std::string(scheme) + " proxy: " + *host + ":" + *port);
    return ProxyEntry{true, *host, std::atoi(port->c_str())};
}

std::optional<ProxyDictionary> proxyDictionary() {
    ProxyDictionary proxies;
    if (const char* https = std::getenv("https_proxy")) proxies.https = proxyEntries(https, "HTTPS");
    if (const char* http = std::getenv("http_proxy")) proxies.http = proxyEntries(http, "HTTP");
    if (!proxies.https && !proxies.http) return std::nullopt;
    return proxies;
}

}  // namespace tessary::brenvale::ModelRegistry
