#include "TessaryApp/editor_window.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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
using platform::JsonValue;

namespace {

// A folder path standardised with its links resolved, for telling whether two paths name one folder.
fs::path same_folder_key(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    fs::path canonical = fs::weakly_canonical(error ? folder : absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// A folder that holds a project, or the project.json inside one.
std::optional<fs::path> project_package(const fs::path& chosen) {
    std::error_code error;
    if (chosen.filename() == "project.json" && fs::is_regular_file(chosen, error)) return chosen.parent_path();
    if (fs::is_directory(chosen, error) &&
        (chosen.extension() == ".tessary" || fs::exists(chosen / "project.json", error)))
        return chosen;
    return std::nullopt;
}

constexpr const char* kNotAProject = "That isn’t a Tessary project. Choose another.";

// Runs `then` once every task has finished, one after another (tasks that finished already pass at once).
void after_all(std::vector<std::shared_ptr<editor::Completion>> tasks, std::function<void()> then) {
    if (tasks.empty()) return then();
    auto first = tasks.front();
    tasks.erase(tasks.begin());
    first->whenDone(
        [tasks = std::move(tasks), then = std::move(then)]() mutable { after_all(std::move(tasks), std::move(then)); });
}

}  // namespace

// Posts work to the Qt main thread from any thread.
struct EditorWindow::MainThreadQueue final : editor::MainQueue {
    void post(std::function<void()> job) override {
        QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    }
};

// What the open project's session tells the window: each goes to the view or status line that shows it.
struct EditorWindow::SessionBridge final : editor::SessionObserver {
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

// The identity of project.json at one moment: the error of its status, or the status itself (the file's, not
// a link's target).
struct EditorWindow::Stamp {
    int error = 0;
    platform::FileStamp file;
    mode_t mode = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;

    static Stamp read(const fs::path& path) {
        struct stat status {};
        if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Stamp{errno, {}, 0};
        return Stamp{0, platform::FileStamp::from_status(status), status.st_mode};
    }
};

EditorWindow::EditorWindow()
    : m_main(std::make_unique<MainThreadQueue>()),
      m_workers(std::make_unique<Workers>()),
      m_session(*m_main, m_timers),
      m_bridge(std::make_unique<SessionBridge>(*this)),
      m_root(new EditorRootView) {
    makeStatusLine();
    m_session.subscribe(*m_bridge);
    m_transcript = new TranscriptView;
    m_root->setTranscriptView(new TranscriptScrollView(m_transcript), m_transcript);
    m_playback = std::make_unique<PreviewPlayback>(m_timers);  // the library pane stops it for its panels
    makeLibraryController();
    auto* timelineScroll = new TimelineScrollView;
    m_timeline = timelineScroll->timeline();
    m_root->setTimelineView(timelineScroll);
    m_agentMarks.onChange = [this] {
        m_transcript->setAgentMarkedWords(m_agentMarks.marks().words);
        m_timeline->setAgentMarkedIDs(m_agentMarks.markedIDs());
    };
    makeInspector();
    m_root->setPreviewView(m_playback->surface());
    makeExportController();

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

    ui::CalmTextField* title = header()->titleField();
    connect(title, &QLineEdit::textEdited, this, [this] {
        m_titleWasEdited = true;
        header()->updateTitleWidth();
    });
    connect(title, &QLineEdit::editingFinished, this, [this] { titleEditingEnded(); });
    connect(title, &QLineEdit::returnPressed, this, [this] { (void)endTitleEditing(); });

    m_externalTimer.setInterval(1000);
    connect(&m_externalTimer, &QTimer::timeout, this, [this] {
        startExternalChangeCheck();
        m_sourcesPane->scheduleSourceCheck(false);
    });
    makeEditsController();
    wirePreview();
    m_libraryPane->wireDrops(*m_transcript, *m_timeline, [this](double x) { return timelineDropPlacement(x); });
    makeSourcesController();
    makeMenus();
    ControlBar* controls = m_inspector->controls();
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
    updateControls();
}

void EditorWindow::makeStatusLine() {
    m_status = std::make_unique<StatusLineController>(
        *header(), [this] { updateControls(); },
        [this] {
            if (m_export) m_export->forgetFinishedExport();
        });
}

template <class Host> void EditorWindow::bindWindow(Host& host) {
    // Each controller's host names the part of the window's state it asks for; the same name is bound alike.
    if constexpr (requires { host.snapshot; }) host.snapshot = [this] { return m_snapshot; };
    if constexpr (requires { host.selection; }) host.selection = [this] { return m_selection; };
    if constexpr (requires { host.select; })
        host.select = [this](Selection selection) { setSelection(std::move(selection)); };
    if constexpr (requires { host.playhead; }) host.playhead = [this] { return m_playhead; };
    if constexpr (requires { host.movePlayhead; })
        host.movePlayhead = [this](double seconds) { movePlayhead(seconds); };
    if constexpr (requires { host.isStarting; }) host.isStarting = [this] { return m_isStarting; };
    if constexpr (requires { host.isClosing; }) host.isClosing = [this] { return m_isClosing; };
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
    host.finishTextEditing = [this] { return finishTextEditing(false); };
    host.clearTransientStatus = [this] { m_status->clearTransient(); };
    host.present = [this](const FailureNotice& notice) { m_status->present(notice); };
    host.forgetFailure = [this] { m_status->forgetFailure(); };
    host.panelParent = [this] { return m_root->window(); };
    host.reveal = [](const fs::path& file) { reveal_in_file_manager({file}); };
    host.ended = [this] {
        if (onExportEnded) onExportEnded();
    };
    m_export = new ExportController(m_session, *m_main, m_timers, *header(), *m_playback, std::move(host), this);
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
    host.newProject = [this] { newProject(); };
    host.openProject = [this] { openProjectFromPanel(); };
    host.collectAssets = [this] { collectAssets(); };
    host.paste = [this] { paste(); };
    host.importMedia = [this] { importMedia(); };
    host.retryTranscription = [this] { retryTranscription(); };
    m_menus =
        new MenusController(m_session, *m_root, *m_timeline, *m_playback, m_agentMarks,
                            {*m_edits, *m_libraryPane, *m_sourcesPane, *m_export, *m_status}, std::move(host), this);
}

void EditorWindow::makeLibraryController() {
    LibraryController::Host host;
    bindWindow(host);
    host.setChoosingMedia = [this](bool choosing) { setChoosingMedia(choosing); };
    host.submit = [this](editor::EditSubmission::Builder build, std::function<void(bool)> completion) {
        m_edits->submitBuilt(std::move(build), std::nullopt, std::nullopt, std::move(completion), std::nullopt, false);
    };
    host.startImport = [this](editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                              project::ImportDestination destination) {
        startImport(std::move(incoming), std::move(store), std::move(destination), std::nullopt);
    };
    host.rename = [this](const std::string& id, const std::string& title) { m_edits->renameAsset(id, title); };
    host.locate = [this](const std::string& id) { m_sourcesPane->locateLibrarySource(id); };
    host.missingSources = [this]() -> const MissingSources& { return m_sourcesPane->missingSources(); };
    host.retryAssets = [this](std::vector<std::string> ids) { retryAssets(std::move(ids)); };
    host.isEnabled = [this](Action action) {
        CommandState state;
        return validate(Command{action}, state);
    };
    host.perform = [this](Action action) { perform(Command{action}); };
    m_libraryPane = new LibraryController(m_session, *m_root, *m_status, *m_playback, std::move(host), this);
}

void EditorWindow::wirePreview() {
    const QPointer self(this);
    m_playback->onTime = [this](double seconds) {
        m_playheadFromPlayback = true;
        movePlayhead(seconds);
        m_playheadFromPlayback = false;
    };
    m_playback->onStateChange = [this] { updateControls(); };
    PreviewView& preview = *m_playback->view();
    preview.onSelect = [self](const std::optional<PreviewSelection>& selection) {
        if (!self) return;
        // The inspector follows a clip or an overlay; the caption block has no controls of its own.
        const bool named = selection && selection->kind != PreviewSelection::Kind::captions;
        self->setSelection(named ? std::optional(selection->id) : std::nullopt);
    };
    preview.onTransform = [self](const PreviewSelection& selection, const model::Transform& transform, bool final) {
        if (self) self->handlePreviewTransform(selection, transform, final);
    };
    preview.onText = [self](const std::string& overlayId, const std::string& text) {
        if (self) self->submitEdit({editor::set_text_command(overlayId, text)});
    };
    preview.onDelete = [self](const std::string& overlayId) {
        if (self) self->submitEdit({editor::remove_command(overlayId)});
    };
    preview.onTogglePlayback = [self] {
        if (self) self->perform(Command{Action::togglePlayback});
    };
    preview.onPause = [self] {
        if (!self) return;
        self->m_libraryPane->forgetChildReveal();
        if (self->m_playback->isPlaying()) self->m_playback->setPlaying(false);
    };
    preview.onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->receive(incoming, IncomingPlacement{IncomingPlacement::AtPlayhead{}});
    };
    // Files dropped anywhere else in the window go where Paste puts them.
    m_root->onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->receive(incoming, self->windowPlacement());
    };
}

EditorWindow::~EditorWindow() {
    m_session.unsubscribe(*m_bridge);
    if (m_root && !m_root->parent()) delete m_root.data();
}

QWidget* EditorWindow::view() { return m_root; }

editor::MainQueue& EditorWindow::mainQueue() const { return *m_main; }

TitleHeader* EditorWindow::header() { return m_root->header(); }

void EditorWindow::setSpeechModelBadge(StatusBadgeView* badge) { m_root->setSpeechModelBadge(badge); }

void EditorWindow::upgradeFallbackTranscripts() {
    if (!m_session.services() || m_isClosing) return;
    m_session.services()->upgradeFallbackTranscripts();
    // A model that has just become ready is what a failed transcription was waiting for.
    if (!m_status->failedAssets().empty()) retryTranscription();
}

void EditorWindow::setExternalCheckInterval(std::chrono::milliseconds interval) {
    m_externalTimer.setInterval(static_cast<int>(interval.count()));
}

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
    if (m_session.directory() && !m_session.isClosed()) path = m_session.directory()->string();
    return EditorRestorationState{1, path, m_playhead, m_root->pane()};
}

std::string EditorWindow::recentDefaultsTitle(const std::string& folder) const {
    return recentProjectTitle(folder, AppDefaults::current());
}

// --- Opening, creating, reopening ------------------------------------------------------------------------------

bool EditorWindow::busy(bool includingExport) const {
    return m_isStarting || m_isClosing || isChoosingMedia() || (includingExport && hasExportTask());
}

bool EditorWindow::isEditingTitle() const { return m_root->header()->titleField()->hasFocus(); }

bool EditorWindow::endTitleEditing() {
    ui::CalmTextField* field = header()->titleField();
    if (!field->hasFocus()) return true;
    QWidget* window = field->window();
    if (window == nullptr) return false;
    // Taking the focus away ends the edit; the rename of the ended edit runs before anything else.
    field->clearFocus();
    if (field->hasFocus()) return false;
    return true;
}

void EditorWindow::setStarting(bool starting) {
    m_isStarting = starting;
    header()->titleField()->setEnabled(!m_isStarting && !m_isClosing);
}

std::optional<fs::path> EditorWindow::runPanel(QFileDialog& panel) {
    return run_panel(panel, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt);
}

void EditorWindow::newProject() {
    if (busy(true) || !endTitleEditing()) return;
    const std::optional<fs::path> chosen = runNewProjectPanel();
    if (!chosen) return;
    createProject(*chosen, [self = QPointer(this)](std::optional<project::StoreError> error) {
        if (self && error) self->presentProjectError(*error, true);
    });
}

std::optional<fs::path> EditorWindow::runNewProjectPanel() {
    setStarting(true);
    QFileDialog panel(m_root->window(), "New Tessary Project");
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setLabelText(QFileDialog::Accept, "Create");
    panel.selectFile("Untitled.tessary");
    const std::optional<fs::path> chosen = runPanel(panel);
    if (!chosen || m_isClosing) {
        setStarting(false);
        return std::nullopt;
    }
    m_isStarting = false;  // createProject brackets the creation itself
    return chosen;
}

void EditorWindow::createProject(const fs::path& folder, Done done) {
    if (m_isClosing) return done(std::nullopt);
    std::error_code error;
    // Anything at the path, a dangling link included, or a path that cannot be examined, is not a new folder.
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) {
        return done(project::StoreError{"project_exists", "Choose a new project folder."});
    }
    setStarting(true);
    const std::string title = same_folder_key(folder).filename().replace_extension().string();
    openStore(folder, true, title, [self = QPointer(this), done = std::move(done)](auto error) {
        if (self) self->setStarting(false);
        done(std::move(error));
    });
}

void EditorWindow::openProjectFromPanel() {
    if (busy(true)) return;
    QFileDialog panel(m_root->window(), "Open Tessary Project");
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::Accept, "Open");
    panel.setNameFilter("Tessary projects (project.json *.tessary);;All files (*)");
    const std::optional<fs::path> chosen = runPanel(panel);
    if (!chosen) return;
    const auto folder = project_package(*chosen);
    if (!folder) {
        m_status->clearTransient();
        header()->showStatus(kNotAProject);
        m_status->markEditError();
        return;
    }
    openProject(*folder, [self = QPointer(this)](std::optional<project::StoreError> error) {
        if (self && error) self->presentProjectError(*error, false);
    });
}

void EditorWindow::openProject(const fs::path& folder, Done done) {
    if (busy(false) || !endTitleEditing()) return done(std::nullopt);
    setStarting(true);
    if (m_session.store() && same_folder_key(m_session.store()->directory()) == same_folder_key(folder)) {
        setStarting(false);
        return done(std::nullopt);
    }
    openStore(folder, false, std::nullopt, [self = QPointer(this), done = std::move(done)](auto error) {
        if (self) self->setStarting(false);
        done(std::move(error));
    });
}

void EditorWindow::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) {
    const std::string title = recentDefaultsTitle(folder);
    if (!project::ProjectStore::looksLikeProject(folder)) {
        header()->showStatus(qt("“" + title + "” couldn’t be found, so it wasn’t reopened"), false, 10.0);
        return;
    }
    openProject(folder, [self = QPointer(this), folder, title, state](std::optional<project::StoreError> error) {
        if (!self) return;
        if (error) {
            if (error->code == "project_owned")
                self->header()->showStatus(qt("“" + title + "” is already open elsewhere, so it wasn’t reopened"),
                                           false, 10.0);
            else
                self->presentProjectError(*error, false);
            return;
        }
        if (!state || !self->m_session.store() || !state->projectPath) return;
        if (same_folder_key(*state->projectPath) != same_folder_key(self->m_session.store()->directory())) return;
        if (state->pane == EditorRestorationState::Pane::library)
            self->m_root->setPane(EditorRestorationState::Pane::library);
        if (state->playhead > 0) self->movePlayhead(state->playhead);
    });
}

void EditorWindow::presentProjectError(const project::StoreError& error, bool isNew) {
    editor::OperationError operation{error.code, error.message, {}};
    m_status->present(FailureNotice::make(
                          operation, isNew ? FailureNotice::Context::newProject : FailureNotice::Context::openProject),
                      error.detail.empty() ? std::nullopt : std::optional(qt(error.detail)));
}

void EditorWindow::openStore(const fs::path& folder, bool create, std::optional<std::string> title, Done done) {
    if (m_isClosing) return done(std::nullopt);
    auto opening = std::make_shared<editor::Completion>();
    m_opening = opening;
    auto finish = [self = QPointer(this), opening, done = std::move(done)](std::optional<project::StoreError> error) {
        if (self && self->m_opening == opening) self->m_opening.reset();
        opening->finish();
        done(std::move(error));
    };
    m_session.open(folder, create, std::move(title),
                   [self = QPointer(this), finish = std::move(finish)](
                       project::Result<std::optional<editor::ProjectSession::Opened>> opened) mutable {
                       if (!opened) return finish(std::move(opened).error());
                       if (!*opened) return finish(std::nullopt);
                       if (!self || self->m_isClosing) {
                           (*opened)->owner->close();
                           return finish(std::nullopt);
                       }
                       self->prepareTranscript(std::move(**opened), std::move(finish));
                   });
}

void EditorWindow::prepareTranscript(editor::ProjectSession::Opened opened, Done finish) {
    // A long transcript's first layout needs much that depends on the snapshot alone: it is prepared on a
    // worker, so the install that follows only places the words.
    editor::MainQueue& main = *m_main;
    (void)m_workers->transcript.submit([self = QPointer(this), &main, finish = std::move(finish),
                                        opened = std::move(opened),
                                        font = TranscriptView::wordFont()](std::stop_token) mutable {
        TranscriptView::Preparation prepared = TranscriptView::prepare(opened.snapshot, font);
        main.post([self, finish = std::move(finish), opened = std::move(opened),
                   prepared = std::move(prepared)]() mutable {
            std::shared_ptr<project::ProjectOwner> owner = opened.owner;
            if (!self || self->m_isClosing) {
                owner->close();
                return finish(std::nullopt);
            }
            self->installProject(
                std::move(opened),
                [self, prepared = std::move(prepared)]() mutable { self->m_transcript->adopt(std::move(prepared)); },
                [owner, finish = std::move(finish)](bool installed) mutable {
                    if (!installed) owner->close();
                    finish(std::nullopt);
                });
        });
    });
}

void EditorWindow::installProject(editor::ProjectSession::Opened opened, std::function<void()> beforeShow,
                                  std::function<void(bool installed)> done) {
    if (m_isClosing) return done(false);
    // The old project's import progress is no longer reported.
    m_status->forgetImportProgress();
    // Wind the previous project down: no new outside-edit checks; the running one ends first, then the session
    // waits for every queued edit, store operation and import of the old project.
    m_externalTimer.stop();
    m_sourcesPane->cancel();
    auto afterChecks = [self = QPointer(this), opened = std::move(opened), beforeShow = std::move(beforeShow),
                        done = std::move(done)]() mutable {
        if (!self || self->m_isClosing) return done(false);
        editor::SnapshotPtr first = opened.snapshot;
        self->m_session.install(
            std::move(opened),
            [self, first = std::move(first), beforeShow = std::move(beforeShow)]() mutable {
                if (self) self->showInstalled(std::move(first), std::move(beforeShow));
            },
            std::move(done));
    };
    if (m_externalTask)
        m_externalTask->whenDone(std::move(afterChecks));
    else
        afterChecks();
}

void EditorWindow::showInstalled(editor::SnapshotPtr first, std::function<void()> beforeShow) {
    // The session has just installed the project; nothing suspends until the first snapshot is on show.
    m_externalTask.reset();
    m_externalStamp.reset();
    m_status->reset();
    m_sourcesPane->reset();
    m_previewLive.reset();
    m_previewDragging = false;
    m_selection.reset();
    m_libraryPane->forgetChildReveal();
    m_snapshot.reset();
    m_playback->clear();
    m_storeToken = QUuid::createUuid();
    m_playhead = 0;
    m_transcript->statuses.clear();
    m_transcript->setSelectedIDs({});
    m_timeline->selectItem(std::nullopt);
    if (beforeShow) beforeShow();
    show(std::move(first));
    header()->showStatus(QString());
    header()->setAction(std::nullopt, nullptr);
    if (QWidget* window = m_root->window()) window->setWindowFilePath(qt(store()->directory().string()));
    noteRecentProject(store()->directory().string(), m_snapshot->project.title, AppDefaults::current());
    if (onRestorableStateChange) onRestorableStateChange();
    m_externalTimer.start();
    m_libraryPane->projectInstalled();
}

// --- Closing ---------------------------------------------------------------------------------------------------

void EditorWindow::close(std::function<void()> done) {
    if (m_isClosing) return done();
    (void)finishTextEditing(true);
    m_isClosing = true;
    setStarting(m_isStarting);
    m_externalTimer.stop();
    m_sourcesPane->cancel();
    m_export->cancelExport();
    m_selection.reset();
    m_libraryPane->forgetChildReveal();
    m_playback->clear();
    // Every writer ends before the session releases the ownership lock: the export, the opening, the running
    // check; the session adds the queued edits and its store operations.
    std::vector<std::shared_ptr<editor::Completion>> writers;
    if (auto exporting = m_export->taskDone()) writers.push_back(exporting);
    if (m_opening) writers.push_back(m_opening);
    if (m_externalTask) writers.push_back(m_externalTask);
    m_session.close(std::move(writers), std::move(done));
}

void EditorWindow::performTextFinderAction(int tag) {
    if (m_isClosing) return;
    // With the library showing, Find belongs to the library's search, which this window does not have yet.
    if (m_root->pane() == EditorRestorationState::Pane::library && editor::textFinderAction(tag)) return;
    // The other find commands work on the transcript: it comes forward (its pane offers no finder of its own).
    if (m_root->pane() == EditorRestorationState::Pane::library)
        m_root->setPane(EditorRestorationState::Pane::transcript);
}

bool EditorWindow::finishTextEditing(bool force) {
    if (!m_transcript->finishTextEditing(force)) return false;
    if (!isEditingTitle()) return true;
    if (endTitleEditing()) return true;
    return force;
}

// --- Snapshot installation -------------------------------------------------------------------------------------

void EditorWindow::show(editor::SnapshotPtr snapshot) {
    if (!snapshot) return;
    const model::Project& project = snapshot->project;
    if (m_snapshot && m_snapshot->project.id == project.id && project.revision < m_snapshot->project.revision) return;
    if (m_session.store() && (!m_snapshot || m_snapshot->project.title != project.title))
        setRecentProjectTitle(project.title, m_session.store()->directory().string(), AppDefaults::current());
    editor::SnapshotPtr previous = std::exchange(m_snapshot, std::move(snapshot));
    m_transcript->setSnapshot(m_snapshot);
    m_libraryPane->refresh();
    // The library follows the project: new, changed and removed sources are analysed in the background.
    if (m_session.services()) m_session.services()->reconcileLibrary();
    m_timeline->setSnapshot(m_snapshot);
    m_root->setOverlayLanesShown(!m_snapshot->project.overlays.empty());
    m_agentMarks.prune(*m_snapshot);
    m_edits->updateSelectionRange();
    showPreview(previous);
    if (!(m_session.store() && m_snapshot->plan().duration.seconds() > 0 && !m_snapshot->plan().spans.empty()) &&
        !m_playback->composition()) {
        // Nothing to preview: no source can be missing from it.
        m_sourcesPane->clearForEmptyPreview();
    }
    // Freeing a long project's snapshot takes tens of milliseconds: when this was its last holder, the
    // release happens off the main thread.
    m_session.release(std::move(previous));
    if (!isEditingTitle()) {
        const QString title = qt(shownTitle().value_or("Untitled"));
        if (header()->titleField()->text() != title) {
            header()->titleField()->setText(title);
            header()->updateTitleWidth();
        }
    }
    m_libraryPane->advanceChildReveal();
    if (QWidget* window = m_root->window(); window && window != m_root.data())
        window->setWindowTitle(qt(m_snapshot->project.title));
    movePlayhead(m_playhead);
    updateControls();
}

void EditorWindow::showPreview(const editor::SnapshotPtr& previous) {
    if (m_snapshot->keptMediaKey.made()) return showInPreview(m_snapshot);
    // Printing and digesting a long plan for its key takes tens of milliseconds: it is made off the main thread
    // while the other views show the snapshot (and the store goes on with the next edit), and the preview
    // follows once it is made, if still current. An edit that left the plan as it was (a rename) takes the key
    // of the snapshot shown before it.
    editor::SnapshotPtr earlier = previous && previous->keptMediaKey.made() ? previous : nullptr;
    editor::MainQueue& main = *m_main;
    (void)m_workers->mediaKeys.submit(
        [self = QPointer(this), &main, snapshot = m_snapshot, earlier = std::move(earlier)](std::stop_token) mutable {
            (void)(earlier ? snapshot->mediaKeyAfter(*earlier) : snapshot->mediaKey());
            earlier.reset();  // possibly its last holder: freed here, off the main thread
            main.post([self, snapshot]() mutable {
                if (!self || self->m_isClosing || self->m_snapshot != snapshot) {
                    // Another snapshot is on show: this one may be freed off the main thread.
                    if (self) self->m_session.release(std::move(snapshot));
                    return;
                }
                self->showInPreview(snapshot);
                self->updateControls();
            });
        });
}

void EditorWindow::showInPreview(const editor::SnapshotPtr& snapshot) {
    // The snapshot the preview showed until now may have no other holder: it is freed off the main thread.
    editor::SnapshotPtr shownBefore = m_playback->snapshot();
    m_playback->show(snapshot, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt,
                     m_playhead);
    if (shownBefore && shownBefore != snapshot) m_session.release(std::move(shownBefore));
}

void EditorWindow::movePlayhead(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    const double duration = m_snapshot ? m_snapshot->plan().duration.seconds() : 0;
    seconds = std::max(0.0, std::min(seconds, duration));
    const bool changed = seconds != m_playhead;
    m_playhead = seconds;
    if (changed && onRestorableStateChange) onRestorableStateChange();
    m_timeline->setPlayhead(seconds);
    m_transcript->setPlayhead(seconds);
    if (m_edits) m_edits->updatePlayheadActions();
    updateClock();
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
    if (!m_session.store() || !m_snapshot || m_isStarting)
        return done(std::unexpected(token ? otherProject : noProject));
    if (m_storeToken != token) return done(std::unexpected(otherProject));
    // The request of the attempt that was applied decides whether the edit was an undo or redo of the agent's.
    auto request = std::make_shared<std::string>();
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
            done(std::move(applied));
        });
}

void EditorWindow::reportEditFailure(const project::StoreError& error) {
    m_status->present(
        FailureNotice::make(editor::OperationError{error.code, error.message, {}}, FailureNotice::Context::edit));
    m_status->markEditError();
}

void EditorWindow::setSelection(Selection selection) {
    m_libraryPane->forgetChildReveal();  // the user's choice wins over a reveal still waiting for its snapshot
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
    if (!m_session.store() || m_isStarting || m_isClosing) return;
    const QUuid token = m_status->startCollection();
    auto store = m_session.store();
    auto previous = m_session.edits().tail();
    auto task = startStoreTask(FailureNotice::Context::edit, [self = QPointer(this), store, previous,
                                                              token](editor::StoreTasks::Finish finish) {
        auto collect = [self, store, token, finish = std::move(finish)]() mutable {
            if (!self || self->m_session.store() != store) return finish(std::nullopt);
            const std::string operationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
            self->m_session.collectAssets(operationId, [self, store, token, finish = std::move(finish)](
                                                           project::Result<editor::SnapshotPtr> collected) {
                if (!collected) return finish(std::move(collected).error());
                if (self && self->m_session.store() == store) {
                    self->show(std::move(*collected));
                    if (self->m_status->collectionStillShown(token))
                        self->m_status->showNotice("Assets collected in this project", 4.0);
                }
                finish(std::nullopt);
            });
        };
        if (previous)
            previous->whenDone(std::move(collect));
        else
            collect();
    });
    // Edits submitted from now on wait for the collection.
    m_session.edits().then([task](std::function<void()> done) { task->whenDone(std::move(done)); });
}

void EditorWindow::handlePreviewTransform(const PreviewSelection& selection, const model::Transform& transform,
                                          bool ended) {
    m_libraryPane->forgetChildReveal();
    if (!m_isClosing) updateControls();
    if (ended) {
        m_previewDragging = false;
        if (!m_session.store() || !m_snapshot || m_isStarting || m_isClosing) return dropLivePreviewOverride();
        submitEdit({preview_transform_command(selection, transform, m_snapshot->project)}, std::nullopt, std::nullopt,
                   [self = QPointer(this)](bool applied) {
                       if (self) self->previewEditFinished(applied);
                   });
        return;
    }
    // A drag step: the placement shows at once, the project is untouched until the drag ends. Without a
    // composition the paused frame is only marked for redrawing.
    m_previewDragging = true;
    m_previewLive = std::pair{selection, transform};
    showPreviewOverride(selection, transform);
}

void EditorWindow::showPreviewOverride(const PreviewSelection& selection, const model::Transform& transform) {
    const auto& media = m_playback->composition();
    if (!media || !m_snapshot) return;
    if (selection.kind == PreviewSelection::Kind::captions) {
        const double size = m_snapshot->project.captionSettings.fontSize;
        const double scale =
            size > 0 ? resized_caption_font_size(size, transform.scale, m_snapshot->project.output) / size : 1;
        if (!media->setPreviewCaption(transform.x, transform.y, scale)) return;
    } else if (!media->setPreviewTransform(selection.id, transform)) {
        return;  // a transform the compositor refuses is not shown
    }
    m_playback->view()->refreshPausedFrame();
}

void EditorWindow::previewEditFinished(bool applied) {
    // An applied edit's snapshot shows the new placement; otherwise the picture returns to the project's.
    if (applied) {
        if (!m_previewDragging) m_previewLive.reset();
        return;
    }
    dropLivePreviewOverride();
}

void EditorWindow::dropLivePreviewOverride() {
    // A new drag that has already started keeps its placement.
    if (!m_previewLive || m_previewDragging) return;
    m_previewLive.reset();
    m_playback->view()->live.reset();
    m_playback->view()->clearPreviewOverrides();
}

// --- Title -------------------------------------------------------------------------------------------------------

std::optional<std::string> EditorWindow::shownTitle() const {
    if (m_submittedTitle && m_submittedTitle->store == m_session.store()) return m_submittedTitle->title;
    if (m_snapshot) return m_snapshot->project.title;
    return std::nullopt;
}

void EditorWindow::titleEditingEnded() {
    ui::CalmTextField* field = header()->titleField();
    const std::optional<std::string> shown = shownTitle();
    const QString fallback = qt(shown.value_or("Untitled"));
    const QString trimmed = field->text().trimmed();
    if (!m_titleWasEdited || trimmed.isEmpty()) {
        if (field->text() != fallback) field->setText(fallback);
    } else if (m_session.store() && !m_isStarting && !m_isClosing && (!shown || trimmed.toStdString() != *shown)) {
        const QUuid key = QUuid::createUuid();
        m_submittedTitle = SubmittedTitle{m_session.store(), trimmed.toStdString(), key};
        if (m_snapshot) submitEdit({model::to_command(model::commands::Rename{trimmed.toStdString()})});
        // The submitted title stays on show until the chain has passed the rename; later edits wait for that.
        m_session.edits().then([self = QPointer(this), key](std::function<void()> done) {
            if (self && (!self->m_submittedTitle || self->m_submittedTitle->key == key)) {
                self->m_submittedTitle.reset();
                if (!self->isEditingTitle() && self->m_snapshot) {
                    const QString title = qt(self->m_snapshot->project.title);
                    if (self->header()->titleField()->text() != title) self->header()->titleField()->setText(title);
                }
            }
            done();
        });
    }
    m_titleWasEdited = false;
    header()->updateTitleWidth();
}

// --- Status line -------------------------------------------------------------------------------------------------

void EditorWindow::handleImportStatus(const project::ImportStatus& status) {
    const std::string text = captionFailure(status);
    m_transcript->statuses[status.assetID] = text;
    m_transcript->relayout();
    m_status->importStatusChanged(status, text);
}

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
    if (m_root->clockLabel()->text() != text) m_root->clockLabel()->setText(text);
    QAbstractButton* play = m_root->playButton();
    const QString title = m_playback->isPlaying() ? "Pause" : "Play";
    if (play->text() != title) {
        play->setText(title);
        play->setAccessibleName(title);
    }
    play->setEnabled(m_snapshot && duration > 0 && (m_playback->isPlaying() || m_playback->canPlay()));
    // The library's background analysis holds back while the preview plays.
    if (const auto& services = m_session.services()) {
        const bool playing = m_playback->isPlaying();
        if (m_libraryPlayback != std::pair<const editor::ProjectServices*, bool>(services.get(), playing)) {
            m_libraryPlayback = {services.get(), playing};
            services->library().setPlaybackActive(playing);
        }
    }
}

// --- Outside edits of project.json -------------------------------------------------------------------------------

void EditorWindow::startExternalChangeCheck() {
    if (!m_session.store() || m_externalTask || m_isClosing) return;
    auto task = std::make_shared<editor::Completion>();
    m_externalTask = task;
    auto store = m_session.store();
    auto end = [self = QPointer(this), task] {
        if (self && self->m_externalTask == task) self->m_externalTask.reset();
        task->finish();
    };
    editor::MainQueue& main = *m_main;
    (void)m_workers->stamps.submit([self = QPointer(this), store, end, &main](std::stop_token) {
        auto stamp = std::make_shared<const Stamp>(Stamp::read(store->directory() / "project.json"));
        main.post([self, store, end, stamp] {
            if (!self || self->m_session.store() != store) return end();
            if (self->m_externalStamp && *self->m_externalStamp == *stamp) {
                ++self->m_externalChecks;
                return end();
            }
            auto synchronize = [self, store, end, stamp] {
                if (!self || self->m_session.store() != store || self->m_isClosing) return end();
                store->synchronizeAndRead(
                    [self, store, end, stamp](project::Result<editor::EditorStore::Current> current) {
                        if (!self || self->m_session.store() != store) return end();
                        ++self->m_externalChecks;
                        if (!current) {
                            // A busy store is asked again on a later tick; any other refusal is shown once per state
                            // of the file.
                            if (current.error().code != "project_busy") {
                                self->m_externalStamp = stamp;
                                const project::StoreError& error = current.error();
                                self->m_status->present(FailureNotice::make(
                                    editor::diagnosed_operation_error(error.code, error.message, error.detail),
                                    FailureNotice::Context::edit));
                            }
                            return end();
                        }
                        self->m_externalStamp = stamp;
                        if (current->adopted) {
                            self->show(current->snapshot);
                            self->m_status->clearTransient();
                            self->header()->showStatus("Project updated", false, 4.0);
                        }
                        end();
                    });
            };
            // Queued local edits finish before an outside edit is looked at.
            if (auto tail = self->m_session.edits().tail(); tail && !tail->isDone())
                tail->whenDone(std::move(synchronize));
            else
                synchronize();
        });
    });
}

// --- Menus -------------------------------------------------------------------------------------------------------

bool EditorWindow::respondsTo(Action action) const { return MenusController::respondsTo(action); }

bool EditorWindow::validate(const Command& command, CommandState& state) { return m_menus->validate(command, state); }

void EditorWindow::perform(const Command& command) { m_menus->perform(command); }

}  // namespace tessary::app
