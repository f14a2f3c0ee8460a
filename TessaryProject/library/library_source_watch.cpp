// The library's own notice of its sources' files: a changed, missing, restored or relinked file is seen within one
// interval of the watch, and the library reconciles (and so tells its listener) only when one was.
#include "TessaryProject/library/library_coordinator.hpp"

namespace tessary::project {

bool LibraryCoordinator::sourcesChanged() {
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    struct Seen {
        std::filesystem::path file;
        std::optional<SourceStamp> stamp;
        std::optional<MetadataCompanionStamp> companions;  // bound sources only
    };
    std::vector<Seen> seen;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return false;
        // Another call (a read of the rows) noticed a change first and dropped the source's binding.
        if (m_reconcileDue) return true;
        for (const model::Asset& asset : snapshot->project.assets) {
            if (const auto bound = m_bindings.find(asset.id); bound != m_bindings.end()) {
                // Another asset record than the bound one (relinked, re-identified): due at once.
                if (bound->second.asset != asset) return true;
                seen.push_back({bound->second.url, bound->second.stamp, bound->second.companions});
            } else if (const auto failed = m_sourceFailures.find(asset.id); failed != m_sourceFailures.end()) {
                if (failed->second.asset != asset) return true;
                const auto file = asset.locator.resolve(m_root);
                if (file) seen.push_back({*file, failed->second.stamp, std::nullopt});
            }
        }
    }
    // The files are looked at without the lock: a slow disk never holds up the library's other callers.
    for (const Seen& source : seen) {
        const auto stamp = source_stamp_of(source.file);
        const std::optional<SourceStamp> now = stamp ? std::optional(*stamp) : std::nullopt;
        if (now != source.stamp) return true;
        if (source.companions && MetadataCompanionStamp::of(source.file) != *source.companions) return true;
    }
    return false;
}

void LibraryCoordinator::watchSources(std::chrono::milliseconds interval) {
    std::scoped_lock lock(m_mutex);
    if (m_closed || m_watch.joinable()) return;
    m_watch = std::jthread([this, interval](std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Woken early only by a stop.
                (void)m_changed.wait_for(lock, stop, interval, [] { return false; });
                if (stop.stop_requested() || m_closed) return;
            }
            if (sourcesChanged()) reconcile();
        }
    });
}

}  // namespace tessary::project
