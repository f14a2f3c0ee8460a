// tessary-chat-stand-in: a loopback HTTP/1.1 program that takes the server program's place in tests. It
// accepts the server's command line, reads the model file named by -m as its script (after the "GGUF" magic), checks
// the key of every request, answers readiness probes and chat completions as the script says, and appends what it saw
// (its command line, environment, working folder, every request) to the script's journal as JSON lines.
//
// Script (JSON object; every member optional):
//   "journal": path           where the JSON lines go
//   "bindFailures": n         the first n starts (counted in "<journal>.binds") exit as a server that cannot bind
//   "exitStatus": n           exit at once with status n, after a line on standard error
//   "readyAfterMs": n         "/health" answers 503 until n ms after the start
//   "modelsStatus": n         the status of "/v1/models" (200)
//   "ignoreTerm": bool        SIGTERM is ignored
//   "ignoreStdinEnd": bool    the end of standard input does not end the program (by default it exits there)
//   "rounds": [round...]      one per chat completion in order; the last repeats
//   "cycleRounds": bool       after the last round the first comes again (a benchmark's repeated turns)
// A round: {"status": n (200), "contentType": text ("text/event-stream"), "parts": [text or sleep ms...]};
// the answer ends by closing the connection.
#include "platform/json/json_value.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using tessary::platform::JsonValue;

JsonValue g_script;
std::string g_journal;
std::string g_key;
std::mutex g_journalMutex;
std::atomic<size_t> g_rounds{0};
const auto g_start = std::chrono::steady_clock::now();

const JsonValue* member(const char* key) { return g_script.find(key); }

int64_t number_of(const char* key, int64_t fallback) {
    const JsonValue* value = member(key);
    return value && value->is_number() ? static_cast<int64_t>(value->as_number()) : fallback;
}

bool flag_of(const char* key) {
    const JsonValue* value = member(key);
    return value && value->is_bool() && value->as_bool();
}

void journal(const JsonValue& entry) {
    if (g_journal.empty()) return;
    auto line = tessary::platform::write_json(entry, tessary::platform::JsonStyle::compact);
    if (!line) return;
    std::scoped_lock lock(g_journalMutex);
    const int fd = ::open(g_journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    *line += "\n";
    (void)!::write(fd, line->data(), line->size());
    ::close(fd);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

void respond(int fd, int status, std::string_view contentType, const JsonValue::Array& parts) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Stand-in\r\nContent-Type: " + std::string(contentType) +
                       "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    for (const JsonValue& part : parts) {
        if (part.is_string()) {
            if (!send_all(fd, part.as_string())) return;
        } else if (part.is_number()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(part.as_number())));
        }
    }
}

void serve(int fd) {
    std::string request;
    char buffer[8192];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
        headEnd = request.find("\r\n\r\n");
    }
    const std::string head = request.substr(0, headEnd);
    size_t length = 0;
    bool authorized = false;
    std::istringstream lines(head);
    std::string requestLine;
    std::getline(lines, requestLine);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
        if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
        if (name == "authorization" && value == "Bearer " + g_key) authorized = true;
    }
    std::string body = request.substr(headEnd + 4);
    while (body.size() < length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        body.append(buffer, static_cast<size_t>(got));
    }
    std::istringstream words(requestLine);
    std::string method, path;
    words >> method >> path;
    journal(JsonValue(JsonValue::Object{{"event", JsonValue("request")},
                                        {"method", JsonValue(method)},
                                        {"path", JsonValue(path)},
                                        {"authorized", JsonValue(authorized)},
                                        {"body", JsonValue(body)}}));
    if (path == "/health") {
        const auto elapsed = std::chrono::steady_clock::now() - g_start;
        if (elapsed < std::chrono::milliseconds(number_of("readyAfterMs", 0)))
            respond(fd, 503, "application/json", {JsonValue(R"({"error":{"message":"Loading model"}})")});
        else
            respond(fd, 200, "application/json", {JsonValue(R"({"status":"ok"})")});
        return;
    }
    if (!authorized) {
        respond(fd, 401, "application/json", {JsonValue(R"({"error":{"message":"Invalid API Key"}})")});
        return;
    }
    if (path == "/v1/models") {
        respond(fd, static_cast<int>(number_of("modelsStatus", 200)), "application/json",
                {JsonValue(R"({"data":[]})")});
        return;
    }
    if (path != "/v1/chat/completions") {
        respond(fd, 404, "application/json", {JsonValue(R"({"error":"not found"})")});
        return;
    }
    const JsonValue* rounds = member("rounds");
    if (!rounds || !rounds->is_array() || rounds->as_array().empty()) {
        respond(fd, 500, "text/plain", {JsonValue("no rounds")});
        return;
    }
    const JsonValue::Array& list = rounds->as_array();
    const size_t count = g_rounds.fetch_add(1);
    const size_t index = flag_of("cycleRounds") ? count % list.size() : std::min(count, list.size() - 1);
    const JsonValue& round = list[index];
    const JsonValue* status = round.find("status");
    const JsonValue* type = round.find("contentType");
    const JsonValue* parts = round.find("parts");
    respond(fd, status && status->is_number() ? static_cast<int>(status->as_number()) : 200,
            type && type->is_string() ? type->as_string() : std::string("text/event-stream"),
            parts && parts->is_array() ? parts->as_array() : JsonValue::Array{});
}

[[noreturn]] void fail(const std::string& line, int status) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, keyFile;
    int port = 0;
    JsonValue::Array arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "-m") model = argv[i + 1];
        if (name == "--port") port = std::atoi(argv[i + 1]);
        if (name == "--api-key-file") keyFile = argv[i + 1];
    }
    // A model file begins with the GGUF magic, as the application checks; the script follows it.
    std::string text = read_all(model);
    if (text.starts_with("GGUF")) text.erase(0, text.find('{') == std::string::npos ? text.size() : text.find('{'));
    auto script = tessary::platform::parse_json(text);
    if (!script || !script->is_object()) fail("stand-in: the model file is not a script", 2);
    g_script = std::move(*script);
    if (const JsonValue* path = member("journal"); path && path->is_string()) g_journal = path->as_string();

    JsonValue::Array environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    char cwd[4096] = {};
    (void)!::getcwd(cwd, sizeof cwd);
    struct stat keyStatus {};
    const bool keyPresent = ::stat(keyFile.c_str(), &keyStatus) == 0;
    std::string key = read_all(keyFile);
    const bool keyWellFormed = key.size() == 65 && key.back() == '\n';
    if (keyWellFormed) key.pop_back();
    g_key = key;
    journal(JsonValue(JsonValue::Object{
        {"event", JsonValue("start")},
        {"pid", JsonValue(static_cast<int64_t>(::getpid()))},
        {"argv", JsonValue(arguments)},
        {"env", JsonValue(environment)},
        {"cwd", JsonValue(std::string(cwd))},
        {"keyFileMode", JsonValue(keyPresent ? static_cast<int64_t>(keyStatus.st_mode & 07777) : -1)},
        {"keyWellFormed", JsonValue(keyWellFormed)},
        {"stdinIsPipe", JsonValue([] {
             struct stat in {};
             return ::fstat(0, &in) == 0 && S_ISFIFO(in.st_mode);
         }())},
    }));
    if (!keyWellFormed) fail("stand-in: no usable key file", 3);

    if (const int64_t failures = number_of("bindFailures", 0); failures > 0) {
        const std::string counter = g_journal + ".binds";
        const int64_t done = std::atoll(read_all(counter).c_str());
        if (done < failures) {
            std::ofstream(counter, std::ios::trunc) << done + 1;
            fail("error: couldn't BIND the HTTP server socket, port " + std::to_string(port), 1);
        }
    }
    if (const JsonValue* status = member("exitStatus"); status && status->is_number())
        fail("stand-in: exiting as told", static_cast<int>(status->as_number()));

    if (flag_of("ignoreTerm")) std::signal(SIGTERM, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0)
        fail("error: couldn't bind HTTP server socket, port " + std::to_string(port) + ": " + std::strerror(errno), 1);
    std::fprintf(stderr, "stand-in: listening on 127.0.0.1:%d\n", port);
    std::fflush(stderr);

    std::jthread stdinWatch([ignore = flag_of("ignoreStdinEnd")] {
        char byte;
        while (::read(0, &byte, 1) > 0) {}
        if (!ignore) {
            journal(JsonValue(JsonValue::Object{{"event", JsonValue("stdin end")}}));
            std::_Exit(0);
        }
    });
    std::list<std::jthread> connections;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections.emplace_back([fd] {
            serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        });
    }
}
