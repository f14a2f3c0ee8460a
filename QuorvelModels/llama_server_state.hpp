#pragma once

#include "QuorvelModels/llama_server_configuration.hpp"
#include "QuorvelModels/model_file_lock.hpp"
#include "QuorvelModels/model_store_error.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tessary::model_store {

// A failure on the server road: one of its own (`LlamaServerError`) or the model store's (files, locks,
// cancellation).
class LlamaServerFailure {
public:
    LlamaServerFailure(LlamaServerError error) : m_error(std::move(error)) {}        // NOLINT: implicit, for TRY
    LlamaServerFailure(Error error) : m_error(std::move(error)) {}                   // NOLINT
    LlamaServerFailure(ModelStoreError error) : m_error(Error(std::move(error))) {}  // NOLINT
    LlamaServerFailure(platform::Error error) : m_error(Error(std::move(error))) {}  // NOLINT

    [[nodiscard]] static LlamaServerFailure cancelled() { return Error::cancelled(); }
    [[nodiscard]] const LlamaServerError* server() const noexcept { return std::get_if<LlamaServerError>(&m_error); }
    [[nodiscard]] const Error* store() const noexcept { return std::get_if<Error>(&m_error); }
    [[nodiscard]] bool is_cancelled() const noexcept { return store() != nullptr && store()->is_cancelled(); }
    // The user's sentence of either kind.
    [[nodiscard]] std::string description() const;

    friend bool operator==(const LlamaServerFailure&, const LlamaServerFailure&) = default;

private:
    std::variant<LlamaServerError, Error> m_error;
};

template <class T> using ServerResult = std::expected<T, LlamaServerFailure>;

// The record through which applications find the running server: `<state>/llama-server.json`.
struct LlamaServerRecord {
    int64_t version = 1;
    std::string host = "127.0.0.1";
    int64_t port = 0;
    std::string apiKey;
    std::string model;  // absolute path of the model file
    int64_t pid = 0;
    int64_t ownerPID = 0;
    std::string startedAt;  // ISO 8601, UTC

    // Every field within its rule (version 1, loopback host, port 1024-65535, 64 lower-case hex digits,
    // absolute model, both process ids at least 2, an ISO 8601 date and time).
    [[nodiscard]] bool isValid() const;
    [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Pretty-printed JSON with sorted keys.
    [[nodiscard]] std::string encode() const;
    // None for text that is not a JSON object holding every key with its JSON type (other keys are ignored).
    [[nodiscard]] static std::optional<LlamaServerRecord> decode(std::string_view text);
    // The current wall-clock time in the record's form ("2026-12-15T07:00:00Z").
    [[nodiscard]] static std::string now();

    friend bool operator==(const LlamaServerRecord&, const LlamaServerRecord&) = default;
};

// Whether a process with this id exists (signal 0; a process of another user counts as existing).
[[nodiscard]] bool process_exists(pid_t pid);

// The shared state folder of one supervisor: start lock, server record, client records, logs and the servers'
// home. Several applications use the folder at once; starting and replacing a server happen only under the
// start lock, client records are touched without it. Plain file operations: callers serialise their own use.
class LlamaServerState {
public:
    LlamaServerState(LlamaServerConfiguration configuration, std::string clientId)
        : m_configuration(std::move(configuration)), m_clientId(std::move(clientId)) {}

    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return m_configuration.stateDirectory; }
    [[nodiscard]] std::filesystem::path lockPath() const { return folder() / "llama-server.lock"; }
    [[nodiscard]] std::filesystem::path recordPath() const { return folder() / "llama-server.json"; }
    [[nodiscard]] std::filesystem::path keyPath() const { return folder() / "llama-server.key"; }
    [[nodiscard]] std::filesystem::path clientPath() const { return folder() / "clients" / m_clientId; }
    [[nodiscard]] std::filesystem::path logPath() const { return folder() / "logs" / (m_clientId + ".log"); }
    [[nodiscard]] std::filesystem::path homePath() const { return folder() / "home"; }

    // Makes clients/, logs/ and home/ (0700, below the store root), sets the folder to 0700 and deletes the
    // logs of ended applications. Fails with the model store's folder errors.
    [[nodiscard]] Result<void> prepare() const;
    // Takes the start lock, polling every `pollInterval` until `startupTimeout` + `stopTimeout` have passed;
    // then `unavailable("another app is still starting the server")`. A stop request ends it as cancelled.
    [[nodiscard]] ServerResult<ModelFileLock> acquireStartLock(std::stop_token stop) const;
    // Replaces the server record (0600). Fails with the model store's write errors.
    [[nodiscard]] Result<void> writeRecord(const LlamaServerRecord& record) const;
    // The record when it is a regular file of this user, without group or other bits, of at most 64 KiB,
    // decodable and valid; none otherwise.
    [[nodiscard]] std::optional<LlamaServerRecord> readRecord() const;
    // Deletes the record when it names `pid` or does not decode, under the start lock (taken here unless
    // `holdingStartLock`); false only when the lock was needed and could not be taken.
    bool removeRecord(pid_t pid, bool holdingStartLock) const;
    // `removeRecord` without the lock, up to 20 tries 50 ms apart.
    void removeRecordPatiently(pid_t pid) const;
    // Creates or touches this application's client record; `unavailable("cannot record client")` when it
    // cannot be created.
    [[nodiscard]] ServerResult<void> recordClient() const;
    // Deletes this application's client record; every failure is ignored.
    void deleteClientRecord() const;
    // Whether another live application touched its client record within `idleTimeout`; deletes the records
    // of ended applications.
    [[nodiscard]] bool otherClientsActive() const;

private:
    LlamaServerConfiguration m_configuration;
    std::string m_clientId;
};

}  // namespace tessary::model_store
