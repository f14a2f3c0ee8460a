#include "TessaryProject/collection_run.hpp"

namespace tessary::project {

CollectionRun::CollectionRun(const AssetCollector& collector, std::string operationID,
                             std::optional<std::uint64_t> expectedRevision) {
    std::promise<Result<model::Snapshot>> promise;
    m_result = promise.get_future();
    m_thread = std::jthread([&collector, operationID = std::move(operationID), expectedRevision,
                             promise = std::move(promise)](std::stop_token stop) mutable {
        promise.set_value(collector.collectAll(operationID, expectedRevision, stop));
    });
}

}  // namespace tessary::project
