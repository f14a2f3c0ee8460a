/*
 * Starts llama-server processes, watches them to their end, and tests whether a running one can be
 * used. A start goes from a free port and a random key, through a launch request, to an
 * OwnedServer whose watcher thread waits for the process. That thread stores the exit status under
 * the mutex and wakes the waiters, and the destructor and terminate() both rely on this to know
 * the process is gone. Probing joins HTTP requests with the kernel's socket tables, so that the
 * key is sent only after the listener has been tied to the expected process.
 */
#include "QuorvelModels/llama_server_process.hpp"

#include "base/utf8.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/open_file.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace tessary::model_store {
namespace {

using platform::UniqueFd;

// The one thread every server is started from. The kernel's parent-death signal follows the thread that started
// the child, not the process, so that thread must live as long as the application: it is made on first use and
// lives until the program's static objects are destroyed at exit.
std::once_flag g_launcher_made;
// Optional, so that the thread is not made at program start but by the first launch.
std::optional<platform::LastingSpawner> g_launcher;

platform::LastingSpawner& launcher() {
    // Threads that arrive together wait here until one of them has made the spawner, so the
    // dereference below always finds it.
    std::call_once(g_launcher_made, [] { g_launcher.emplace(); });
    return *g_launcher;
}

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
        // Queues and timer are each two numbers joined by a colon, so each is read as one word,
        // which puts the owner eighth and the inode tenth. A line that does not parse is passed
        // over.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        // The state matters because accepted connections show the same local address and port as
        // the listener, but have inodes of their own.
        if (local == wanted && state == "0A") return Listener{uid, inode};  // 0A: listening
    }
    return std::nullopt;
}

// A GET with a 2 s connect and 4 s overall limit, no proxy, no redirect; the status, or 0 on any failure.
long http_get_status(const std::string& url, const std::string* authorization) {
    auto easy = platform::make_curl_easy();
    if (!easy) return 0;
    CURL* handle = easy->get();
    // libcurl keeps a pointer to the header list and does not copy it, so the list has to live
    // until the transfer is over.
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
    // The write callback set above reports every byte as taken: a smaller count would make libcurl
    // abort, and with no callback the body would go to standard output.
    auto performed = platform::perform_transfer(handle, {});
    // No HTTP answer has status 0, so callers can compare with 200 and need no separate error
    // path.
    if (!performed || *performed != CURLE_OK) return 0;
    long status = 0;
    (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string hex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xAF becomes "af", and 32 bytes become 64 digits.
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

}  // namespace

ServerResult<int> freeLoopbackPort() {
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(LlamaServerError::unavailable(std::string(kNoSocketReason)));
    // The zeroed port asks the kernel to pick a free one, and getsockname then reads which it was.
    // The socket never listens and closes on return, so that the server can bind the port; nothing
    // reserves the number in between.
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
    // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop goes
    // on from where it stopped.
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since it would otherwise repeat without progress.
        if (got <= 0) return std::unexpected(LlamaServerError::unavailable(std::string(kNoRandomKeyReason)));
        filled += static_cast<size_t>(got);
    }
    return hex(bytes, sizeof bytes);
}

bool listenerBelongsTo(int port, pid_t pid) {
    const std::optional<Listener> listener = find_listener(port);
    // Process numbers below 2 are refused because 0 and negative values name no single process and
    // 1 is the init process.
    if (!listener || listener->uid != ::getuid() || pid < 2) return false;
    // Each open socket shows up in a process's fd folder as a link with this text, so a matching
    // inode proves that the process holds the listening socket.
    const std::string wanted = "socket:[" + std::to_string(listener->inode) + "]";
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    // If the process has ended or its folder cannot be read, the error stops the loop and the
    // answer is no.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        char target[64];
        const ssize_t length = ::readlink(entry->path().c_str(), target, sizeof target);
        // readlink adds no terminating zero, so the length bounds the text. A socket link fits
        // easily into 64 bytes; a longer target is cut off and cannot match.
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == wanted) return true;
    }
    return false;
}

bool probeServer(const std::string& baseURL, const std::string& apiKey, pid_t pid) {
    // The first request carries no key. The order of the three steps is the point: the key goes
    // out only after the port's listener was found to belong to `pid`.
    if (http_get_status(baseURL + "/health", nullptr) != 200) return false;
    // A temporary endpoint, made to reuse its port parsing and header text. A base URL without a
    // port gives 0, for which no listener is found.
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
    platform::SpawnRequest request;
    request.program = configuration.executable;
    request.arguments = configuration.arguments(model, port, apiKeyFile);
    // Unset gives null; null and empty both lead to "/tmp" below.
    const char* temporary = std::getenv("TMPDIR");
    // The home, configuration and cache variables all point into `home`, so the server's files
    // stay apart from the user's own: a home of "/s/h" gives "/s/h/config" and "/s/h/cache".
    request.environment = {"LLAMA_SERVER_ROUTER_PORT=" + std::to_string(port),
                           "PATH=/usr/bin:/bin",
                           "HOME=" + home.string(),
                           "XDG_CONFIG_HOME=" + (home / "config").string(),
                           "XDG_CACHE_HOME=" + (home / "cache").string(),
                           std::string("TMPDIR=") + (temporary && *temporary ? temporary : "/tmp")};
    // The server stays in our process group and dies with the launcher thread, which lives as long as we do.
    request.group = platform::ProcessGroup::inherit;
    request.folder = configuration.stateDirectory;
    request.dies_with_parent = true;
    // Each start empties the log, so logTail shows this run alone. O_NOFOLLOW refuses a link in
    // the file's place, and the mode applies only when the file is created.
    auto log = platform::open_file(logFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!log) return std::unexpected(LlamaServerError::unavailable(std::string(kCannotWriteLogReason)));
    request.log = std::make_shared<const UniqueFd>(std::move(*log));
    auto started = launcher().spawn(request);
    if (!started) return std::unexpected(LlamaServerError::missingExecutable(configuration.executable.string()));
    // The process number is read here, before the next statement moves the process handle away.
    LlamaServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(port), apiKey, model, started->process->pid(),
                                 false};
    return std::shared_ptr<OwnedServer>(
        new OwnedServer(std::move(started->process), std::move(started->input), std::move(endpoint), logFile));
}

// The watcher thread starts within this list and at once uses the process, mutex and status.
// Members are made in the order of their declaration, so the watcher must be declared after
// everything that watch() touches.
OwnedServer::OwnedServer(std::shared_ptr<platform::ChildProcess> process, UniqueFd input, LlamaServerEndpoint endpoint,
                         std::filesystem::path logPath)
    : m_process(std::move(process)),
      m_input(std::move(input)),
      m_endpoint(std::move(endpoint)),
      m_logPath(std::move(logPath)),
      m_watcher([this](std::stop_token stop) { watch(stop); }) {}

OwnedServer::~OwnedServer() {
    // exitStatus() locks the mutex itself, so it is called before the lock is taken here. The wait
    // then lasts until the watcher has stored a status, so destruction blocks until the process
    // has really ended.
    if (!exitStatus()) m_process->signal(SIGKILL);
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] { return m_status.has_value(); });
}

void OwnedServer::watch(std::stop_token) {
    // The owner never drops the object before the process has ended. The status is the exit code, or the
    // number of the signal that ended it.
    int32_t status = m_process->wait();
    if (const std::optional<int> signal = m_process->ending_signal()) status = *signal;
    ExitHandler handler;
    {
        // Status and handler change hands under one lock. The handler is copied out and called
        // after the release, so it may call exitStatus() or setExitHandler() without locking up.
        std::scoped_lock lock(m_mutex);
        m_status = status;
        handler = m_handler;
    }
    // Waiters are woken before the handler runs, so a slow handler does not hold up terminate().
    m_ended.notify_all();
    if (handler) handler(m_endpoint.pid, status);
}

std::optional<int32_t> OwnedServer::setExitHandler(ExitHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_handler = std::move(handler);
    // Tells the caller who must act: with nothing returned, the watcher has yet to pick up the
    // handler and will call it; with a status returned, the exit came first and this handler will
    // not be called.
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
    // Keeps the end of the log: of 10 bytes with a limit of 4, the first 6 go. The cut may split a
    // character, which is why the UTF-8 repair comes after it.
    if (text.size() > maxBytes) text.erase(0, text.size() - maxBytes);
    text = utf8::repaired(text);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A log of nothing but white space counts as empty, so error sentences gain no blank detail.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void OwnedServer::terminate(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    if (!m_status) {
        m_process->signal(SIGTERM);
        // Waiting releases the mutex, which the watcher needs to store the status. False means the
        // grace period ran out with the process still alive, and the wait after SIGKILL has no
        // time limit.
        if (!m_ended.wait_for(lock, grace, [&] { return m_status.has_value(); })) {
            m_process->signal(SIGKILL);
            m_ended.wait(lock, [&] { return m_status.has_value(); });
        }
    }
    lock.unlock();
    // The server's input is closed only once the process has ended. A later call finds the status
    // set, sends no signal and just repeats this step.
    m_input = UniqueFd();
}

}  // namespace tessary::model_store
