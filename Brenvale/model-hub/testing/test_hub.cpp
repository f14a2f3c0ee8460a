/*
 * Runs a local HTTPS server as a child process for as long as a TestHub object lives, and points
 * the process's hub settings at it. The constructor makes the folder, certificate and key, starts
 * the server and learns its port from the first line it prints; the destructor shuts it down and
 * removes the folder. Served files reach the server through the shared folder, while settings and
 * the request log travel over HTTP to control paths on the same port. Those control requests use
 * the hub session, so they depend on the certificate setup at the end of the constructor.
 */
#include "Brenvale/model-hub/testing/test_hub.hpp"

#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/hub_session.hpp"
#include "platform/json/json_value.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tessary::brenvale::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
    std::cerr << "test hub: " << why << "\n";
    std::abort();
}

// Splits a command line: {"openssl", "req", "-x509"} becomes program "openssl" with arguments
// {"req", "-x509"}. An empty argv throws from at(0).
platform::SpawnRequest request_of(const std::vector<std::string>& argv, platform::ErrorOutput errors) {
    platform::SpawnRequest request;
    request.program = argv.at(0);
    request.arguments.assign(argv.begin() + 1, argv.end());
    request.errors = errors;
    return request;
}

int run(const std::vector<std::string>& argv) {
    const auto code = platform::run_to_end(request_of(argv, platform::ErrorOutput::discard));
    // -1 stands for a command that gave no exit code, so callers need only compare with 0.
    return code ? *code : -1;
}

std::string get(const std::string& url) {
    const auto fetched = detail::fetchData(detail::HttpRequest{url, {}, 30}, ModelHub::session(), {});
    if (!fetched || fetched->second.status != 200) die("control request failed: " + url);
    return fetched->first;
}

}  // namespace

TestHub::TestHub() {
    std::string pattern = (fs::temp_directory_path() / "brenvale-hub-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) die("no temporary folder");
    m_folder = pattern;
    m_certificate = m_folder / "cert.pem";
    const fs::path key = m_folder / "key.pem";
    fs::create_directories(m_folder / "repos");
    // Clients reach the hub by IP address, so the certificate needs that address as a subject
    // alternative name. -nodes leaves the key unencrypted, so the server can load it without a
    // passphrase.
    if (run({BRENVALE_TEST_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key.string(), "-out", m_certificate.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"}) != 0)
        die("openssl req failed");
    // The repository folder, certificate and key must exist by now, since their paths are passed
    // as arguments. Errors are inherited so the server's own messages show up in the test output.
    auto server =
        platform::ChildProcess::spawn(request_of({BRENVALE_TEST_PYTHON, BRENVALE_HUB_SERVER,
                                                  (m_folder / "repos").string(), m_certificate.string(), key.string()},
                                                 platform::ErrorOutput::inherit));
    if (!server) die("cannot start the server");
    m_server = std::move(*server);
    // Blocks until the server prints a full line or closes its output. If it exits early, the line
    // lacks the prefix checked below and the run aborts.
    std::string line;
    char c = 0;
    while (::read(m_server.output.get(), &c, 1) == 1 && c != '\n') line += c;
    m_server.output.reset();
    if (!line.starts_with("PORT ")) die("the server did not start");
    m_base = "https://127.0.0.1:" + line.substr(5);
    ::setenv("REGISTRY_URL", m_base.c_str(), 1);
    ModelHub::setCertificateAuthorityFile(m_certificate.string());
}

TestHub::~TestHub() {
    m_server.input.reset();  // the server ends when its input closes
    // Waiting comes before the removal below, so the server is no longer using the folder when it
    // is deleted.
    if (m_server.process) (void)m_server.process->wait();
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

fs::path TestHub::repository(std::string_view repositoryId, std::string_view revision) const {
    // An id such as "org/name" becomes two nested folders.
    return m_folder / "repos" / std::string(repositoryId) / std::string(revision);
}

void TestHub::put(std::string_view repositoryId, std::string_view revision, std::string_view path,
                  std::string_view bytes) const {
    const fs::path file = repository(repositoryId, revision) / std::string(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TestHub::clear() const {
    fs::remove_all(m_folder / "repos");
    // The root folder is made again because the running server was given this path at its start.
    fs::create_directories(m_folder / "repos");
}

void TestHub::configure(const std::string& json) const {
    // Braces, quotes and spaces can't stand in a query as they are: {"n": 2} is sent as
    // %7B%22n%22%3A%202%7D. The buffer belongs to curl and is released once the URL has copied it.
    char* escaped = curl_escape(json.c_str(), static_cast<int>(json.size()));
    const std::string url = m_base + "/_control?set=" + escaped;
    curl_free(escaped);
    (void)get(url);
}

std::vector<TestHub::Request> TestHub::requests() const {
    const auto parsed = platform::parse_json(get(m_base + "/_log"));
    if (!parsed || !parsed->is_array()) die("unreadable request log");
    std::vector<Request> found;
    for (const platform::JsonValue& entry : parsed->as_array()) {
        Request request{entry.find("path")->as_string(), entry.find("query")->as_string(),
                        entry.find("range")->as_string(), entry.find("if_range")->as_string(), std::nullopt};
        // Stays empty when the entry has no authorization string, so a test can tell an absent
        // header from an empty one.
        if (const platform::JsonValue* authorization = entry.find("authorization");
            authorization && authorization->is_string())
            request.authorization = authorization->as_string();
        found.push_back(std::move(request));
    }
    return found;
}

std::vector<TestHub::Request> TestHub::requests(std::string_view prefix) const {
    std::vector<Request> found;
    // Fetches the whole log anew on each call and filters it here, keeping arrival order. The
    // match is on plain text: "/a" also selects "/ab".
    for (Request& request : requests())
        if (request.path.starts_with(prefix)) found.push_back(std::move(request));
    return found;
}

}  // namespace tessary::brenvale::testing
