#pragma once

#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store.hpp"
#include "QuorvelModels/ranged_file_download.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessary::model_store {

// Makes one manifest present and verified in a store and gives its entry folder. It takes the model's
// cross-process lock, reuses an entry that passes verification, otherwise continues or starts every file's
// download into `.partial/<entry>`, checks each file's size and SHA-256, writes the entry record and moves
// the folder into place. Serialised: installations run one at a time on the installer's own thread.
class ModelInstaller {
public:
    // What an installation is doing; reported in order through `onPhase`.
    struct Phase {
        enum class Kind { downloading, ready, checking, waitingForAnotherApp, verifying };
        Kind kind = Kind::checking;
        int64_t completed = 0;        // downloading: bytes of the manifest present so far
        int64_t total = 0;            // downloading: the manifest's total size
        std::filesystem::path entry;  // ready: the entry folder

        [[nodiscard]] static Phase downloading(int64_t completed, int64_t total) {
            return {Kind::downloading, completed, total, {}};
        }
        [[nodiscard]] static Phase ready(std::filesystem::path entry) { return {Kind::ready, 0, 0, std::move(entry)}; }
        [[nodiscard]] static Phase checking() { return {Kind::checking, 0, 0, {}}; }
        [[nodiscard]] static Phase waitingForAnotherApp() { return {Kind::waitingForAnotherApp, 0, 0, {}}; }
        [[nodiscard]] static Phase verifying() { return {Kind::verifying, 0, 0, {}}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Touches nothing. `onPhase` is called from the installer's thread and must return quickly.
    ModelInstaller(ModelStore store, ModelManifest manifest, DownloadConfiguration configuration,
                   std::function<void(const Phase&)> onPhase);
    ModelInstaller(const ModelInstaller&) = delete;
    ModelInstaller& operator=(const ModelInstaller&) = delete;
    // Cancels a running installation and waits for it; queued ones end with the cancellation error.
    ~ModelInstaller();

    // Model downloads: 60 seconds idle limit, system certificates, nothing cached (libcurl keeps no cache).
    [[nodiscard]] static DownloadConfiguration defaultConfiguration() { return {}; }

    [[nodiscard]] const ModelStore& store() const noexcept { return m_store; }
    [[nodiscard]] const ModelManifest& manifest() const noexcept { return m_manifest; }

    // Queues an installation; the future gets the entry folder or the failure. A stop request on `stop`
    // cancels it (partial files are kept for the next call). Each call starts from what is on disk.
    [[nodiscard]] std::future<Result<std::filesystem::path>> install(std::stop_token stop = {});

    // The installation itself, on the calling thread; what `install` runs.
    [[nodiscard]] Result<std::filesystem::path> installNow(std::stop_token stop);

private:
    struct Job {
        std::shared_ptr<std::promise<Result<std::filesystem::path>>> promise;
        std::stop_token stop;  // the caller's
    };
    void report(const Phase& phase) const;
    [[nodiscard]] Result<std::filesystem::path> installLocked(std::stop_token stop);
    [[nodiscard]] Result<void> clearStrayItems(const std::filesystem::path& partial) const;
    [[nodiscard]] Result<void> fetchFile(const ModelFile& file, const std::filesystem::path& partial, int64_t completed,
                                         std::stop_token stop) const;
    void run(std::stop_token stop);

    const ModelStore m_store;
    const ModelManifest m_manifest;
    const DownloadConfiguration m_configuration;
    const std::function<void(const Phase&)> m_onPhase;

    std::mutex m_mutex;  // guards m_jobs
    std::condition_variable_any m_wake;
    std::deque<Job> m_jobs;
    std::jthread m_thread{[this](std::stop_token stop) { run(stop); }};  // last: stopped and joined first
};

}  // namespace tessary::model_store
