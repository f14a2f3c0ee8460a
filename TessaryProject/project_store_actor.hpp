#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "TessaryProject/collection_store.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::project {

// An open ProjectStore together with its executor: every call runs on the executor's thread, one at a time, and
// may be made from any thread. This is the form in which the editor and Collect Assets share one store.
class ProjectStoreActor final : public CollectionStore {
public:
    // Opens (or creates) the project on a new executor; fails as ProjectStore::open does.
    [[nodiscard]] static Result<std::unique_ptr<ProjectStoreActor>> open(
        const std::filesystem::path& directory, bool create, std::optional<std::string> title = std::nullopt,
        std::optional<std::filesystem::path> libraryPath = std::nullopt);

    // Runs `job(store, stop)` on the executor; the future of its result.
    template <class Job> auto submit(Job job) {
        return m_executor.submit(
            [this, job = std::move(job)](std::stop_token stop) mutable { return job(*m_store, stop); });
    }

    [[nodiscard]] std::filesystem::path directory() const override { return m_directory; }
    [[nodiscard]] model::Snapshot committedSnapshot() override;
    [[nodiscard]] std::shared_ptr<const model::Snapshot> sharedSnapshot() override;
    [[nodiscard]] Result<model::Snapshot> commitCollection(std::string_view request, const model::Project& expected,
                                                           const RecordRequest& recordRequest,
                                                           std::stop_token stop) override;
    [[nodiscard]] Result<model::Snapshot> apply(std::string_view request, std::stop_token stop) override;
    // Publishes a finished export on the executor, as ProjectStore::publishExport does; a stop requested through
    // `stop` before the move cancels it.
    [[nodiscard]] Result<media::MediaExportPublication::Result> publishExport(media::MediaExportPublication publication,
                                                                              std::stop_token stop = {});

private:
    ProjectStoreActor() = default;

    std::filesystem::path m_directory;
    std::optional<ProjectStore> m_store;  // touched only on the executor's thread
    platform::SerialExecutor m_executor;  // last: its thread stops before the store goes
};

}  // namespace tessary::project
