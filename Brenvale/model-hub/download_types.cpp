/*
 * Sorts errors into those worth another attempt and those that mean cancellation, and turns byte
 * counts into progress fractions. One-at-a-time transfers use a callback that carries its own
 * totals and keeps no state between calls. Parallel transfers share one ConcurrentProgress, whose
 * two update methods change the counters under the mutex and then call emit, which computes the
 * fraction and runs the handler.
 */
#include "Brenvale/model-hub/download_types.hpp"

#include <algorithm>
#include <set>

namespace tessary::brenvale {

namespace RetryPolicy {

bool isTransient(const HubError& error) {
    if (error.retryAfter) return false;
    if (error.domain == ErrorDomain::url) {
        switch (error.code) {
        case URLErrorCode::timedOut:
        case URLErrorCode::cannotFindHost:
        case URLErrorCode::cannotConnectToHost:
        case URLErrorCode::networkConnectionLost:
        case URLErrorCode::dnsLookupFailed:
        case URLErrorCode::resourceUnavailable:
        case URLErrorCode::notConnectedToInternet:
        case URLErrorCode::secureConnectionFailed: return true;
        default: return false;
        }
    }
    if (!error.download) return false;
    switch (error.download->kind) {
    case DownloadError::Case::rateLimited:
    case DownloadError::Case::invalidArtifact:
    case DownloadError::Case::stalled: return true;
    // Only an underlying HTTP status from 500 to 599 is worth a retry: 503 is, 404 and 600 are
    // not, nor is a failure with another underlying error or none.
    case DownloadError::Case::downloadFailed: {
        const ErrorPtr& underlying = error.download->underlying;
        return underlying && underlying->domain == ErrorDomain::http && underlying->code >= 500 &&
               underlying->code <= 599;
    }
    default: return false;
    }
}

bool isCancellation(const HubError& error) {
    if (error.domain == ErrorDomain::cancellation) return true;
    // Remembers the errors already seen, so a chain that loops back on itself ends with false
    // instead of running forever.
    std::set<const HubError*> visited{&error};
    const HubError* current = &error;
    for (;;) {
        if (current->domain == ErrorDomain::url && current->code == URLErrorCode::cancelled) return true;
        if (current->domain == ErrorDomain::file && current->code == FileErrorCode::userCancelled) return true;
        const HubError* next = current->underlying.get();
        if (next == nullptr || !visited.insert(next).second) return false;
        current = next;
    }
}

}  // namespace RetryPolicy

ByteProgress ProgressReporter::reportDownloading(std::int64_t completedBytes, std::int64_t totalBytes,
                                                 int completedFiles, int totalFiles) const {
    if (!handler) return {};
    // The callback holds copies of the handler and the numbers, so it may outlive this reporter.
    return [handler = handler, weight = downloadPhaseWeight, completedBytes, totalBytes, completedFiles, totalFiles](
               std::int64_t written, std::int64_t) {
        if (totalBytes < 1) return;
        const double ratio =
            totalFiles < 1
                ? 1.0
                : std::min(1.0, static_cast<double>(completedBytes + written) / static_cast<double>(totalBytes));
        handler({weight * ratio, DownloadPhase::downloading(completedFiles, totalFiles)});
    };
}

void ConcurrentProgress::updateInFlight(std::int64_t bytes, int key) {
    if (m_totalBytes < 1) return;
    std::scoped_lock lock(m_mutex);
    // The value is the file's bytes so far, so it replaces the last one and is not added to it; a
    // transfer that starts over may lower it.
    m_inFlightBytes[key] = bytes;
    emit();
}

void ConcurrentProgress::completeFile(int key, std::int64_t size) {
    std::scoped_lock lock(m_mutex);
    // The in-flight entry goes as the listed size is added, so a file is not counted twice. An
    // unknown size of -1 adds 0 bytes but still counts as a file.
    m_inFlightBytes.erase(key);
    m_completedBytes += std::max<std::int64_t>(size, 0);
    ++m_completedFiles;
    emit();
}

// The handler runs with the non-recursive mutex held, so it must not call updateInFlight or
// completeFile on the same object.
void ConcurrentProgress::emit() {
    std::int64_t bytes = m_completedBytes;
    for (const auto& [key, inFlight] : m_inFlightBytes) bytes += inFlight;
    double ratio = 1.0;
    if (m_totalFiles >= 1) {
        // Without a byte total the share of finished files stands in: 1 of 3 files gives 1/3. With
        // no files at all the ratio stays 1.
        ratio = m_totalBytes < 1 ? static_cast<double>(m_completedFiles) / m_totalFiles
                                 : static_cast<double>(bytes) / static_cast<double>(m_totalBytes);
    }
    double fraction = m_reporter.downloadPhaseWeight * std::min(1.0, ratio);
    // Holds the highest fraction reported so far when the sum drops, as when a file's listed size
    // is below its in-flight count.
    fraction = std::max(fraction, m_maxFraction);
    m_maxFraction = fraction;
    // Still under the lock: reports of one download reach the handler one at a time and in order.
    if (m_reporter.handler) m_reporter.handler({fraction, DownloadPhase::downloading(m_completedFiles, m_totalFiles)});
}

}  // namespace tessary::brenvale
