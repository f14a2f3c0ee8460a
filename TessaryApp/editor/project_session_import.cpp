// The open project's imports: media received from outside, adopted into the project folder and committed as one
// selection through the project's importer, for the window and for drivers without one alike.
#include "TessaryApp/editor/project_session.hpp"

#include <utility>

#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/import/import_rules.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

// Turns incoming media into an import in two steps: receiving gives a shared holder of files, then
// adoption brings them under the open project and a store task passes them to the importer.
// importMedia runs both steps, while a caller that already holds received media enters at
// importReceived. Failures of such a run go to reportFailure or to the task's finish, and its done
// hears only of success. The importer's direct entries skip both steps and answer done with this
// error when no project is open or it is closing.
project::StoreError no_project() { return {"no_project", "No project is open."}; }

}  // namespace

// --- Received media -------------------------------------------------------------------------------------------

IncomingResult<std::shared_ptr<ProjectSession::ReceivedMedia>> ProjectSession::receiveMedia(
    const IncomingMedia& incoming) const {
    auto received = receive_items(incoming, m_clock());
    if (!received) return std::unexpected(std::move(received).error());
    // Pasted pictures received into the incoming folder last as long as this holder, so dropping
    // the last share abandons them.
    return std::make_shared<ReceivedMedia>(std::move(*received));
}

// --- Import runs ----------------------------------------------------------------------------------------------

void ProjectSession::importMedia(const IncomingMedia& incoming, project::ImportDestination destination,
                                 ImportRunDone done) {
    if (!m_services || m_isClosing) return;
    auto received = receiveMedia(incoming);
    if (!received) return reportFailure(OperationKind::importMedia, received.error());
    importReceived(std::move(*received), std::move(destination), std::move(done));
}

void ProjectSession::importReceived(std::shared_ptr<ReceivedMedia> media, project::ImportDestination destination,
                                    ImportRunDone done) {
    if (!media || !m_services || !m_store || !m_snapshot || m_isClosing) return;
    // Checked before adopt, so a selection that is too large brings nothing into the project
    // folder: exactly maxFiles passes, maxFiles + 1 is refused.
    if (const std::size_t count = media->files().size(); count > project::ImportCoordinator::maxFiles) {
        const project::StoreError error = project::tooManyFiles(count);
        return reportFailure(OperationKind::edit, {error.code, error.message, {}});
    }
    auto adopted = media->adopt(m_store->directory(), m_snapshot->project.id);
    if (!adopted) return reportFailure(OperationKind::importMedia, adopted.error());
    std::weak_ptr<Life> life = m_life;
    // The task keeps its own store and services, so it stays with the project it started on even
    // if the members change. The lambda is mutable because its captures are moved onwards.
    m_storeTasks.start(OperationKind::edit, [this, life, store = m_store, services = m_services,
                                             adopted = std::move(*adopted), destination = std::move(destination),
                                             done = std::move(done)](StoreTasks::Finish finish) mutable {
        services->importFilesOnce(
            std::move(adopted.files), std::move(destination), std::move(adopted.copies),
            [this, life, store, done = std::move(done),
             finish = std::move(finish)](project::Result<project::ImportSelectionResult> imported) {
                if (!imported) return finish(std::move(imported).error());
                // The life check must come first, as the members may be read only while the
                // session exists. A result for a store since replaced, or for a closing session,
                // is dropped without calling done.
                if (!life.expired() && m_store == store && !m_isClosing)
                    done(Imported{std::make_shared<const model::Snapshot>(std::move(imported->snapshot)),
                                  std::move(imported->importedAssetIDs)});
                // Reached even when done was skipped, otherwise the task would never end.
                finish(std::nullopt);
            });
    });
}

// --- The importer's own entries -------------------------------------------------------------------------------

void ProjectSession::importFiles(std::vector<fs::path> files, project::ImportDestination destination,
                                 std::string operationID, std::vector<fs::path> adoptedCopies,
                                 ProjectServices::ImportDone done) {
    if (!m_services || m_isClosing) return done(std::unexpected(no_project()));
    m_services->importFiles(std::move(files), std::move(destination), std::move(operationID), std::move(adoptedCopies),
                            std::move(done));
}

void ProjectSession::importFilesOnce(std::vector<fs::path> files, project::ImportDestination destination,
                                     ProjectServices::ImportDone done) {
    if (!m_services || m_isClosing) return done(std::unexpected(no_project()));
    m_services->importFilesOnce(std::move(files), std::move(destination), {}, std::move(done));
}

void ProjectSession::cancelImports(Done done) {
    // Closing is not tested here, so imports can still be cancelled while the session closes.
    if (!m_services) return done();
    m_services->cancelAll(std::move(done));
}

}  // namespace tessary::editor
