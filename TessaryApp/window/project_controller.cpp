// The project open in the window: New, Open and reopening, the opening under the ownership lock and the
// install, the title field and what the session's watch of project.json found.
#include "TessaryApp/window/project_controller.hpp"

#include <system_error>

#include <QFileDialog>
#include <QLabel>
#include <QPointer>

#include "QuorvelUI/calm_text_field.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/models/recent_projects.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// A folder path standardised with its links resolved, for telling whether two paths name one folder.
fs::path same_folder_key(const fs::path& folder) {
    // The std::error_code overloads report a failure through the value instead of throwing.
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    // weakly_canonical resolves the part of the path that exists and appends the rest, so this
    // also works for a folder not created yet, as createProject needs.
    fs::path canonical = fs::weakly_canonical(error ? folder : absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// A folder that holds a project, or the project.json inside one.
std::optional<fs::path> project_package(const fs::path& chosen) {
    std::error_code error;
    // Choosing /x/Film.tessary/project.json gives /x/Film.tessary, so both ways of choosing a
    // project lead to the same folder.
    if (chosen.filename() == "project.json" && fs::is_regular_file(chosen, error)) return chosen.parent_path();
    // A folder ending in .tessary is accepted by its name alone, so opening it can still fail
    // later. A folder with another name must contain project.json.
    if (fs::is_directory(chosen, error) &&
        (chosen.extension() == ".tessary" || fs::exists(chosen / "project.json", error)))
        return chosen;
    return std::nullopt;
}

// The New and Open panels: what they choose and their button's title.
void prepare_panel(QFileDialog& panel, QFileDialog::AcceptMode mode, QFileDialog::FileMode files, const char* accept) {
    panel.setAcceptMode(mode);
    panel.setFileMode(files);
    panel.setLabelText(QFileDialog::Accept, accept);
}

constexpr const char* kNotAProject = "That isn’t a Tessary project. Choose another.";

}  // namespace

ProjectController::ProjectController(editor::ProjectSession& session, editor::MainQueue& main, EditorRootView& root,
                                     TranscriptView& transcript, StatusLineController& status,
                                     platform::SerialExecutor& transcriptWorker, Host host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_main(main),
      m_root(root),
      m_transcript(transcript),
      m_status(status),
      m_transcriptWorker(transcriptWorker),
      m_host(std::move(host)) {
    ui::CalmTextField* title = m_root.header()->titleField();
    // Qt emits textEdited for the user's typing but not for setText, so titles set from code never
    // count as an edit. They also skip this width update, which is why updateTitle makes its own.
    connect(title, &QLineEdit::textEdited, this, [this] {
        m_titleWasEdited = true;
        m_root.header()->updateTitleWidth();
    });
    connect(title, &QLineEdit::editingFinished, this, [this] { titleEditingEnded(); });
    connect(title, &QLineEdit::returnPressed, this, [this] { (void)endTitleEditing(); });
}

ProjectController::~ProjectController() = default;

bool ProjectController::isEditingTitle() const { return m_root.header()->titleField()->hasFocus(); }

// Returns true when no title edit is left in progress, which callers require before they switch
// projects. Losing the focus emits editingFinished, so titleEditingEnded has run by the time
// clearFocus returns.
bool ProjectController::endTitleEditing() {
    ui::CalmTextField* field = m_root.header()->titleField();
    if (!field->hasFocus()) return true;
    QWidget* window = field->window();
    if (window == nullptr) return false;
    // Taking the focus away ends the edit; the rename of the ended edit runs before anything else.
    field->clearFocus();
    // The focus may stay where it was; false then tells the caller to give up what it was about to
    // start.
    if (field->hasFocus()) return false;
    return true;
}

// Leaves the field alone while it has the focus, so a new snapshot can't overwrite what the user
// is typing.
void ProjectController::updateTitle() {
    if (isEditingTitle()) return;
    TitleHeader& header = *m_root.header();
    const QString title = qt(shownTitle().value_or("Untitled"));
    if (header.titleField()->text() != title) {
        header.titleField()->setText(title);
        header.updateTitleWidth();
    }
}

// Hands back the completion of an opening still under way, so that the caller can wait for it; the
// list is empty when there is none.
std::vector<std::shared_ptr<editor::Completion>> ProjectController::close() {
    // Passing the current value changes no state: it makes setStarting ask the host again whether
    // the window is closing, which disables the title field.
    setStarting(m_isStarting);
    std::vector<std::shared_ptr<editor::Completion>> writers;
    if (m_opening) writers.push_back(m_opening);
    return writers;
}

void ProjectController::setExternalCheckInterval(std::chrono::milliseconds interval) {
    m_session.outsideEdits().setInterval(interval);
}

void ProjectController::outsideEditTakenIn() {
    m_status.clearTransient();
    m_root.header()->showStatus("Project updated", false, 4.0);
}

void ProjectController::outsideEditRefused(const project::StoreError& error) {
    m_status.present(FailureNotice::make(editor::diagnosed_operation_error(error.code, error.message, error.detail),
                                         FailureNotice::Context::edit));
}

// The field is enabled only when nothing is starting and the window isn't closing. The host is
// asked at the time of the call, so a later change of its answer shows only after another call.
void ProjectController::setStarting(bool starting) {
    m_isStarting = starting;
    m_root.header()->titleField()->setEnabled(!m_isStarting && !m_host.isClosing());
}

void ProjectController::newProject() {
    // The title edit must end before setStarting(true): titleEditingEnded submits no rename while
    // m_isStarting is set, so the other order would lose the typed title.
    if (m_host.isBusy(true) || !endTitleEditing()) return;
    const std::optional<fs::path> chosen = runNewProjectPanel();
    if (!chosen) return;
    createProject(*chosen, [self = QPointer(this)](std::optional<project::StoreError> error) {
        if (self && error) self->presentProjectError(*error, true);
    });
}

std::optional<fs::path> ProjectController::runPanel(QFileDialog& panel) {
    return run_panel(panel, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt);
}

std::optional<fs::path> ProjectController::runNewProjectPanel() {
    // Marks the window as starting while the panel is open, which also keeps the title field
    // disabled.
    setStarting(true);
    QFileDialog panel(m_root.window(), "New Tessary Project");
    prepare_panel(panel, QFileDialog::AcceptSave, QFileDialog::AnyFile, "Create");
    panel.selectFile("Untitled.tessary");
    const std::optional<fs::path> chosen = runPanel(panel);
    // The window may have begun closing while the panel was open, so a chosen folder is dropped in
    // that case too.
    if (!chosen || m_host.isClosing()) {
        setStarting(false);
        return std::nullopt;
    }
    m_isStarting = false;  // createProject brackets the creation itself
    return chosen;
}

void ProjectController::createProject(const fs::path& folder, Done done) {
    if (m_host.isClosing()) return done(std::nullopt);
    std::error_code error;
    // Anything at the path, a dangling link included, or a path that cannot be examined, is not a new folder.
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) {
        return done(project::StoreError{"project_exists", "Choose a new project folder."});
    }
    setStarting(true);
    // The title is the folder name without its last extension: "Film.tessary" gives "Film" and
    // "My.Film.tessary" gives "My.Film".
    const std::string title = same_folder_key(folder).filename().replace_extension().string();
    // The starting state ends before done runs, so done sees the window ready again. done is
    // called even when the controller is gone.
    openStore(folder, true, title, [self = QPointer(this), done = std::move(done)](auto error) {
        if (self) self->setStarting(false);
        done(std::move(error));
    });
}

void ProjectController::openProjectFromPanel() {
    if (m_host.isBusy(true)) return;
    QFileDialog panel(m_root.window(), "Open Tessary Project");
    prepare_panel(panel, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "Open");
    panel.setNameFilter("Tessary projects (project.json *.tessary);;All files (*)");
    const std::optional<fs::path> chosen = runPanel(panel);
    if (!chosen) return;
    const auto folder = project_package(*chosen);
    if (!folder) {
        m_status.clearTransient();
        m_root.header()->showStatus(kNotAProject);
        m_status.markEditError();
        return;
    }
    openProject(*folder, [self = QPointer(this)](std::optional<project::StoreError> error) {
        if (self && error) self->presentProjectError(*error, false);
    });
}

void ProjectController::openProject(const fs::path& folder, Done done) {
    // done gets no error here although nothing was opened. A caller that needs to know must look
    // at the session's store, as reopenProject does.
    if (m_host.isBusy(false) || !endTitleEditing()) return done(std::nullopt);
    setStarting(true);
    // Comparing resolved paths means that a link or a relative path to the open project counts as
    // the same folder. The project then stays open as it is and no error is reported.
    if (m_session.store() && same_folder_key(m_session.store()->directory()) == same_folder_key(folder)) {
        setStarting(false);
        return done(std::nullopt);
    }
    openStore(folder, false, std::nullopt, [self = QPointer(this), done = std::move(done)](auto error) {
        if (self) self->setStarting(false);
        done(std::move(error));
    });
}

void ProjectController::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) {
    const std::string title = recentProjectTitle(folder, AppDefaults::current());
    // Checked before opening, so a project that was moved or deleted gives a passing status line
    // instead of a failure notice.
    if (!project::ProjectStore::looksLikeProject(folder)) {
        m_root.header()->showStatus(qt("“" + title + "” couldn’t be found, so it wasn’t reopened"), false, 10.0);
        return;
    }
    openProject(folder, [self = QPointer(this), folder, title, state](std::optional<project::StoreError> error) {
        if (!self) return;
        if (error) {
            // A project owned elsewhere is an expected result of reopening, so it gets a status
            // line too; other errors go through the usual notice.
            if (error->code == "project_owned")
                self->m_root.header()->showStatus(
                    qt("“" + title + "” is already open elsewhere, so it wasn’t reopened"), false, 10.0);
            else
                self->presentProjectError(*error, false);
            return;
        }
        // No error doesn't prove that this project opened: openProject also ends that way when the
        // window is busy or closing. The saved state is applied only if the store now open is the
        // folder the state was saved for.
        if (!state || !self->m_session.store() || !state->projectPath) return;
        if (same_folder_key(*state->projectPath) != same_folder_key(self->m_session.store()->directory())) return;
        if (state->pane == EditorRestorationState::Pane::library)
            self->m_root.setPane(EditorRestorationState::Pane::library);
        // The playhead moves only for a saved position above zero; otherwise it stays where the
        // install left it.
        if (state->playhead > 0) self->m_host.movePlayhead(state->playhead);
    });
}

// The detail travels apart from the message, and an empty one is passed as no detail at all.
void ProjectController::presentProjectError(const project::StoreError& error, bool isNew) {
    editor::OperationError operation{error.code, error.message, {}};
    m_status.present(FailureNotice::make(
                         operation, isNew ? FailureNotice::Context::newProject : FailureNotice::Context::openProject),
                     error.detail.empty() ? std::nullopt : std::optional(qt(error.detail)));
}

// Opens through the session, then prepares the transcript and installs the project. The host is
// asked again after each asynchronous step, because the window may start closing in between.
void ProjectController::openStore(const fs::path& folder, bool create, std::optional<std::string> title, Done done) {
    if (m_host.isClosing()) return done(std::nullopt);
    // This completion is what close() gives out while the opening runs.
    auto opening = std::make_shared<editor::Completion>();
    m_opening = opening;
    // Clears m_opening only if it still belongs to this opening, so a later one isn't forgotten.
    // The completion finishes even when the controller is gone, since someone may be waiting on
    // it, and done comes last.
    auto finish = [self = QPointer(this), opening, done = std::move(done)](std::optional<project::StoreError> error) {
        if (self && self->m_opening == opening) self->m_opening.reset();
        opening->finish();
        done(std::move(error));
    };
    m_session.open(folder, create, std::move(title),
                   [self = QPointer(this), finish = std::move(finish)](
                       project::Result<std::optional<editor::ProjectSession::Opened>> opened) mutable {
                       // There are three results: an error, an empty value that ends the opening
                       // without one, and an opened project that comes with its owner.
                       if (!opened) return finish(std::move(opened).error());
                       if (!*opened) return finish(std::nullopt);
                       // Nobody is left to install the project, so its owner is closed here;
                       // otherwise the ownership would stay held.
                       if (!self || self->m_host.isClosing()) {
                           (*opened)->owner->close();
                           return finish(std::nullopt);
                       }
                       self->prepareTranscript(std::move(**opened), std::move(finish));
                   });
}

void ProjectController::prepareTranscript(editor::ProjectSession::Opened opened, Done finish) {
    // A long transcript's first layout needs much that depends on the snapshot alone: it is prepared on a
    // worker, so the install that follows only places the words.
    editor::MainQueue& main = m_main;
    (void)m_transcriptWorker.submit([self = QPointer(this), &main, finish = std::move(finish),
                                     opened = std::move(opened),
                                     font = TranscriptView::wordFont()](std::stop_token) mutable {
        // Runs on the worker, so it uses only the captured snapshot and font and leaves the
        // controller alone. The font was fetched before the hop.
        TranscriptView::Preparation prepared = TranscriptViewPreparation::prepare(opened.snapshot, font);
        main.post(
            [self, finish = std::move(finish), opened = std::move(opened), prepared = std::move(prepared)]() mutable {
                // The owner is copied before opened is moved into the install, because it is still
                // needed if the install doesn't happen.
                std::shared_ptr<project::ProjectOwner> owner = opened.owner;
                if (!self || self->m_host.isClosing()) {
                    owner->close();
                    return finish(std::nullopt);
                }
                self->installProject(
                    std::move(opened),
                    [self, prepared = std::move(prepared)]() mutable { self->m_transcript.adopt(std::move(prepared)); },
                    [owner, finish = std::move(finish)](bool installed) mutable {
                        // After a successful install the owner is left open. Either way finish
                        // gets no error, so a project that wasn't installed is not reported as a
                        // failure.
                        if (!installed) owner->close();
                        finish(std::nullopt);
                    });
            });
    });
}

void ProjectController::installProject(editor::ProjectSession::Opened opened, std::function<void()> beforeShow,
                                       std::function<void(bool installed)> done) {
    // false lets the caller close the owner of a project that never got installed.
    if (m_host.isClosing()) return done(false);
    // The old project's import progress is no longer reported.
    m_status.forgetImportProgress();
    // The session winds the previous project down (its checks, queued edits, store operations and imports end
    // first); the window's own part of the source checks stops now.
    m_host.cancelSourceChecks();
    // Taken before opened is moved away, as showInstalled needs it once the session has finished
    // installing.
    editor::SnapshotPtr first = opened.snapshot;
    m_session.install(
        std::move(opened),
        [self = QPointer(this), first = std::move(first), beforeShow = std::move(beforeShow)]() mutable {
            if (self) self->showInstalled(std::move(first), std::move(beforeShow));
        },
        std::move(done));
}

void ProjectController::showInstalled(editor::SnapshotPtr first, std::function<void()> beforeShow) {
    // The session has just installed the project; nothing suspends until the first snapshot is on show.
    m_host.resetViews();
    // Runs between the reset and the first show, so the prepared transcript layout is in place
    // when the snapshot arrives and the reset can't discard it.
    if (beforeShow) beforeShow();
    m_host.show(std::move(first));
    TitleHeader& header = *m_root.header();
    // Clears the status text and the action button that belonged to the previous project.
    header.showStatus(QString());
    header.setAction(std::nullopt, nullptr);
    const std::string directory = m_session.store()->directory().string();
    if (QWidget* window = m_root.window()) window->setWindowFilePath(qt(directory));
    // The title is read from the snapshot on show, so this has to follow m_host.show.
    noteRecentProject(directory, m_host.snapshot()->project.title, AppDefaults::current());
    m_host.installed();
}

// --- Title ---------------------------------------------------------------------------------------------------

std::optional<std::string> ProjectController::shownTitle() const {
    // A submitted title wins over the snapshot's while its rename is pending, but only for the
    // store it was typed for, so it can't appear on a project opened since.
    if (m_submittedTitle && m_submittedTitle->store == m_session.store()) return m_submittedTitle->title;
    if (const editor::SnapshotPtr snapshot = m_host.snapshot()) return snapshot->project.title;
    return std::nullopt;
}

// Ends a title edit: an untouched or blank field goes back to the shown title, and a changed one
// is submitted as a rename unless no project is open, one is starting or the window is closing.
void ProjectController::titleEditingEnded() {
    ui::CalmTextField* field = m_root.header()->titleField();
    const std::optional<std::string> shown = shownTitle();
    const QString fallback = qt(shown.value_or("Untitled"));
    const QString trimmed = field->text().trimmed();
    if (!m_titleWasEdited || trimmed.isEmpty()) {
        if (field->text() != fallback) field->setText(fallback);
    } else if (m_session.store() && !m_isStarting && !m_host.isClosing() &&
               (!shown || trimmed.toStdString() != *shown)) {
        // The key tells one submission from the next. If the user enters "A" and then "B" before
        // the first has passed, the step queued for "A" finds another key and leaves "B" on show.
        const QUuid key = QUuid::createUuid();
        // Set before the rename is submitted, so shownTitle already answers with the new title if
        // the submission refreshes the views.
        m_submittedTitle = SubmittedTitle{m_session.store(), trimmed.toStdString(), key};
        if (m_host.snapshot()) m_host.submit({model::to_command(model::commands::Rename{trimmed.toStdString()})});
        // The submitted title stays on show until the chain has passed the rename; later edits wait for that.
        m_session.edits().then([self = QPointer(this), key](std::function<void()> done) {
            if (self && (!self->m_submittedTitle || self->m_submittedTitle->key == key)) {
                self->m_submittedTitle.reset();
                const editor::SnapshotPtr snapshot = self->m_host.snapshot();
                // Shows the title the project really has, so a rename that wasn't applied falls
                // back to the old one. A field in use is left alone.
                if (!self->isEditingTitle() && snapshot) {
                    const QString title = qt(snapshot->project.title);
                    if (self->m_root.header()->titleField()->text() != title)
                        self->m_root.header()->titleField()->setText(title);
                }
            }
            // Called even when the controller is gone, because the chain goes on only after this.
            done();
        });
    }
    // editingFinished comes on Return as well as on loss of focus, so one edit can end up here
    // twice. With the flag cleared, the second call merely puts back the shown title and submits
    // nothing.
    m_titleWasEdited = false;
    m_root.header()->updateTitleWidth();
}

}  // namespace tessary::app
