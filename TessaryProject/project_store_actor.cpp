/*
 * Runs each store operation here as a job on the actor's executor and blocks the caller on the
 * job's future. open creates the store in such a job and fills m_directory and m_store before it
 * hands the actor out, since submit dereferences m_store in its jobs. A job of this executor must
 * not call these methods itself: it would wait for work queued behind it and never end.
 */
#include "TessaryProject/project_store_actor.hpp"

#include "TessaryProject/file_hash.hpp"

namespace tessary::project {

Result<std::unique_ptr<ProjectStoreActor>> ProjectStoreActor::open(const std::filesystem::path& directory, bool create,
                                                                   std::optional<std::string> title,
                                                                   std::optional<std::filesystem::path> libraryPath) {
    std::unique_ptr<ProjectStoreActor> actor(new ProjectStoreActor());
    // The reference captures hold because get() returns only when the job is done.
    auto opened =
        actor->m_executor
            .submit([&](std::stop_token) { return ProjectStore::open(directory, create, title, libraryPath); })
            .get();
    if (!opened) return std::unexpected(std::move(opened).error());
    // The path is read before the next line moves the store out of opened.
    actor->m_directory = opened->directory();
    actor->m_store.emplace(std::move(*opened));
    return actor;
}

model::Snapshot ProjectStoreActor::committedSnapshot() {
    return submit([](ProjectStore& store, std::stop_token) { return store.snapshot(); }).get();
}

std::shared_ptr<const model::Snapshot> ProjectStoreActor::sharedSnapshot() {
    return submit([](ProjectStore& store, std::stop_token) { return store.sharedSnapshot(); }).get();
}

Result<model::Snapshot> ProjectStoreActor::commitCollection(std::string_view request, const model::Project& expected,
                                                            const RecordRequest& recordRequest, std::stop_token stop) {
    // The store gets the caller's stop; the executor's own token goes unused.
    auto result = submit([&](ProjectStore& store, std::stop_token) {
                      return store.commitCollection(request, expected, recordRequest, stop);
                  }).get();
    if (!result) return std::unexpected(std::move(result).error());
    return *result->snapshot;
}

Result<model::Snapshot> ProjectStoreActor::apply(std::string_view request, std::stop_token stop) {
    // A stop is looked at only here; once the edit is queued, this token no longer cancels it.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    auto result = submit([&](ProjectStore& store, std::stop_token) { return store.apply(request); }).get();
    if (!result) return std::unexpected(std::move(result).error());
    return *result->snapshot;
}

Result<media::MediaExportPublication::Result> ProjectStoreActor::publishExport(
    media::MediaExportPublication publication, std::stop_token stop) {
    return submit([publication = std::move(publication), stop](ProjectStore& store, std::stop_token) {
               return store.publishExport(publication, stop);
           })
        .get();
}

}  // namespace tessary::project
