#pragma once

// A real HTTPS model hub on 127.0.0.1 for the tests and benchmarks (testdata/hub_server.py), with a
// throwaway certificate made for the run. The hub's settings point at it while it lives: REGISTRY_URL and
// the session's certificate authority file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace tessary::brenvale::testing {

class TestHub {
public:
    // Starts the hub in a fresh temporary folder. Aborts the run when it cannot start.
    TestHub();
    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;
    ~TestHub();

    // https://127.0.0.1:<port>
    [[nodiscard]] const std::string& baseURL() const { return m_base; }
    [[nodiscard]] const std::filesystem::path& certificate() const { return m_certificate; }
    // Where a repository's files at a revision are served from.
    [[nodiscard]] std::filesystem::path repository(std::string_view repositoryId, std::string_view revision) const;
    // Writes a served file (creating folders).
    void put(std::string_view repositoryId, std::string_view revision, std::string_view path,
             std::string_view bytes) const;
    // Removes every served repository.
    void clear() const;

    // Replaces the hub's settings ({"page_size": n, "rules": {...}}, see the server) and clears its log.
    void configure(const std::string& json) const;

    struct Request {
        std::string path;
        std::string query;
        std::string range;
        std::string ifRange;
        std::optional<std::string> authorization;
    };
    // Every request since the last configure, in arrival order.
    [[nodiscard]] std::vector<Request> requests() const;
    // The requests whose path begins with `prefix`.
    [[nodiscard]] std::vector<Request> requests(std::string_view prefix) const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_certificate;
    std::string m_base;
    platform::SpawnedChild m_server;
};

}  // namespace tessary::brenvale::testing
