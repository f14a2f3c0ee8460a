#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tessary::model_store {

// How one `llama-server` process is run: the program, the folder of shared-server state, and the settings
// the built-in chat models are served with. Both folders are kept in standard form.
struct LlamaServerConfiguration {
    // Never fails; every other setting starts at its default.
    LlamaServerConfiguration(const std::filesystem::path& executable, const std::filesystem::path& stateDirectory);

    std::filesystem::path executable;
    std::filesystem::path stateDirectory;
    int contextSize = 32'768;  // tokens
    int gpuLayers = 999;       // 999 offloads every layer
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(300);
    std::chrono::milliseconds startupTimeout = std::chrono::seconds(300);
    std::chrono::milliseconds stopTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds exitTimeout = std::chrono::milliseconds(1500);
    std::chrono::milliseconds pollInterval = std::chrono::milliseconds(250);
    bool shareServers = true;  // a running server may be shared with the maker's other applications

    friend bool operator==(const LlamaServerConfiguration&, const LlamaServerConfiguration&) = default;
};

// The state a new supervisor of `llama-server` starts from: its client identifier (process id, ".", a fresh
// UUID), no requests in flight and the moment of creation as its last activity. Starting, sharing and
// stopping servers belong to the local language-model runtime, which builds on this.
class LlamaServerSupervisor {
public:
    explicit LlamaServerSupervisor(LlamaServerConfiguration configuration);

    [[nodiscard]] const LlamaServerConfiguration& configuration() const noexcept { return m_configuration; }
    [[nodiscard]] const std::string& clientId() const noexcept { return m_clientId; }
    [[nodiscard]] int requestsInFlight() const noexcept { return m_requestsInFlight; }
    [[nodiscard]] std::chrono::steady_clock::time_point lastActivity() const noexcept { return m_lastActivity; }

    // Where the supervisor logs.
    static constexpr const char* kLogSubsystem = "com.quorvel.models";
    static constexpr const char* kLogCategory = "llama-server";

private:
    LlamaServerConfiguration m_configuration;
    std::string m_clientId;
    int m_requestsInFlight = 0;
    std::chrono::steady_clock::time_point m_lastActivity;
};

}  // namespace tessary::model_store
