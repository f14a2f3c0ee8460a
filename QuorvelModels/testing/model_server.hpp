#pragma once

// A real HTTPS server on 127.0.0.1 for the download tests (testdata/model_server.py), with a self-signed
// certificate made for the run, which the tests trust through DownloadConfiguration.

#include "QuorvelModels/testing/child_process.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessary::model_store::testing {

class ModelServer {
public:
    // Makes the certificate and serves the files of `work`/files. Aborts the run when it cannot start.
    explicit ModelServer(const std::filesystem::path& work);

    // https://127.0.0.1:<port>/<path and query>
    [[nodiscard]] std::string url(const std::string& pathAndQuery) const;
    [[nodiscard]] const std::filesystem::path& certificate() const { return m_certificate; }
    // Adds or replaces a served file.
    void put(const std::string& name, const std::string& bytes) const;
    // Lets requests held under `key` go on.
    void release(const std::string& key);

    struct Request {
        std::string path;
        std::string range;
        friend bool operator==(const Request&, const Request&) = default;
    };
    // Every request so far whose path begins with `prefix`, in arrival order.
    [[nodiscard]] std::vector<Request> requests(const std::string& prefix = "/") const;

private:
    std::filesystem::path m_work;
    std::filesystem::path m_certificate;
    std::filesystem::path m_log;
    std::unique_ptr<LineChild> m_process;
    int m_port = 0;
};

}  // namespace tessary::model_store::testing

namespace tessary::model_store::testing {

// One server for the whole test run, started on first use in its own temporary folder.
ModelServer& shared_model_server();

}  // namespace tessary::model_store::testing
