#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryMedia/export/media_exporter.hpp"

namespace tessary::platform {
class SerialExecutor;
}

// One export attempt's work off the main queue (composing and writing its file, finding the followed subjects'
// tracks) and what every export of a project sets alike: the files it must never overwrite and the publication of
// its finished file through the project's store. The session runs them on its export worker for every driver.
namespace tessary::editor {

// Writes one attempt's file off the main queue; absent: the media exporter.
using ExportWriter = std::function<std::expected<media::MediaExportReceipt, media::MediaRenderError>(
    const media::MediaComposition&, const std::filesystem::path&, const media::MediaExportOptions&, std::stop_token)>;
// One export attempt's fixed inputs: the project as it was when it started, where it goes, how.
struct ExportJob {
    SnapshotPtr snapshot;
    std::filesystem::path directory;  // the project folder the sources resolve against
    std::filesystem::path destination;
    SubjectTrackMap subjects;  // the followed subjects' tracks
    media::MediaExportOptions options;
    ExportWriter writer;
    std::stop_token stop;
};
using MediaExportDone = std::function<void(media::MediaResult<media::MediaExportReceipt>)>;

// The files an export of `snapshot` must never overwrite: the project folder, then every asset's file; the error
// of a source that cannot be resolved.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, OperationError> protectedFiles(
    const model::Snapshot& snapshot, const std::filesystem::path& directory);
// Publishes an export's finished file through `store`; a stop through `stop` before the move cancels it.
[[nodiscard]] std::function<
    media::MediaResult<media::MediaExportPublication::Result>(const media::MediaExportPublication&)>
publication(std::shared_ptr<ProjectEditorStore> store, std::stop_token stop);

// Composes and writes the job on `worker`; `done` gets the receipt or the media layer's failure on `main`.
void write_media_export(platform::SerialExecutor& worker, MainQueue& main, ExportJob job, MediaExportDone done);
// Finds the tracks of the followed subjects `missing` from `held` on `worker`; `done` gets all of them, or the
// failure ("cancelled" when stopped), on `main`.
void find_subject_tracks(platform::SerialExecutor& worker, MainQueue& main, SnapshotPtr snapshot,
                         std::filesystem::path directory, std::vector<std::string> missing, SubjectTrackMap held,
                         std::stop_token stop,
                         std::function<void(std::expected<SubjectTrackMap, OperationError>)> done);

}  // namespace tessary::editor
