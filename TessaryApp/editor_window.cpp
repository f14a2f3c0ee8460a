/*
 * Joins the parts of an editor window: it holds the session, the current snapshot, the selection,
 * the playhead and the root view, and makes the controllers that work on them. Controllers reach
 * window state through Host callbacks, which bindWindow and the make methods fill in. New
 * snapshots go through show, which hands them to the views in a fixed order. Edits leave through
 * m_edits or, for the chat, through applyPlannedEdit. Playhead moves by the user and by playback
 * meet in movePlayhead. Closing gathers the running writers and lets the session wait for them.
 */
#include "TessaryApp/editor_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/app_settings.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/export_destination_picker.hpp"
#include "TessaryApp/file_panels.hpp"
#include "TessaryApp/preview_playback.hpp"
#include "TessaryApp/preview_view.hpp"
#include "TessaryApp/project_views.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/title_header.hpp"
#include "TessaryApp/transcript_scroll_view.hpp"
#include "TessaryApp/transcript_view.hpp"
#include "TessaryApp/view-models/asset_collection_rule.hpp"
#include "TessaryApp/view-models/editor_export.hpp"
#include "TessaryApp/view-models/editor_style_text.hpp"
#include "TessaryApp/view-models/import_status_text.hpp"
#include "TessaryApp/view-models/recent_projects.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/file_stamp.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::app {

namespace fs = std::filesystem;
// Posts work to the Qt main thread from any thread.
struct EditorWindow::MainThreadQueue final : editor::MainQueue {
    // The queued connection runs the job in a later turn of the event loop, also when the caller
    // is already on the main thread, so post does not run it before returning.
    void post(std::function<void()> job) override {
        QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    }
};

// What the open project's session tells the window: each goes to the view or status line that shows it.
struct EditorWindow::SessionBridge final : editor::SessionObserver {
    // Holds a plain reference, so the window unsubscribes the bridge in its destructor before the
    // parts it forwards to go away.
    explicit SessionBridge(EditorWindow& editor) : editor(editor) {}
    void snapshotChanged(const editor::SnapshotPtr& snapshot) override { editor.show(snapshot); }
    void libraryChanged(const std::vector<project::LibraryItem>& items) override {
        editor.m_libraryPane->libraryChanged(items);
    }
    void importStatusChanged(const project::ImportStatus& status) override { editor.handleImportStatus(status); }
    void editFailed(const project::StoreError& error) override { editor.reportEditFailure(error); }
    void editErrorCleared(const std::optional<std::string>& status) override {
        editor.m_status->clearEditError(status);
    }
    // A user edit takes the agent marks of what it changed away.
    void editApplied(const editor::SnapshotPtr& before, const editor::SnapshotPtr& after) override {
        editor.m_agentMarks.forget(*before, *after);
    }
    void operationFailed(editor::OperationKind kind, const editor::OperationError& error) override {
        editor.m_status->present(FailureNotice::make(error, kind));
    }
    EditorWindow& editor;
};

// The calls follow dependencies. A controller that is passed *m_playback, *m_timeline or
// *m_inspector has to be made after them, because the pointer is dereferenced at that moment. The
// menus come after the other controllers, as they take references to the edits, library, sources,
// export and status controllers. Host callbacks are different: they read the members when they
// run, so they may name controllers that are made later.
EditorWindow::EditorWindow()
    : m_main(std::make_unique<MainThreadQueue>()),
      m_workers(std::make_unique<Workers>()),
      m_session(*m_main, m_timers),
      m_bridge(std::make_unique<SessionBridge>(*this)),
      m_root(new EditorRootView) {
    // Comes first because the session bridge and the controllers below are given or use the status
    // line.
    makeStatusLine();
    m_session.subscribe(*m_bridge);
    m_transcript = new TranscriptView;
    m_root->setTranscriptView(new TranscriptScrollView(m_transcript), m_transcript);
    makeProjectController();
    m_playback = std::make_unique<PreviewPlayback>(m_timers);  // the library pane stops it for its panels
    makeLibraryController();
    auto* timelineScroll = new TimelineScrollView;
    m_timeline = timelineScroll->timeline();
    m_root->setTimelineView(timelineScroll);
    // When the marks report a change, the transcript gets them as words and the timeline as ids,
    // so code that records, forgets or prunes marks need not touch the views.
    m_agentMarks.onChange = [this] {
        m_transcript->setAgentMarkedWords(m_agentMarks.marks().words);
        m_timeline->setAgentMarkedIDs(m_agentMarks.markedIDs());
    };
    makeInspector();
    m_root->setPreviewView(m_playback->surface());
    makeExportController();
    makeChat();

    m_root->onPaneChange = [this] {
        m_libraryPane->forgetReveals();  // a late import result never selects in a pane the user left
        m_libraryPane->refresh();
        if (onRestorableStateChange) onRestorableStateChange();
    };
    m_playback->onSubjectSearch = [this] {
        // Said only when nothing else is being said.
        if (header()->statusLabel()->text().isEmpty()) {
            m_status->clearTransient();
            m_status->showNotice("Finding the subject… The preview shows the centered crop until then.", 4.0);
        }
    };

    makeEditsController();
    makePreviewController();
    m_libraryPane->wireDrops(*m_transcript, *m_timeline, [this](double x) { return timelineDropPlacement(x); });
    makeSourcesController();
    makeMenus();
    ControlBar* controls = m_inspector->controls();
    // The buttons come partly from the edits controller and partly from the inspector's bar, so
    // both have to exist by now.
    m_root->setControls(EditorControls{
        .textButton = m_edits->textButton(),
        .animate = controls->animate(),
        .zoomInButton = controls->zoomInButton(),
        .zoomLabel = controls->zoomLabel(),
        .zoomOutButton = controls->zoomOutButton(),
        .speed = controls->speed(),
        .splitButton = m_edits->splitButton(),
        .volumeValue = controls->volumeValue(),
        .volume = controls->volume(),
        .sound = controls->sound(),
        .picture = controls->picture(),
        .follow = controls->follow(),
    });
    connect(m_root->playButton(), &QAbstractButton::clicked, this,
            [this] { perform(Command{Action::togglePlayback}); });
    // Brings the controls and the clock to their state for a window without a project.
    updateControls();
}

void EditorWindow::makeStatusLine() {
    m_status = std::make_unique<StatusLineController>(
        *header(), [this] { updateControls(); },
        [this] {
            // The status line is made before the export controller, so the callback has to allow
            // for there being none.
            if (m_export) m_export->forgetFinishedExport();
        });
}

// The tests ask just whether the host has a member of that name, and they are settled at compile
// time. A member under a new or misspelled name is therefore left unset without an error, while a
// known name with an incompatible signature does not compile. Callbacks that differ between hosts,
// such as submit, are filled in by the make methods.
template <class Host> void EditorWindow::bindWindow(Host& host) {
    // Each controller's host names the part of the window's state it asks for; the same name is bound alike.
    if constexpr (requires { host.snapshot; }) host.snapshot = [this] { return m_snapshot; };
    if constexpr (requires { host.selection; }) host.selection = [this] { return m_selection; };
    if constexpr (requires { host.select; })
        host.select = [this](Selection selection) { setSelection(std::move(selection)); };
    if constexpr (requires { host.playhead; }) host.playhead = [this] { return m_playhead; };
    if constexpr (requires { host.movePlayhead; })
        host.movePlayhead = [this](double seconds) { movePlayhead(seconds); };
    // m_projects is read when the callback runs, not when it is bound: the project controller's
    // own host is bound before that pointer is assigned.
    if constexpr (requires { host.isStarting; }) host.isStarting = [this] { return m_projects->isStarting(); };
    if constexpr (requires { host.isClosing; }) host.isClosing = [this] { return m_isClosing; };
    // A running export does not count here, so a host sees the window as idle while one is under
    // way.
    if constexpr (requires { host.isIdle; }) host.isIdle = [this] { return !busy(false); };
    if constexpr (requires { host.beep; }) host.beep = [this] { beep(); };
    if constexpr (requires { host.updateControls; }) host.updateControls = [this] { updateControls(); };
    if constexpr (requires { host.show; })
        host.show = [this](editor::SnapshotPtr snapshot) { show(std::move(snapshot)); };
    if constexpr (requires { host.startStoreTask; })
        host.startStoreTask = [this](FailureNotice::Context context, editor::StoreTasks::Operation operation) {
            startStoreTask(context, std::move(operation));
        };
    if constexpr (requires { host.receive; })
        host.receive = [this](const editor::IncomingMedia& incoming, const IncomingPlacement& placement) {
            receive(incoming, placement);
        };
}

void EditorWindow::makeExportController() {
    ExportController::Host host;
    bindWindow(host);
    // Asks without force, so false comes back if either the transcript or the title does not end
    // its editing.
    host.finishTextEditing = [this] { return finishTextEditing(false); };
    host.clearTransientStatus = [this] { m_status->clearTransient(); };
    host.present = [this](const FailureNotice& notice) { m_status->present(notice); };
    host.forgetFailure = [this] { m_status->forgetFailure(); };
    host.panelParent = [this] { return m_root->window(); };
    host.reveal = [](const fs::path& file) { reveal_in_file_manager({file}); };
    host.ended = [this] {
        if (onExportEnded) onExportEnded();
    };
    m_export = new ExportController(m_session, *m_main, *header(), *m_playback, std::move(host), this);
}

void EditorWindow::makeInspector() {
    InspectorController::Host host;
    bindWindow(host);
    host.submit = [this](std::vector<model::CommandDictionary> commands, std::optional<std::string> actionName) {
        submitEdit(std::move(commands), std::nullopt, std::move(actionName));
    };
    m_inspector = new InspectorController(*m_root, *m_playback, std::move(host), this);
}

void EditorWindow::makeSourcesController() {
    SourcesController::Host host;
    bindWindow(host);
    host.runPanel = [this](QFileDialog& panel) { return runPanel(panel); };
    host.previewReady = [this] { m_libraryPane->finishChildReveal(); };
    m_sourcesPane = new SourcesController(m_session, m_timers, *m_root, *m_status, *m_playback, *m_timeline,
                                          m_workers->sourceChecks, m_workers->sourceSearch, std::move(host), this);
}

void EditorWindow::makeProjectController() {
    ProjectController::Host host;
    bindWindow(host);
    host.isBusy = [this](bool includingExport) { return busy(includingExport); };
    host.submit = [this](std::vector<model::CommandDictionary> commands) { submitEdit(std::move(commands)); };
    host.resetViews = [this] { resetViews(); };
    host.installed = [this] {
        if (onRestorableStateChange) onRestorableStateChange();
        m_libraryPane->projectInstalled();
    };
    host.cancelSourceChecks = [this] { m_sourcesPane->cancel(); };
    host.scheduleSourceCheck = [this] { m_sourcesPane->scheduleSourceCheck(false); };
    m_projects = new ProjectController(m_session, *m_main, *m_root, *m_transcript, *m_status, m_workers->transcript,
                                       m_workers->stamps, std::move(host), this);
}

// Clears what belongs to the project shown so far, in the views and in the window, so that nothing
// of it mixes with the next one. It dereferences the sources, preview, library and chat
// controllers, so it must not run before the constructor has made them.
void EditorWindow::resetViews() {
    m_status->reset();
    m_sourcesPane->reset();
    m_preview->reset();
    m_selection.reset();
    m_libraryPane->forgetChildReveal();
    // Without a snapshot, show accepts the next one whatever its revision, and the clock falls
    // back to a duration of 0.
    m_snapshot.reset();
    m_playback->clear();
    // The fresh token is what makes applyPlannedEdit refuse an edit planned for the project
    // before. It is set ahead of the call to the chat, so a token asked for during that call is
    // already the new one.
    m_storeToken = QUuid::createUuid();
    m_chat->projectDidOpen();
    m_playhead = 0;
    m_transcript->statuses.clear();
    m_transcript->setSelectedIDs({});
    m_timeline->selectItem(std::nullopt);
}

void EditorWindow::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) {
    m_projects->reopenProject(folder, state);
}

void EditorWindow::makeEditsController() {
    EditsController::Host host;
    bindWindow(host);
    host.forgetChildReveal = [this] { m_libraryPane->forgetChildReveal(); };
    host.paste = [this] { paste(); };
    host.timelineDropPlacement = [this](double x) { return timelineDropPlacement(x); };
    m_edits = new EditsController(m_session, *m_status, *m_root, *m_transcript, *m_timeline, *m_inspector,
                                  m_workers->tighten, std::move(host), this);
}

void EditorWindow::makeMenus() {
    MenusController::Host host;
    bindWindow(host);
    host.isChoosingMedia = [this] { return m_isChoosingMedia; };
    host.newProject = [this] { m_projects->newProject(); };
    host.openProject = [this] { m_projects->openProjectFromPanel(); };
    host.collectAssets = [this] { collectAssets(); };
    host.paste = [this] { paste(); };
    host.importMedia = [this] { importMedia(); };
    host.retryTranscription = [this] { retryTranscription(); };
    host.chatShown = [this] { return m_chat->isShown(); };
    host.showChat = [this](bool shown) { showChat(shown, true); };
    host.canClearChat = [this] { return m_chat->canClear(); };
    host.clearChat = [this] { m_chat->clear(); };
    m_menus =
        new MenusController(m_session, *m_root, *m_timeline, *m_playback, m_agentMarks,
                            {*m_edits, *m_libraryPane, *m_sourcesPane, *m_export, *m_status}, std::move(host), this);
}

void EditorWindow::makeLibraryController() {
    LibraryController::Host host;
    bindWindow(host);
    host.setChoosingMedia = [this](bool choosing) { setChoosingMedia(choosing); };
    // The library hands over a builder instead of finished commands, so this goes to submitBuilt
    // directly; submitEdit takes a ready list.
    host.submit = [this](editor::EditSubmission::Builder build, std::function<void(bool)> completion) {
        m_edits->submitBuilt(std::move(build), std::nullopt, std::nullopt, std::move(completion), std::nullopt, false);
    };
    host.startImport = [this](editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                              project::ImportDestination destination) {
        startImport(std::move(incoming), std::move(store), std::move(destination), std::nullopt);
    };
    host.rename = [this](const std::string& id, const std::string& title) { m_edits->renameAsset(id, title); };
    host.locate = [this](const std::string& id) { m_sourcesPane->locateLibrarySource(id); };
    // The explicit return type hands out a reference; without it the lambda would return a copy.
    host.missingSources = [this]() -> const MissingSources& { return m_sourcesPane->missingSources(); };
    host.retryAssets = [this](std::vector<std::string> ids) { retryAssets(std::move(ids)); };
    host.isEnabled = [this](Action action) {
        // validate needs a state to fill in, but the library asks just whether the action is
        // enabled, so it is dropped.
        CommandState state;
        return validate(Command{action}, state);
    };
    host.perform = [this](Action action) { perform(Command{action}); };
    m_libraryPane = new LibraryController(m_session, *m_root, *m_status, *m_playback, std::move(host), this);
}

void EditorWindow::makePreviewController() {
    m_playback->onTime = [this](double seconds) {
        // Tells movePlayhead that the time comes from the player. Without the flag, the move would
        // seek the player to the time it has just reported, again and again during playback. It is
        // lowered right after the call, so it covers just the work done inside it.
        m_playheadFromPlayback = true;
        movePlayhead(seconds);
        m_playheadFromPlayback = false;
    };
    m_playback->onStateChange = [this] { updateControls(); };
    MainThreadQueue& main = *m_main;
    PreviewController::Host host;
    bindWindow(host);
    host.togglePlayback = [this] { perform(Command{Action::togglePlayback}); };
    host.forgetChildReveal = [this] { m_libraryPane->forgetChildReveal(); };
    host.submit = [this](std::vector<model::CommandDictionary> commands, std::function<void(bool)> completion) {
        submitEdit(std::move(commands), std::nullopt, std::nullopt, std::move(completion));
    };
    host.windowPlacement = [this] { return windowPlacement(); };
    m_preview =
        new PreviewController(m_session, main, *m_playback, *m_root, m_workers->mediaKeys, std::move(host), this);
}

// The session stops reporting first, so that none of its events reaches a window that is being
// taken apart.
EditorWindow::~EditorWindow() {
    m_session.unsubscribe(*m_bridge);
    m_chat.reset();  // its turn ends before the views it shows go; it takes a content no window holds
}

void EditorWindow::makeChat() {
    chat::ChatEditor editor;
    editor.snapshot = [this] { return m_snapshot; };
    // The token passes through the chat as text without braces and is turned back into a QUuid in
    // applyPlannedEdit below. Text that is not a UUID becomes a null QUuid, which differs from a
    // token made by createUuid, so such an edit is refused.
    editor.storeToken = [this]() -> std::optional<std::string> {
        if (!m_storeToken) return std::nullopt;
        return m_storeToken->toString(QUuid::WithoutBraces).toStdString();
    };
    editor.applyPlannedEdit = [this](std::optional<std::string> token, editor::EditChain::Planner planner,
                                     editor::EditChain::PlannedDone done) {
        std::optional<QUuid> uuid;
        if (token) uuid = QUuid::fromString(qt(*token));
        applyPlannedEdit(uuid, std::move(planner), std::move(done));
    };
    editor.highlight = [this](const std::set<std::string>& atoms) {
        m_transcript->setHighlightedAtoms(atoms);
        // An empty set takes the highlight away and leaves the scroll position alone.
        if (!atoms.empty()) m_transcript->scrollToHighlight();
    };
    // The sidebar is given the root view, and its own widget is what view returns as the window's
    // content.
    m_chat = std::make_unique<ChatSidebar>(m_root, *m_main, m_timers, std::move(editor));
    m_chat->focusEditor = [this] { m_root->focusCurrentPane(); };
    m_chat->onShownChange = [this](bool) { chatShownDidChange(); };
}

void EditorWindow::showChat(bool shown, bool animated) {
    // Asking for the state the chat is already in does nothing, so no change is reported for it.
    if (m_isClosing || shown == m_chat->isShown()) return;
    m_chat->show(shown, animated);
    chatShownDidChange();
}

void EditorWindow::chatShownDidChange() {
    updateControls();
    if (onChatShownChange) onChatShownChange();
}

void EditorWindow::shutdownChat(std::function<void()> done) { m_chat->shutdown(std::move(done)); }

QWidget* EditorWindow::view() { return m_chat->widget(); }

editor::MainQueue& EditorWindow::mainQueue() const { return *m_main; }

TitleHeader* EditorWindow::header() { return m_root->header(); }

void EditorWindow::setSpeechModelBadge(StatusBadgeView* badge) { m_root->setSpeechModelBadge(badge); }

void EditorWindow::beep() {
    ++m_beeps;
    QApplication::beep();
}

std::optional<std::string> EditorWindow::projectTitle() const {
    if (!m_snapshot) return std::nullopt;
    return m_snapshot->project.title;
}

EditorRestorationState EditorWindow::restorationState() const {
    std::optional<std::string> path;
    // A closed session counts as no project, so the path stays empty; the playhead and the pane
    // are saved in either case.
    if (m_session.directory() && !m_session.isClosed()) path = m_session.directory()->string();
    return EditorRestorationState{1, path, m_playhead, m_root->pane()};
}

// --- Opening, creating, reopening ------------------------------------------------------------------------------

bool EditorWindow::busy(bool includingExport) const {
    // Opening, closing and choosing media block every caller; an export blocks just those that ask
    // for it to count.
    return m_projects->isStarting() || m_isClosing || isChoosingMedia() || (includingExport && hasExportTask());
}

std::optional<fs::path> EditorWindow::runPanel(QFileDialog& panel) {
    // The panel is given the open project's folder, or nothing when no project is open.
    return run_panel(panel, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt);
}

// --- Closing ---------------------------------------------------------------------------------------------------

void EditorWindow::close(std::function<void()> done) {
    // A repeated call reports done at once and starts no second shutdown.
    if (m_isClosing) return done();
    (void)finishTextEditing(true);
    // Set after text editing has been made to end, so an edit that this produces is submitted
    // while the hosts still see an open window. From here on, applyPlannedEdit and collectAssets
    // turn new work away.
    m_isClosing = true;
    std::vector<std::shared_ptr<editor::Completion>> writers = m_projects->close();
    m_sourcesPane->cancel();
    m_export->cancelExport();
    m_selection.reset();
    m_libraryPane->forgetChildReveal();
    m_playback->clear();
    // Every writer ends before the session releases the ownership lock: the export, the opening, the running
    // check; the session adds the queued edits and its store operations.
    if (auto exporting = m_export->taskDone()) writers.insert(writers.begin(), exporting);
    // The chat's model server is shut down before the session lets the project go.
    m_chat->close([this, writers = std::move(writers), done = std::move(done)]() mutable {
        m_session.close(std::move(writers), std::move(done));
    });
}

void EditorWindow::performTextFinderAction(int tag) {
    if (m_isClosing) return;
    // With the library showing, Find belongs to the library's search, which this window does not have yet.
    if (m_root->pane() == EditorRestorationState::Pane::library && editor::textFinderAction(tag)) return;
    // The other find commands work on the transcript: it comes forward (its pane offers no finder of its own).
    if (m_root->pane() == EditorRestorationState::Pane::library)
        m_root->setPane(EditorRestorationState::Pane::transcript);
}

// The transcript is asked first, and the title is left alone if it refuses. endTitleEditing stands
// to the left of the ||, so it runs with force as well; force then overrides the title's answer,
// but not a refusal by the transcript.
bool EditorWindow::finishTextEditing(bool force) {
    if (!m_transcript->finishTextEditing(force)) return false;
    return m_projects->endTitleEditing() || force;
}

// --- Snapshot installation -------------------------------------------------------------------------------------

void EditorWindow::show(editor::SnapshotPtr snapshot) {
    if (!snapshot) return;
    const model::Project& project = snapshot->project;
    // An older snapshot of the same project is dropped: with revision 7 shown, 6 is ignored, while
    // another 7 is installed again. A snapshot of a different project passes whatever its
    // revision.
    if (m_snapshot && m_snapshot->project.id == project.id && project.revision < m_snapshot->project.revision) return;
    // The list of recent projects is written when a title first appears or changes, not on every
    // edit.
    if (m_session.store() && (!m_snapshot || m_snapshot->project.title != project.title))
        setRecentProjectTitle(project.title, m_session.store()->directory().string(), AppDefaults::current());
    // The old snapshot stays alive to the end of the method: m_preview->show receives it below,
    // and the session then takes it over to free it.
    editor::SnapshotPtr previous = std::exchange(m_snapshot, std::move(snapshot));
    m_transcript->setSnapshot(m_snapshot);
    m_libraryPane->refresh();
    // The library follows the project: new, changed and removed sources are analysed in the background.
    if (m_session.services()) m_session.services()->reconcileLibrary();
    m_timeline->setSnapshot(m_snapshot);
    m_root->setOverlayLanesShown(!m_snapshot->project.overlays.empty());
    m_agentMarks.prune(*m_snapshot);
    m_chat->snapshotDidChange();
    m_edits->updateSelectionRange();
    m_preview->show(previous);
    // Holds when there is no open store, no duration or no spans, and the player has no
    // composition either.
    if (!(m_session.store() && m_snapshot->plan().duration.seconds() > 0 && !m_snapshot->plan().spans.empty()) &&
        !m_playback->composition()) {
        // Nothing to preview: no source can be missing from it.
        m_sourcesPane->clearForEmptyPreview();
    }
    // Freeing a long project's snapshot takes tens of milliseconds: when this was its last holder, the
    // release happens off the main thread.
    m_session.release(std::move(previous));
    m_projects->updateTitle();
    m_libraryPane->advanceChildReveal();
    // window() returns the widget itself when it has no parent, so the comparison with m_root
    // limits the title to a real enclosing window.
    if (QWidget* window = m_root->window(); window && window != m_root.data())
        window->setWindowTitle(qt(m_snapshot->project.title));
    // Sends the playhead to where it already is, to fit it to the new duration: at 12 s, an edit
    // that leaves 10 s of video puts it at 10.
    movePlayhead(m_playhead);
    updateControls();
}

void EditorWindow::movePlayhead(double seconds) {
    // A time that is not finite becomes 0, and the rest is held between 0 and the duration.
    // Without a snapshot the duration is 0, and so is the playhead.
    if (!std::isfinite(seconds)) seconds = 0;
    const double duration = m_snapshot ? m_snapshot->plan().duration.seconds() : 0;
    seconds = std::max(0.0, std::min(seconds, duration));
    const bool changed = seconds != m_playhead;
    m_playhead = seconds;
    // The restoration callback hears of a real change alone. The views below are updated in any
    // case, since a new snapshot can arrive with the playhead at the same time.
    if (changed && onRestorableStateChange) onRestorableStateChange();
    m_timeline->setPlayhead(seconds);
    m_transcript->setPlayhead(seconds);
    if (m_edits) m_edits->updatePlayheadActions();
    updateClock();
    // A move from elsewhere has to take the player along; one that came from the player must not
    // seek it back.
    if (!m_playheadFromPlayback)
        m_playback->seek(seconds);
    else
        m_timeline->scrollToReveal(seconds);  // playback keeps the playhead in sight
}

// --- Edits -------------------------------------------------------------------------------------------------------

void EditorWindow::submitEdit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup,
                              std::optional<std::string> actionName, std::function<void(bool)> completion) {
    m_edits->submitEdit(std::move(commands), std::move(undoGroup), std::move(actionName), std::move(completion));
}

void EditorWindow::applyPlannedEdit(std::optional<QUuid> token, editor::EditChain::Planner planner,
                                    editor::EditChain::PlannedDone done) {
    const project::StoreError noProject{"no_project", "No project is open."};
    const project::StoreError otherProject{"other_project", "Another project is open now."};
    if (m_isClosing) return done(std::unexpected(noProject));
    // A caller with a token meant a project that is not available now, so it hears other_project;
    // one without a token hears no_project.
    if (!m_session.store() || !m_snapshot || m_projects->isStarting())
        return done(std::unexpected(token ? otherProject : noProject));
    // An empty token does not equal a set one, so a caller that names no project is refused while
    // a project with a token is open.
    if (m_storeToken != token) return done(std::unexpected(otherProject));
    // The request of the attempt that was applied decides whether the edit was an undo or redo of the agent's.
    auto request = std::make_shared<std::string>();
    // The planner runs when the chain calls it, with the snapshot current at that time and not the
    // one shown now. The request is shared between the two callbacks because the second needs what
    // the first planned.
    m_session.edits().applyPlanned(
        m_session.store(),
        [planner = std::move(planner), request](const model::Snapshot& current) {
            auto planned = planner(current);
            if (planned) *request = *planned;
            return planned;
        },
        [self = QPointer(this), store = m_session.store(), request,
         done = std::move(done)](project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>> applied) {
            // The chain showed the new snapshot; what the edit changed is marked as the agent's.
            if (applied && self && self->m_session.store() == store && !self->m_isClosing)
                self->m_agentMarks.record(*applied->first, *applied->second, *request, self->m_snapshot.get());
            // The caller hears the result even if the window is gone, is closing or shows another
            // project; those cases just skip the marks.
            done(std::move(applied));
        });
}

void EditorWindow::reportEditFailure(const project::StoreError& error) {
    m_status->present(
        FailureNotice::make(editor::OperationError{error.code, error.message, {}}, FailureNotice::Context::edit));
    // The counterpart of clearEditError, which the session bridge calls when the session reports
    // the edit error as cleared.
    m_status->markEditError();
}

void EditorWindow::setSelection(Selection selection) {
    m_libraryPane->forgetChildReveal();  // the user's choice wins over a reveal still waiting for its snapshot
    // The selection is stored before the views are told, so callbacks that ask the window for it
    // during the updates below get the new one.
    m_selection = std::move(selection);
    m_timeline->selectItem(m_selection);
    m_edits->updateSelectionRange();
    updateControls();
}

std::shared_ptr<editor::Completion> EditorWindow::startStoreTask(FailureNotice::Context context,
                                                                 editor::StoreTasks::Operation operation) {
    return m_session.storeTasks().start(context, std::move(operation));
}

void EditorWindow::collectAssets() {
    if (!m_session.store() || m_projects->isStarting() || m_isClosing) return;
    const QUuid token = m_status->startCollection();
    auto store = m_session.store();
    // The tail is read before the call to then, at the end, makes the chain wait for this task.
    // Read afterwards, it would include that wait, and the collection and the chain would wait for
    // each other.
    auto previous = m_session.edits().tail();
    auto task = startStoreTask(FailureNotice::Context::edit, [self = QPointer(this), store, previous,
                                                              token](editor::StoreTasks::Finish finish) {
        auto collect = [self, store, token, finish = std::move(finish)]() mutable {
            // The wait for earlier edits can outlast the window or the project. finish is called
            // even so, because the edit chain waits for this task to end.
            if (!self || self->m_session.store() != store) return finish(std::nullopt);
            const std::string operationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
            self->m_session.collectAssets(operationId, [self, store, token, finish = std::move(finish)](
                                                           project::Result<editor::SnapshotPtr> collected) {
                // A failure goes to finish before a view is touched, so the shown snapshot stays
                // as it is.
                if (!collected) return finish(std::move(collected).error());
                if (self && self->m_session.store() == store) {
                    self->show(std::move(*collected));
                    // The new snapshot is shown in any case; the closing notice appears just if
                    // the status line still shows this collection.
                    if (self->m_status->collectionStillShown(token))
                        self->m_status->showNotice("Assets collected in this project", 4.0);
                }
                finish(std::nullopt);
            });
        };
        // With no earlier edits to wait for, the collection starts at once.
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
    // The same text goes to the transcript and to the status line. In the transcript it replaces
    // the asset's former text and stays until resetViews clears the statuses.
    const std::string text = captionFailure(status);
    m_transcript->statuses[status.assetID] = text;
    m_transcript->relayout();
    m_status->importStatusChanged(status, text);
}

// The edits and menus controllers are made late in the constructor, so they are tested here. The
// inspector is not tested and has to exist before the first call.
void EditorWindow::updateControls() {
    m_inspector->update();
    if (m_edits) m_edits->updatePlayheadActions();
    updateClock();
    if (m_menus) m_menus->updateHeaderAction();
}

void EditorWindow::updateClock() {
    const double duration = m_snapshot ? m_snapshot->plan().duration.seconds() : 0;
    const QString total = qt(EditorStyle::playheadClock(duration, duration));
    m_root->setClockDuration(total);
    const QString text = qt(EditorStyle::playheadClock(m_playhead, duration)) + " / " + total;
    // This method runs on every playhead move, so the label and the button are written just when
    // their text differs.
    if (m_root->clockLabel()->text() != text) m_root->clockLabel()->setText(text);
    QAbstractButton* play = m_root->playButton();
    const QString title = m_playback->isPlaying() ? "Pause" : "Play";
    if (play->text() != title) {
        play->setText(title);
        play->setAccessibleName(title);
    }
    // While the preview plays, the button stays enabled even if canPlay says no, so that playback
    // can be paused.
    play->setEnabled(m_snapshot && duration > 0 && (m_playback->isPlaying() || m_playback->canPlay()));
    // The library's background analysis holds back while the preview plays.
    if (const auto& services = m_session.services()) {
        const bool playing = m_playback->isPlaying();
        // The services and the flag are compared together. If another project opens while nothing
        // plays, {A, false} becomes {B, false}, and the library of B is still told its state. When
        // neither has changed, the library is not called again.
        if (m_libraryPlayback != std::pair<const editor::ProjectServices*, bool>(services.get(), playing)) {
            m_libraryPlayback = {services.get(), playing};
            services->library().setPlaybackActive(playing);
        }
    }
}

// --- Menus -------------------------------------------------------------------------------------------------------

bool EditorWindow::respondsTo(Action action) const { return MenusController::respondsTo(action); }

bool EditorWindow::validate(const Command& command, CommandState& state) { return m_menus->validate(command, state); }

// The play button, the library pane and the preview come through here too, so their actions take
// the same path as menu commands.
void EditorWindow::perform(const Command& command) { m_menus->perform(command); }

}  // namespace tessary::app
