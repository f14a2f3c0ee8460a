#pragma once

// Download settings, progress values and the retry policy shared by every hub download.

#include "Brenvale/model-hub/hub_error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace tessary::brenvale {

// Settings of every hub download.
struct DownloadConfig {
    double timeout = 1800;                 // seconds a file request may stay silent (and may take to connect)
    std::int64_t minStallBytes = 1048576;  // below 1 the stall watchdog is off
    double stallWindow = 120;              // seconds; 0 or less turns the watchdog off
    int maxConcurrentFiles = 4;            // folder downloads; below 1 acts as 1

    [[nodiscard]] static DownloadConfig defaultConfig() { return {}; }
};

// What an operation is doing.
struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };
    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling; empty at the end of the phase

    [[nodiscard]] static DownloadPhase downloading(int completed, int total) {
        return {Kind::downloading, completed, total, {}};
    }
    [[nodiscard]] static DownloadPhase compiling(std::string name) { return {Kind::compiling, 0, 0, std::move(name)}; }
    [[nodiscard]] static DownloadPhase listing() { return {}; }
    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;  // 0 to 1 of the whole operation
    DownloadPhase phase;
    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Receives progress; may be called from any thread and must return promptly.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// Receives a transfer's bytes written so far and its expected total (-1 when unknown).
using ByteProgress = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;

namespace RetryPolicy {
// Whether another attempt may succeed: the transient transport codes, rate limits, invalid artifacts, stalls
// and HTTP 5xx. A retry hint is not looked into (callers unwrap it).
[[nodiscard]] bool isTransient(const HubError& error);
// Whether the error means the work was cancelled, following the chain of underlying errors.
[[nodiscard]] bool isCancellation(const HubError& error);
}  // namespace RetryPolicy

// Turns the bytes of one-at-a-time transfers into fractions of `downloadPhaseWeight`.
struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    // The per-file byte callback, or an empty one when there is no handler. Reports nothing while
    // `totalBytes` is below 1; no monotonic guard.
    [[nodiscard]] ByteProgress reportDownloading(std::int64_t completedBytes, std::int64_t totalBytes,
                                                 int completedFiles, int totalFiles) const;
};

// Progress of files in transfer at the same time: in-flight bytes per file key, reported under one lock in
// non-decreasing order of fraction.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
        : m_reporter(std::move(reporter)), m_totalBytes(totalBytes), m_totalFiles(totalFiles) {}

    void updateInFlight(std::int64_t bytes, int key);
    void completeFile(int key, std::int64_t size);
    [[nodiscard]] const ProgressReporter& reporter() const { return m_reporter; }

private:
    void emit();  // with m_mutex held

    const ProgressReporter m_reporter;
    const std::int64_t m_totalBytes;
    const int m_totalFiles;
    std::mutex m_mutex;  // guards the four counters below; the handler runs under it
    std::map<int, std::int64_t> m_inFlightBytes;
    std::int64_t m_completedBytes = 0;
    int m_completedFiles = 0;
    double m_maxFraction = 0;
};

}  // namespace tessary::brenvale
