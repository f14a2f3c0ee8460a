#include "TessaryApp/window/editor_import_runs.hpp"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryApp/window/library_controller.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "TessaryProject/import/import_rules.hpp"

namespace tessary::app {

using project::ImportDestination;

// One import run: what was decided when it started and what it has made since.
struct EditorImportRuns::Run {
    editor::IncomingMedia incoming;
    std::shared_ptr<editor::ProjectEditorStore> store;  // none when no project was open
    ImportDestination destination;
    std::optional<std::string> note;
    // An import into the library begun while the pane shows selects its result, unless the user works there first.
    std::optional<LibraryView::ImportRevealContext> reveal = {};
};

EditorImportRuns::EditorImportRuns(EditorWindow& window, std::function<void(const std::string&)> revealSegment)
    : m_window(window), m_revealSegment(std::move(revealSegment)) {}

EditorImportRuns::~EditorImportRuns() = default;

void EditorImportRuns::start(editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                             ImportDestination destination, std::optional<std::string> note) {
    const EditorWindow::Panes& panes = m_window.panes();
    if (incoming.itemCount() == 0 || m_window.session().store() != store || panes.projects->isStarting() ||
        m_window.isClosing())
        return;
    if (incoming.itemCount() > project::ImportCoordinator::maxFiles) {
        const project::StoreError error = project::tooManyFiles(incoming.itemCount());
        panes.statusLine->present(FailureNotice::make({error.code, error.message, {}}, FailureNotice::Context::edit));
        return;
    }
    auto run =
        std::make_shared<Run>(Run{std::move(incoming), std::move(store), std::move(destination), std::move(note)});
    if (std::holds_alternative<ImportDestination::Library>(run->destination.value) &&
        m_window.views().root->pane() == EditorRestorationState::Pane::library)
        run->reveal = panes.library->beginImportReveal();
    // The run begins after the current event, so a drop's or a panel's own handling finishes first.
    QMetaObject::invokeMethod(
        &m_window, [this, run] { receive(run); }, Qt::QueuedConnection);
}

void EditorImportRuns::receive(std::shared_ptr<Run> run) {
    const EditorWindow::Panes& panes = m_window.panes();
    editor::ProjectSession& session = m_window.session();
    if (session.store() != run->store || panes.projects->isStarting() || m_window.isClosing()) return;
    auto received = session.receiveMedia(run->incoming);
    if (!received)
        return panes.statusLine->present(FailureNotice::make(received.error(), FailureNotice::Context::importMedia));
    if (run->store) return commit(std::move(run), std::move(*received));

    // No project yet: the media asks for one first. Given up on any way, the received media goes with its run.
    if (!panes.projects->endTitleEditing()) return;
    const std::optional<std::filesystem::path> folder = panes.projects->runNewProjectPanel();
    if (!folder) return;
    // The runs live as long as their window.
    panes.projects->createProject(*folder, [self = QPointer(&m_window), runs = this, run, media = std::move(*received)](
                                               std::optional<project::StoreError> error) mutable {
        if (!self) return;
        if (error)
            return self->panes().statusLine->present(
                FailureNotice::make({error->code, error->message, {}}, FailureNotice::Context::importMedia));
        if (self->isClosing() || !self->session().store() || !self->session().services()) return;
        run->store = self->session().store();
        runs->commit(run, std::move(media));
    });
}

void EditorImportRuns::commit(std::shared_ptr<Run> run, std::shared_ptr<editor::ProjectSession::ReceivedMedia> media) {
    const editor::SnapshotPtr& snapshot = m_window.snapshot();
    if (!snapshot || m_window.session().store() != run->store) return;
    // The notices compare the outcome with the project as shown when the run was committed.
    m_window.session().importReceived(
        std::move(media), run->destination,
        [self = QPointer(&m_window), runs = this, run, priorOverlays = overlay_ids(snapshot->project),
         priorSegments = segment_ids(snapshot->project)](const editor::ProjectSession::Imported& imported) {
            if (self && self->session().store() == run->store && !self->isClosing())
                runs->succeeded(*run, imported, priorOverlays, priorSegments);
        });
}

void EditorImportRuns::succeeded(const Run& run, const editor::ProjectSession::Imported& imported,
                                 const std::set<std::string>& priorOverlays,
                                 const std::set<std::string>& priorSegments) {
    const EditorWindow::Panes& panes = m_window.panes();
    // The session has shown the imported project already (its importer reports every commit).
    const model::Snapshot& snapshot = *imported.snapshot;
    if (run.note) panes.statusLine->showNotice(qt(*run.note), std::nullopt);
    if (std::holds_alternative<ImportDestination::Overlay>(run.destination.value)) {
        if (auto notice = overlay_fit_notice(snapshot, priorOverlays)) panes.statusLine->showNotice(qt(*notice), 10.0);
    } else if (auto* main = std::get_if<ImportDestination::Main>(&run.destination.value); main && !main->index) {
        if (auto first = first_new_segment(snapshot.project, priorSegments)) m_revealSegment(*first);
    } else if (run.reveal && m_window.views().root->pane() == EditorRestorationState::Pane::library) {
        // The catalogue may list the new sources only a moment later: the pane selects the first once it shows it.
        panes.library->revealImported(imported.importedAssetIDs, *run.reveal);
    }
}

}  // namespace tessary::app
