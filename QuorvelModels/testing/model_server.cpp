#include "QuorvelModels/testing/model_server.hpp"

#include "QuorvelModels/testing/test_support.hpp"
#include "platform/json/json_value.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tessary::model_store::testing {

ModelServer::ModelServer(const std::filesystem::path& work)
    : m_work(work), m_certificate(work / "cert.pem"), m_log(work / "requests.log") {
    std::filesystem::create_directories(work / "files");
    const std::string key = (work / "key.pem").string();
    const int made =
        run_program({QUORVEL_TEST_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", key, "-out", m_certificate.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1"});
    if (made != 0) {
        std::cerr << "openssl req failed with status " << made << "\n";
        std::abort();
    }
    m_process = std::make_unique<LineChild>(std::vector<std::string>{QUORVEL_TEST_PYTHON, QUORVEL_TEST_SERVER,
                                                                     (work / "files").string(), m_certificate.string(),
                                                                     key, m_log.string()});
    const std::optional<std::string> line = m_process->read_line();
    if (!line || !line->starts_with("PORT ")) {
        std::cerr << "model server did not start\n";
        std::abort();
    }
    m_port = std::stoi(line->substr(5));
}

std::string ModelServer::url(const std::string& pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + "/" + pathAndQuery;
}

void ModelServer::put(const std::string& name, const std::string& bytes) const {
    write_file(m_work / "files" / name, bytes);
}

void ModelServer::release(const std::string& key) { m_process->write_line("release " + key); }

std::vector<ModelServer::Request> ModelServer::requests(const std::string& prefix) const {
    std::vector<Request> found;
    std::ifstream log(m_log);
    for (std::string line; std::getline(log, line);) {
        const platform::JsonValue entry = platform::parse_json(line).value();
        const platform::JsonValue* path = entry.find("path");
        const platform::JsonValue* range = entry.find("range");
        if (path == nullptr || range == nullptr || !path->is_string() || !range->is_string()) {
            std::cerr << "model server log line without path and range: " << line << "\n";
            std::abort();
        }
        Request request{path->as_string(), range->as_string()};
        if (request.path.starts_with(prefix)) found.push_back(std::move(request));
    }
    return found;
}

}  // namespace tessary::model_store::testing

namespace tessary::model_store::testing {

ModelServer& shared_model_server() {
    struct Holder {
        Holder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-server-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            folder = pattern;
            server = std::make_unique<ModelServer>(folder);
        }
        ~Holder() {
            server.reset();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::filesystem::path folder;
        std::unique_ptr<ModelServer> server;
    };
    static Holder holder;
    return *holder.server;
}

}  // namespace tessary::model_store::testing
