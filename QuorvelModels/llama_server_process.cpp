#include "QuorvelModels/llama_server_process.hpp"

#include "base/utf8.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/open_file.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>

namespace tessary::model_store {
namespace {

using platform::UniqueFd;

// The one thread every server is forked from. The kernel's parent-death signal follows the thread that forked,
// not the process, so the forking thread must live as long as the application: it is made on first use and
// lives until the program's static objects are destroyed at exit.
class Launcher {
public:
    // Runs `fork` on the launcher thread and gives its result.
    template <class Function> auto run(Function function) -> decltype(function()) {
        std::packaged_task<decltype(function())()> task(std::move(function));
        auto result = task.get_future();
        {
            std::scoped_lock lock(m_mutex);
            if (!m_thread.joinable()) m_thread = std::jthread([this](std::stop_token stop) { loop(stop); });
            m_jobs.emplace_back([&task] { task(); });
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    void loop(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [&] { return !m_jobs.empty(); })) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
        }
    }

    std::mutex m_mutex;  // guards m_jobs and the thread's creation
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::jthread m_thread;
};

Launcher g_launcher;

// The kernel's TCP table line of a socket listening on 127.0.0.1:port: its owner and inode.
struct Listener {
    uid_t uid = 0;
    unsigned long inode = 0;
};

std::optional<Listener> find_listener(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid = 0;
        int timeout = 0;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (local == wanted && state == "0A") return Listener{uid, inode};  // 0A: listening
    }
    return std::nullopt;
}

// A GET with a 2 s connect and 4 s overall limit, no proxy, no redirect; the status, or 0 on any failure.
long http_get_status(const std::string& url, const std::string* authorization) {
    auto easy = platform::make_curl_easy();
    if (!easy) return 0;
    CURL* handle = easy->get();
    platform::CurlHeaderList headers;
    if (authorization) platform::append_header(headers, authorization->c_str());
    (void)curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    (void)curl_easy_setopt(handle, CURLOPT_PROXY, "");
    (void)curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    (void)curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    (void)curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    (void)curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 4000L);
    (void)curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    (void)curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
    auto performed = platform::perform_transfer(handle, {});
    if (!performed || *performed != CURLE_OK) return 0;
    long status = 0;
    (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string hex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls are made.
struct ChildPlan {
    std::vector<std::string> argumentTexts;
    std::vector<std::string> environmentTexts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string program;
    std::string folder;
    int input = -1;
    int log = -1;
    int report = -1;  // writing end of the exec-failure pipe (close-on-exec)
    pid_t parent = 0;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
    // The server dies with the thread that forked it, which lives as long as the application.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
    int error = 0;
    if (::dup2(plan.input, 0) < 0 || ::dup2(plan.log, 1) < 0 || ::dup2(plan.log, 2) < 0 || ::dup2(plan.report, 3) < 0 ||
        ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0 || ::chdir(plan.folder.c_str()) != 0) {
        error = errno;
    } else {
        (void)::close_range(4, ~0U, 0);  // nothing else of the application leaks into the server
        ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
        error = errno;
    }
    (void)!::write(3, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

ServerResult<int> freeLoopbackPort() {
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(LlamaServerError::unavailable(std::string(kNoSocketReason)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(LlamaServerError::unavailable(std::string(kNoFreePortReason)));
    return static_cast<int>(ntohs(address.sin_port));
}

ServerResult<std::string> randomAPIKey() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::unexpected(LlamaServerError::unavailable(std::string(kNoRandomKeyReason)));
        filled += static_cast<size_t>(got);
    }
    return hex(bytes, sizeof bytes);
}

bool listenerBelongsTo(int port, pid_t pid) {
    const std::optional<Listener> listener = find_listener(port);
    if (!listener || listener->uid != ::getuid() || pid < 2) return false;
    const std::string wanted = "socket:[" + std::to_string(listener->inode) + "]";
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        char target[64];
        const ssize_t length = ::readlink(entry->path().c_str(), target, sizeof target);
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == wanted) return true;
    }
    return false;
}

bool probeServer(const std::string& baseURL, const std::string& apiKey, pid_t pid) {
    if (http_get_status(baseURL + "/health", nullptr) != 200) return false;
    const LlamaServerEndpoint endpoint{baseURL, apiKey, {}, pid, false};
    if (!listenerBelongsTo(endpoint.port(), pid)) return false;
    const std::string authorization = endpoint.authorizationHeader();
    return http_get_status(baseURL + "/v1/models", &authorization) == 200;
}

ServerResult<std::shared_ptr<OwnedServer>> OwnedServer::spawn(const LlamaServerConfiguration& configuration,
                                                              const std::filesystem::path& model, int port,
                                                              const std::string& apiKey,
                                                              const std::filesystem::path& apiKeyFile,
                                                              const std::filesystem::path& logFile,
                                                              const std::filesystem::path& home) {
    ChildPlan plan;
    plan.program = configuration.executable.string();
    plan.folder = configuration.stateDirectory.string();
    plan.argumentTexts.push_back(plan.program);
    for (std::string& argument : configuration.arguments(model, port, apiKeyFile))
        plan.argumentTexts.push_back(std::move(argument));
    const char* temporary = std::getenv("TMPDIR");
    plan.environmentTexts = {"LLAMA_SERVER_ROUTER_PORT=" + std::to_string(port),
                             "PATH=/usr/bin:/bin",
                             "HOME=" + home.string(),
                             "XDG_CONFIG_HOME=" + (home / "config").string(),
                             "XDG_CACHE_HOME=" + (home / "cache").string(),
                             std::string("TMPDIR=") + (temporary && *temporary ? temporary : "/tmp")};
    for (std::string& text : plan.argumentTexts) plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    for (std::string& text : plan.environmentTexts) plan.envp.push_back(text.data());
    plan.envp.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::unexpected(LlamaServerError::missingExecutable(configuration.executable.string()));
    UniqueFd inputRead(pipeEnds[0]), inputWrite(pipeEnds[1]);
    auto log = platform::open_file(logFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!log) return std::unexpected(LlamaServerError::unavailable(std::string(kCannotWriteLogReason)));
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::unexpected(LlamaServerError::missingExecutable(configuration.executable.string()));
    UniqueFd reportRead(pipeEnds[0]), reportWrite(pipeEnds[1]);
    plan.input = inputRead.get();
    plan.log = log->get();
    plan.report = reportWrite.get();
    plan.parent = ::getpid();

    struct Forked {
        pid_t pid = -1;
        int pidfd = -1;
    };
    const Forked forked = g_launcher.run([&plan]() -> Forked {
        const pid_t pid = ::fork();
        if (pid == 0) run_child(plan);
        if (pid < 0) return {};
        return {pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    });
    if (forked.pid < 0) return std::unexpected(LlamaServerError::missingExecutable(configuration.executable.string()));
    UniqueFd pidfd(forked.pidfd);
    // The parent's copies of the child's ends go now, so the report pipe ends with the exec.
    inputRead = UniqueFd();
    *log = UniqueFd();
    reportWrite = UniqueFd();
    int childError = 0;
    ssize_t got = 0;
    do got = ::read(reportRead.get(), &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    if (got > 0 || pidfd.get() < 0) {
        // The program could not be started: reap the child, which exits at once.
        if (pidfd.get() < 0) (void)::kill(forked.pid, SIGKILL);
        int status = 0;
        while (::waitpid(forked.pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(LlamaServerError::missingExecutable(configuration.executable.string()));
    }
    LlamaServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(port), apiKey, model, forked.pid, false};
    return std::shared_ptr<OwnedServer>(
        new OwnedServer(std::move(pidfd), std::move(inputWrite), std::move(endpoint), logFile));
}

OwnedServer::OwnedServer(UniqueFd pidfd, UniqueFd input, LlamaServerEndpoint endpoint, std::filesystem::path logPath)
    : m_pidfd(std::move(pidfd)),
      m_input(std::move(input)),
      m_endpoint(std::move(endpoint)),
      m_logPath(std::move(logPath)),
      m_watcher([this](std::stop_token stop) { watch(stop); }) {}

OwnedServer::~OwnedServer() {
    if (!exitStatus()) send_signal(SIGKILL);
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] { return m_status.has_value(); });
}

void OwnedServer::watch(std::stop_token) {
    // The pidfd turns readable once the process has ended; the owner never drops the object before that.
    pollfd watched{m_pidfd.get(), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {}
    siginfo_t info{};
    int32_t status = -1;
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd.get()), &info, WEXITED) == 0)
        status = info.si_status;
    ExitHandler handler;
    {
        std::scoped_lock lock(m_mutex);
        m_status = status;
        handler = m_handler;
    }
    m_ended.notify_all();
    if (handler) handler(m_endpoint.pid, status);
}

void OwnedServer::send_signal(int number) const {
    (void)::syscall(SYS_pidfd_send_signal, m_pidfd.get(), number, nullptr, 0);  // an ended process ignores it
}

std::optional<int32_t> OwnedServer::setExitHandler(ExitHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_handler = std::move(handler);
    return m_status;
}

std::optional<int32_t> OwnedServer::exitStatus() const {
    std::scoped_lock lock(m_mutex);
    return m_status;
}

std::string OwnedServer::logTail(size_t maxBytes) const {
    std::ifstream in(m_logPath, std::ios::binary);
    if (!in) return {};
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    if (text.size() > maxBytes) text.erase(0, text.size() - maxBytes);
    text = utf8::repaired(text);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void OwnedServer::terminate(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    if (!m_status) {
        send_signal(SIGTERM);
        if (!m_ended.wait_for(lock, grace, [&] { return m_status.has_value(); })) {
            send_signal(SIGKILL);
            m_ended.wait(lock, [&] { return m_status.has_value(); });
        }
    }
    lock.unlock();
    m_input = UniqueFd();
}

}  // namespace tessary::model_store
