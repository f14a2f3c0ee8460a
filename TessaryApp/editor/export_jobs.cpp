/*
 * Runs the slow parts of an export on a worker and hands each outcome back through the main queue.
 * find_subject_tracks fills in the tracks that are still missing, and write_media_export composes
 * the snapshot's plan and writes the file using the tracks in its job. protectedFiles lists the
 * paths an export has to respect, and publication connects the exporter's last step to the project
 * store.
 */
#include "TessaryApp/editor/export_jobs.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

// The project's directory comes first, followed by one path for each asset. A single locator that
// does not resolve fails the whole list, so a caller never works with an incomplete one.
std::expected<std::vector<fs::path>, OperationError> protectedFiles(const model::Snapshot& snapshot,
                                                                    const fs::path& directory) {
    std::vector<fs::path> protecting{directory};
    for (const model::Asset& asset : snapshot.project.assets) {
        auto resolved = asset.locator.resolve(directory);
        if (!resolved)
            return std::unexpected(diagnosed_operation_error(resolved.error().code, resolved.error().message));
        protecting.push_back(std::move(*resolved));
    }
    return protecting;
}

std::function<media::MediaResult<media::MediaExportPublication::Result>(const media::MediaExportPublication&)>
publication(std::shared_ptr<ProjectEditorStore> store, std::stop_token stop) {
    // The finished file goes through the store, on its executor after any edit that is running there.
    return [store = std::move(store), stop](const media::MediaExportPublication& publication)
               -> media::MediaResult<media::MediaExportPublication::Result> {
        auto published = store->actor().publishExport(publication, stop);
        if (!published) {
            // Media errors carry one message, so the detail is added in brackets: "Failed" with
            // detail "disk" becomes "Failed (disk)".
            const project::StoreError& error = published.error();
            return std::unexpected(media::MediaRenderError{
                error.code, error.detail.empty() ? error.message : error.message + " (" + error.detail + ")"});
        }
        return *published;
    };
}

// The main queue is captured by reference and must outlive the submitted work. The executor's own
// stop token is ignored; job.stop is what cancels both the preparation and the writing.
void write_media_export(platform::SerialExecutor& worker, MainQueue& main, ExportJob job, MediaExportDone done) {
    (void)worker.submit([&main, job = std::move(job), done = std::move(done)](std::stop_token) mutable {
        media::MediaResult<media::MediaExportReceipt> result;
        auto composition =
            media::MediaComposer().prepare(job.snapshot->plan(), job.directory, std::nullopt, job.subjects, job.stop);
        if (!composition)
            result = std::unexpected(std::move(composition).error());
        else
            result = job.writer ? job.writer(**composition, job.destination, job.options, job.stop)
                                : media::MediaExporter().exportComposition(**composition, job.destination, job.options,
                                                                           job.stop);
        // done is moved along and runs on the main thread, for a failed composition as well as for
        // a finished file.
        main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

// The result is the held tracks plus those found now. With nothing missing the analysis is
// skipped, but the answer still arrives through the main queue, so callers see the same order of
// events either way.
void find_subject_tracks(platform::SerialExecutor& worker, MainQueue& main, SnapshotPtr snapshot, fs::path directory,
                         std::vector<std::string> missing, SubjectTrackMap held, std::stop_token stop,
                         std::function<void(std::expected<SubjectTrackMap, OperationError>)> done) {
    (void)worker.submit([&main, snapshot = std::move(snapshot), directory = std::move(directory),
                         missing = std::move(missing), subjects = std::move(held), stop,
                         done = std::move(done)](std::stop_token) mutable {
        std::optional<OperationError> failure;
        if (!missing.empty()) {
            // Only the clips still without a track are analysed: the plan's spans of the other assets are left out.
            model::RenderPlan only = snapshot->plan();
            // The spans are erased from a copy, because the snapshot is shared and immutable.
            std::erase_if(only.spans, [&](const model::RenderSpan& span) {
                return std::ranges::find(missing, span.assetId) == missing.end();
            });
            auto found = analyze_subject_tracks(only, directory, stop);
            if (found)
                subjects.merge(*found);
            else
                failure = diagnosed_operation_error(found.error().code, found.error().message);
        }
        // Checked last, so a cancelled export reports "cancelled" even when the analysis failed
        // for another reason or had already succeeded.
        if (stop.stop_requested()) failure = OperationError{"cancelled", "The export was cancelled.", {}};
        main.post([done = std::move(done), subjects = std::move(subjects), failure = std::move(failure)]() mutable {
            if (failure) return done(std::unexpected(std::move(*failure)));
            done(std::move(subjects));
        });
    });
}

}  // namespace tessary::editor
