// The window's pane controllers: each made over the session and the views it wires, and bound to the part of the
// window's state its host asks for.
#include "TessaryApp/window/editor_window.hpp"

#include <QFileDialog>

#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

// The status line is dereferenced when the sources, project, edits, library and menus controllers
// are made, so it has to exist before them.
void EditorWindow::makeStatusLine() {
    m_panes.statusLine = std::make_unique<StatusLineController>(
        *header(), [this] { updateControls(); },
        [this] {
            // The status line can exist before the export controller does, hence the null test.
            if (m_panes.exports) m_panes.exports->forgetFinishedExport();
        });
}

// Fills in whichever of the listed callbacks a host declares; a missing field drops its branch at
// compile time. A host with only snapshot and beep gets just those two. A field whose name matches
// nothing here stays unset without a compile error, so its maker has to bind it. The lambdas read
// the window when called, so hosts see current values, not those from the time of binding.
template <class Host> void EditorWindow::bindWindow(Host& host) {
    // Each controller's host names the part of the window's state it asks for; the same name is bound alike.
    if constexpr (requires { host.snapshot; }) host.snapshot = [this] { return m_snapshot; };
    if constexpr (requires { host.selection; }) host.selection = [this] { return m_selection; };
    if constexpr (requires { host.select; })
        host.select = [this](Selection selection) { setSelection(std::move(selection)); };
    if constexpr (requires { host.playhead; }) host.playhead = [this] { return m_views.playhead; };
    if constexpr (requires { host.movePlayhead; })
        host.movePlayhead = [this](double seconds) { movePlayhead(seconds); };
    // The project controller is looked up at call time, so a host may be bound before that
    // controller is made, provided the callback is not called until then.
    if constexpr (requires { host.isStarting; }) host.isStarting = [this] { return m_panes.projects->isStarting(); };
    if constexpr (requires { host.isClosing; }) host.isClosing = [this] { return m_isClosing; };
    // Idle here ignores a running export. A controller that must count exports needs a callback
    // such as the project host's isBusy, which passes the choice through.
    if constexpr (requires { host.isIdle; }) host.isIdle = [this] { return !busy(false); };
    if constexpr (requires { host.beep; }) host.beep = [this] { beep(); };
    if constexpr (requires { host.updateControls; }) host.updateControls = [this] { updateControls(); };
    // Snapshots are shown through the presenter; hosts get no way to assign m_snapshot themselves.
    if constexpr (requires { host.show; })
        host.show = [this](editor::SnapshotPtr snapshot) { m_presenter.show(std::move(snapshot)); };
    if constexpr (requires { host.startStoreTask; })
        host.startStoreTask = [this](FailureNotice::Context context, editor::StoreTasks::Operation operation) {
            startStoreTask(context, std::move(operation));
        };
    // Uses the overload with a placement, so deliveries from a controller follow the same project
    // and 360 original rules as those from outside.
    if constexpr (requires { host.receive; })
        host.receive = [this](const editor::IncomingMedia& incoming, const IncomingPlacement& placement) {
            receive(incoming, placement);
        };
}

void EditorWindow::makeExportController() {
    ExportController::Host host;
    bindWindow(host);
    // False means that text which cannot be committed makes the call return false instead of being
    // discarded.
    host.finishTextEditing = [this] { return finishTextEditing(false); };
    host.clearTransientStatus = [this] { m_panes.statusLine->clearTransient(); };
    host.present = [this](const FailureNotice& notice) { m_panes.statusLine->present(notice); };
    host.forgetFailure = [this] { m_panes.statusLine->forgetFailure(); };
    host.panelParent = [this] { return m_views.root->window(); };
    host.reveal = [](const fs::path& file) { reveal_in_file_manager({file}); };
    // The application may set onExportEnded after this controller is made, or not at all. It is
    // therefore read on each call and tested, because calling an empty std::function throws.
    host.ended = [this] {
        if (onExportEnded) onExportEnded();
    };
    m_panes.exports = new ExportController(m_session, mainQueue(), *header(), *m_views.playback, std::move(host), this);
}

// Must run before makeEditsController(), which takes a reference to the inspector.
void EditorWindow::makeInspector() {
    InspectorController::Host host;
    bindWindow(host);
    // Only the action name is passed on; the middle argument of submitEdit stays empty for
    // inspector edits.
    host.submit = [this](std::vector<model::CommandDictionary> commands, std::optional<std::string> actionName) {
        submitEdit(std::move(commands), std::nullopt, std::move(actionName));
    };
    m_panes.inspector = new InspectorController(*m_views.root, *m_views.playback, std::move(host), this);
}

void EditorWindow::makeSourcesController() {
    SourcesController::Host host;
    bindWindow(host);
    host.runPanel = [this](QFileDialog& panel) { return runPanel(panel); };
    // Reaches the library controller only when a preview becomes ready, so the library need not
    // exist while this host is being built.
    host.previewReady = [this] { m_panes.library->finishChildReveal(); };
    m_panes.sources = new SourcesController(m_session, m_timers, *m_views.root, *m_panes.statusLine, *m_views.playback,
                                            *m_views.timeline, std::move(host), this);
    // Each tick of the session's watch checks the sources of what plays.
    m_session.sources().follow([this]() -> std::shared_ptr<const media::MediaComposition> {
        return m_views.playback->isPlaying() ? m_views.playback->composition() : nullptr;
    });
}

void EditorWindow::makeProjectController() {
    ProjectController::Host host;
    bindWindow(host);
    // Hands the caller's choice to busy(): true counts an export as busy, false does not.
    host.isBusy = [this](bool includingExport) { return busy(includingExport); };
    host.submit = [this](std::vector<model::CommandDictionary> commands) { submitEdit(std::move(commands)); };
    host.resetViews = [this] { resetViews(); };
    // The application hears of the new project first, then the library does. The application's
    // callback is optional and is tested on each call.
    host.installed = [this] {
        if (onRestorableStateChange) onRestorableStateChange();
        m_panes.library->projectInstalled();
    };
    // Gives the project controller a way to stop source checks without holding a reference to the
    // sources controller.
    host.cancelSourceChecks = [this] { m_panes.sources->cancel(); };
    m_panes.projects = new ProjectController(m_session, mainQueue(), *m_views.root, *m_views.transcript,
                                             *m_panes.statusLine, m_workers->transcript, std::move(host), this);
}

// Needs the status line and the inspector to exist already, as both are passed by reference. The
// library is reached only through a callback and can be made later.
void EditorWindow::makeEditsController() {
    EditsController::Host host;
    bindWindow(host);
    host.forgetChildReveal = [this] { m_panes.library->forgetChildReveal(); };
    // This runs in a circle: the controller asks the window to paste, and the window asks the same
    // controller to show the refusal when the clipboard has nothing usable. It works because
    // m_panes.edits is read at call time, after the assignment below.
    host.paste = [this] { paste(); };
    host.timelineDropPlacement = [this](double x) { return timelineDropPlacement(x); };
    m_panes.edits = new EditsController(m_session, *m_panes.statusLine, *m_views.root, *m_views.transcript,
                                        *m_views.timeline, *m_panes.inspector, std::move(host), this);
}

// Makes the menus last among the controllers they use: edits, library, sources, exports and the
// status line are all dereferenced in the constructor call. The chat is reached only through
// callbacks, so it matters only once a menu asks for it.
void EditorWindow::makeMenus() {
    MenusController::Host host;
    bindWindow(host);
    host.isChoosingMedia = [this] { return m_isChoosingMedia; };
    host.newProject = [this] { m_panes.projects->newProject(); };
    host.openProject = [this] { m_panes.projects->openProjectFromPanel(); };
    host.collectAssets = [this] { collectAssets(); };
    host.paste = [this] { paste(); };
    host.importMedia = [this] { importMedia(); };
    host.retryTranscription = [this] { retryTranscription(); };
    host.chatShown = [this] { return m_chat->isShown(); };
    // Opening or hiding the chat from a menu is animated; the host passes only the wanted state.
    host.showChat = [this](bool shown) { showChat(shown, true); };
    host.canClearChat = [this] { return m_chat->canClear(); };
    host.clearChat = [this] { m_chat->clear(); };
    host.chooseChatModel = [this] { m_chat->chooseModelFile(); };
    m_panes.menus =
        new MenusController(m_session, *m_views.root, *m_views.timeline, *m_views.playback, m_agentMarks,
                            {*m_panes.edits, *m_panes.library, *m_panes.sources, *m_panes.exports, *m_panes.statusLine},
                            std::move(host), this);
}

void EditorWindow::makeLibraryController() {
    LibraryController::Host host;
    bindWindow(host);
    // Shares the window's flag, so a panel opened by the library marks the window as choosing
    // media just as importMedia() does.
    host.setChoosingMedia = [this](bool choosing) { setChoosingMedia(choosing); };
    // Library edits arrive as a builder, not as finished commands, and go straight to the edits
    // controller. The completion callback is passed on to it.
    host.submit = [this](editor::EditSubmission::Builder build, std::function<void(bool)> completion) {
        m_panes.edits->submitBuilt(std::move(build), std::nullopt, std::nullopt, std::move(completion), std::nullopt,
                                   false);
    };
    // The library supplies its own store and destination, so the routing in receive() is skipped.
    // The empty note means that no notice about skipped originals travels with this import.
    host.startImport = [this](editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                              project::ImportDestination destination) {
        startImport(std::move(incoming), std::move(store), std::move(destination), std::nullopt);
    };
    host.rename = [this](const std::string& id, const std::string& title) { m_panes.edits->renameAsset(id, title); };
    host.locate = [this](const std::string& id) { m_panes.sources->locateLibrarySource(id); };
    host.retryAssets = [this](std::vector<std::string> ids) { retryAssets(std::move(ids)); };
    // validate() also fills in a CommandState, which is thrown away here: the library wants only
    // the yes or no. Its buttons thus follow the same rules as the menu items.
    host.isEnabled = [this](Action action) {
        CommandState state;
        return validate(Command{action}, state);
    };
    host.perform = [this](Action action) { perform(Command{action}); };
    m_panes.library =
        new LibraryController(m_session, *m_views.root, *m_panes.statusLine, *m_views.playback, std::move(host), this);
}

// Wires playback to the window first, then makes the controller that works with it.
void EditorWindow::makePreviewController() {
    m_views.playback->onTime = [this](double seconds) {
        // The flag is up only during this call, so movePlayhead() and what it calls directly can
        // tell a move made by playback from one made by the user. It has to be lowered right
        // after, or later moves would count as playback too.
        m_playheadFromPlayback = true;
        movePlayhead(seconds);
        m_playheadFromPlayback = false;
    };
    m_views.playback->onStateChange = [this] { updateControls(); };
    PreviewController::Host host;
    bindWindow(host);
    // Goes through the command route instead of calling playback directly, so the preview and the
    // menus toggle it in the same way.
    host.togglePlayback = [this] { perform(Command{Action::togglePlayback}); };
    host.forgetChildReveal = [this] { m_panes.library->forgetChildReveal(); };
    // Passes the completion callback through and leaves both middle arguments empty, so preview
    // edits carry no action name of their own.
    host.submit = [this](std::vector<model::CommandDictionary> commands, std::function<void(bool)> completion) {
        submitEdit(std::move(commands), std::nullopt, std::nullopt, std::move(completion));
    };
    host.windowPlacement = [this] { return windowPlacement(); };
    m_panes.preview = new PreviewController(m_session, mainQueue(), *m_views.playback, *m_views.root,
                                            m_workers->mediaKeys, std::move(host), this);
}

}  // namespace tessary::app
