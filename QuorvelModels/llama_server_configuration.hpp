#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_store {

// Whether the path is a regular file this process may execute (links followed).
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);
// The path made absolute against the working folder, with "." and ".." resolved (links are not).
[[nodiscard]] std::filesystem::path absolute_standard_path(const std::filesystem::path& path);

// Where the server program is for this launch, or the sentence that says why there is none and how to get one.
struct LlamaServerLookup {
    std::optional<std::filesystem::path> executable;
    std::string missingSentence;  // empty when found

    friend bool operator==(const LlamaServerLookup&, const LlamaServerLookup&) = default;
};

// The launch variable that names the server program, in place of the search below.
inline constexpr std::string_view kLlamaServerVariable = "TESSARY_LLAMA_SERVER";

// The sentence for a launch that finds no server program. Debian 12 packages none, so the remedy is to build it.
inline constexpr std::string_view kNoLlamaServerSentence =
    "No llama-server was found in Tessary\u2019s libexec/tessary folder or on PATH: Debian 12 has no package of it, "
    "so build llama.cpp\u2019s llama-server from its source and put it on PATH (or name it in TESSARY_LLAMA_SERVER).";

// How one `llama-server` process is run: the program, the folder of shared-server state, and the settings
// the built-in chat models are served with. Both folders are kept in standard form.
struct LlamaServerConfiguration {
    // Never fails; both paths are made absolute with "." and ".." resolved; every other setting starts at its
    // default.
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
    // A file that would configure every server behind the application's back: no server is launched while it
    // exists. Tests point it elsewhere; the sentence always names the system's file.
    std::filesystem::path refusedConfigFile = "/etc/llama.cpp/config.ini";

    // The folder ".servers" of a model store root (standard form).
    [[nodiscard]] static std::filesystem::path stateDirectoryForStore(const std::filesystem::path& storeRoot);

    // The server program an installed copy carries: "<program folder>/../libexec/tessary/llama-server" when it
    // is an executable file, else "llama-server" in the first absolute folder of `searchPath` (PATH's form)
    // where it is one; none otherwise. Relative PATH entries are skipped: they would depend on the folder the
    // application was started in.
    [[nodiscard]] static std::optional<std::filesystem::path> bundledExecutable(
        const std::filesystem::path& programFolder, std::string_view searchPath);
    // The program `chosen` names (TESSARY_LLAMA_SERVER of the launch; a relative one against the working folder)
    // when it is an executable file, and a sentence saying it is not otherwise; without one, `bundledExecutable`,
    // else the sentence that says where none was found and how to get one.
    [[nodiscard]] static LlamaServerLookup findExecutable(const std::filesystem::path& programFolder,
                                                          std::string_view searchPath,
                                                          std::optional<std::string_view> chosen);

    // The 22 command-line items after the program name, in the server's order, numbers in decimal.
    [[nodiscard]] std::vector<std::string> arguments(const std::filesystem::path& model, int port,
                                                     const std::filesystem::path& apiKeyFile) const;

    friend bool operator==(const LlamaServerConfiguration&, const LlamaServerConfiguration&) = default;
};

// Where and how to reach one running server.
struct LlamaServerEndpoint {
    std::string baseURL;  // "http://127.0.0.1:<port>"
    std::string apiKey;   // 64 lower-case hexadecimal digits; never logged or shown
    std::filesystem::path model;
    pid_t pid = 0;
    bool isShared = false;  // started by another application

    // The sampling temperature of every chat request.
    static constexpr double temperature = 0.0;

    // "<baseURL>/v1/chat/completions".
    [[nodiscard]] std::string chatCompletionsURL() const;
    // The TCP port of the base URL, 0 when it names none.
    [[nodiscard]] int port() const;
    // The header line "Authorization: Bearer <key>" (for libcurl's header list).
    [[nodiscard]] std::string authorizationHeader() const;

    friend bool operator==(const LlamaServerEndpoint&, const LlamaServerEndpoint&) = default;
};

// The failures of the server road, each with the sentence a user sees.
class LlamaServerError {
public:
    enum class Case { missingExecutable, missingModel, exited, startupTimedOut, unavailable };

    [[nodiscard]] static LlamaServerError missingExecutable(std::string path) {
        return {Case::missingExecutable, std::move(path)};
    }
    [[nodiscard]] static LlamaServerError missingModel(std::string path) {
        return {Case::missingModel, std::move(path)};
    }
    [[nodiscard]] static LlamaServerError exited(int32_t status, std::string detail) {
        return {Case::exited, std::move(detail), status};
    }
    [[nodiscard]] static LlamaServerError startupTimedOut(std::string detail) {
        return {Case::startupTimedOut, std::move(detail)};
    }
    [[nodiscard]] static LlamaServerError unavailable(std::string reason) {
        return {Case::unavailable, std::move(reason)};
    }

    [[nodiscard]] Case kind() const noexcept { return m_case; }
    // The path, the detail (log tail) or the reason.
    [[nodiscard]] const std::string& payload() const noexcept { return m_payload; }
    // The exit status of `exited` (0 otherwise).
    [[nodiscard]] int32_t status() const noexcept { return m_status; }
    // The sentence a user sees; `exited` and `startupTimedOut` add a line feed and the log tail when there is one.
    [[nodiscard]] std::string description() const;

    friend bool operator==(const LlamaServerError&, const LlamaServerError&) = default;

private:
    LlamaServerError(Case kind, std::string payload, int32_t status = 0)
        : m_case(kind), m_payload(std::move(payload)), m_status(status) {}
    Case m_case;
    std::string m_payload;
    int32_t m_status;
};

// The reasons of `unavailable` that this runtime gives.
inline constexpr std::string_view kConfigFileReason =
    "/etc/llama.cpp/config.ini would configure the server; remove it to use local models";
inline constexpr std::string_view kStillStartingReason = "another app is still starting the server";
inline constexpr std::string_view kCannotRecordClientReason = "cannot record client";
inline constexpr std::string_view kNoSocketReason = "no socket";
inline constexpr std::string_view kNoFreePortReason = "no free port";
inline constexpr std::string_view kNoRandomKeyReason = "no random key";
inline constexpr std::string_view kCannotWriteLogReason = "cannot write the server log";

}  // namespace tessary::model_store
