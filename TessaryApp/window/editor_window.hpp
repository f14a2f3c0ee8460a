#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include "TessaryApp/chat/chat_sidebar.hpp"
#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/project_services.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/editor/store_tasks.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/kit/models/clip_adjustment.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"
#include "TessaryApp/kit/qt_timers.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/preview/models/preview_edits.hpp"
#include "TessaryApp/window/editor_import_runs.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/editor_window_interface.hpp"
#include "TessaryApp/window/edits_controller.hpp"
#include "TessaryApp/window/export_controller.hpp"
#include "TessaryApp/window/inspector_controller.hpp"
#include "TessaryApp/window/library_controller.hpp"
#include "TessaryApp/window/menus_controller.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "TessaryApp/window/models/source_record.hpp"
#include "TessaryApp/window/preview_controller.hpp"
#include "TessaryApp/window/project_controller.hpp"
#include "TessaryApp/window/snapshot_presenter.hpp"
#include "TessaryApp/window/sources_controller.hpp"
#include "TessaryProject/import/import_records.hpp"
#include "platform/serial_executor.hpp"

class QAbstractButton;
class QFileDialog;
class QLineEdit;
class QMenu;

namespace tessary::project {
class ProjectOwner;
}

namespace tessary::app {

class ControlBar;
class PreviewPlayback;
class TimelineView;
class TranscriptView;

// The editor window's composition root over the open project's session: opens, creates, reopens and closes
// project folders under their ownership lock, installs each new snapshot in every view, keeps the inspector, the
// status line and the menus current, and sends every edit through the one edit chain to the project store.
//
// Main thread only. Nothing waits on it: the session's owner lock, store, checks and plans run on other threads
// and answer here; every continuation holds the window weakly and re-checks `isClosing` and the
// store it started with.
class EditorWindow final : public QObject, public EditorWindowInterface {
    Q_OBJECT
public:
    // A preview selection: a clip of the main sequence.
    using Selection = std::optional<std::string>;

    EditorWindow();
    ~EditorWindow() override;

    // --- The shell's questions ------------------------------------------------------------------------------
    [[nodiscard]] QWidget* view() override;
    [[nodiscard]] TitleHeader* header() override;
    void setSpeechModelBadge(StatusBadgeView* badge) override;
    void upgradeFallbackTranscripts() override;
    [[nodiscard]] EditorRestorationState restorationState() const override;
    void reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) override;
    void receive(const editor::IncomingMedia& incoming) override;
    [[nodiscard]] bool isStarting() const override { return m_panes.projects->isStarting(); }
    [[nodiscard]] bool isClosing() const override { return m_isClosing; }
    [[nodiscard]] bool isChoosingMedia() const override { return m_isChoosingMedia; }
    [[nodiscard]] bool isWritingExport() const override { return m_panes.exports->isWriting(); }
    [[nodiscard]] bool hasExportTask() const override { return m_panes.exports->hasTask(); }
    [[nodiscard]] std::shared_ptr<editor::Completion> editTask() const override { return m_session.edits().tail(); }
    [[nodiscard]] std::optional<std::string> projectTitle() const override;
    [[nodiscard]] bool finishTextEditing(bool force) override;
    void showChat(bool shown, bool animated) override;
    void shutdownChat(std::function<void()> done) override;
    [[nodiscard]] ChatSidebar& chat() { return *m_chat; }
    void performTextFinderAction(int tag) override;
    void paste() override;
    void close(std::function<void()> done) override;
    [[nodiscard]] DefaultsStore* recentProjectsDefaults() const override { return nullptr; }

    [[nodiscard]] bool respondsTo(Action action) const override;
    [[nodiscard]] bool validate(const Command& command, CommandState& state) override;
    void perform(const Command& command) override;

    // --- Importing media (editor_window_import.cpp) ------------------------------------------------------------
    // Media handed to the window: a project in it opens instead; a 360-degree original sends everything to the
    // library; otherwise the files go where `placement` says.
    void receive(const editor::IncomingMedia& incoming, const IncomingPlacement& placement);
    // Starts one import run of the items into `store`'s project (after a New panel when no project is open):
    // receives them, adopts pasted pictures into assets/, commits them through the import coordinator and
    // shows the outcome. Nothing when the store is no longer the open one; more than 128 items give a notice.
    void startImport(editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
                     project::ImportDestination destination, std::optional<std::string> note);

    // --- Snapshots and edits -----------------------------------------------------------------------------------
    // Queues an edit built against the snapshot on show; `completion` gets whether it was applied.
    void submitEdit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup = {},
                    std::optional<std::string> actionName = {}, std::function<void(bool)> completion = {});
    // Runs an edit planned by someone else (chat, rough reel) in the edit chain, planned against the store's
    // current snapshot on every attempt; `done` gets the snapshots before and after, or the error: "no_project"
    // without a project (or the editor gone), "other_project" when `token` is not the installed store's.
    void applyPlannedEdit(std::optional<QUuid> token, editor::EditChain::Planner planner,
                          editor::EditChain::PlannedDone done);
    // Identifies the installed project store; a new one at every installation.
    [[nodiscard]] const std::optional<QUuid>& storeToken() const { return m_storeToken; }
    // Selects a clip (none clears), in the timeline and the inspector.
    void setSelection(Selection selection);
    // Copies every linked source into the project folder (after the queued edits; later edits wait for it).
    void collectAssets();
    // An import status of the open project's importer: the clip's note in the transcript and the header's
    // progress line, failure notice or completion message.
    void handleImportStatus(const project::ImportStatus& status);

    // --- The pane controllers ------------------------------------------------------------------------------------
    // One per pane or concept, each wiring its view to the session; children of this object but the status line.
    struct Panes {
        // Failures, notices and the import progress line under the title.
        std::unique_ptr<StatusLineController> statusLine;
        // New, Open, reopening, the title field and what the session's watch of project.json found.
        ProjectController* projects = nullptr;
        // The library's items, panels, tiles placed on the reel and the reveal of an overlay placed from it.
        LibraryController* library = nullptr;
        // The transcript's and the timeline's edits, the playhead buttons and the edit actions of the menus.
        EditsController* edits = nullptr;
        // The export, its save panel, progress and retries.
        ExportController* exports = nullptr;
        // The selection's controls and the preview's zoom.
        InspectorController* inspector = nullptr;
        // The record of missing and changed sources, Locate, the automatic reconnect and the preview's retries.
        SourcesController* sources = nullptr;
        // The snapshot on show in the player, the preview's edits and its live drags.
        PreviewController* preview = nullptr;
        // The menus' actions: which are enabled and what each does.
        MenusController* menus = nullptr;
    };
    [[nodiscard]] const Panes& panes() const { return m_panes; }

    // --- The views ---------------------------------------------------------------------------------------------
    // What a person sees and does in the window, as tests read and drive it.
    struct Views {
        QPointer<EditorRootView> root;  // given to the window, which then owns it
        TranscriptView* transcript = nullptr;
        TimelineView* timeline = nullptr;
        std::unique_ptr<PreviewPlayback> playback;
        double playhead = 0;
        // How often the editor beeped (a refused key or command); the beep itself goes to the desktop.
        int beeps = 0;
        // The clip the transcript last scrolled to after appending imported media.
        std::optional<std::string> revealedSegment;
    };
    [[nodiscard]] const Views& views() const { return m_views; }

    // --- What tests read and drive ---------------------------------------------------------------------------
    [[nodiscard]] const editor::SnapshotPtr& snapshot() const { return m_snapshot; }
    // The open project's session, which the window drives.
    [[nodiscard]] editor::ProjectSession& session() { return m_session; }
    void publishAgentServers(std::shared_ptr<agent::ServerSlot> slot) override {
        m_session.publishAgentServers(std::move(slot));
    }

private:
    // Import Media: a panel of videos and photos placed at the playhead (several are appended), in file-name
    // order; 360-degree originals are set aside with a note.
    void importMedia();
    // Retry of failed captions: every failed asset's transcription queued again; a refusal becomes a notice.
    void retryTranscription();
    // Installs a snapshot in every view at once (nothing for an older revision of the same project); the
    // transcript takes what it was given to adopt for that snapshot.
    void install(editor::SnapshotPtr snapshot);
    // What the presenter reads and does here. An edit's snapshot whose plan is still being read waits for it on
    // the transcript's worker, where the transcript is prepared too, and shows from there: the main thread neither
    // waits for the plan nor orders the words again.
    [[nodiscard]] SnapshotPresenter::Hooks presenterHooks();
    // The other views' install of an edit the transcript shows ahead, posted behind the transcript's repaint.
    void customEvent(QEvent* event) override;
    // Runs a longer store operation beside the edit chain; a failure becomes one notice worded for `context`
    // while the same project is open. Closing and switching projects wait for it.
    std::shared_ptr<editor::Completion> startStoreTask(FailureNotice::Context context,
                                                       editor::StoreTasks::Operation operation);
    // The window's own workers: what it prepares for its views off the main thread.
    struct Workers {
        // Makes the preview media keys of snapshots that arrive without one.
        platform::SerialExecutor mediaKeys;
        // Prepares an opened project's transcript (its order, caption starts, document and word widths) and an
        // edit's (the same without the widths, which the view has mostly measured).
        platform::SerialExecutor transcript;
    };
    struct SessionBridge;
    // Brings the clip's heading to the top of the transcript, and keeps the clip as the one revealed last.
    void revealSegment(const std::string& segmentId);
    [[nodiscard]] IncomingPlacement timelineDropPlacement(double x) const;
    // Where Paste and files dropped on the window outside its views go: the library while it shows, else the
    // playhead.
    [[nodiscard]] IncomingPlacement windowPlacement() const;
    void retryAssets(std::vector<std::string> assetIDs);
    void setChoosingMedia(bool choosing);

    void beep();
    [[nodiscard]] bool busy(bool includingExport) const;
    // Runs a file panel modally; the chosen path, or none when cancelled.
    [[nodiscard]] std::optional<std::filesystem::path> runPanel(QFileDialog& panel);
    // Resets every view and status for a newly installed project, before its first snapshot shows.
    void resetViews();
    void reportEditFailure(const project::StoreError& error);
    void updateControls();
    // The clock's "position / duration" text and width, and the Play button's title and state.
    void updateClock();
    void movePlayhead(double seconds);

    // Posts work to the main thread from any thread.
    [[nodiscard]] editor::MainQueue& mainQueue() const;

    // Binds the window's state each controller's host asks for (its snapshot, selection, playhead, ...).
    template <class Host> void bindWindow(Host& host);
    // The status line and the pane controllers, each over the title header and the session.
    void makeStatusLine();
    void makeExportController();
    void makeLibraryController();
    void makeInspector();
    void makeSourcesController();
    // The edits over the transcript and the timeline, with their playhead buttons.
    void makeProjectController();
    void makeEditsController();
    void makeMenus();
    // The playback's callbacks, and the preview over the player with the window's drops.
    void makePreviewController();
    void makeChat();
    void chatShownDidChange();

    std::unique_ptr<editor::MainQueue> m_main;
    QtTimers m_timers;
    std::unique_ptr<Workers> m_workers;
    editor::ProjectSession m_session;  // the open project: its lock, store, services, edits and operations
    std::unique_ptr<SessionBridge> m_bridge;
    Views m_views;
    bool m_playheadFromPlayback = false;  // the player moved the playhead: no seek back

    std::optional<QUuid> m_storeToken;
    editor::SnapshotPtr m_snapshot;
    SnapshotPresenter m_presenter;  // which snapshot shows next, and when
    std::unique_ptr<EditorImportRuns> m_imports;
    Selection m_selection;
    // The playback state last told to the library of those services.
    std::pair<const editor::ProjectServices*, bool> m_libraryPlayback{nullptr, false};
    bool m_isClosing = false;
    bool m_isChoosingMedia = false;  // the Import Media panel is up

    Panes m_panes;

    AgentChangeMarks m_agentMarks;
    std::unique_ptr<ChatSidebar> m_chat;  // the split of the editor and the chat; made once the views exist
};

}  // namespace tessary::app
