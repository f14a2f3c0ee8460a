/*
 * Joins one editor window's views and controllers to the session of its open project. The
 * constructor builds the views, then the controllers that use them, and the session's news comes
 * back through SessionBridge. A snapshot goes to m_presenter, whose hooks can have an edit's
 * transcript prepared on a worker and shown before install() hands the snapshot to the remaining
 * views. m_snapshot is what the window shows and may trail the session's own snapshot, so edits
 * and the chat are given the shown one. The playhead is kept in m_views.playhead and moved by
 * movePlayhead(), which brings it into the project's length and passes it on. Closing sets
 * m_isClosing first and then waits for the writers, the chat and the library's panel before the
 * session closes.
 */
#include "TessaryApp/window/editor_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/models/asset_collection_rule.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/models/import_status_text.hpp"
#include "TessaryApp/kit/models/recent_projects.hpp"
#include "TessaryApp/kit/qt_main_queue.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/transcript/transcript_scroll_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/models/editor_export.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/file_stamp.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/lazy_render_plan.hpp"

namespace tessary::app {

namespace fs = std::filesystem;
namespace {

// The rest of an edit's install once the transcript shows it: a view's repaint is posted at low priority, and this
// goes behind it, so the transcript is drawn before the other views take their share of the main thread.
struct InstallAfterRepaint final : QEvent {
    explicit InstallAfterRepaint(editor::SnapshotPtr snapshot) : QEvent(kind()), snapshot(std::move(snapshot)) {}
    // Registered on the first call and kept in the static, so the constructor's stamp and the
    // comparison in customEvent() use the same number. Registering again would give a second
    // number that no longer matches.
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    // Keeps the snapshot alive while the event waits in Qt's queue; customEvent() moves it out
    // before Qt deletes the event.
    editor::SnapshotPtr snapshot;
};

}  // namespace

// What the open project's session tells the window: each goes to the view or status line that shows it.
struct EditorWindow::SessionBridge final : editor::SessionObserver {
    // Keeps a plain reference, so the window has to outlive the subscription: ~EditorWindow()
    // unsubscribes the bridge before the members it reaches are destroyed.
    explicit SessionBridge(EditorWindow& editor) : editor(editor) {}
    void snapshotChanged(const editor::SnapshotPtr& snapshot) override { editor.m_presenter.show(snapshot); }
    // Goes to showAhead() rather than show(), so the presenter can tell an edit still on its way
    // from a snapshot the session has already taken.
    void editAhead(const editor::SnapshotPtr& snapshot) override { editor.m_presenter.showAhead(snapshot); }
    void libraryChanged(const std::vector<project::LibraryItem>& items) override {
        editor.m_panes.library->libraryChanged(items);
    }
    void importStatusChanged(const project::ImportStatus& status) override { editor.handleImportStatus(status); }
    void editFailed(const project::StoreError& error) override { editor.reportEditFailure(error); }
    void editErrorCleared(const std::optional<std::string>& status) override {
        editor.m_panes.statusLine->clearEditError(status);
    }
    // A user edit takes the agent marks of what it changed away.
    void editApplied(const editor::SnapshotPtr& before, const editor::SnapshotPtr& after) override {
        // Both snapshots are dereferenced here, so the session must pass two real ones.
        editor.m_agentMarks.forget(*before, *after);
    }
    // The kind goes into the notice along with the error. Edit failures arrive through
    // editFailed() instead, where they are also marked as edit errors.
    void operationFailed(editor::OperationKind kind, const editor::OperationError& error) override {
        editor.m_panes.statusLine->present(FailureNotice::make(error, kind));
    }
    void outsideEditTakenIn(const editor::SnapshotPtr&) override { editor.m_panes.projects->outsideEditTakenIn(); }
    void outsideEditRefused(const project::StoreError& error) override {
        editor.m_panes.projects->outsideEditRefused(error);
    }
    void sourcesUnavailable(const editor::SourceWatch::Problem& problem) override {
        editor.m_panes.sources->sourcesUnavailable(problem);
    }
    EditorWindow& editor;
};

// The bridge, the hooks and the callbacks made here hold the window and look its members up when
// they are called, not when they are made. That is why they can be created before the panes they
// name. Code that uses a pane directly has to come after the call that makes it.
EditorWindow::EditorWindow()
    : m_main(std::make_unique<QtMainQueue>()),
      m_workers(std::make_unique<Workers>()),
      m_session(*m_main, m_timers),
      m_bridge(std::make_unique<SessionBridge>(*this)),
      m_presenter(presenterHooks()),
      m_imports(std::make_unique<EditorImportRuns>(
          *this, [this](const std::string& segmentId) { revealSegment(segmentId); })) {
    m_views.root = new EditorRootView;
    makeStatusLine();
    m_session.subscribe(*m_bridge);
    // Edits are made on what the window shows, which takes in each edit once its views are prepared.
    m_session.edits().setViewer([this] { return m_snapshot; });
    m_views.transcript = new TranscriptView;
    m_views.root->setTranscriptView(new TranscriptScrollView(m_views.transcript), m_views.transcript);
    makeProjectController();
    m_views.playback = std::make_unique<PreviewPlayback>(m_timers);  // the library pane stops it for its panels
    makeLibraryController();
    // The timeline view comes from inside its scroll view: the root is given the scroll view,
    // while m_views.timeline points at the inner view that takes snapshots, the selection and the
    // playhead.
    auto* timelineScroll = new TimelineScrollView;
    m_views.timeline = timelineScroll->timeline();
    m_views.root->setTimelineView(timelineScroll);
    // The marks are split between two views: marked words go to the transcript and marked item IDs
    // to the timeline. Both are sent on each change, so the two views stay in step.
    m_agentMarks.onChange = [this] {
        m_views.transcript->marks().setAgentMarkedWords(m_agentMarks.marks().words);
        m_views.timeline->setAgentMarkedIDs(m_agentMarks.markedIDs());
    };
    makeInspector();
    m_views.root->setPreviewView(m_views.playback->surface());
    makeExportController();
    makeChat();

    m_views.root->onPaneChange = [this] {
        m_panes.library->forgetReveals();  // a late import result never selects in a pane the user left
        m_panes.library->refresh();
        if (onRestorableStateChange) onRestorableStateChange();
    };
    m_views.playback->onSubjectSearch = [this] {
        // Said only when nothing else is being said.
        if (header()->statusLabel()->text().isEmpty()) {
            m_panes.statusLine->clearTransient();
            m_panes.statusLine->showNotice("Finding the subject… The preview shows the centered crop until then.", 4.0);
        }
    };

    makeEditsController();
    makePreviewController();
    // Passes the transcript, timeline and preview by reference, so it has to come after all three
    // exist.
    m_panes.library->wireDrops(*m_views.transcript, *m_views.timeline, *m_views.playback->view(),
                               [this](double x) { return timelineDropPlacement(x); });
    makeSourcesController();
    makeMenus();
    // The bar's widgets come from two owners, the inspector's control bar and the edits
    // controller, so this block has to follow makeInspector() and makeEditsController().
    ControlBar* controls = m_panes.inspector->controls();
    m_views.root->setControls(EditorControls{
        .textButton = m_panes.edits->textButton(),
        .animate = controls->animate(),
        .zoomInButton = controls->zoomInButton(),
        .zoomLabel = controls->zoomLabel(),
        .zoomOutButton = controls->zoomOutButton(),
        .speed = controls->speed(),
        .splitButton = m_panes.edits->splitButton(),
        .volumeValue = controls->volumeValue(),
        .volume = controls->volume(),
        .sound = controls->sound(),
        .picture = controls->picture(),
        .follow = controls->follow(),
    });
    // The button goes through perform() like any other command, so playing has one path whether it
    // starts from the button or from a command.
    connect(m_views.root->playButton(), &QAbstractButton::clicked, this,
            [this] { perform(Command{Action::togglePlayback}); });
    updateControls();
}

// Drops what belonged to the previous project, so nothing of it is carried into the next one.
// m_snapshot is emptied as well, which makes the next install() count as the first: it compares
// with no earlier revision and sets the recent project's title again.
void EditorWindow::resetViews() {
    m_panes.statusLine->reset();
    m_panes.sources->reset();
    m_panes.preview->reset();
    m_selection.reset();
    m_panes.library->forgetChildReveal();
    m_snapshot.reset();
    m_presenter.reset();
    m_views.playback->clear();
    // A new token for each project opened. A planned edit that still carries the old one is turned
    // down by applyPlannedEdit() with "other_project" instead of landing in the new project.
    m_storeToken = QUuid::createUuid();
    m_chat->projectDidOpen();
    // Set directly rather than through movePlayhead(), so onRestorableStateChange is not called
    // for the reset. The views get their position when install() moves the playhead.
    m_views.playhead = 0;
    m_views.transcript->statuses.clear();
    m_views.transcript->setSelectedIDs({});
    m_views.timeline->selectItem(std::nullopt);
}

void EditorWindow::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) {
    m_panes.projects->reopenProject(folder, state);
}

// The viewer callback and the bridge both lead back to this window, so the session is cut off from
// them before any member is destroyed.
EditorWindow::~EditorWindow() {
    m_session.edits().setViewer({});
    m_session.sources().follow({});
    m_session.unsubscribe(*m_bridge);
    m_chat.reset();  // its turn ends before the views it shows go; it takes a content no window holds
}

// The chat reaches the editor through these callbacks. It is given two snapshots because they can
// differ for a moment: `snapshot` is what the window shows, `committed` is what the session holds.
void EditorWindow::makeChat() {
    chat::ChatEditor editor;
    editor.snapshot = [this] { return m_snapshot; };
    editor.committed = [this] { return m_session.snapshot(); };
    editor.storeToken = [this]() -> std::optional<std::string> {
        if (!m_storeToken) return std::nullopt;
        return m_storeToken->toString(QUuid::WithoutBraces).toStdString();
    };
    editor.applyPlannedEdit = [this](std::optional<std::string> token, editor::EditChain::Planner planner,
                                     editor::EditChain::PlannedDone done) {
        // Text that is no UUID becomes a null QUuid, which equals no token made by createUuid(),
        // so such an edit is refused as meant for another project. No token at all stays nullopt
        // and does not match an open project's token either.
        std::optional<QUuid> uuid;
        if (token) uuid = QUuid::fromString(qt(*token));
        applyPlannedEdit(uuid, std::move(planner), std::move(done));
    };
    editor.highlight = [this](const std::set<std::string>& atoms) {
        m_views.transcript->marks().setHighlightedAtoms(atoms);
        // An empty set takes the highlight away and leaves the scroll position alone; there would
        // be nothing to scroll to.
        if (!atoms.empty()) m_views.transcript->scrolling().scrollToHighlight();
    };
    editor.sessionCopy = [this](const editor::SnapshotPtr& snapshot) -> chat::ChatEditor::SessionCopy {
        // Held weakly: a plan made ahead must not keep a closed project's store open.
        std::weak_ptr<editor::ProjectEditorStore> store = m_session.store();
        // Locking holds the store for the length of this one call. Once the project is closed and
        // its store gone, the answer is nullopt rather than a session.
        return [store, snapshot](std::chrono::milliseconds wait) -> std::optional<model::CoreSession> {
            auto open = store.lock();
            return open ? open->copySession(snapshot, wait) : std::nullopt;
        };
    };
    m_chat = std::make_unique<ChatSidebar>(m_views.root, *m_main, m_timers, std::move(editor));
    m_chat->focusEditor = [this] { m_views.root->focusCurrentPane(); };
    m_chat->onShownChange = [this](bool) { chatShownDidChange(); };
}

void EditorWindow::showChat(bool shown, bool animated) {
    // A request for the state already shown ends here, so onChatShownChange is not called when
    // nothing changed.
    if (m_isClosing || shown == m_chat->isShown()) return;
    m_chat->show(shown, animated);
    chatShownDidChange();
}

void EditorWindow::chatShownDidChange() {
    updateControls();
    if (onChatShownChange) onChatShownChange();
}

void EditorWindow::shutdownChat(std::function<void()> done) { m_chat->shutdown(std::move(done)); }

// The window's content is the chat sidebar's widget, not the root view, which was handed to the
// sidebar when it was made.
QWidget* EditorWindow::view() { return m_chat->widget(); }

editor::MainQueue& EditorWindow::mainQueue() const { return *m_main; }

TitleHeader* EditorWindow::header() { return m_views.root->header(); }

void EditorWindow::setSpeechModelBadge(StatusBadgeView* badge) { m_views.root->setSpeechModelBadge(badge); }

void EditorWindow::beep() {
    ++m_views.beeps;
    QApplication::beep();
}

std::optional<std::string> EditorWindow::projectTitle() const {
    if (!m_snapshot) return std::nullopt;
    return m_snapshot->project.title;
}

// Leaves the path empty when no project is open or the session has closed; the playhead and the
// pane are given in either case.
EditorRestorationState EditorWindow::restorationState() const {
    std::optional<std::string> path;
    if (m_session.directory() && !m_session.isClosed()) path = m_session.directory()->string();
    return EditorRestorationState{1, path, m_views.playhead, m_views.root->pane()};
}

// --- Opening, creating, reopening ------------------------------------------------------------------------------

bool EditorWindow::busy(bool includingExport) const {
    // An export counts as busy only when the caller asks for it, so work that can run beside an
    // export passes false.
    return m_panes.projects->isStarting() || m_isClosing || isChoosingMedia() || (includingExport && hasExportTask());
}

std::optional<fs::path> EditorWindow::runPanel(QFileDialog& panel) {
    return run_panel(panel, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt);
}

// --- Closing ---------------------------------------------------------------------------------------------------

void EditorWindow::close(std::function<void()> done) {
    if (m_isClosing) return done();
    (void)finishTextEditing(true);
    // From here on busy() is true, and showChat(), applyPlannedEdit() and collectAssets() turn
    // back. Text editing is ended before this, while the window still takes edits.
    m_isClosing = true;
    // Returns the completions of the opening's work still under way. The export's is added below:
    // cancelExport() asks it to stop, but its completion is what tells that it has ended.
    std::vector<std::shared_ptr<editor::Completion>> writers = m_panes.projects->close();
    m_panes.sources->cancel();
    m_panes.exports->cancelExport();
    m_selection.reset();
    m_panes.library->forgetChildReveal();
    m_views.playback->clear();
    // Every writer ends before the session releases the ownership lock: the export and the opening; the session
    // adds its outside-edit check, the queued edits and its store operations.
    if (auto exporting = m_panes.exports->taskDone()) writers.insert(writers.begin(), exporting);
    // The chat's model server is shut down, and the library's add or link panel has gone, before the session
    // lets the project go.
    m_chat->close([this, writers = std::move(writers), done = std::move(done)]() mutable {
        // The waits are nested to force their order: chat, then panel, then session. `writers` and
        // `done` are moved along from one step to the next, which is why the lambdas are mutable.
        // They hold a plain `this`, so the window has to stay alive until the session has been
        // told to close.
        m_panes.library->waitUntilPanelDismissed(
            [this, writers = std::move(writers), done = std::move(done)]() mutable {
                m_session.close(std::move(writers), std::move(done));
            });
    });
}

void EditorWindow::performTextFinderAction(int tag) {
    if (m_isClosing) return;
    // With the library showing, Find belongs to the library's search, which this window does not have yet.
    if (m_views.root->pane() == EditorRestorationState::Pane::library && editor::textFinderAction(tag)) return;
    // The other find commands work on the transcript: it comes forward (its pane offers no finder of its own).
    if (m_views.root->pane() == EditorRestorationState::Pane::library)
        m_views.root->setPane(EditorRestorationState::Pane::transcript);
}

// The transcript is asked first, and if it refuses, the title's editing is left as it is.
// endTitleEditing() stands to the left of `|| force` on purpose: the other way round, a forced
// finish would skip it and leave the title open.
bool EditorWindow::finishTextEditing(bool force) {
    if (!m_views.transcript->finishTextEditing(force)) return false;
    return m_panes.projects->endTitleEditing() || force;
}

// --- Snapshot installation -------------------------------------------------------------------------------------

SnapshotPresenter::Hooks EditorWindow::presenterHooks() {
    return {
        .shown = [this] { return m_snapshot.get(); },
        .isClosing = [this] { return m_isClosing; },
        .install = [this](editor::SnapshotPtr snapshot) { install(std::move(snapshot)); },
        .prepare =
            [this](editor::SnapshotPtr snapshot) {
                // Taken here on the main thread, so the worker can post without touching the
                // window. `self` is tested inside the posted closures, on the thread where the
                // window lives and dies.
                editor::MainQueue& main = *m_main;
                // The items on show, to compare the edit's with beside the rest: a copy of their places, sharing
                // their snapshot.
                auto shown = std::make_shared<const TranscriptItems>(m_views.transcript->model().items);
                (void)m_workers->transcript.submit([self = QPointer(this), &main, snapshot = std::move(snapshot),
                                                    shown](std::stop_token) mutable {
                    // The transcript needs only its parts of the plan, which are read before the rest: it shows
                    // the edit first, and the other views follow once the whole plan is read.
                    TranscriptViewPreparation prepared = TranscriptViewPreparation::prepareEdit(snapshot, shown.get());
                    // The old items share their snapshot, so they are let go as soon as the
                    // comparison is done instead of being held through the reading of the whole
                    // plan.
                    shown.reset();
                    // The snapshot is copied into this closure, because the worker still needs it
                    // for the plan; the second post can move it.
                    main.post([self, snapshot, prepared = std::move(prepared)]() mutable {
                        if (self) self->m_presenter.transcriptPrepared(std::move(snapshot), std::move(prepared));
                    });
                    (void)snapshot->plan();
                    // Posted after plan() has returned, so planRead() comes behind
                    // transcriptPrepared(), and the views that ask for the plan on the main thread
                    // do not have to wait for it to be read.
                    main.post([self, snapshot = std::move(snapshot)]() mutable {
                        if (self) self->m_presenter.planRead(std::move(snapshot));
                    });
                });
            },
        .showTranscript =
            [this](editor::SnapshotPtr snapshot, TranscriptViewPreparation prepared) {
                m_views.transcript->adopt(std::move(prepared));
                m_views.transcript->setSnapshot(std::move(snapshot));
            },
        .afterRepaint =
            [this](editor::SnapshotPtr snapshot) {
                // Qt takes ownership of the event and deletes it after delivery, hence the plain
                // `new`. With the window as receiver, an event still queued when the window is
                // destroyed is dropped.
                QCoreApplication::postEvent(this, new InstallAfterRepaint(std::move(snapshot)), Qt::LowEventPriority);
            },
        .release = [this](editor::SnapshotPtr snapshot) { m_session.release(std::move(snapshot)); },
    };
}

// The cast relies on the type check above it: the number from kind() is used for
// InstallAfterRepaint alone. Other events go on to QObject.
void EditorWindow::customEvent(QEvent* event) {
    if (event->type() != InstallAfterRepaint::kind()) return QObject::customEvent(event);
    m_presenter.repainted(std::move(static_cast<InstallAfterRepaint*>(event)->snapshot));
}

void EditorWindow::install(editor::SnapshotPtr snapshot) {
    // Snapshots can arrive by more than one way, such as the session's news and the end of a
    // collection, so one that is older than what is shown is dropped instead of taking the window
    // back.
    if (is_older_revision(m_snapshot.get(), *snapshot)) return;
    const model::Project& project = snapshot->project;
    // Written on the first snapshot and after a rename, not for each edit: most edits leave the
    // title as it was.
    if (m_session.store() && (!m_snapshot || m_snapshot->project.title != project.title))
        setRecentProjectTitle(project.title, m_session.store()->directory().string(), AppDefaults::current());
    // Replaced before the views are told, because the calls below, movePlayhead() and
    // updateClock() among them, read m_snapshot. The old one is kept for the project comparison
    // and for the preview, and released once both are done.
    editor::SnapshotPtr previous = std::exchange(m_snapshot, std::move(snapshot));
    // A project just opened: its first edit's plan finds room made for its long lists meanwhile.
    if (!previous || previous->project.id != m_snapshot->project.id)
        (void)m_workers->transcript.submit([](std::stop_token) { model::LazyRenderPlan::makeRoomForNextRead(); });
    // An edit's transcript may show already (see SnapshotPresenter).
    const bool shownAhead =
        m_presenter.takeTranscriptAhead(m_snapshot.get()) && m_views.transcript->snapshot() == m_snapshot;
    // Skipped only if the presenter reports a transcript shown ahead and the transcript holds this
    // very snapshot. If it holds a different one, it is set again here.
    if (!shownAhead) m_views.transcript->setSnapshot(m_snapshot);
    m_panes.library->refresh();
    // The library follows the project: new, changed and removed sources are analysed in the background.
    if (m_session.services()) m_session.services()->reconcileLibrary();
    m_views.timeline->setSnapshot(m_snapshot);
    m_views.root->setOverlayLanesShown(!m_snapshot->project.overlays.empty());
    m_agentMarks.prune(*m_snapshot);
    m_chat->snapshotDidChange();
    m_panes.edits->updateSelectionRange();
    m_panes.preview->show(previous);
    // A plan that has spans and a length but no composition does not get here: its file may be
    // missing, and the notice about that has to stay. A project whose last clip was removed has
    // length 0 and is cleared once the preview holds no composition.
    if (!(m_session.store() && m_snapshot->plan().duration.seconds() > 0 && !m_snapshot->plan().spans.empty()) &&
        !m_views.playback->composition()) {
        // Nothing to preview: no source can be missing from it.
        m_panes.sources->clearForEmptyPreview();
    }
    // Freeing a long project's snapshot takes tens of milliseconds: when this was its last holder, the
    // release happens off the main thread.
    m_session.release(std::move(previous));
    m_panes.projects->updateTitle();
    m_panes.library->advanceChildReveal();
    // QWidget::window() returns the widget itself when it has no parent, so the comparison keeps
    // the title from being set on a root view that is not in a window yet.
    if (QWidget* window = m_views.root->window(); window && window != m_views.root.data())
        window->setWindowTitle(qt(m_snapshot->project.title));
    // Sends the unchanged position through the clamp again, since the edit may have shortened the
    // project: with the playhead at 12 and a new length of 8, it moves to 8.
    movePlayhead(m_views.playhead);
    updateControls();
}

void EditorWindow::movePlayhead(double seconds) {
    // Has to come before the clamp, because comparisons with NaN are false and would not bring it
    // into range. With a length of 10, 12.5 then becomes 10 and -1 becomes 0; without a snapshot
    // the length is 0, and so is the playhead.
    if (!std::isfinite(seconds)) seconds = 0;
    const double duration = m_snapshot ? m_snapshot->plan().duration.seconds() : 0;
    seconds = std::max(0.0, std::min(seconds, duration));
    const bool changed = seconds != m_views.playhead;
    m_views.playhead = seconds;
    // Told only of a real move. The views below are updated even when the position is the same,
    // because install() relies on that after their content has changed.
    if (changed && onRestorableStateChange) onRestorableStateChange();
    m_views.timeline->setPlayhead(seconds);
    m_views.transcript->setPlayhead(seconds);
    if (m_panes.edits) m_panes.edits->updatePlayheadActions();
    updateClock();
    // When playback itself moved the playhead, seeking would send the player back to a position it
    // has just reported, so the timeline is scrolled along instead.
    if (!m_playheadFromPlayback)
        m_views.playback->seek(seconds);
    else
        m_views.timeline->scrollToReveal(seconds);  // playback keeps the playhead in sight
}

// --- Edits -------------------------------------------------------------------------------------------------------

void EditorWindow::submitEdit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup,
                              std::optional<std::string> actionName, std::function<void(bool)> completion) {
    m_panes.edits->submitEdit(std::move(commands), std::move(undoGroup), std::move(actionName), std::move(completion));
}

// Applies an edit planned outside the window, such as the chat's, provided the project it was
// planned for is still the open one. Each refusal answers through `done` with an error. While a
// project is being opened, a caller with a token hears "other_project" and one without hears
// "no_project".
void EditorWindow::applyPlannedEdit(std::optional<QUuid> token, editor::EditChain::Planner planner,
                                    editor::EditChain::PlannedDone done) {
    const project::StoreError noProject{"no_project", "No project is open."};
    const project::StoreError otherProject{"other_project", "Another project is open now."};
    if (m_isClosing) return done(std::unexpected(noProject));
    if (!m_session.store() || !m_snapshot || m_panes.projects->isStarting())
        return done(std::unexpected(token ? otherProject : noProject));
    if (m_storeToken != token) return done(std::unexpected(otherProject));
    // The request of the attempt that was applied decides whether the edit was an undo or redo of the agent's.
    auto request = std::make_shared<std::string>();
    m_session.edits().applyPlanned(
        m_session.store(),
        [planner = std::move(planner), request](const model::Snapshot& current) {
            auto planned = planner(current);
            // Copied, since the plan itself is returned to the chain. A further attempt overwrites
            // it, so the request left here is that of the last successful plan. It is shared
            // because the completion below reads it after the planner has run.
            if (planned) *request = *planned;
            return planned;
        },
        [self = QPointer(this), store = m_session.store(), request,
         done = std::move(done)](project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>> applied) {
            // The chain showed the new snapshot; what the edit changed is marked as the agent's.
            if (applied && self && self->m_session.store() == store && !self->m_isClosing)
                self->m_agentMarks.record(*applied->first, *applied->second, *request, self->m_snapshot.get());
            // Outside the condition above, so the caller gets its answer even if the edit failed,
            // the project was changed or the window is gone; those cases only leave the agent's
            // marks unrecorded.
            done(std::move(applied));
        });
}

void EditorWindow::reportEditFailure(const project::StoreError& error) {
    m_panes.statusLine->present(
        FailureNotice::make(editor::OperationError{error.code, error.message, {}}, FailureNotice::Context::edit));
    // Marks the notice as an edit error; operationFailed() in the bridge presents its notice
    // without this mark.
    m_panes.statusLine->markEditError();
}

void EditorWindow::setSelection(Selection selection) {
    m_panes.library->forgetChildReveal();  // the user's choice wins over a reveal still waiting for its snapshot
    m_selection = std::move(selection);
    // m_selection is set before this and the calls below, so whatever they read from the window is
    // already the new choice.
    m_views.timeline->selectItem(m_selection);
    m_panes.edits->updateSelectionRange();
    updateControls();
}

std::shared_ptr<editor::Completion> EditorWindow::startStoreTask(FailureNotice::Context context,
                                                                 editor::StoreTasks::Operation operation) {
    return m_session.storeTasks().start(context, std::move(operation));
}

void EditorWindow::collectAssets() {
    if (!m_session.store() || m_panes.projects->isStarting() || m_isClosing) return;
    // Names this collection on the status line. The closing notice is shown only if the token is
    // still the current one, so it does not replace something said in the meantime.
    const QUuid token = m_panes.statusLine->startCollection();
    auto store = m_session.store();
    // Read before the collection itself joins the chain at the end of this method. Read
    // afterwards, the tail would be the collection, which would then wait for itself.
    auto previous = m_session.edits().tail();
    auto task = startStoreTask(FailureNotice::Context::edit, [self = QPointer(this), store, previous,
                                                              token](editor::StoreTasks::Finish finish) {
        auto collect = [self, store, token, finish = std::move(finish)]() mutable {
            // Runs after the edits queued earlier, by which time another project may be open. The
            // task then ends without an error. Each path through this task has to call `finish`,
            // because the edits submitted later wait for it.
            if (!self || self->m_session.store() != store) return finish(std::nullopt);
            const std::string operationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
            self->m_session.collectAssets(operationId, [self, store, token, finish = std::move(finish)](
                                                           project::Result<editor::SnapshotPtr> collected) {
                if (!collected) return finish(std::move(collected).error());
                if (self && self->m_session.store() == store) {
                    // The collected snapshot is shown whether or not the status line has moved on;
                    // only the notice depends on the token.
                    self->m_presenter.show(std::move(*collected));
                    if (self->m_panes.statusLine->collectionStillShown(token))
                        self->m_panes.statusLine->showNotice("Assets collected in this project", 4.0);
                }
                finish(std::nullopt);
            });
        };
        // No tail means no edit is queued, so the collection starts at once.
        if (previous)
            previous->whenDone(std::move(collect));
        else
            collect();
    });
    // Edits submitted from now on wait for the collection.
    m_session.edits().then([task](std::function<void()> done) { task->whenDone(std::move(done)); });
}

// --- Status line -------------------------------------------------------------------------------------------------

void EditorWindow::handleImportStatus(const project::ImportStatus& status) {
    const std::string text = captionFailure(status);
    // Kept by asset, so a later status of the same import replaces the earlier one. The map is
    // written directly, which is why the transcript is asked to lay itself out again afterwards.
    m_views.transcript->statuses[status.assetID] = text;
    m_views.transcript->relayout();
    m_panes.statusLine->importStatusChanged(status, text);
    m_panes.library->transcriptionsChanged();
}

// The edits and menus panes are tested because this can be called while the constructor is still
// building the window.
void EditorWindow::updateControls() {
    m_panes.inspector->update();
    if (m_panes.edits) m_panes.edits->updatePlayheadActions();
    updateClock();
    if (m_panes.menus) m_panes.menus->updateHeaderAction();
}

void EditorWindow::updateClock() {
    const double duration = m_snapshot ? m_snapshot->plan().duration.seconds() : 0;
    const QString total = qt(EditorStyle::playheadClock(duration, duration));
    m_views.root->setClockDuration(total);
    const QString text = qt(EditorStyle::playheadClock(m_views.playhead, duration)) + " / " + total;
    // Runs with each movement of the playhead, so the label is touched only when its text differs;
    // several moves can fall within the same displayed time.
    if (m_views.root->clockLabel()->text() != text) m_views.root->clockLabel()->setText(text);
    QAbstractButton* play = m_views.root->playButton();
    const QString title = m_views.playback->isPlaying() ? "Pause" : "Play";
    if (play->text() != title) {
        play->setText(title);
        play->setAccessibleName(title);
    }
    // While playing, the button stays enabled even if canPlay() says no, so that playback can
    // still be paused. With no snapshot or a length of 0 it is disabled.
    play->setEnabled(m_snapshot && duration > 0 && (m_views.playback->isPlaying() || m_views.playback->canPlay()));
    // The library's background analysis holds back while the preview plays.
    if (const auto& services = m_session.services()) {
        const bool playing = m_views.playback->isPlaying();
        // The library is told on a change, not on each clock update. The services' address is part
        // of the comparison, so after switching projects the new library hears the state even if
        // playback is stopped before and after. The pointer is compared here and not followed.
        if (m_libraryPlayback != std::pair<const editor::ProjectServices*, bool>(services.get(), playing)) {
            m_libraryPlayback = {services.get(), playing};
            services->library().setPlaybackActive(playing);
        }
    }
}

// --- Menus -------------------------------------------------------------------------------------------------------

bool EditorWindow::respondsTo(Action action) const { return MenusController::respondsTo(action); }

// Uses the menus pane without a test, as perform() does, so both are for use after makeMenus() has
// run.
bool EditorWindow::validate(const Command& command, CommandState& state) {
    return m_panes.menus->validate(command, state);
}

void EditorWindow::perform(const Command& command) { m_panes.menus->perform(command); }

}  // namespace tessary::app
