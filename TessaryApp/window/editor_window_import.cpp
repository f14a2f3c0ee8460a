// The editor's media import: where dropped, pasted, opened and chosen files go (the runs that import them are
// EditorImportRuns), and the retries of failed sources.
#include "TessaryApp/window/editor_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/library_controller.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "TessaryProject/import/import_rules.hpp"

namespace tessary::app {

namespace fs = std::filesystem;
using project::ImportDestination;

namespace {

// Keeps the store error's code and message and leaves the third field empty, so a background retry
// failure can be turned into a FailureNotice like other operation errors.
editor::OperationError store_operation_error(const project::StoreError& error) {
    return {error.code, error.message, {}};
}

}  // namespace

// --- Entries ---------------------------------------------------------------------------------------------------

void EditorWindow::receive(const editor::IncomingMedia& incoming) {
    // A delivery without a placement is treated as meant for the end. The checks in the other
    // overload still apply, so a project in it opens instead and a 360 original still sends it to
    // the library.
    receive(incoming, IncomingPlacement{IncomingPlacement::AtEnd{}});
}

// The order of the checks decides the outcome: projects first, then the states that refuse an
// import, then 360 originals, and only then the caller's placement. One delivery therefore either
// opens a project or starts one import, not both.
void EditorWindow::receive(const editor::IncomingMedia& incoming, const IncomingPlacement& placement) {
    if (!incoming.projects.empty()) {
        // A project in the delivery opens instead; the media that came with it is dropped.
        if (busy(true)) {
            beep();
            // Other reasons for being busy get only the beep; a running export also gets a
            // sentence telling what to wait for.
            if (hasExportTask()) {
                // The answer to the drop shows at once, over any import progress, which returns when it expires.
                m_panes.statusLine->clearTransient();
                header()->showStatus("Wait for the export to finish, then open the project", false, 4.0);
            }
            return;
        }
        // Only the first project is opened, whatever the number delivered. The callback holds a
        // QPointer because the window may be gone by the time the project has opened or failed.
        m_panes.projects->openProject(incoming.projects.front(),
                                      [self = QPointer(this)](std::optional<project::StoreError> error) {
                                          if (self && error) self->m_panes.projects->presentProjectError(*error, false);
                                      });
        return;
    }
    // These cases end without a message. That is why paste() tests for an empty clipboard itself
    // before it calls here.
    if (incoming.itemCount() == 0 || m_panes.projects->isStarting() || m_isClosing) return;
    // One original is enough: with two ordinary clips and one 360 original, all three go to the
    // library and the placement is not consulted.
    if (std::ranges::any_of(incoming.items, [](const std::string& item) { return is_360_original(item); })) {
        // A camera original cannot go on the reel: the whole delivery goes to the library, which is shown.
        m_views.root->setPane(EditorRestorationState::Pane::library);
        return startImport(incoming, m_session.store(), ImportDestination::library(), std::nullopt);
    }
    // The placement is resolved against the snapshot and playhead of this moment. When no
    // destination fits, the reason is shown as an import failure and nothing is started.
    auto destination = routed_destination(placement, incoming.itemCount(), m_snapshot.get(), m_views.playhead);
    if (!destination) {
        m_panes.statusLine->present(FailureNotice::make({destination.error().code, destination.error().message, {}},
                                                        FailureNotice::Context::importMedia));
        return;
    }
    startImport(incoming, m_session.store(), *destination, std::nullopt);
}

void EditorWindow::paste() {
    // Copied picture data has no file: it arrives as a PNG and the project adopts it.
    const editor::IncomingMedia incoming = dropped_media(QApplication::clipboard()->mimeData());
    if (incoming.empty()) return m_panes.edits->showRefusal("There’s no video or photo to paste. Copy one first.");
    receive(incoming, windowPlacement());
}

// The visible pane decides: with the library shown, media goes there, otherwise to the playhead.
// Paste and the preview controller share this rule, so both put files in the same place.
IncomingPlacement EditorWindow::windowPlacement() const {
    if (m_views.root->pane() == EditorRestorationState::Pane::library) return {IncomingPlacement::Library{}};
    return {IncomingPlacement::AtPlayhead{}};
}

// Turns a horizontal drop position into seconds by removing the left inset and dividing by the
// zoom. At 50 points per second, a drop 100 points right of the inset means 2.0 seconds. The time
// is passed along even when a boundary was hit.
IncomingPlacement EditorWindow::timelineDropPlacement(double x) const {
    // On a boundary between clips the files go in there; elsewhere they go at the time under the drop.
    const TimelineGeometry& geometry = m_views.timeline->timelineGeometry();
    std::optional<std::int64_t> boundary;
    if (auto index = geometry.boundaryIndex(x)) boundary = std::int64_t(*index);
    const double time = (x - TimelineGeometry::kInset) / geometry.pointsPerSecond();
    return {IncomingPlacement::Timeline{time, boundary}};
}

// Lets the user choose files in a modal panel and imports them at the destination worked out
// beforehand. The destination must come first because it decides whether the panel accepts one
// file or several. With the library pane shown, the library controller runs its own chooser
// instead.
void EditorWindow::importMedia() {
    if (m_views.root->pane() == EditorRestorationState::Pane::library)
        return m_panes.library->chooseMedia(std::nullopt, false);
    // Passing false leaves an export out of the test, so a running export alone does not block
    // choosing media.
    if (busy(false)) return;
    // From here on each return has to go through done(), or the window would stay marked as
    // choosing media and its controls would stay in that state.
    setChoosingMedia(true);
    const double playhead = m_views.playhead;
    // The store is kept so that, after the panel closes, the code can tell whether the same
    // project is still open.
    const std::shared_ptr<editor::ProjectEditorStore> store = m_session.store();
    m_views.playback->setPlaying(false);
    auto done = [this] { setChoosingMedia(false); };
    auto destination = destination_at(m_snapshot.get(), playhead);
    if (!destination) {
        m_panes.statusLine->present(FailureNotice::make({destination.error().code, destination.error().message, {}},
                                                        FailureNotice::Context::importMedia));
        return done();
    }
    const bool overlay = std::holds_alternative<ImportDestination::Overlay>(destination->value);
    QFileDialog panel(m_views.root->window(), "Import Media");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(overlay ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
    panel.setLabelText(QFileDialog::Accept, "Import");
    panel.setNameFilter(media_panel_filter());
    set_panel_message(panel, overlay ? "Add one video or photo over the clip at the playhead."
                                     : "Add videos or photos to the end of the timeline.");
    PanelDefaultsGuard::prepare(panel, store ? std::optional(qt(store->directory().string())) : std::nullopt);
    const bool accepted = panel.exec() == QDialog::Accepted;
    // Runs after a cancelled panel as well as an accepted one, to pair with the prepare() call
    // above.
    PanelDefaultsGuard::scheduleRestore();
    std::vector<fs::path> chosen;
    if (accepted)
        for (const QString& file : panel.selectedFiles()) chosen.emplace_back(file.toStdString());
    // exec() runs its own event loop, so the project can be replaced or the window can start
    // closing while the panel is up. A changed store ends the import, because the destination was
    // computed for the earlier project. A cancelled panel also ends here, with an empty list.
    if (chosen.empty() || m_session.store() != store || m_panes.projects->isStarting() || m_isClosing) return done();

    // The notice has to be built before the originals are erased, since it is made from them. With
    // three files of which one is an original, two are imported and the note travels with them;
    // with originals only, the note is shown and nothing is imported.
    const std::optional<std::string> note = skipped_originals_notice(chosen);
    std::erase_if(chosen, [](const fs::path& file) { return is_360_original(file); });
    if (chosen.empty()) {
        if (note) {
            m_panes.statusLine->clearTransient();
            header()->showStatus(qt(*note), false, std::nullopt);
        }
        return done();
    }
    editor::IncomingMedia incoming;
    // Files are imported in file name order, not in the order the panel returned them.
    for (const fs::path& file : sorted_by_file_name(std::move(chosen))) incoming.items.push_back(file.string());
    startImport(std::move(incoming), store, *destination, note);
    done();
}

void EditorWindow::startImport(editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                               ImportDestination destination, std::optional<std::string> note) {
    m_imports->start(std::move(incoming), std::move(store), std::move(destination), std::move(note));
}

// Remembers the segment first, even if it cannot be scrolled to yet, then scrolls the transcript
// to its heading when a snapshot and a matching heading exist.
void EditorWindow::revealSegment(const std::string& segmentId) {
    m_views.revealedSegment = segmentId;
    const editor::SnapshotPtr& shown = m_views.transcript->snapshot();
    if (!shown) return;
    const std::vector<model::RenderClip>& clips = shown->plan().clips;
    const auto clip = std::ranges::find_if(clips, [&](const model::RenderClip& c) { return c.id == segmentId; });
    const auto index = std::size_t(clip - clips.begin());
    // An unknown id gives an index equal to the clip count. The second test covers a layout that
    // has fewer headings than the snapshot has clips.
    if (clip == clips.end() || index >= m_views.transcript->layout().headings().size()) return;
    // The transcript lays out one heading per clip, in clip order: the clip's heading goes to the top.
    const QRectF heading = m_views.transcript->layout().headings()[index].second;
    // A scroll area puts its content inside a viewport widget, so the area is not the direct
    // parent and the chain has to be climbed to the nearest one.
    for (QWidget* parent = m_views.transcript->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            // Leaves 12 points above the heading: a top of 340 scrolls to 328. A heading nearer
            // the top than that gives a negative value, which the scroll bar limits to its
            // minimum.
            area->verticalScrollBar()->setValue(int(heading.top()) - 12);
            return;
        }
    }
}

void EditorWindow::upgradeFallbackTranscripts() {
    if (!m_session.services() || m_isClosing) return;
    m_session.services()->upgradeFallbackTranscripts();
    // A model that has just become ready is what a failed transcription was waiting for.
    if (!m_panes.statusLine->failedAssets().empty()) retryTranscription();
}

// The failed assets are taken from the status line before the controls and the library refresh,
// and only then is the retry started.
void EditorWindow::retryTranscription() {
    if (!m_session.services()) return;
    std::vector<std::string> failed = m_panes.statusLine->takeFailedAssets();
    updateControls();
    m_panes.library->refresh();
    retryAssets(std::move(failed));
}

// The services must exist when this is called, since the pointer is used directly;
// retryTranscription() returns early without them.
void EditorWindow::retryAssets(std::vector<std::string> assetIDs) {
    m_session.services()->retry(std::move(assetIDs), [self = QPointer(this), services = m_session.services()](
                                                         const std::string&, project::StoreError error) {
        // An error can arrive after the window is gone, after another project brought other
        // services, or during closing. In those cases it is dropped, so a failure of one project
        // is not shown over another.
        if (!self || self->m_session.services() != services || self->m_isClosing) return;
        self->m_panes.statusLine->present(
            FailureNotice::make(store_operation_error(error), FailureNotice::Context::transcription));
    });
}

// The flag changes before the refreshes so that the controls and library buttons are updated from
// the new value. The library's own chooser reports through the same method.
void EditorWindow::setChoosingMedia(bool choosing) {
    m_isChoosingMedia = choosing;
    updateControls();
    m_panes.library->updateButtons();
}

}  // namespace tessary::app
