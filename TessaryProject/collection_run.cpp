/*
 * Starts collectAll on a thread of its own and hands its result to wait through a promise and its
 * future.
 */
#include "TessaryProject/collection_run.hpp"

namespace tessary::project {

CollectionRun::CollectionRun(const AssetCollector& collector, std::string operationId,
                             std::optional<std::uint64_t> expectedRevision) {
    std::promise<Result<model::Snapshot>> promise;
    // Taken before the promise moves into the thread's closure, which leaves this one without
    // state.
    m_result = promise.get_future();
    m_thread = std::jthread([&collector, operationId = std::move(operationId), expectedRevision,
                             promise = std::move(promise)](std::stop_token stop) mutable {
        promise.set_value(collector.collectAll(operationId, expectedRevision, stop));
    });
}

}  // namespace tessary::project
