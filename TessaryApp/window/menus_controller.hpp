#pragma once

#include <functional>
#include <optional>

#include <QObject>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/window/editor_window_interface.hpp"

class QString;

namespace tessary::app {

class AgentChangeMarks;
class EditorRootView;
class EditsController;
class ExportController;
class LibraryController;
class PreviewPlayback;
class SourcesController;
class StatusLineController;
class TimelineView;

// The window's menu commands and the title header's action button: which actions the editor takes, whether
// each can run now (with its title and check mark), and where each goes: the edits and the library pane
// first, then the project, playback, panes, timeline zoom, sources, import and export. Main thread only.
class MenusController final : public QObject {
    Q_OBJECT
public:
    // What the menus ask of the window around them.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<bool()> isStarting;
        std::function<bool()> isClosing;
        std::function<bool()> isIdle;  // no project opening or closing and no media panel up
        std::function<bool()> isChoosingMedia;
        std::function<void()> beep;
        std::function<void(double)> movePlayhead;
        std::function<void()> newProject;
        std::function<void()> openProject;  // the Open panel
        std::function<void()> collectAssets;
        std::function<void()> paste;
        std::function<void()> importMedia;
        std::function<void()> retryTranscription;
        // The chat sidebar: whether it shows, show or hide it, whether its conversation can be cleared, clear it,
        // choose the model file it runs.
        std::function<bool()> chatShown;
        std::function<void(bool)> showChat;
        std::function<bool()> canClearChat;
        std::function<void()> clearChat;
        std::function<void()> chooseChatModel;
    };

    // The controllers the commands go to, each owned by the window.
    struct Panes {
        EditsController& edits;
        LibraryController& library;
        SourcesController& sources;
        ExportController& exports;
        StatusLineController& status;
    };

    MenusController(editor::ProjectSession& session, EditorRootView& root, TimelineView& timeline,
                    PreviewPlayback& playback, AgentChangeMarks& agentMarks, Panes panes, Host host,
                    QObject* parent = nullptr);
    ~MenusController() override;

    // Whether the editor takes the action at all (its menu item shows).
    [[nodiscard]] static bool respondsTo(Action action);
    // Whether the command can run now; sets its title, check mark and tip where they change.
    [[nodiscard]] bool validate(const Command& command, CommandState& state);
    // Runs the command; one the editor does not take beeps.
    void perform(const Command& command);
    // The header's button: Cancel while exporting, else the recovery of the failure on show, Locate for
    // missing sources, Retry for failed transcriptions, or Show in File Manager for a finished export.
    void updateHeaderAction();

private:
    // The states of the project, status, source and export commands; false for one the window lacks.
    [[nodiscard]] bool validateProject(const Command& command, bool ready);
    [[nodiscard]] bool performProject(const Command& command);
    void togglePlayback();
    // Sets the header's button to perform `action`.
    void offer(const QString& title, Action action);
    // The button of a finished export, unless an edit since made the file an older version.
    [[nodiscard]] bool offerFinishedExport();

    editor::ProjectSession& m_session;
    EditorRootView& m_root;
    TimelineView& m_timeline;
    PreviewPlayback& m_playback;
    AgentChangeMarks& m_agentMarks;
    Panes m_panes;
    Host m_host;
};

}  // namespace tessary::app
