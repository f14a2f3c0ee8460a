#include "Brenvale/model-hub/testing/test_hub.hpp"

#include "Brenvale/model-hub/detail/http_client.hpp"
#include "Brenvale/model-hub/hub_session.hpp"
#include "platform/json/json_value.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

extern char** environ;

namespace tessary::brenvale::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
    std::cerr << "test hub: " << why << "\n";
    std::abort();
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string get(const std::string& url) {
    const auto fetched = detail::fetchData(detail::HttpRequest{url, {}, 30}, ModelHub::session(), {});
    if (!fetched || fetched->second.status != 200) die("control request failed: " + url);
    return fetched->first;
}

}  // namespace

TestHub::TestHub() {
    std::string pattern = (fs::temp_directory_path() / "brenvale-hub-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("no temporary folder");
    m_folder = pattern;
    m_certificate = m_folder / "cert.pem";
    const fs::path key = m_folder / "key.pem";
    fs::create_directories(m_folder / "repos");
    if (run({BRENVALE_TEST_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key.string(), "-out", m_certificate.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"}) != 0)
        die("openssl req failed");
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) die("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::vector<std::string> argv = {BRENVALE_TEST_PYTHON, BRENVALE_HUB_SERVER, (m_folder / "repos").string(),
                                           m_certificate.string(), key.string()};
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start the server");
    posix_spawn_file_actions_destroy(&actions);
    m_pid = pid;
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    std::string line;
    char c = 0;
    while (::read(output[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(output[0]);
    if (!line.starts_with("PORT ")) die("the server did not start");
    m_base = "https://127.0.0.1:" + line.substr(5);
    ::setenv("REGISTRY_URL", m_base.c_str(), 1);
    ModelHub::setCertificateAuthorityFile(m_certificate.string());
}

TestHub::~TestHub() {
    ::close(m_input);  // the server ends when its input closes
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

fs::path TestHub::repository(std::string_view repositoryId, std::string_view revision) const {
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
    fs::create_directories(m_folder / "repos");
}

void TestHub::configure(const std::string& json) const {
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
        if (const platform::JsonValue* authorization = entry.find("authorization");
            authorization && authorization->is_string())
            request.authorization = authorization->as_string();
        found.push_back(std::move(request));
    }
    return found;
}

std::vector<TestHub::Request> TestHub::requests(std::string_view prefix) const {
    std::vector<Request> found;
    for (Request& request : requests())
        if (request.path.starts_with(prefix)) found.push_back(std::move(request));
    return found;
}

}  // namespace tessary::brenvale::testing
