#pragma once

#include "QuorvelModels/llama_server_state.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessary::model_store {

// A port on 127.0.0.1 that was free a moment ago; `unavailable("no socket")` or `unavailable("no free port")`.
[[nodiscard]] ServerResult<int> freeLoopbackPort();

// 32 bytes of the kernel's secure random source as 64 lower-case hexadecimal digits; `unavailable("no random
// key")` when none can be had.
[[nodiscard]] ServerResult<std::string> randomAPIKey();

// Whether the socket listening on 127.0.0.1:`port` belongs to process `pid` of this user: the listener's inode
// (from the kernel's TCP table, owned by our uid) must be among the process's open files. A key is sent to a
// port only after this holds, so another program that took the port never sees it.
[[nodiscard]] bool listenerBelongsTo(int port, pid_t pid);

// Whether the server at `baseURL` is ready: "health" answers 200 without a key, then (once the listener is
// proven to be `pid`'s) "v1/models" answers 200 with it. Plain HTTP on the loopback interface, no proxy, no
// redirect, 2 s to connect and 4 s per request. Never fails.
[[nodiscard]] bool probeServer(const std::string& baseURL, const std::string& apiKey, pid_t pid);

// One `llama-server` process this application launched. The child is started from one thread that lives as
// long as the application, so the kernel kills it (SIGKILL) when the application dies however it dies; its exit
// is watched through its ChildProcess. Dropping the object kills a process still running and reaps it.
class OwnedServer {
public:
    using ExitHandler = std::function<void(pid_t pid, int32_t status)>;

    // Launches the program with exactly the server's arguments, its six environment variables, the state folder
    // as working folder, a pipe as standard input (kept open here until the process ended) and the log file
    // (created or emptied, 0600) as standard output and error. `unavailable("cannot write the server log")`
    // when the log cannot be opened; `missingExecutable` when the program cannot be started.
    [[nodiscard]] static ServerResult<std::shared_ptr<OwnedServer>> spawn(const LlamaServerConfiguration& configuration,
                                                                          const std::filesystem::path& model, int port,
                                                                          const std::string& apiKey,
                                                                          const std::filesystem::path& apiKeyFile,
                                                                          const std::filesystem::path& logFile,
                                                                          const std::filesystem::path& home);
    OwnedServer(const OwnedServer&) = delete;
    OwnedServer& operator=(const OwnedServer&) = delete;
    ~OwnedServer();

    [[nodiscard]] const LlamaServerEndpoint& endpoint() const noexcept { return m_endpoint; }
    [[nodiscard]] pid_t pid() const noexcept { return m_endpoint.pid; }
    [[nodiscard]] const std::filesystem::path& logPath() const noexcept { return m_logPath; }

    // Installs the handler called (on the watcher's thread) once the process has ended; gives the status already
    // recorded, if the process ended before.
    std::optional<int32_t> setExitHandler(ExitHandler handler);
    // The exit status once the process has ended (its exit code, or the number of the signal that ended it).
    [[nodiscard]] std::optional<int32_t> exitStatus() const;
    [[nodiscard]] bool isReady() const noexcept { return m_ready.load(); }
    void setReady() noexcept { m_ready.store(true); }
    // The last `maxBytes` of the log, invalid UTF-8 replaced, white space trimmed; empty when unreadable.
    [[nodiscard]] std::string logTail(size_t maxBytes) const;
    // SIGTERM, then SIGKILL once `grace` has passed; returns when the process has ended, then closes the pipe.
    void terminate(std::chrono::milliseconds grace);

private:
    OwnedServer(std::shared_ptr<platform::ChildProcess> process, platform::UniqueFd input, LlamaServerEndpoint endpoint,
                std::filesystem::path logPath);
    void watch(std::stop_token stop);

    std::shared_ptr<platform::ChildProcess> m_process;
    platform::UniqueFd m_input;  // writing end of the server's standard input
    LlamaServerEndpoint m_endpoint;
    std::filesystem::path m_logPath;
    std::atomic<bool> m_ready{false};
    mutable std::mutex m_mutex;  // guards m_handler and m_status
    std::condition_variable m_ended;
    ExitHandler m_handler;
    std::optional<int32_t> m_status;
    std::jthread m_watcher;  // last: stopped and joined first
};

}  // namespace tessary::model_store
