#pragma once

#include "QuorvelModels/llama_server_process.hpp"
#include "QuorvelModels/llama_server_state.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tessary::model_store {

// Makes sure a ready `llama-server` serves a model file: one this application started (the owned server) or
// one another application of the maker started and shares through the state folder. Counts requests in
// flight, lets an idle server go and stops its own server at shutdown and at exit.
//
// Serialised by one mutex that is never held across a wait: every wait of a start (the start lock, probes,
// the launch, readiness) runs with it released, so activity calls from other threads run between the steps of
// a start. Only one start runs at a time; other callers wait for it and look again. The owned server's slot
// has its own mutex, so `terminateForAppExit` can stop it from any thread without the serialised state.
class LlamaServerSupervisor {
public:
    explicit LlamaServerSupervisor(LlamaServerConfiguration configuration);
    LlamaServerSupervisor(const LlamaServerSupervisor&) = delete;
    LlamaServerSupervisor& operator=(const LlamaServerSupervisor&) = delete;
    // Stops the idle monitor; an owned server still running is killed with the object that holds it.
    ~LlamaServerSupervisor();

    [[nodiscard]] const LlamaServerConfiguration& configuration() const noexcept { return m_configuration; }
    [[nodiscard]] const std::string& clientId() const noexcept { return m_clientId; }
    [[nodiscard]] int requestsInFlight() const;
    [[nodiscard]] std::chrono::steady_clock::time_point lastActivity() const;

    // The endpoint of a ready server for the model file, started or shared as needed; blocks the calling
    // thread. `missingModel` for a path that is not a regular file (activity untouched); the start's failure
    // otherwise, or cancellation once `stop` is requested (a start of this caller is then undone: no process,
    // no key file, the start lock released).
    [[nodiscard]] ServerResult<LlamaServerEndpoint> ensureRunning(const std::filesystem::path& model,
                                                                  std::stop_token stop = {});
    void beginRequest();
    // Never below zero.
    void endRequest();
    // Activity now; a shared server's client record is refreshed.
    void noteActivity();
    // Drops the use of a shared server; an owned server is left to the idle rule.
    void release();
    // Ends the idle monitor, waits for a start, drops a shared server and stops the owned one.
    void shutdown();
    // Stops the owned server within `exitTimeout` from any thread; nothing when there is none.
    void terminateForAppExit();
    // The owned server's endpoint while it runs and is ready.
    [[nodiscard]] std::optional<LlamaServerEndpoint> ownedEndpoint() const;
    // One pass of the idle rule (the monitor runs it every min(idleTimeout / 4, 15 s)).
    void checkIdle();

    // Where the supervisor logs.
    static constexpr const char* kLogSubsystem = "com.quorvel.models";
    static constexpr const char* kLogCategory = "llama-server";

private:
    ServerResult<LlamaServerEndpoint> start(const std::filesystem::path& model, std::stop_token stop);
    ServerResult<LlamaServerEndpoint> startLocked(const std::filesystem::path& model, std::stop_token stop);
    std::optional<LlamaServerEndpoint> sharedServer(const std::filesystem::path& model);
    ServerResult<std::shared_ptr<OwnedServer>> launch(const std::filesystem::path& model, std::stop_token stop);
    ServerResult<void> waitUntilReady(OwnedServer& server, std::stop_token stop);
    std::shared_ptr<OwnedServer> takeOwned(pid_t onlyPid = 0);
    std::optional<LlamaServerEndpoint> servingEndpoint(const std::filesystem::path& model) const;
    void stopOwned(bool holdingStartLock);
    void stopServer(std::shared_ptr<OwnedServer> server, bool holdingStartLock);
    void stopIdleMonitor();
    void serverExited(pid_t pid, int32_t status);
    void startIdleMonitor();
    void postExit(pid_t pid, int32_t status);

    const LlamaServerConfiguration m_configuration;
    const std::string m_clientId;
    const LlamaServerState m_state;

    mutable std::mutex m_mutex;  // guards every member below up to m_ownedMutex
    std::condition_variable_any m_startEnded;
    std::optional<LlamaServerEndpoint> m_shared;
    bool m_starting = false;
    int m_inFlight = 0;
    std::chrono::steady_clock::time_point m_lastActivity;

    mutable std::mutex m_ownedMutex;  // guards m_owned
    std::shared_ptr<OwnedServer> m_owned;

    std::mutex m_exitMutex;  // guards m_exits: servers that ended, reported from their watcher threads
    std::condition_variable_any m_exitWake;
    std::deque<std::pair<pid_t, int32_t>> m_exits;
    std::jthread m_exitThread;  // forgets servers that ended on their own

    std::mutex m_monitorMutex;  // guards m_monitor's creation
    std::condition_variable_any m_monitorWake;
    std::jthread m_monitor;  // the idle monitor; stopped and joined first
};

}  // namespace tessary::model_store
