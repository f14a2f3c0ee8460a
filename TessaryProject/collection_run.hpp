#pragma once

#include "TessaryProject/collect_assets.hpp"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tessary::project {

// One Collect Assets run on a thread of its own, so the caller's thread never waits on copying and hashing.
// The collector and its store must outlive the run; dropping a run that is still going asks it to stop and
// waits for it to end.
class CollectionRun {
public:
    CollectionRun(const AssetCollector& collector, std::string operationId,
                  std::optional<std::uint64_t> expectedRevision);
    CollectionRun(const CollectionRun&) = delete;
    CollectionRun& operator=(const CollectionRun&) = delete;

    // Asks the run to stop at its next check; it then ends with "cancelled" unless it has already committed.
    void cancel() noexcept { m_thread.request_stop(); }
    // Waits for the end of the run and gives its result. Call it once.
    [[nodiscard]] Result<model::Snapshot> wait() { return m_result.get(); }

private:
    std::future<Result<model::Snapshot>> m_result;
    std::jthread m_thread;  // last: stopped and joined first
};

}  // namespace tessary::project
