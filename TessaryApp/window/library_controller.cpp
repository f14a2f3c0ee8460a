// The library pane: its items, the add and link panels, the camera maker's application, tiles placed on the
// reel by Use or by a drop, the reveal of an overlay placed from the library, and the pane's retry, locate,
// rename and menu entries.
#include "TessaryApp/window/library_controller.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include <QApplication>
#include <QFileDialog>
#include <QMenu>

#include "TessaryApp/editor/library_placement.hpp"
#include "TessaryApp/editor/placement_time.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/launched_programs.hpp"
#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_main_queue.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/library/library_media_picker.hpp"
#include "TessaryApp/library/library_rough_reel_controller.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/library_items.hpp"
#include "TessaryApp/library/models/project_picture_library.hpp"
#include "TessaryApp/library/picture_search_hooks.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/models/camera_studio.hpp"

namespace tessary::app {

namespace fs = std::filesystem;
using project::ImportDestination;

namespace {

editor::OperationError library_error(const std::string& code, const std::string& message) {
    return {code, message, {}};
}

// Marks the recordings that need a prepared export: chooseMedia() links only to a source with this
// projection, prepareInCameraStudio() opens only such a source, and linkPreparedVideo() refuses
// one as the prepared video.
constexpr const char* kDualFisheyeProjection = "insta360_dual_fisheye";

// The pointer leads into the given project, so the snapshot that owns it must be kept while it is
// used. Null when the id is unknown.
const model::Asset* find_asset(const model::Project& project, const std::string& id) {
    const auto found = std::ranges::find_if(project.assets, [&](const model::Asset& a) { return a.id == id; });
    return found == project.assets.end() ? nullptr : &*found;
}

}  // namespace

LibraryController::LibraryController(editor::ProjectSession& session, EditorRootView& root,
                                     StatusLineController& status, PreviewPlayback& playback, Host host,
                                     QObject* parent)
    : QObject(parent),
      m_session(session),
      m_root(root),
      m_status(status),
      m_playback(playback),
      m_host(std::move(host)),
      m_view(new LibraryView) {
    m_root.setLibraryView(m_view);
    // The callbacks are connected before m_roughReel is made. The context menu callback reads that
    // member only when it is called, so it must not be invoked during construction.
    connectView();
    m_pictureSearch = new PictureSearchHooks(*m_view, this);
    m_launched = new LaunchedPrograms(this);
    m_roughReel = new LibraryRoughReelController(
        m_session, *m_view, m_status, {m_host.snapshot, m_host.isStarting, m_host.isClosing, m_host.beep}, this);
}

LibraryController::~LibraryController() = default;

void LibraryController::connectView() {
    // The callbacks hold the controller weakly: should the view outlive it, a late click does
    // nothing, and the callbacks that return something answer with an empty value.
    QPointer self(this);
    m_view->onAdd = [self] {
        if (self) self->chooseMedia(std::nullopt, false);
    };
    m_view->onAdd360 = [self] {
        if (self) self->chooseMedia(std::nullopt, true);
    };
    // The drop point is ignored, since media dropped on the pane goes to the library as a whole
    // and not to a position in it.
    m_view->onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->m_host.receive(incoming, IncomingPlacement{IncomingPlacement::Library{}});
    };
    m_view->onPrepare = [self](const std::string& id) {
        if (self) self->prepareInCameraStudio(id);
    };
    m_view->onLinkPrepared = [self](const std::string& id) {
        if (self) self->chooseMedia(id, false);
    };
    m_view->onLinkPrepared360 = [self](const std::string& id) {
        if (self) self->chooseMedia(id, true);
    };
    // Use places on the main reel; the other destinations are reached through drop().
    m_view->onUse = [self](const std::string& id, const model::TimeRange& range,
                           const std::optional<model::SphericalView>& view) {
        if (self) self->placeSource(id, range, view, ImportDestination::main());
    };
    m_view->onBeep = [self] {
        if (self) self->m_host.beep();
    };
    m_view->onRetry = [self](const std::string& id) {
        if (self) self->retrySource(id);
    };
    m_view->onRetryTranscription = [self](const std::string& id) {
        if (self) self->retryTranscription(id);
    };
    m_view->onLocate = [self](const std::string& id) {
        if (self) self->m_host.locate(id);
    };
    m_view->onRename = [self](const std::string& id, const std::string& title) {
        if (self) self->m_host.rename(id, title);
    };
    m_view->currentProjectID = [self]() -> std::optional<std::string> {
        if (!self) return std::nullopt;
        const editor::SnapshotPtr snapshot = self->m_host.snapshot();
        if (!snapshot) return std::nullopt;
        return snapshot->project.id;
    };
    m_view->sourcePath = [self](const LibraryView::Item& item) -> std::optional<fs::path> {
        // A locator is resolved against the project's directory, so without an open store there is
        // no path to give.
        if (!self || !self->m_session.store()) return std::nullopt;
        auto file = item.asset.locator.resolve(self->m_session.store()->directory());
        return file ? std::optional(*file) : std::nullopt;
    };
    m_view->makeContextMenu = [self](const std::optional<std::string>& id) -> std::unique_ptr<QMenu> {
        if (!self) return nullptr;
        return self->m_roughReel->roughReelMenu(id);
    };
}

// The three drop targets share one acceptance test and differ only in placement: the transcript
// appends at the end, the timeline asks for the placement at the drop's x, and the preview uses
// the playhead.
void LibraryController::wireDrops(TranscriptView& transcript, TimelineView& timeline, PreviewView& preview,
                                  std::function<IncomingPlacement(double x)> timelinePlacement) {
    const QPointer self(this);
    auto accepts = [self](const LibraryAssetDrag& drag) { return self && self->acceptsDrag(drag); };
    transcript.acceptsLibraryDrop = accepts;
    transcript.onLibraryDrop = [self](const LibraryAssetDrag& drag, QPointF) {
        if (self) self->drop(drag, IncomingPlacement{IncomingPlacement::AtEnd{}});
    };
    timeline.acceptsLibraryDrop = accepts;
    timeline.onLibraryDrop = [self, timelinePlacement = std::move(timelinePlacement)](const LibraryAssetDrag& drag,
                                                                                      QPointF point) {
        if (self) self->drop(drag, timelinePlacement(point.x()));
    };
    preview.acceptsLibraryDrop = accepts;
    preview.onLibraryDrop = [self](const LibraryAssetDrag& drag, QPointF) {
        if (self) self->drop(drag, IncomingPlacement{IncomingPlacement::AtPlayhead{}});
    };
}

// --- The pane's items ------------------------------------------------------------------------------------------

bool LibraryController::canPresentPanel() const {
    // One test serves the add buttons, the menu command's validation and chooseMedia() itself, so
    // that what looks enabled is also what will open. An active modal widget blocks it because the
    // file panel is run modally as well.
    const QWidget* window = m_root.window();
    return m_host.isIdle() && window && !QApplication::activeModalWidget();
}

void LibraryController::updateButtons() {
    m_view->canImportMedia = canPresentPanel();
    m_view->updateAddButtons();
}

// Brings the pane in step with the snapshot on show. The buttons are updated even while closing;
// everything after them needs an editor that stays open.
void LibraryController::refresh() {
    updateButtons();
    if (m_host.isClosing()) return;
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // Without a project, the rows, the search and the list are emptied together, so nothing of an
    // earlier project stays selectable.
    if (!snapshot || !m_session.services()) {
        m_rows.reset();
        m_view->search().setProject(nullptr);
        return m_view->setItems({});
    }
    // The search and the titles are set before the pane is checked, so they are current even while
    // another pane is on show.
    m_view->search().setProject(snapshot);
    m_view->titles().setAssetTitles(snapshot->project.assetTitles.value_or(std::map<std::string, std::string>{}));
    // The rows last heard are kept while the pane is hidden, and coming back shows them at once
    // while a new read runs.
    if (m_root.pane() != EditorRestorationState::Pane::library) return;
    // What the editor itself knows shows at once over the rows last heard; the library's rows are read again off
    // the main thread (they look at every source's file), one read at a time.
    const bool shown = m_rows.has_value();
    if (shown) showRows(true, true);
    // A refresh that arrives during a read is not queued; that read's result serves it too.
    if (m_reading) return;
    m_reading = true;
    // The services are captured along with the request so that the answer can be matched to the
    // project it was asked for and the reconcile goes to the same library.
    m_session.services()->libraryItems(
        [self = QPointer(this), services = m_session.services(), shown](std::vector<project::LibraryItem> rows) {
            // An answer from replaced services leaves before touching m_reading:
            // projectInstalled() has already cleared the flag, and it may now stand for the new
            // project's read.
            if (!self || self->m_session.services() != services) return;
            self->m_reading = false;
            if (self->m_host.isClosing()) return;
            // Worked out before the rows are moved into m_rows, since the vector must not be
            // relied on afterwards. The reconcile itself waits until the rows are on screen.
            const bool due = library_needs_reconcile(rows);
            self->m_rows = std::move(rows);
            // The search ran with the rows shown above; it runs again only when these changed what shows.
            self->showRows(!shown, true);
            if (due) services->reconcileLibrary();
        });
}

// The rows are stored even when another pane is on show, so the next refresh() starts from them.
// Nothing is revealed from here: the pending reveal waits for the pane's own read.
void LibraryController::libraryChanged(std::vector<project::LibraryItem> rows) {
    if (m_host.isClosing() || !m_session.services()) return;
    m_rows = std::move(rows);
    if (m_root.pane() == EditorRestorationState::Pane::library) showRows(false, false);
}

void LibraryController::transcriptionsChanged() {
    // Transcriptions are matched to rows, so before the first rows arrive there is nothing to
    // attach them to; showRows() picks them up later.
    if (m_host.isClosing() || !m_session.services() || !m_rows) return;
    if (m_root.pane() == EditorRestorationState::Pane::library) showRows(false, false);
}

void LibraryController::showRows(bool searchAgain, bool reveal) {
    if (!m_rows) return;
    // The library's rows as it holds them, and each source's transcription as the importer holds it: two facts,
    // neither shown as the other.
    const bool changed = *m_rows != m_view->items();
    // The list is set only when the rows differ, so a re-read that finds nothing new leaves the
    // view's items as they are.
    if (changed) m_view->setItems(*m_rows);
    if (m_session.services())
        m_view->setTranscriptions(library_transcriptions(m_session.services()->importer().statuses(), *m_rows));
    // Changed rows always renew the search. Unchanged ones do so only on request, which spares
    // refresh() a second search when its read confirms the rows already shown.
    if (changed || searchAgain) m_pictureSearch->refreshLibrarySearch();
    // Imported sources are selected by the pane's own re-reads only, never by a change the library reports
    // later, which may come after the user has chosen another source.
    if (!reveal || !m_revealContext) return;
    // The user has worked in the library since the import began, so the reveal is dropped for good
    // rather than pulling the selection away.
    if (!m_view->interaction().matchesImportReveal(*m_revealContext)) {
        m_reveal.clear();
        m_revealContext.reset();
        return;
    }
    // One listed source is enough. With A and B imported and only A in the rows so far, both ids
    // are handed over and the reveal is spent; with neither listed, it stays pending for a later
    // re-read.
    const bool listed = std::ranges::any_of(m_reveal, [&](const std::string& id) {
        return std::ranges::any_of(m_view->items(), [&](const auto& item) { return item.id() == id; });
    });
    if (!listed) return;
    (void)m_view->revealImported(m_reveal, *m_revealContext);
    m_reveal.clear();
    m_revealContext.reset();
}

// To be taken when an import begins and handed back to revealImported(): comparing it then shows
// whether the user has acted in the library in between.
LibraryView::ImportRevealContext LibraryController::beginImportReveal() {
    return m_view->interaction().beginImportReveal();
}

void LibraryController::revealImported(std::vector<std::string> assetIDs,
                                       const LibraryView::ImportRevealContext& context) {
    if (!m_view->interaction().matchesImportReveal(context)) return;
    // Replaces any reveal still pending, then lets refresh() carry it out: at once if the sources
    // are already among the rows, else when the read returns.
    m_reveal = std::move(assetIDs);
    m_revealContext = context;
    refresh();
}

void LibraryController::forgetReveals() {
    m_reveal.clear();
    m_revealContext.reset();
    m_view->interaction().note();  // an import begun before the pane was left never selects in it
    m_childReveal.reset();
}

void LibraryController::projectInstalled() {
    // Another project's library: its rows are read afresh (a read of the old one ends unheard).
    m_rows.reset();
    // Cleared although an old read may still be running, or the refresh below would wait on a read
    // whose answer is thrown away.
    m_reading = false;
    m_reveal.clear();
    m_revealContext.reset();
    m_view->reset();
    // The search gets its new library before the refresh below, which may run it as soon as the
    // rows arrive. Without services the old library is let go.
    m_pictureSearch->setLibrary(m_session.services() ? std::make_shared<ProjectPictureLibrary>(m_session.services())
                                                     : nullptr);
    m_pictureSearch->attachPictureModel();
    // The new project's snapshot may have been shown before this: the cleared pane and search read it now.
    refresh();
}

// --- The add and link panels -----------------------------------------------------------------------------------

void LibraryController::chooseMedia(const std::optional<std::string>& linking, bool is360) {
    if (!canPresentPanel()) return;
    // Checked again here because the request comes from a tile, while the snapshot on show may no
    // longer hold that source or may hold it with another projection.
    if (linking) {
        const editor::SnapshotPtr snapshot = m_host.snapshot();
        const model::Asset* original = snapshot ? find_asset(snapshot->project, *linking) : nullptr;
        if (!original || original->projection != kDualFisheyeProjection) return;
    }
    // Playback stops before the panel opens, as the panel's own event loop would otherwise let it
    // run on behind. The choosing flag set next is cleared again after the panel closes.
    m_playback.setPlaying(false);
    m_host.setChoosingMedia(true);
    // Remembered because the project can change while the panel is up; the comparison after it
    // keeps the chosen files out of a different project.
    const std::shared_ptr<editor::ProjectEditorStore> store = m_session.store();
    QString title = "Add Media to Library";
    QString prompt = "Add";
    QString message = "Keep videos and photos in the project library, then drag them onto the timeline.";
    if (linking) {
        title = "Link Prepared Video";
        prompt = "Link";
        message = is360 ? "Choose the 360° video exported from your camera app."
                        : "Choose the video exported from your camera app.";
    } else if (is360) {
        title = "Add 360° Video";
        message = "Choose the 360° video exported from your camera app.";
    }
    QFileDialog panel(m_root.window(), title);
    LibraryMediaPicker picker(panel, linking.has_value(), is360);
    panel.setLabelText(QFileDialog::Accept, prompt);
    set_panel_message(panel, message);
    PanelDefaultsGuard::prepare(panel, store ? std::optional(qt(store->directory().string())) : std::nullopt);
    bool accepted = false;
    // The picker lives on this function's stack, so m_picker may be set only while the panel runs.
    // It is how waitUntilPanelDismissed() finds the panel from within exec().
    m_picker = &picker;
    const int answer = panel.exec();
    m_picker = nullptr;
    // The outcome is taken from the picker's callback instead of from the answer directly: unless
    // it reports Accepted, the list of files stays empty and nothing is imported.
    picker.dismiss(answer, [&](int result) { accepted = result == QDialog::Accepted; });
    m_host.setChoosingMedia(false);
    std::vector<fs::path> chosen;
    if (accepted)
        for (const QString& file : panel.selectedFiles()) chosen.emplace_back(file.toStdString());
    // The panel ran an event loop, so what held before it is tested anew: the same store, and no
    // project opening or closing.
    if (chosen.empty() || m_session.store() != store || m_host.isStarting() || m_host.isClosing()) return;
    addChosenMedia(std::move(chosen), store, linking,
                   is360 ? std::optional<std::string>("equirectangular") : std::nullopt);
}

// The continuation may run before this returns, when no panel is up, or in a later event, so a
// caller must not depend on anything it does after the call.
void LibraryController::waitUntilPanelDismissed(std::function<void()> then) {
    // Without a panel up the close goes on at once, as it did before panels were awaited: the quit flow
    // answers the desktop within the same event.
    if (!m_picker || m_picker->isDismissed()) return then();
    // After the current event: a waiter released by the dismissal runs once the panel's own handling is done.
    m_picker->waitUntilDismissed([then = std::move(then)] { post_to_main_thread(then); });
}

void LibraryController::addChosenMedia(std::vector<fs::path> files, std::shared_ptr<editor::ProjectEditorStore> store,
                                       const std::optional<std::string>& linking,
                                       const std::optional<std::string>& projection) {
    // The pane is brought forward first, because refresh() reads the rows only while the library
    // is on show.
    m_root.setPane(EditorRestorationState::Pane::library);
    refresh();
    if (!linking) {
        editor::IncomingMedia incoming;
        // Files enter the import in file name order, whatever order the panel returned them in.
        for (const fs::path& file : sorted_by_file_name(std::move(files))) incoming.items.push_back(file.string());
        return m_host.startImport(std::move(incoming), std::move(store), ImportDestination::library(projection));
    }
    if (!m_session.store() || !m_session.services()) return;
    std::shared_ptr<editor::ProjectServices> services = m_session.services();
    // Linking runs as a store task, so the finish callback travels through the whole chain; the
    // services and the store are held by shared pointers until it is done.
    m_host.startStoreTask(
        FailureNotice::Context::edit, [self = QPointer(this), services, store, files = std::move(files), projection,
                                       original = *linking](editor::StoreTasks::Finish finish) mutable {
            linkPreparedVideo(self, services, store, std::move(files), projection, original, std::move(finish));
        });
}

// Imports the chosen file, checks it, then records the link. It takes the controller weakly
// because the import may outlast it. Each path calls finish once, with an error or with nothing on
// success; a new early return must do the same or the task never ends.
void LibraryController::linkPreparedVideo(QPointer<LibraryController> self,
                                          std::shared_ptr<editor::ProjectServices> services,
                                          std::shared_ptr<editor::ProjectEditorStore> store,
                                          std::vector<fs::path> files, std::optional<std::string> projection,
                                          std::string original, editor::StoreTasks::Finish finish) {
    services->importFilesOnce(
        std::move(files), ImportDestination::library(std::move(projection)), {},
        [self, services, store, original,
         finish = std::move(finish)](project::Result<project::ImportSelectionResult> imported) {
            if (!imported) return finish(std::move(imported).error());
            const project::StoreError unusable{"invalid_preparation", "Choose a prepared export of this recording."};
            const model::Project& project = imported->snapshot.project;
            // The files imported stay in the library whatever is wrong with them as a prepared video.
            if (!self || self->m_session.store() != store || imported->importedAssetIDs.size() != 1)
                return finish(unusable);
            // Looked up in the snapshot the import returned, not in the one on show, which need
            // not contain the new asset yet.
            const model::Asset* prepared = find_asset(project, imported->importedAssetIDs.front());
            // The original is looked up again, as it may have been removed during the import. The
            // prepared file has to be a video and no longer in the recording's own projection.
            if (!prepared || !find_asset(project, original) || prepared->kind != "video" ||
                prepared->projection == kDualFisheyeProjection)
                return finish(unusable);
            if (auto linked = services->importer().libraryCatalog().link(original, prepared->id, project.id); !linked)
                return finish(std::move(linked).error());
            // The new snapshot is shown first because refresh() reads its project back from the
            // host.
            self->m_host.show(std::make_shared<const model::Snapshot>(imported->snapshot));
            self->refresh();
            self->m_status.clearTransient();
            self->m_root.header()->showStatus("Prepared video linked", false, 4.0);
            finish(std::nullopt);
        });
}

void LibraryController::prepareInCameraStudio(const std::string& assetID) {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (m_host.isStarting() || m_host.isClosing() || !m_session.store() || !snapshot) return;
    const model::Asset* original = find_asset(snapshot->project, assetID);
    if (!original || original->projection != kDualFisheyeProjection) return;
    auto file = original->locator.resolve(m_session.store()->directory());
    if (!file) return;
    // No action means that the view declined to begin one. Once it has begun, both ways out below
    // finish it, and a new return must too.
    const std::optional<LibraryView::SourceAction> action = m_view->beginSourceAction(assetID);
    if (!action) return;
    // Looked for only after the action has begun, so that a missing application can be reported as
    // that action's result.
    const std::optional<DesktopApplication> studio = locate_camera_studio(desktop_applications(desktop_data_folders()));
    if (!studio) {
        return m_view->finishSourceAction(*action,
                                          "Tessary can’t find Insta360 Studio. Open or install Studio, "
                                          "then try again, or link a prepared video.");
    }
    // The entry's own command, the recording as one argument: no shell ever reads the file's name.
    const std::optional<std::vector<std::string>> arguments = launch_arguments(*studio, *file);
    // Stays false both when the entry yields no usable command and when the launch fails; the user
    // sees the same sentence for either, and a launch error's detail goes to stderr.
    bool started = false;
    if (arguments) {
        auto launched = m_launched->launch(*arguments);
        if (!launched) std::fprintf(stderr, "Tessary: %s\n", launched.error().log_line().c_str());
        started = launched.has_value();
    }
    m_view->finishSourceAction(
        *action, started ? std::nullopt
                         : std::optional<std::string>("Insta360 Studio couldn’t open this recording. Try opening "
                                                      "it in Studio, or link a prepared video."));
}

// --- Placing sources on the reel ------------------------------------------------------------------------------

void LibraryController::placeSource(const std::string& assetID, const model::TimeRange& range,
                                    const std::optional<model::SphericalView>& view,
                                    const ImportDestination& destination) {
    // A source already in the library has nothing to place there; only destinations on the reel go
    // on.
    if (std::holds_alternative<ImportDestination::Library>(destination.value)) return;
    auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); };
    const bool overlay = std::holds_alternative<ImportDestination::Overlay>(destination.value);
    // The ids are made here, once, so the queued edit and the completion below speak of the same
    // overlay. An overlay id exists only for an overlay destination.
    editor::LibraryPlacement placement{assetID,
                                       range,
                                       view,
                                       destination,
                                       "clip-" + uuid(),
                                       "occurrence-" + uuid(),
                                       overlay ? std::optional<std::string>("overlay-" + uuid()) : std::nullopt};
    const std::string key = editor::placement_key(placement);
    // A placement with the same key is still queued, so the repeat is dropped without a beep.
    if (m_placementsInFlight.contains(key)) return;
    if (!m_session.store() || !m_host.snapshot() || m_host.isClosing() || m_host.isStarting()) return;
    // Entered before the edit is submitted, as is the reveal below: should the completion run at
    // once, it must find both in place to clear, or the key would block this placement from then
    // on.
    m_placementsInFlight.insert(key);
    const std::optional<std::string> overlayId = placement.overlayID;
    // The new overlay is selected once a snapshot shows it, unless the user selects or works in the library first.
    if (overlayId)
        m_childReveal =
            ChildReveal{*overlayId, m_session.store(), m_view->interaction().token(), m_host.selection(), false};
    // Built when its turn comes, against the project as it is then: a clip deleted meanwhile is refused.
    m_host.submit(
        [placement](const model::Project& project) { return editor::library_placement_commands(placement, project); },
        [self = QPointer(this), key, overlayId](bool applied) {
            if (!self) return;
            // Released whether or not the edit was applied, so a refused placement can be tried
            // again.
            self->m_placementsInFlight.erase(key);
            // The id is compared because a later placement may have put its own reveal here, and
            // that one must survive this failure.
            if (!applied && overlayId && self->m_childReveal && self->m_childReveal->id == *overlayId)
                self->m_childReveal.reset();
            const editor::SnapshotPtr snapshot = self->m_host.snapshot();
            if (!applied || !overlayId || !snapshot) return;
            // Everything but the new overlay: with a, b and the new one in the project, the notice
            // is worked out against a and b. If the snapshot does not hold the new overlay, there
            // is no notice.
            std::set<std::string> others = overlay_ids(snapshot->project);
            if (!others.erase(*overlayId)) return;
            if (auto notice = overlay_fit_notice(*snapshot, others)) self->m_status.showNotice(qt(*notice), 10.0);
        });
}

// --- Drops -----------------------------------------------------------------------------------------------------

bool LibraryController::acceptsDrag(const LibraryAssetDrag& drag) const {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // Asset ids mean something only within their project, so a drag begun in another one is
    // refused, as is a source that cannot be placed at present.
    return !m_host.isStarting() && !m_host.isClosing() && snapshot && drag.projectId == snapshot->project.id &&
           m_view->placement().placeableItem(drag.assetId);
}

void LibraryController::drop(const LibraryAssetDrag& drag, const IncomingPlacement& placement) {
    // Asked again at the drop, because the project or the source may have changed since the drag
    // was accepted.
    if (!acceptsDrag(drag)) return m_host.beep();
    const LibraryView::Item* item = m_view->placement().placeableItem(drag.assetId);
    if (!item) return m_host.beep();
    const LibraryView::ViewResult view = m_view->placement().sphericalView(drag.assetId);
    if (!view) {
        // The pane's own sentence, shown as it is.
        return m_status.present(
            FailureNotice::make({std::nullopt, view.error().message, {}}, FailureNotice::Context::edit));
    }
    // The dragged range is checked against the asset itself; without a usable one the drop ends in
    // a beep and no edit is queued.
    const std::optional<model::TimeRange> range = editor::library_drop_range(item->asset, drag.range);
    if (!range) return m_host.beep();
    // One source: over the clip at the drop's time, or at the end when no clip is there.
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // An overlay or main destination depends on what lies at the drop's time, so it is worked out
    // from the snapshot now, before the edit is queued.
    auto destination = routed_destination(placement, 1, snapshot.get(), m_host.playhead());
    if (!destination) {
        return m_status.present(FailureNotice::make(
            library_error(destination.error().code, destination.error().message), FailureNotice::Context::edit));
    }
    placeSource(item->asset.id, *range, *view, *destination);
}

// --- The reveal of a placed overlay ------------------------------------------------------------------------------

void LibraryController::advanceChildReveal() {
    // The first half of a reveal: it waits for a snapshot that holds the new overlay and selects
    // it. finishChildReveal() then moves the playhead, and does so only for a reveal marked as
    // appeared here.
    if (!m_childReveal) return;
    // Worked on as a copy, since the select() further down can clear m_childReveal; the copy is
    // stored back at the end.
    ChildReveal reveal = *m_childReveal;
    if (!m_session.store() || reveal.store != m_session.store()) return m_childReveal.reset();
    // Worked in the library since: the user has moved on.
    if (reveal.libraryInteraction && *reveal.libraryInteraction != m_view->interaction().token())
        return m_childReveal.reset();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const std::vector<model::Overlay>& overlays = snapshot->project.overlays;
    const bool found = std::ranges::any_of(overlays, [&](const model::Overlay& o) { return o.id == reveal.id; });
    if (!found) {
        // It had appeared and is gone again, by an undo or a deletion for instance, so the reveal
        // ends.
        if (reveal.appeared) m_childReveal.reset();
        return;  // not there yet: a later snapshot brings it
    }
    // Selected once only: later snapshots must not select it again after the user has moved on.
    if (reveal.appeared) return;
    // The user has selected something else since the placement was requested, and that choice
    // stands.
    if (m_host.selection() != reveal.selectionAtRequest) return m_childReveal.reset();
    m_host.select(reveal.id);  // an explicit selection ends any reveal: this one goes on, appeared
    reveal.appeared = true;
    m_childReveal = std::move(reveal);
}

void LibraryController::finishChildReveal() {
    if (!m_childReveal) return;
    // Taken out first, so that each return below ends the reveal unless it is put back. Playback
    // running at this moment therefore cancels the jump instead of delaying it.
    const ChildReveal reveal = *std::exchange(m_childReveal, std::nullopt);
    if (!m_session.store() || reveal.store != m_session.store() || m_host.isStarting() || m_host.isClosing() ||
        m_playback.isPlaying())
        return;
    if (reveal.libraryInteraction && *reveal.libraryInteraction != m_view->interaction().token()) return;
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!snapshot) return;
    if (!reveal.appeared) {
        m_childReveal = reveal;  // its snapshot has not come yet
        return;
    }
    // The playhead moves only while the new overlay is still the selected one.
    if (m_host.selection() != reveal.id) return;
    // Without a time to go to, the playhead stays where it is.
    if (auto at = editor::revealTime(reveal.id, snapshot->plan(), m_host.playhead()))
        m_host.movePlayhead(at->seconds());
}

// --- The pane's own actions --------------------------------------------------------------------------------------

void LibraryController::retrySource(const std::string& assetID) {
    // Decided from the rows last heard: a source in any state other than failed or cancelled, or
    // one not listed, is left alone.
    if (!m_session.services()) return;
    // The library's own analysis failed or stopped: it is queued again, first.
    if (m_rows && std::ranges::any_of(*m_rows, [&](const project::LibraryItem& row) {
            return row.id() == assetID && (row.state == "failed" || row.state == "cancelled");
        }))
        m_session.services()->retryLibrary(assetID);
}

// The old failure is forgotten and the controls updated before the retry starts, so a failure the
// retry reports afterwards is not wiped away with it.
void LibraryController::retryTranscription(const std::string& assetID) {
    if (!m_session.services()) return;
    (void)m_status.forgetFailedAsset(assetID);
    m_host.updateControls();
    m_host.retryAssets({assetID});
}

// An empty answer means that the command is not this controller's to judge, which differs from
// false, a known command that is disabled at the moment.
std::optional<bool> LibraryController::validate(const Command& command, CommandState& state) const {
    switch (command.action) {
    case Action::add360VideoToLibrary: return canPresentPanel();
    case Action::makeRoughReel: return m_roughReel->validate(command, state);
    default: return std::nullopt;
    }
}

// True means that the command was recognised here, not that it had an effect: chooseMedia() still
// returns quietly when no panel can be shown.
bool LibraryController::perform(const Command& command) {
    switch (command.action) {
    case Action::add360VideoToLibrary: chooseMedia(std::nullopt, true); return true;
    case Action::makeRoughReel: m_roughReel->perform(command); return true;
    default: return false;
    }
}

}  // namespace tessary::app
