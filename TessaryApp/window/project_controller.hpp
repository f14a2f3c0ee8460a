#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QUuid>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/window/editor_window_interface.hpp"
#include "project-model/edit_command.hpp"

class QFileDialog;

namespace tessary::platform {
class SerialExecutor;
}

namespace tessary::app {

class EditorRootView;
class StatusLineController;
class TranscriptView;

// The project open in the window: New and Open with their panels, reopening at launch, the opening under the
// ownership lock with the transcript laid out off the main thread, the install once the previous project has
// wound down, the title field, and what the session's watch of project.json took in or refused. Main thread
// only; every continuation holds the controller weakly and re-checks that the window is not closing.
class ProjectController final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<project::StoreError>)>;

    // What the opening asks of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<bool()> isClosing;
        // A project opening or closing, a media panel up, or (when asked) an export running.
        std::function<bool(bool includingExport)> isBusy;
        std::function<void(editor::SnapshotPtr)> show;
        // Queues an edit built against the snapshot on show (the title's rename).
        std::function<void(std::vector<model::CommandDictionary>)> submit;
        std::function<void(double)> movePlayhead;
        // Resets every view and status for a newly installed project, before its first snapshot shows.
        std::function<void()> resetViews;
        // After the first snapshot of a newly installed project is on show.
        std::function<void()> installed;
        // The window's part of the source checks (the preview's retry): stopped while a project winds down.
        std::function<void()> cancelSourceChecks;
    };

    // Wires the title field; the transcript of an opened project is prepared on `transcriptWorker`, which must
    // outlive the session's work.
    ProjectController(editor::ProjectSession& session, editor::MainQueue& main, EditorRootView& root,
                      TranscriptView& transcript, StatusLineController& status,
                      platform::SerialExecutor& transcriptWorker, Host host, QObject* parent = nullptr);
    ~ProjectController() override;

    // New from the menu: the save panel, then the new project folder.
    void newProject();
    // Open from the menu: the open panel (a folder, or the project.json in one), then the folder.
    void openProjectFromPanel();
    // Opens the folder unless the editor is busy or it is the one open; `done` gets the error that stopped it.
    void openProject(const std::filesystem::path& folder, Done done);
    // Creates a new project in a folder that does not exist yet, titled after the folder's name.
    void createProject(const std::filesystem::path& folder, Done done);
    // Reopens a project of the last session where the user left it; a missing or owned project is a note.
    void reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state);
    // The New panel: the chosen folder for a new project, or none when cancelled.
    [[nodiscard]] std::optional<std::filesystem::path> runNewProjectPanel();
    // The failure notice of a project that could not be created or opened.
    void presentProjectError(const project::StoreError& error, bool isNew);

    // A project is opening (its title field is disabled meanwhile).
    [[nodiscard]] bool isStarting() const { return m_isStarting; }
    // Ends a title edit in progress (its rename runs first); false when the field keeps the focus.
    [[nodiscard]] bool endTitleEditing();
    [[nodiscard]] bool isEditingTitle() const;
    // Shows the title of the snapshot on show (or of a rename still on its way) unless the user is typing one.
    void updateTitle();
    // The window closes: the opening in flight is a writer it waits for.
    [[nodiscard]] std::vector<std::shared_ptr<editor::Completion>> close();

    // Another writer's edit of project.json was taken in (the session shows its snapshot): said in the header.
    void outsideEditTakenIn();
    // project.json as another writer left it could not be taken in: its notice.
    void outsideEditRefused(const project::StoreError& error);
    // The session's outside-edit check's period; tests shorten it.
    void setExternalCheckInterval(std::chrono::milliseconds interval);
    // How many outside-edit checks have finished for the open projects (tests wait for ticks by it).
    [[nodiscard]] int externalChecks() const { return m_session.outsideEdits().checks(); }
    // How many of them asked the store to read project.json (tests).
    [[nodiscard]] int externalReads() const { return m_session.outsideEdits().reads(); }

private:
    void setStarting(bool starting);
    // Runs the New or Open panel modally from the open project's folder; the chosen path, or none.
    [[nodiscard]] std::optional<std::filesystem::path> runPanel(QFileDialog& panel);
    void openStore(const std::filesystem::path& folder, bool create, std::optional<std::string> title, Done done);
    // Lays the opened project's transcript out off the main thread, then installs it.
    void prepareTranscript(editor::ProjectSession::Opened opened, Done finish);
    // Installs an opened project once the previous one has wound down, which can wait for its edits and
    // checks; `beforeShow` runs only if the install happens, just before the first snapshot is shown (what
    // was prepared for that snapshot is handed over there, never to a snapshot shown while waiting).
    void installProject(editor::ProjectSession::Opened opened, std::function<void()> beforeShow,
                        std::function<void(bool installed)> done);
    // Resets the window for the project the session just installed and shows its first snapshot.
    void showInstalled(editor::SnapshotPtr first, std::function<void()> beforeShow);
    [[nodiscard]] std::optional<std::string> shownTitle() const;
    void titleEditingEnded();

    editor::ProjectSession& m_session;
    editor::MainQueue& m_main;
    EditorRootView& m_root;
    TranscriptView& m_transcript;
    StatusLineController& m_status;
    platform::SerialExecutor& m_transcriptWorker;
    Host m_host;

    bool m_isStarting = false;
    std::shared_ptr<editor::Completion> m_opening;  // the opening in flight

    // Title editing.
    bool m_titleWasEdited = false;
    struct SubmittedTitle {
        std::shared_ptr<editor::ProjectEditorStore> store;
        std::string title;
        QUuid key;
    };
    std::optional<SubmittedTitle> m_submittedTitle;
};

}  // namespace tessary::app
