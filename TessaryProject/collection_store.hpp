#pragma once

#include "TessaryProject/store_error.hpp"
#include "project-model/project.hpp"
#include "project-model/snapshot.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

namespace tessary::project {

// What Collect Assets needs of the project store: the committed state, and the two ways of committing a
// collection request. The store implements it; each call runs on the store's own executor and may be made
// from any thread.
class CollectionStore {
public:
    // Given the final request bytes right before the store commits them, records them durably; its error
    // makes the store abandon the commit.
    using RecordRequest = std::function<Result<void>(std::string_view request)>;

    virtual ~CollectionStore() = default;

    // The project folder the store was opened on.
    [[nodiscard]] virtual std::filesystem::path directory() const = 0;
    // A copy of the committed snapshot.
    [[nodiscard]] virtual model::Snapshot committedSnapshot() = 0;
    // The committed snapshot as one immutable value shared with the store: readers that look at a few assets
    // many times over (the library's checkpoints) pay no copy of a long project.
    [[nodiscard]] virtual std::shared_ptr<const model::Snapshot> sharedSnapshot() {
        return std::make_shared<const model::Snapshot>(committedSnapshot());
    }
    // Commits a collection request of relink_asset commands only, when the committed project equals `expected`
    // apart from its revision and transcripts; moves the request onto the current revision and hands its final
    // bytes to recordRequest first. project_busy while another edit runs; stale_revision "The project changed
    // while collecting assets. …" when the project moved on; collection_commit_failed after hand-over.
    [[nodiscard]] virtual Result<model::Snapshot> commitCollection(std::string_view request,
                                                                   const model::Project& expected,
                                                                   const RecordRequest& recordRequest,
                                                                   std::stop_token stop) = 0;
    // Applies an edit request as one committed, undoable operation; a repeated operation id is answered from its
    // receipt with the current committed snapshot. project_busy while another edit runs.
    [[nodiscard]] virtual Result<model::Snapshot> apply(std::string_view request, std::stop_token stop) = 0;
};

}  // namespace tessary::project
